// The Audio sheet: the device, rate and buffer menus through their handlers,
// the route choices and the mapping they make.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "core/acquisition/AcquisitionPreflight.h"

namespace velmora::app::testing
{
namespace
{

class AudioSheet : public WindowTest
{
};

TEST_F(AudioSheet, MenusWithoutADeviceAndTheInputMenusChoices)
{
    // The first synchronisation of the setup identity never invalidates.
    EXPECT_EQ(state().setupEpoch, 0u);
    w().showSampleRateMenu();
    EXPECT_TRUE(shows("Choose an input and output device first."));
    EXPECT_TRUE(state().audioSetupFailed);
    w().showBufferMenu();
    EXPECT_TRUE(shows("Choose an input and output device first."));

    // Physical inputs only: no BlackHole, no loopback.
    const auto offered = w().offeredInputDevices();
    EXPECT_TRUE(offered.contains(sim::defaultInterfaceName));
    EXPECT_TRUE(offered.contains("Sim Built-in Microphone"));
    EXPECT_FALSE(offered.contains("BlackHole 2ch"));

    chooseRigDevices();
    const auto before = Access::engine(w()).capabilities();
    const auto result = state().audioSetupResult;
    w().chooseInputDevice(offered, 0); // dismissed
    w().chooseInputDevice(offered, offered.indexOf(sim::defaultInterfaceName) + 1); // already open
    EXPECT_EQ(state().audioSetupResult, result);
    EXPECT_EQ(Access::engine(w()).capabilities().inputDevice, before.inputDevice);

    // "No device" closes the input side and keeps the output.
    w().chooseInputDevice(offered, offered.size() + 1);
    const auto caps = Access::engine(w()).capabilities();
    EXPECT_EQ(caps.inputDevice, "");
    EXPECT_EQ(caps.outputDevice, sim::defaultDacName);
    EXPECT_EQ(Access::inputTile(w()), "Choose");
}

TEST_F(AudioSheet, ARateOtherThan48KilohertzIsTakenAndTheCheckAsksFor48)
{
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    EXPECT_EQ(Access::sampleRateTile(w()), "48 kHz");
    const juce::Array<double> rates { 44100.0, 48000.0, 96000.0 };
    w().chooseSampleRate(rates, 0);
    w().chooseSampleRate(rates, 4);
    EXPECT_EQ(Access::engine(w()).capabilities().sampleRate, 48000.0);
    w().chooseSampleRate(rates, 1);
    run(0.5, [] { return false; });
    w().refreshUi();
    const auto s = state();
    EXPECT_EQ(Access::sampleRateTile(w()), "44.1 kHz");
    EXPECT_FALSE(s.leftPathPassed); // the identity changed with the rate
    const auto check = core::AcquisitionPreflight::validate(w().selectedMapping(), Access::engine(w()).capabilities());
    EXPECT_NE(std::find(check.issues.begin(), check.issues.end(), "Set the interface to exactly 48 kHz."), check.issues.end());
    // The route choices survived the rate change.
    EXPECT_EQ(Access::route(w(), 3).getText(), "Right -> Output 4");

    w().chooseBufferSize({ 256, 1024 }, 2);
    run(0.5, [] { return false; });
    w().refreshUi();
    EXPECT_EQ(Access::bufferTile(w()), "1024 samples");
}

TEST_F(AudioSheet, RoutesMakeTheMapping)
{
    chooseRigDevices();
    auto mapping = w().selectedMapping();
    EXPECT_EQ(mapping.topology, core::ProductionInputTopology::IndependentStereo);
    EXPECT_EQ(mapping.leftInput.index, 0);
    EXPECT_EQ(mapping.rightOutput.index, 3);
    EXPECT_EQ(mapping.interfaceName, sim::defaultInterfaceName);

    // Product IDs are trimmed; the Right tile counts only with two mono QMXs.
    Access::productId(w(), false).setText("  24117 ", true);
    Access::productId(w(), true).setText("24118", true);
    mapping = w().selectedMapping();
    EXPECT_EQ(mapping.leftQmxId, "24117");
    EXPECT_EQ(mapping.rightQmxId, "24117");
    Access::qmxSetup(w()).setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(w().selectedMapping().rightQmxId, "24118");
    // One mono QMX: the Right input is the Left input, whatever its choice shows.
    Access::qmxSetup(w()).setSelectedId(3, juce::sendNotificationSync);
    mapping = w().selectedMapping();
    EXPECT_EQ(mapping.rightInput.index, mapping.leftInput.index);
    EXPECT_EQ(mapping.topology, core::ProductionInputTopology::MonoParallel);
    Access::qmxSetup(w()).setSelectedId(1, juce::sendNotificationSync);

    // The same input for both ears activates that one input.
    Access::route(w(), 1).setSelectedId(1, juce::sendNotificationSync);
    run(0.5, [] { return false; });
    w().refreshMappingChoices(true);
    EXPECT_EQ(Access::engine(w()).capabilities().activeInputs, (std::vector<std::int32_t> { 0 }));
    EXPECT_EQ(w().selectedMapping().topology, core::ProductionInputTopology::MonoParallel);
    EXPECT_EQ(state().audioSetupResult, "Audio route selected. Check the Left and Right test sounds.");
}

TEST_F(AudioSheet, GraphMenusRecordingDetailsAndThePagesChoices)
{
    // Level axis, smoothing and view, through their menu handlers.
    w().chooseAxis(1);
    EXPECT_FALSE(Access::relativeLevel(w()));
    EXPECT_FALSE(Access::graph(w()).relativeLevel);
    w().chooseAxis(2);
    EXPECT_TRUE(Access::graph(w()).relativeLevel);
    w().chooseMeasuredSmoothing(3);
    EXPECT_EQ(Access::smoothingChoice(w()).getSelectedId(), 3);
    EXPECT_EQ(Access::editorSmoothingChoice(w()).getSelectedId(), 3);
    w().chooseMeasuredSmoothing(0);
    EXPECT_EQ(Access::smoothingChoice(w()).getSelectedId(), 3);
    w().pageSmoothingChanged(0);
    EXPECT_EQ(Access::smoothingChoice(w()).getSelectedId(), 1);
    w().chooseGraphView(false, {}, 0); // dismissed
    EXPECT_EQ(Access::viewChoice(w()).getSelectedId(), 1);

    // Recording details: unchanged keeps the series, a changed condition starts a new one.
    const auto series = state().seriesId;
    w().editRecordingDetails_ = [](const juce::String& headphone, const juce::String& condition) {
        return std::make_optional(std::make_pair(headphone, condition));
    };
    w().showRecordingDetails();
    EXPECT_EQ(state().seriesId, series);
    EXPECT_FALSE(state().newSeriesRequested);
    w().editRecordingDetails_ = [](const juce::String& headphone, const juce::String&) {
        return std::make_optional(std::make_pair(headphone, juce::String("  seated, new pads ")));
    };
    w().showRecordingDetails();
    EXPECT_NE(state().seriesId, series);
    EXPECT_TRUE(state().newSeriesRequested);
    EXPECT_EQ(state().recordingCondition, "seated, new pads");
    w().editRecordingDetails_ = [](const juce::String&, const juce::String&) {
        return std::optional<std::pair<juce::String, juce::String>>();
    };
    const auto afterChange = state().seriesId;
    w().showRecordingDetails(); // Cancel
    EXPECT_EQ(state().seriesId, afterChange);

    // The page's ears choice turns linking off and on; nothing starts or stops.
    w().pageEarsChanged(2);
    EXPECT_FALSE(state().linkMeasurements);
    w().pageEarsChanged(0);
    EXPECT_TRUE(state().linkMeasurements);
    EXPECT_FALSE(state().linkedPairActive);
}

} // namespace
} // namespace velmora::app::testing
