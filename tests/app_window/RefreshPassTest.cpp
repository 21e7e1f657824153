// One refresh pass asks the audio devices and the playback backend once each;
// its marker comes back on every exit, and a nested pass keeps the outer
// pass's answers.
#include "tests/app_window/WindowFixture.h"

#include <regex>
#include <stdexcept>

namespace velmora::app::testing
{

// Property reads on the simulated machine measure how often the backend is asked. The test fixes
// no number for them: one uncached call gives the unit "one", and the later counts are compared
// with that unit.
TEST_F(WindowTest, APassAsksTheBackendOnceAndNestedPassesKeepItsAnswers)
{
    open();
    auto a = access();
    auto& machine = sim::machine();
    const auto reads = [&] { return machine.callCount(sim::Call::getProperty); };

    const auto before = reads();
    main->liveCapabilities();
    const auto one = reads() - before;
    // With a count of zero the comparisons below would hold even if nothing were ever asked, so
    // the test stops here in that case.
    ASSERT_GT(one, 0u);
    main->liveCapabilities();
    EXPECT_EQ(reads() - before, 2 * one) << "outside a pass every call asks";

    // Imitates a running pass by hand. The cache is emptied so that the first of the two calls
    // must ask and the second must reuse its answer; a leftover answer would give zero reads
    // instead of "one".
    a.capabilityCacheActive = true;
    a.liveCapabilityCache.reset();
    const auto inPass = reads();
    main->liveCapabilities();
    main->liveCapabilities();
    EXPECT_EQ(reads() - inPass, one) << "inside a pass the first answer is kept";

    // A nested refresh uses what the outer pass cached: here devices that are open.
    core::AudioDeviceCapabilities cached;
    // The planted devices claim to be open, so the status text tells which answer refreshUi used:
    // the QMX prompt for the planted devices, the prompt to choose devices for a fresh query.
    cached.open = true;
    cached.inputDevice = "Cached In";
    cached.outputDevice = "Cached Out";
    a.capabilityCache = cached;
    main->refreshUi();
    EXPECT_TRUE(a.capabilityCacheActive) << "the outer pass is still running";
    EXPECT_EQ(a.setupStatus.getText(), "Insert the QMXs, then select Check setup in Audio.");

    // Ends the imitated outer pass. The test does not clear capabilityCache here, so the changed
    // text shows that the next refresh did not take its answer from the planted devices.
    a.capabilityCacheActive = false;
    main->refreshUi();
    EXPECT_FALSE(a.capabilityCacheActive);
    EXPECT_EQ(a.setupStatus.getText(), "Choose your headphone output and microphone input in Audio.")
        << "an outermost pass asks afresh";
}

// The refresh throws once from each starting value of the marker. Code that simply cleared the
// marker on exit would pass the first half and fail the second, where true has to survive.
TEST_F(WindowTest, ThePassMarkerComesBackWhenTheRefreshThrows)
{
    open();
    auto a = access();
    // The return type is spelled out because a lambda that only throws would deduce void and could
    // not stand in for a query that returns capabilities.
    main->audioCapabilities_ = []() -> core::AudioDeviceCapabilities { throw std::runtime_error("devices gone"); };
    EXPECT_THROW(main->refreshUi(), std::runtime_error);
    EXPECT_FALSE(a.capabilityCacheActive);
    a.capabilityCacheActive = true;
    EXPECT_THROW(main->refreshUi(), std::runtime_error);
    EXPECT_TRUE(a.capabilityCacheActive);
    main->audioCapabilities_ = [] { return core::AudioDeviceCapabilities {}; };
}

TEST_F(WindowTest, ANormalLaunchStartsAsDescribed)
{
    open();
    auto a = access();
    EXPECT_EQ(dynamic_cast<juce::ComboBox&>(control("sheet-37")).getSelectedId(), 12);
    EXPECT_TRUE(dynamic_cast<juce::Button&>(control("sheet-38")).getToggleState());
    EXPECT_EQ(dynamic_cast<juce::ComboBox&>(control("sheet-39")).getSelectedId(), 1);
    EXPECT_EQ(main->sheetControls().size(), 49u);
    // The number in each id equals the position in the list, so entry 37 is "sheet-37". Lookups by
    // such ids depend on this order.
    for (size_t i = 0; i < 49; ++i)
        EXPECT_EQ(main->sheetControls()[i]->getComponentID(), "sheet-" + juce::String(static_cast<int>(i)));
    EXPECT_EQ(a.workflow.stage(), core::WorkflowStage::Ready);
    EXPECT_FALSE(a.presentationPreview);

    const auto now = MainComponent::utcNow();
    // regex_match has to cover the whole string, so fractional seconds or an offset in place of Z
    // would fail. Only the shape is checked: a month of 99 would still match.
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << now;
}

TEST_F(WindowTest, PresentationPreviewShowsTheBuiltInResponse)
{
    open(true);
    auto a = access();
    EXPECT_TRUE(a.presentationPreview);
    EXPECT_TRUE(shows("Visual preview only: external HD 800 S Left/Right response data, normalized near 1 kHz."));
    EXPECT_TRUE(a.responseGraph.isVisible());
    EXPECT_FALSE(a.responseGraph.interaction.frame.series.empty());
    EXPECT_FALSE(control("sheet-39").isEnabled()) << "the graph view selector";
    EXPECT_FALSE(control("sheet-45").isEnabled()) << "Save";
    main->refreshDiagnostics();
    EXPECT_TRUE(a.diagnostics.getText().contains("Points per channel: 957\n"));
    // The rail's graph box (its third text box) names the view, its smoothing and the caption.
    auto* graphBox = dynamic_cast<juce::TextEditor*>(a.guideRail.getChildComponent(2));
    // The box is found by its position among the rail's children, so inserting or reordering
    // children changes what is found here. A child of another type makes the cast give null, and
    // the test stops before using it.
    ASSERT_NE(graphBox, nullptr);
    EXPECT_TRUE(graphBox->getText().startsWith(
        "Measured headphone response.\nSmoothing: 1/12 octave.\nDemonstration curves: not playback"))
        << graphBox->getText();
}

} // namespace velmora::app::testing

