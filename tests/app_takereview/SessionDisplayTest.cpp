// Takes the page cannot use stay listed with their reason, and an average is
// made of loaded takes only, whatever else the selection history names.
#include "tests/app_takereview/IntegratedPageFixture.h"

#include "app/takereview/RosterDocument.h"

namespace velmora::app::testing
{
namespace
{

TEST_F(IntegratedPage, TakesThatCannotBeUsedStayListedWithTheirReason)
{
    rig.measure(ChannelSide::Right, 1.0);  // one usable take
    auto session = rig.session();
    auto& captures = session.captures;
    // As opening a project leaves a take whose files could not be read.
    captures[0].loadError = "Measurement files could not be restored.";
    // A calibration that no longer parses.
    captures[1].provenance->calibration.text = "* Product ID: 24118\n20 nonsense\n";
    // A start snapshot of a version nobody wrote: its manifest cannot be made.
    captures[2].provenance->version = "capture-provenance-v9";
    // A response one point short of the grid.
    captures[3].measurement.response.frequency_hz.pop_back();
    captures[3].measurement.response.magnitude_db.pop_back();
    captures[3].measurement.response.complex_response.pop_back();
    open();
    page->displaySession(session);

    EXPECT_TRUE(access().loaded());
    ASSERT_EQ(access().takes().size(), 5u);
    const std::vector<std::string> reasons {
        "Measurement files could not be restored.",
        "Calibration must contain two columns: increasing frequency and finite microphone response in dB.",
        "unsupported-capture-provenance-version",
        "Measurement response has missing or invalid frequency data",
        "Loaded measurement",
    };
    for (std::size_t i = 0; i < reasons.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(access().resolutions()[i].status, reasons[i]);
        EXPECT_EQ(access().resolutions()[i].qualified, i == 4);
    }
    // Every take is listed; only the usable one can be averaged.
    EXPECT_EQ(counts(), "Included: Left 0  |  Right 0\nEligible / total: Left 0/2  |  Right 1/3");
    EXPECT_EQ(headline(), "Eligible takes needed for both ears");
    ASSERT_NE(access().loadedInputs(), nullptr);
    ASSERT_EQ(access().loadedInputs()->sources.size(), 1u);
    EXPECT_EQ(access().loadedInputs()->sources[0].capture.capture_id, "right-attempt-3");

    // Their details say why; including one is refused with that reason.
    use("left-attempt-1");
    EXPECT_EQ(page->hostStatus(), "Cannot use L1: Measurement files could not be restored.");
    EXPECT_EQ(headline(), "Eligible takes needed for both ears");
    child<juce::ComboBox>(*page, "takeCombo").setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(editorText(*page, "detailsEditor")
                    .endsWith("\nUnavailable: Calibration must contain two columns: increasing frequency and finite "
                              "microphone response in dB."));
    EXPECT_EQ(headline(), "This take is unavailable");
}

// The whole selection history goes with an average, events of takes that are
// not loaded too; an included take that is not loaded is the worker's to refuse.
TEST_F(IntegratedPage, AnAverageKeepsTheWholeSelectionHistory)
{
    open();
    // A kept roster whose history also names a take of another session, excluded at last.
    const auto event = [](const char* id, const char* action) {
        return core::AggregateSelectionEvent { std::string("event-") + id + "-" + action, id, "2026-12-17T09:00:00Z",
                                               action, "Explicit take selection", "Tavuno measurement takes" };
    };
    takereview::TakeRoster kept;
    auto tables = kept.tables();
    tables.events = { event("left-attempt-9", "include"), event("left-attempt-1", "include"),
                      event("right-attempt-2", "include"), event("left-attempt-9", "exclude") };
    kept.restore(tables, std::nullopt);
    page->restoreRoster(takereview::rosterState(kept));
    EXPECT_EQ(counts(), "Included: Left 1  |  Right 1\nEligible / total: Left 2/2  |  Right 2/2");

    click(*page, "useAverageButton");
    ASSERT_TRUE(waitFor(*page, [&] { return !handedOver.empty() || !access().busy(); }));
    ASSERT_EQ(handedOver.size(), 1u) << page->statusText();
    const auto& average = handedOver.front();
    ASSERT_EQ(average.left.sources.size(), 1u);
    EXPECT_EQ(average.left.sources[0].capture.capture_id, "left-attempt-1");
    ASSERT_EQ(average.right.sources.size(), 1u);
    EXPECT_EQ(average.right.sources[0].capture.capture_id, "right-attempt-2");
    std::vector<std::string> history;
    for (const auto& e : average.selection_history)
        history.push_back(e.event_id);
    EXPECT_EQ(history, (std::vector<std::string> { "event-left-attempt-9-include", "event-left-attempt-1-include",
                                                    "event-right-attempt-2-include", "event-left-attempt-9-exclude" }));

    // Included at last, the take that is not loaded stops the average with the worker's reason.
    tables.events.push_back(event("left-attempt-9", "include"));
    tables.events.back().event_id += "-again";
    kept.restore(tables, std::nullopt);
    page.reset();
    handedOver.clear();
    open();
    page->restoreRoster(takereview::rosterState(kept));
    click(*page, "useAverageButton");
    ASSERT_TRUE(waitFor(*page, [&] { return !handedOver.empty() || !access().busy(); }));
    EXPECT_TRUE(handedOver.empty());
    EXPECT_TRUE(page->statusText().contains("selected measurement is not loaded: left-attempt-9")) << page->statusText();
}

} // namespace
} // namespace velmora::app::testing
