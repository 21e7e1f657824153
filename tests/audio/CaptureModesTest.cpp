// The capture modes without a channel mapping: both ears in one run, one ear
// on default channels, and the fixed two-channel calibration route.
#include "tests/audio/RigHelpers.h"

namespace velmora::audio::testing {
namespace {

using core::ChannelSide;

// Expected word for word when the device has one output, by both the two-ear and the one-ear
// start.
const juce::String kDeviceConfiguration =
    "Select a device configuration with 1 input, 2 outputs, and exactly 48 kHz. Use a macOS Aggregate Device when "
    "input and output are separate hardware.";

// Each test plugs in a simulated interface, starts a capture and runs device time until the sink
// is called. The recorded response is then compared with the one the rig gives for that ear.
class CaptureModesTest : public EngineTest {
protected:
    // One device serves as input and output. An empty string from selectDevices means it was
    // accepted.
    void open(double rate = 48000.0, std::uint32_t outputs = 2) {
        auto& m = sim::machine();
        auto spec = sim::usbInterfaceSpec("Sim Interface", uid("iface"), 2, outputs);
        spec.sampleRate = rate;
        // A range whose ends are equal leaves the device a single rate, so at 44100 there is no 48
        // kHz to change to.
        spec.rateRanges = {{rate, rate}};
        m.addDevice(spec);
        rig = makeRig(uid("iface"), 0, 1, uid("iface"), 0, 1);
        m.setRig(rig);
        ASSERT_EQ(makeEngine().selectDevices("Sim Interface", "Sim Interface"), juce::String());
    }
    // Kept after open() because the deviation checks need the same rig the capture ran on.
    sim::RigConfig rig;
};

TEST_F(CaptureModesTest, StereoRunMeasuresLeftThenRightAndAlignsThem) {
    open();
    Captured c;
    engineOwner->start(core::SweepSpec{}, c.sink());
    // Each pass records 216000 samples, 4.5 s at 48 kHz, so two passes take at least 9 s and 11 s
    // leaves some room.
    runMachine(11.0, [&] { return c.calls > 0; }, 0.1);
    ASSERT_EQ(c.calls, 1);
    EXPECT_EQ(c.error, juce::String());
    EXPECT_EQ(c.session.left.raw_recording.size(), 216000u);
    EXPECT_EQ(c.session.right.raw_recording.size(), 216000u);
    EXPECT_EQ(c.session.left.label, "left");
    EXPECT_EQ(c.session.right.label, "right");
    EXPECT_TRUE(c.session.normalization.valid);
    // Started without a channel mapping, so the session must not claim one.
    EXPECT_TRUE(c.session.acquisition_mapping.empty());
    // Both passes record input 0, where the rig puts the left microphone.
    EXPECT_LT(largestDeviationDb(c.session.left, rig, sim::Ear::left), 0.5);
}

TEST_F(CaptureModesTest, RefusedOnADeviceAt44100HzOrWithOneOutput) {
    struct Case {
        double rate;
        std::uint32_t outputs;
        juce::String sentence;
    };
    // Each row breaks one condition only: the first has enough outputs at the wrong rate, the
    // second the right rate with one output too few.
    for (const auto& c : {Case{44100.0, 2, "Set the interface to exactly 48 kHz."},
                          Case{48000.0, 1, kDeviceConfiguration}}) {
        SCOPED_TRACE(c.sentence);
        open(c.rate, c.outputs);
        Captured stereo;
        engineOwner->start(core::SweepSpec{}, stereo.sink());
        // No device time has run since the start, so the refusal must reach the sink within the
        // call itself.
        ASSERT_EQ(stereo.calls, 1);
        EXPECT_EQ(stereo.error, c.sentence);
        EXPECT_FALSE(engineOwner->running.load());

        // A sink of its own, so that its single call is not counted together with the stereo
        // refusal.
        Captured one;
        engineOwner->startChannel(ChannelSide::Right, core::SweepSpec{}, one.sink());
        ASSERT_EQ(one.calls, 1);
        EXPECT_EQ(one.error, c.sentence);
        // Even a refused capture hands back a session that names the ear and carries the error, in
        // its quality flags and as a message.
        EXPECT_EQ(one.session.right.label, "right");
        EXPECT_TRUE(one.session.right.qc.device_error);
        EXPECT_EQ(one.session.device_error_message, c.sentence.toStdString());
        EXPECT_FALSE(engineOwner->running.load());
        // The engine goes before the machine it runs on is reset; the next open() makes a new one.
        engineOwner.reset();
        sim::machine().reset(sim::MachineConfig{});
        suffix += "x";
    }
}

TEST_F(CaptureModesTest, UnmappedOneEarCaptureUsesDefaultPositions) {
    open();
    Captured c;
    engineOwner->startChannel(ChannelSide::Left, core::SweepSpec{}, c.sink());
    // One ear is a single 4.5 s pass, so 6 s is enough.
    runMachine(6.0, [&] { return c.calls > 0; }, 0.1);
    ASSERT_EQ(c.error, juce::String());
    EXPECT_EQ(c.session.left.label, "left");
    EXPECT_EQ(c.session.left.raw_recording.size(), 216000u);
    EXPECT_LT(largestDeviationDb(c.session.left, rig, sim::Ear::left), 0.5);
}

TEST_F(CaptureModesTest, FixedRouteRecordsTheGivenChannels) {
    open();
    const auto caps = engineOwner->capabilities();
    Captured refused;
    // The input comes before the output in these calls. Input 5 is beyond the two that exist while
    // output 0 is valid, so only the input can be at fault.
    engineOwner->startRoutedChannel(ChannelSide::Right, core::SweepSpec{}, 5, 0, refused.sink());
    EXPECT_EQ(refused.error, "The required calibration input channel is not active.");
    // Now input 1 is valid and output 7 is not, which must give the other sentence. The refusal
    // before it must not block this call.
    engineOwner->startRoutedChannel(ChannelSide::Right, core::SweepSpec{}, 1, 7, refused.sink());
    EXPECT_EQ(refused.error, "The selected calibration stimulus output is not active.");
    EXPECT_TRUE(refused.session.right.qc.device_error);
    EXPECT_FALSE(engineOwner->running.load());

    Captured c;
    engineOwner->startRoutedChannel(ChannelSide::Right, core::SweepSpec{}, 1, 1, c.sink());
    runMachine(6.0, [&] { return c.calls > 0; }, 0.1);
    ASSERT_EQ(c.error, juce::String());
    // The session stores channel names rather than indexes, so index 1 is compared with the second
    // name the engine reported.
    EXPECT_EQ(c.session.right_input_channel_id, caps.inputChannelNames[1]);
    EXPECT_EQ(c.session.right_output_channel_id, caps.outputChannelNames[1]);
    EXPECT_EQ(c.session.right.label, "right");
    EXPECT_LT(largestDeviationDb(c.session.right, rig, sim::Ear::right), 0.5);
}

TEST_F(CaptureModesTest, CalibrationInputRouting) {
    auto& m = sim::machine();
    m.addDevice(sim::usbInterfaceSpec("One Input", uid("mono"), 1, 2));
    auto& engine = makeEngine();
    ASSERT_EQ(engine.selectDevices("One Input", "One Input"), juce::String());
    EXPECT_EQ(engine.prepareCalibrationInputRouting(),
              "Calibration-file mode requires a two-channel input exposing physical Tip/index 0 and Ring/index 1.");
    // The refusal leaves the single input active, so the device stays usable as it was.
    EXPECT_EQ(engine.capabilities().activeInputs, (std::vector<std::int32_t>{0}));

    m.addDevice(sim::usbInterfaceSpec("Two Inputs", uid("stereo"), 2, 2));
    pumpMessages();  // the device list is scanned again on the message thread
    ASSERT_EQ(engine.selectDevices("Two Inputs", "Two Inputs"), juce::String());
    EXPECT_EQ(engine.prepareCalibrationInputRouting(), juce::String());
    // Both inputs are active, in ascending order, as the calibration files need.
    EXPECT_EQ(engine.capabilities().activeInputs, (std::vector<std::int32_t>{0, 1}));
}

}  // namespace
}  // namespace velmora::audio::testing