namespace velmora::app::testing
{

TEST_F(WindowTest, WhileACaptureRunsTheTickRefreshesNothingAndOnlyAbortWorks)
{
    open();
    auto a = access();
    // A text no refresh writes. It survives if the tick skips the refresh and disappears with the
    // first tick that does refresh.
    a.setupStatus.setText("left as it was", juce::dontSendNotification);
    a.engine.running.store(true);
    a.tick();
    EXPECT_EQ(a.setupStatus.getText(), "left as it was") << "no refresh while measuring";
    EXPECT_FALSE(a.measureButton.isEnabled());
    EXPECT_FALSE(control("sheet-34").isEnabled()) << "Test sound";
    EXPECT_FALSE(control("sheet-35").isEnabled()) << "Check setup";
    a.engine.running.store(false);
    a.tick();
    EXPECT_NE(a.setupStatus.getText(), "left as it was");
}

TEST_F(WindowTest, ALaunchedProjectIsRefusedWhileMeasuring)
{
    open();
    auto a = access();
    a.audioTestRunning = true;
    a.page = uipresentation::Page::projects;
    // The test never creates this project file. An attempt to open it would be expected to leave
    // one of the two outcome texts, so the absence of both shows the refusal came first.
    main->openLaunchedProject(scratch.getChildFile("My Mix.vltavuno"));
    const auto facts = main->currentGuideFacts();
    EXPECT_EQ(facts.latestMessage, "Finish or stop the current measurement first.");
    EXPECT_TRUE(facts.latestNeedsAttention);
    EXPECT_FALSE(shows("Open failed")) << "the opening itself never ran";
    EXPECT_FALSE(shows("Project opened.")) << "the opening itself never ran";
}

TEST_F(WindowTest, ATextTileGetsTheFocusBackInItsEditor)
{
    open();
    click("dock-6");
    uipresentation::View view = main->captureView();
    // Only the focus id differs from the view just captured, so the restore has nothing else to
    // change. The tile must pass the focus on to the text editor that is its direct child.
    view.focusId = "sheet-27";
    main->restoreView(view);
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(dynamic_cast<juce::TextEditor*>(focused), nullptr);
    EXPECT_EQ(focused->getParentComponent(), &control("sheet-27"));
}

} // namespace velmora::app::testing
