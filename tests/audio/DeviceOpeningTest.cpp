// Opening the measurement device: the default devices for playback and for
// calibration, an output-only choice, and the device manager's own errors.
#include "tests/audio/RigHelpers.h"

#include "core/acquisition/AcquisitionPreflight.h"
#include "platform/sim/DefaultRig.h"

namespace velmora::audio::testing {
namespace {

// Walks audioMode through its values: 0 before anything is opened, 1 after the output-only opening
// for playback, 2 once an input is open as well. Capture needs mode 2, and a later request for
// playback must not bring it back down to 1.
TEST_F(EngineTest, PlaybackThenCalibrationKeepsTheOutputAndAddsTheDefaultInput) {
    auto& m = sim::machine();
    m.addBuiltInOutput();
    m.addBuiltInMicrophone();
    m.setDefaultOutput("SimBuiltInOutput_UID");
    m.setDefaultInput("SimBuiltInMicrophone_UID");
    auto& engine = makeEngine();
    EXPECT_EQ(engine.audioMode.load(), 0);

    // An empty string means success throughout the engine's opening calls; any other text is the
    // sentence shown to the user.
    ASSERT_EQ(engine.initialisePlaybackAudio(), juce::String());
    EXPECT_EQ(engine.audioMode.load(), 1);
    auto setup = engine.deviceManager.getAudioDeviceSetup();
    EXPECT_EQ(setup.outputDeviceName, "Sim Built-in Output");
    EXPECT_TRUE(setup.inputDeviceName.isEmpty());

    // Called with the playback device still open, so this is an upgrade: the output has to stay
    // the same while the default input joins it.
    ASSERT_EQ(engine.initialiseCalibrationAudio(), juce::String());
    EXPECT_EQ(engine.audioMode.load(), 2);
    setup = engine.deviceManager.getAudioDeviceSetup();
    EXPECT_EQ(setup.outputDeviceName, "Sim Built-in Output");
    EXPECT_EQ(setup.inputDeviceName, "Sim Built-in Microphone");

    // A calibration device serves playback too: nothing changes.
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    ASSERT_EQ(engine.initialisePlaybackAudio(), juce::String());
    // Comparing the pointer, not the name, shows that the device was not closed and reopened on
    // the way.
    EXPECT_EQ(engine.deviceManager.getCurrentAudioDevice(), device);
    EXPECT_EQ(engine.audioMode.load(), 2);
}

TEST_F(EngineTest, ReopeningTheDefaultDevicesDropsADeadPrivateAggregate) {
    // When the private aggregate stops being alive, reopening falls back to the
    // system's default devices: they are reported as what they are, never under
    // the names and identities of the dead pair, and the aggregate is removed.
    auto& m = sim::machine();
    // Two devices with separate UIDs, so choosing one for input and the other for output needs an
    // aggregate. The third device is the system default in both directions and belongs to neither
    // side of the pair, which makes the fallback easy to tell apart.
    m.addDevice(sim::usbInterfaceSpec("Sim Mic Interface", uid("mic"), 2, 2));
    m.addDevice(sim::headphoneDacSpec("Sim Headphone DAC", uid("dac")));
    m.addDevice(sim::usbInterfaceSpec("Other Interface", uid("other"), 2, 4));
    m.setDefaultInput(uid("other"));
    m.setDefaultOutput(uid("other"));
    auto& engine = makeEngine();
    ASSERT_EQ(engine.selectDevices("Sim Mic Interface", "Sim Headphone DAC"), juce::String());
    // Must be fatal, because the first aggregate is indexed just below.
    ASSERT_EQ(m.aggregates().size(), 1u);

    // Only the aggregate dies; its two member devices stay in the machine. Names remembered from
    // the earlier choice would therefore still look plausible, which is why the identities are
    // checked after reopening.
    m.setAlive(m.aggregates()[0].uid, false);
    runMachine(0.3);
    ASSERT_FALSE(engine.capabilities().open);

    ASSERT_EQ(engine.initialiseCalibrationAudio(), juce::String());
    ASSERT_EQ(engine.deviceManager.getCurrentAudioDevice()->getName(), "Other Interface");
    const auto caps = engine.capabilities();
    EXPECT_TRUE(caps.open);
    EXPECT_EQ(caps.inputDevice, "Other Interface");
    EXPECT_EQ(caps.outputDevice, "Other Interface");
    // The UIDs are looked up from the names in caps, so this pair shows that names and identities
    // were both replaced.
    EXPECT_EQ(engine.captureDeviceUids(caps), std::make_pair(uid("other"), uid("other")));
    EXPECT_TRUE(m.aggregates().empty());
}

TEST_F(EngineTest, DefaultDevicesOfTheApplicationRigAreNotPhysical) {
    // Its system output is the loopback device, so the open device is software audio.
    sim::buildDefaultRig(sim::machine());
    auto& engine = makeEngine();
    ASSERT_EQ(engine.initialiseCalibrationAudio(), juce::String());
    const auto caps = engine.capabilities();
    EXPECT_TRUE(caps.open);
    EXPECT_FALSE(caps.physical);
    // The mapping is left at its defaults, so the check rests on the first issue alone: unsuitable
    // hardware is reported ahead of whatever the mapping itself lacks.
    EXPECT_EQ(core::AcquisitionPreflight::validate(core::ProductionAcquisitionMapping{}, caps).issues.front(),
              "Choose physical microphone and headphone hardware; software audio devices are not supported for "
              "measurement.");
}

// No device is added to the freshly reset machine, so this pins what the engine reports when
// nothing is open.
TEST_F(EngineTest, NothingToOpen) {
    auto& engine = makeEngine();
    EXPECT_EQ(engine.initialiseCalibrationAudio(), "No usable audio device could be opened.");
    EXPECT_EQ(engine.audioMode.load(), 0);
    const auto caps = engine.capabilities();
    EXPECT_FALSE(caps.open);
    // Physical reads true here although no device exists. It carries meaning only together with
    // open, so callers have to test open first.
    EXPECT_TRUE(caps.physical);
    EXPECT_FALSE(caps.synchronised);
    EXPECT_TRUE(caps.inputChannelNames.empty() && caps.activeOutputs.empty());
    EXPECT_EQ(caps.sampleRate, 0.0);

    // Claims an open device without names. The lookup must still return an empty pair and not
    // trust the flag.
    auto expected = caps;
    expected.open = true;
    EXPECT_EQ(engine.captureDeviceUids(expected), (std::pair<std::string, std::string>{}));
    const auto gains = engine.captureGains(core::CaptureProvenance{});
    EXPECT_EQ(gains.first.kind, 0);
    EXPECT_EQ(gains.second.source, core::GainEvidence{}.source);
}

TEST_F(EngineTest, OutputOnlyChoiceAndTheManagersOwnError) {
    auto& m = sim::machine();
    m.addDevice(sim::headphoneDacSpec("Sim Headphone DAC", uid("dac"), 4));
    m.addDevice(sim::usbInterfaceSpec("Busy Interface", uid("busy"), 2, 2));
    // The open error has to be registered before the device is selected, since it acts at the
    // moment of opening.
    sim::JuceDeviceFaults busy;
    busy.openError = "Device is in use by another application";
    m.setJuceDeviceFaults("Busy Interface", busy);

    auto& engine = makeEngine();
    // An empty input name asks for output only, which gives the same mode 1 as opening for
    // playback.
    ASSERT_EQ(engine.selectDevices("", "Sim Headphone DAC"), juce::String());
    EXPECT_EQ(engine.audioMode.load(), 1);
    const auto caps = engine.capabilities();
    EXPECT_TRUE(caps.open);
    EXPECT_EQ(caps.activeOutputs, (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(caps.activeInputs.empty());
    EXPECT_EQ(caps.outputDevice, "Sim Headphone DAC");

    // The error text passes through unchanged. By this point the headphone device has been given
    // up and is not restored, so the engine ends with nothing open; a choice refused by name or
    // kind, by contrast, keeps the current device.
    EXPECT_EQ(engine.selectDevices("Busy Interface", "Busy Interface"), "Device is in use by another application");
    EXPECT_EQ(engine.audioMode.load(), 0);
    EXPECT_FALSE(engine.capabilities().open);
}

TEST_F(EngineTest, StartingACaptureEndsAnAuditionEvenWhenTheCaptureIsRefused) {
    auto& m = sim::machine();
    m.addDevice(sim::usbInterfaceSpec("Sim Interface", uid("iface"), 2, 2));
    auto& engine = makeEngine();
    ASSERT_EQ(engine.selectDevices("Sim Interface", "Sim Interface"), juce::String());
    const auto caps = engine.capabilities();

    const auto file = juce::File::createTempFile(".wav");
    {
        // The block ends the writer's life before the engine reads the file: destroying it
        // completes the WAV header and closes the stream, which it owns after release().
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(file.createOutputStream().release(), 48000.0, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        // 96000 frames at 48000 Hz are 2 s, far longer than the 0.1 s run below, so the audition
        // is still playing when the capture starts.
        juce::AudioBuffer<float> buffer(2, 96000);
        buffer.clear();
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    }
    core::RenderRecord render;
    render.render_id = "render";
    const core::AudioChannelMapping left{0, caps.outputChannelNames[0]}, right{1, caps.outputChannelNames[1]};
    ASSERT_EQ(engine.startInternalZidadEroza(render, file.getFullPathName(), "Sim Interface", left, right),
              juce::String());
    runMachine(0.1);
    ASSERT_TRUE(engine.auditionActive.load());
    // An active audition blocks both ways of changing the device, each with its own sentence.
    EXPECT_EQ(engine.initialiseCalibrationAudio(), "Audio is already running.");
    EXPECT_EQ(engine.selectDevices("Sim Interface", "Sim Interface"), "Stop audio before changing devices.");

    Captured c;
    // The default mapping cannot pass preflight, so the completion runs before this call returns.
    // The audition must already have ended by then, without any help from the message loop.
    engine.startChannel(core::ChannelSide::Left, core::SweepSpec{}, core::ProductionAcquisitionMapping{}, c.sink());
    EXPECT_EQ(c.calls, 1);
    EXPECT_FALSE(engine.auditionActive.load());
    EXPECT_EQ(engine.auditionState.load(), 0);
    file.deleteFile();
}

}  // namespace
}  // namespace velmora::audio::testing
