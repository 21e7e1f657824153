// The whole measuring road on the simulated rig: choose devices, run the setup
// test tones, measure both ears, and compare with the rig's own response.
#include "tests/audio/RigHelpers.h"

#include "audio/MacDevicePair.h"
#include "core/acquisition/AcquisitionPreflight.h"
#include "platform/sim/DefaultRig.h"

namespace velmora::audio::testing {
namespace {

using core::ChannelSide;

// Follows one mapping through the order a user takes: select devices, preflight, tone check per
// ear, confirm, then capture per ear. Each stage relies on the state left by the one before, so
// the early checks are fatal.
TEST_F(EngineTest, SeparateInterfaceAndHeadphoneDacThroughAPrivateAggregate) {
    auto& m = sim::machine();
    sim::buildDefaultRig(m);
    const auto rig = sim::defaultRigConfig();

    auto& engine = makeEngine();
    ASSERT_EQ(engine.selectDevices("Sim Mic Interface", "Sim Headphone DAC"), juce::String());
    const auto aggregates = m.aggregates();
    ASSERT_EQ(aggregates.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with this prefix.
    EXPECT_EQ(aggregates[0].name.rfind("Velmora session ", 0), 0u);

    const auto caps = engine.capabilities();
    EXPECT_TRUE(caps.open);
    EXPECT_TRUE(caps.physical);
    EXPECT_TRUE(caps.synchronised);
    EXPECT_EQ(caps.inputDevice, "Sim Mic Interface");
    EXPECT_EQ(caps.outputDevice, "Sim Headphone DAC");
    EXPECT_DOUBLE_EQ(caps.sampleRate, 48000.0);
    EXPECT_EQ(caps.activeInputs, (std::vector<std::int32_t>{0, 1}));
    // Aggregate channels are numbered across its members: the interface's two outputs take 0 and
    // 1, so the DAC's two follow as 2 and 3.
    EXPECT_EQ(caps.activeOutputs, (std::vector<std::int32_t>{2, 3}));
    ASSERT_EQ(caps.outputChannelNames.size(), 4u);
    EXPECT_TRUE(caps.outputChannelNames[0].empty());  // the interface's own outputs may not be chosen
    EXPECT_TRUE(caps.outputChannelNames[1].empty());
    EXPECT_FALSE(caps.outputChannelNames[2].empty());
    EXPECT_FALSE(caps.inputChannelNames[0].empty());
    // Evidence must name the real hardware, so these are the UIDs of the two members and not that
    // of the aggregate.
    EXPECT_EQ(engine.captureDeviceUids(caps),
              std::make_pair(std::string(sim::defaultInterfaceUid), std::string(sim::defaultDacUid)));

    // Inputs 0 and 1 for the left and right microphones, outputs 2 and 3 for the left and right
    // headphone channels.
    auto mapping = mappingFor(caps, 0, 1, 2, 3);
    // The whole list is compared, so the two missing confirmations are the only obstacles left:
    // hardware, rate and channel names have all passed.
    EXPECT_EQ(core::AcquisitionPreflight::validate(mapping, caps).issues,
              (std::vector<std::string>{"Run Check setup to verify Left playback and microphone capture.",
                                        "Run Check setup to verify Right playback and microphone capture."}));

    float leftPeak = 0.0f, rightPeak = 0.0f;
    EXPECT_EQ(pathCheck(engine, ChannelSide::Left, mapping, true, &leftPeak), juce::String());
    EXPECT_EQ(pathCheck(engine, ChannelSide::Right, mapping, true, &rightPeak), juce::String());
    // 0.02 is about -34 dB relative to 1.0, enough to show that the microphone heard the tone and
    // did not merely record silence.
    EXPECT_GT(leftPeak, 0.02f);
    EXPECT_GT(rightPeak, 0.02f);
    // Preflight reads these two flags and does not look at the tone results, so they are set here
    // by hand once both checks have succeeded.
    mapping.leftPlaybackConfirmed = true;
    mapping.rightPlaybackConfirmed = true;
    ASSERT_TRUE(core::AcquisitionPreflight::validate(mapping, engine.capabilities()).ready);

    const auto left = measure(engine, ChannelSide::Left, mapping);
    ASSERT_EQ(left.calls, 1);
    EXPECT_EQ(left.error, juce::String());
    // 216000 samples at 48 kHz are 4.5 s, the length of a complete capture.
    EXPECT_EQ(left.session.left.raw_recording.size(), 216000u);
    EXPECT_TRUE(left.session.right.raw_recording.empty());
    EXPECT_EQ(left.session.left.label, mapping.leftOutput.name);
    EXPECT_EQ(left.session.input_device, "Sim Mic Interface");
    EXPECT_EQ(left.session.acquisition_mapping, core::describe(mapping));
    // The measured response may differ from the one the simulated rig was given by less than 0.5
    // dB at its worst point.
    EXPECT_LT(largestDeviationDb(left.session.left, rig, sim::Ear::left), 0.5);

    const auto right = measure(engine, ChannelSide::Right, mapping);
    ASSERT_EQ(right.calls, 1);
    EXPECT_EQ(right.error, juce::String());
    // Each capture yields its own session. The right one still carries the left label, but the
    // left recording made earlier is not merged into it.
    EXPECT_EQ(right.session.left.label, mapping.leftOutput.name);
    EXPECT_TRUE(right.session.left.raw_recording.empty());
    EXPECT_EQ(right.session.right.label, mapping.rightOutput.name);
    EXPECT_LT(largestDeviationDb(right.session.right, rig, sim::Ear::right), 0.5);

    // Gain evidence of the two physical devices behind the aggregate; a volume
    // change on the DAC during a capture moves its revision and only its.
    core::CaptureProvenance provenance;
    provenance.inputDevice = caps.inputDevice;
    provenance.outputDevice = caps.outputDevice;
    provenance.inputIndex = 0;
    provenance.outputIndex = 2;  // aggregate output 2 is the DAC's first channel
    provenance.nativeInputUid = sim::defaultInterfaceUid;
    provenance.nativeOutputUid = sim::defaultDacUid;
    provenance.startedUtc = "2026-12-17T12:00:00Z";
    // The source text also tells where the volume was read: on the single channel for the
    // interface's input, on the master control for the DAC's output.
    const auto gains = engine.captureGains(provenance);
    EXPECT_EQ(gains.first.kind, 1);
    EXPECT_EQ(gains.first.source,
              std::string("CoreAudio exposed input volume dB; uid=") + sim::defaultInterfaceUid + "; channel");
    EXPECT_EQ(gains.second.kind, 1);
    EXPECT_EQ(gains.second.source,
              std::string("CoreAudio exposed output volume dB; uid=") + sim::defaultDacUid + "; master");

    // Both revisions are read before the capture as a baseline; only their change matters, not
    // their value.
    const auto inputRevision = MacDevicePair::gainRevision(sim::defaultInterfaceUid, true);
    const auto outputRevision = MacDevicePair::gainRevision(sim::defaultDacUid, false);
    Captured changed;
    engine.startChannel(ChannelSide::Left, core::SweepSpec{}, mapping, changed.sink());
    runMachine(1.5);
    // Lands 1.5 s into the 4.5 s capture. The capture still finishes without an error, and the
    // moved revision is what records that the gain changed; the 5 s that follow leave ample time
    // for the end.
    m.setVolumeDb(sim::defaultDacUid, hal::scopeOutput, hal::elementMain, -9.0f);
    runMachine(5.0, [&] { return changed.calls > 0; }, 0.1);
    EXPECT_EQ(changed.error, juce::String());
    EXPECT_GT(MacDevicePair::gainRevision(sim::defaultDacUid, false), outputRevision);
    EXPECT_EQ(MacDevicePair::gainRevision(sim::defaultInterfaceUid, true), inputRevision);
}

TEST_F(EngineTest, OneDeviceForMicrophonesAndHeadphonesNeedsNoAggregate) {
    auto& m = sim::machine();
    sim::buildSingleInterfaceRig(m);
    auto rig = sim::defaultRigConfig();
    // The expected response has to be worked out for the interface's own outputs, as no separate
    // DAC takes part here.
    rig.outputUid = sim::defaultInterfaceUid;

    auto& engine = makeEngine();
    // Emptying the log limits the count below to the calls made by selectDevices. The count also
    // catches an aggregate that was created and removed again, which the empty list alone would
    // miss.
    m.clearCallLog();
    ASSERT_EQ(engine.selectDevices(sim::defaultInterfaceName, sim::defaultInterfaceName), juce::String());
    EXPECT_EQ(m.callCount(sim::Call::createAggregate), 0u);
    EXPECT_TRUE(m.aggregates().empty());

    const auto caps = engine.capabilities();
    EXPECT_TRUE(caps.open && caps.physical && caps.synchronised);
    EXPECT_EQ(caps.activeInputs, (std::vector<std::int32_t>{0, 1}));
    // Without an aggregate the outputs keep the device's own numbers, 0 and 1, where the
    // two-device rig has 2 and 3.
    EXPECT_EQ(caps.activeOutputs, (std::vector<std::int32_t>{0, 1}));

    auto mapping = mappingFor(caps, 0, 1, 0, 1);
    EXPECT_EQ(pathCheck(engine, ChannelSide::Left, mapping, true), juce::String());
    EXPECT_EQ(pathCheck(engine, ChannelSide::Right, mapping, true), juce::String());
    mapping.leftPlaybackConfirmed = true;
    mapping.rightPlaybackConfirmed = true;

    const auto left = measure(engine, ChannelSide::Left, mapping);
    ASSERT_EQ(left.error, juce::String());
    EXPECT_LT(largestDeviationDb(left.session.left, rig, sim::Ear::left), 0.5);
    const auto right = measure(engine, ChannelSide::Right, mapping);
    ASSERT_EQ(right.error, juce::String());
    EXPECT_LT(largestDeviationDb(right.session.right, rig, sim::Ear::right), 0.5);
}

}  // namespace
}  // namespace velmora::audio::testing
