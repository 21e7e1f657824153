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

TEST_F(IntegratedPage, AnAverageUsesOnlyLoadedTakesAndTheHistoryKeepsTheRest)
{
    open();
    // A kept roster whose history also includes a take of another session.
    takereview::TakeRoster kept;
    auto tables = kept.tables();
    for (const auto* id : { "left-attempt-9", "left-attempt-1", "right-attempt-2" })
        tables.events.push_back({ std::string("event-") + id, id, "2026-12-17T09:00:00Z", "include",
                                  "Explicit take selection", "Tavuno measurement takes" });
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
    for (const auto& event : average.selection_history)
        EXPECT_NE(event.capture_id, "left-attempt-9");
    // The page's own history still names it.
    const auto state = takereview::rosterDocumentText(page->rosterState());
    EXPECT_TRUE(state.contains("\"left-attempt-9\""));
    EXPECT_TRUE(access().roster().isIncluded("left-attempt-9"));
}

} // namespace
} // namespace velmora::app::testing
