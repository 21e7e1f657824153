// Refusals with their sentences, cancelling, device failures during a run,
// and gain evidence read through the engine.
#include "tests/audio/RigHelpers.h"

#include <stdexcept>

#include "audio/MacDevicePair.h"
#include "core/acquisition/AcquisitionPreflight.h"
#include "core/dsp/Ess.h"

namespace velmora::audio::testing {
namespace {

using core::ChannelSide;

// Shared by the virtual and the loopback refusal, which must give the same sentence whichever side
// the device was chosen for.
const juce::String kNotPhysical =
    "Choose physical audio hardware; virtual and loopback devices cannot be used for measurement.";

// One 2-in, 2-out interface used for microphones and headphones.
class SingleInterfaceTest : public EngineTest {
protected:
    // Leaves every test with an open device and a mapping that passes preflight, so a refusal seen
    // in a test comes from what that test changed.
    void SetUp() override {
        // Has to come first: it resets the machine, which would drop devices added earlier, and
        // sets the suffix that uid() appends.
        EngineTest::SetUp();
        auto& m = sim::machine();
        m.addDevice(sim::usbInterfaceSpec("Sim Interface", uid("iface"), 2, 2));
        rig = makeRig(uid("iface"), 0, 1, uid("iface"), 0, 1);
        m.setRig(rig);
        auto& e = makeEngine();
        // A fatal failure in SetUp keeps the test body from running, so the tests may rely on the
        // device being open.
        ASSERT_EQ(e.selectDevices("Sim Interface", "Sim Interface"), juce::String());
        // The channel names come from the open device, so the mapping can be built only after the
        // selection.
        mapping = mappingFor(e.capabilities(), 0, 1, 0, 1);
        // Set directly to spare each test the two tone checks.
        mapping.leftPlaybackConfirmed = true;
        mapping.rightPlaybackConfirmed = true;
    }
    sim::RigConfig rig;
    core::ProductionAcquisitionMapping mapping;
};

TEST_F(EngineTest, DeviceChoiceRefusals) {
    auto& m = sim::machine();
    m.addDevice(sim::usbInterfaceSpec("Sim Interface", uid("iface"), 2, 2));
    m.addVirtualDevice("Virtual Cable", uid("virtual"), 2, 2);
    m.addLoopbackDriver("EQMACDriver-" + suffix, "Loopback EQ");
    m.addDevice(sim::headphoneDacSpec("Twin DAC", uid("twin-a")));
    m.addDevice(sim::headphoneDacSpec("Twin DAC", uid("twin-b")));
    auto& engine = makeEngine();
    // A valid choice is made first so that the end of the test can show that no refusal disturbed
    // it.
    ASSERT_EQ(engine.selectDevices("Sim Interface", "Sim Interface"), juce::String());
    const auto before = engine.capabilities();

    EXPECT_EQ(engine.selectDevices("Virtual Cable", "Sim Interface"), kNotPhysical);
    EXPECT_EQ(engine.selectDevices("Sim Interface", "Loopback EQ"), kNotPhysical);
    const juce::String unidentified = "Could not uniquely identify the selected microphone and headphone devices.";
    // An unknown name and a name held by two devices are both failures to find exactly one device,
    // and share one sentence.
    EXPECT_EQ(engine.selectDevices("No Such Interface", "Sim Interface"), unidentified);
    EXPECT_EQ(engine.selectDevices("Sim Interface", "Twin DAC"), unidentified);  // a duplicated name names nothing
    // The second twin is listed with a number after its name and counts as physical, so the
    // refusal above concerns the shared name and not the kind of device.
    EXPECT_TRUE(MacDevicePair::isPhysical("Twin DAC (2)", false));

    // The device is still open with the same channels, which means the names are checked before
    // the current device is closed.
    const auto after = engine.capabilities();
    EXPECT_TRUE(after.open);
    EXPECT_EQ(after.inputDevice, before.inputDevice);
    EXPECT_EQ(after.activeOutputs, before.activeOutputs);
}

TEST_F(EngineTest, DriftCompensationNeverConfirmedRemovesTheAggregate) {
    auto& m = sim::machine();
    m.addDevice(sim::usbInterfaceSpec("Sim Mic Interface", uid("mic"), 2, 2));
    m.addDevice(sim::headphoneDacSpec("Sim Headphone DAC", uid("dac")));
    // The aggregate gets created, but its drift setting never reads back as applied, so the two
    // clocks cannot be taken as synchronised.
    m.driftIgnored();
    auto& engine = makeEngine();
    EXPECT_EQ(engine.selectDevices("Sim Mic Interface", "Sim Headphone DAC"),
              "macOS could not synchronise the selected devices. Reconnect them and try again.");
    // Exactly one creation: the engine gives up without building a second aggregate, and removes
    // the one it made so that none is left in the system.
    EXPECT_EQ(m.callCount(sim::Call::createAggregate), 1u);
    EXPECT_TRUE(m.aggregates().empty());
    EXPECT_FALSE(engine.capabilities().open);
    EXPECT_EQ(core::AcquisitionPreflight::validate(core::ProductionAcquisitionMapping{}, engine.capabilities())
                  .issues.front(),
              "Choose your microphone and headphone devices.");
}

TEST_F(EngineTest, DeviceAt44100HzIsRefusedForMeasuringButPlaysTestSoundWithoutMicrophone) {
    auto& m = sim::machine();
    auto spec = sim::usbInterfaceSpec("Old Interface", uid("old"), 2, 2);
    spec.sampleRate = 44100.0;
    // The only range offered is 44100 to 44100, so the engine cannot switch the device to 48 kHz
    // while opening it.
    spec.rateRanges = {{44100.0, 44100.0}};
    m.addDevice(spec);
    auto& engine = makeEngine();
    ASSERT_EQ(engine.selectDevices("Old Interface", "Old Interface"), juce::String());
    ASSERT_DOUBLE_EQ(engine.capabilities().sampleRate, 44100.0);
    auto mapping = mappingFor(engine.capabilities(), 0, 1, 0, 1);
    // Both sides are confirmed so that the sample rate is the only thing left to refuse.
    mapping.leftPlaybackConfirmed = mapping.rightPlaybackConfirmed = true;

    core::SweepSpec sweep;
    // Set explicitly so that the refused session can be seen to carry the sweep that was asked
    // for.
    sweep.peak_dbfs = -20.0;
    Captured c;
    engine.startChannel(ChannelSide::Right, sweep, mapping, c.sink());
    ASSERT_EQ(c.calls, 1);  // before startChannel returned
    EXPECT_EQ(c.error, "Set the interface to exactly 48 kHz.");
    EXPECT_EQ(c.session.sweep.peak_dbfs, -20.0);
    // The device error is marked only on the side that was requested; the other side's record
    // stays untouched.
    EXPECT_TRUE(c.session.right.qc.device_error);
    EXPECT_EQ(c.session.right.qc.message, "Set the interface to exactly 48 kHz.");
    EXPECT_FALSE(c.session.left.qc.device_error);
    EXPECT_FALSE(engine.running.load());

    EXPECT_EQ(pathCheck(engine, ChannelSide::Left, mapping, true), "Set the interface to exactly 48 kHz.");
    // With the last argument false the microphone is not used and the exact rate no longer
    // matters, so the tone plays.
    EXPECT_EQ(pathCheck(engine, ChannelSide::Left, mapping, false), juce::String());
    // The audio callback also works on position, so its lock is held while reading.
    const juce::ScopedLock lock(engine.deviceManager.getAudioCallbackLock());
    // 39690 frames are 0.9 s at 44100 Hz. The tone's length follows the device's rate; at 48 kHz
    // the same 0.9 s would be 43200 frames.
    EXPECT_EQ(engine.position, 39690u);
}

TEST_F(SingleInterfaceTest, FailedPreflightReachesTheCompletionWithEveryIssue) {
    auto& engine = *engineOwner;
    auto broken = mapping;
    // One defect on each side, though only the left is captured: preflight judges the whole
    // mapping. The renamed output keeps its index, so the name has to match as well.
    broken.rightInput = {};
    broken.leftOutput.name = "renamed";
    const auto expected = core::AcquisitionPreflight::validate(broken, engine.capabilities()).message();
    // Issues are joined by line breaks, so finding one proves that at least two are present and
    // the comparisons below cover more than the first.
    ASSERT_NE(expected.find('\n'), std::string::npos);

    Captured c;
    engine.startChannel(ChannelSide::Left, core::SweepSpec{}, broken, c.sink());
    ASSERT_EQ(c.calls, 1);
    EXPECT_EQ(c.error.toStdString(), expected);
    EXPECT_TRUE(c.session.left.qc.device_error);
    EXPECT_EQ(c.session.left.qc.message, expected);
    EXPECT_FALSE(c.session.right.qc.device_error);
    EXPECT_FALSE(engine.running.load());

    // The refusal raised no generation: a good capture afterwards still completes.
    EXPECT_EQ(measure(engine, ChannelSide::Left, mapping).error, juce::String());
}

// While one capture runs, each other entry point is tried and must refuse without touching it.
TEST_F(SingleInterfaceTest, OneRunAtATime) {
    auto& engine = *engineOwner;
    Captured first;
    engine.startChannel(ChannelSide::Left, core::SweepSpec{}, mapping, first.sink());
    ASSERT_TRUE(engine.running.load());
    runMachine(0.5);

    Captured second;
    core::SweepSpec other;
    other.peak_dbfs = -30.0;
    engine.startChannel(ChannelSide::Right, other, mapping, second.sink());
    ASSERT_EQ(second.calls, 1);
    EXPECT_EQ(second.error, "A measurement is already running.");
    // This refusal comes before the request is taken over, so its session holds the default sweep
    // and not the -30 dB one. A preflight refusal, in contrast, returns the requested sweep.
    EXPECT_EQ(second.session.sweep.peak_dbfs, core::SweepSpec{}.peak_dbfs);
    // Stays empty unless the callback runs. The clock does not move before the check, so the
    // answer must have come within the call.
    std::optional<juce::String> test;
    engine.startPlaybackPathCheck(ChannelSide::Left, mapping, [&](juce::String s) { test = s; }, true);
    EXPECT_EQ(test, juce::String("Audio is already running."));
    EXPECT_EQ(engine.initialiseCalibrationAudio(), "Audio is already running.");
    EXPECT_EQ(engine.selectDevices("Sim Interface", "Sim Interface"), "Stop audio before changing devices.");

    // The first capture completes at full length, which shows that the refused calls changed none
    // of its state.
    runMachine(6.0, [&] { return first.calls > 0; }, 0.1);
    ASSERT_EQ(first.calls, 1);
    EXPECT_EQ(first.error, juce::String());
    EXPECT_EQ(first.session.left.raw_recording.size(), 216000u);
}

TEST_F(SingleInterfaceTest, CapturePlaysTheSweepOnTheSideOutputOnly) {
    auto& m = sim::machine();
    // The taps are set before the capture, so they also hold the silence ahead of the sweep.
    m.tapOutput(uid("iface"), 0);
    m.tapOutput(uid("iface"), 1);
    const auto right = measure(*engineOwner, ChannelSide::Right, mapping);
    ASSERT_EQ(right.error, juce::String());
    const auto& excitation = right.session.excitation;
    // The sweep lasts 144000 samples, or 3 s, and the recording 216000, or 4.5 s. The remaining
    // 72000 samples, 1.5 s, are recorded while no sweep is playing.
    ASSERT_EQ(excitation.size(), 144000u);
    ASSERT_EQ(right.session.right.raw_recording.size(), 216000u);

    const auto played = m.outputTap(uid("iface"), 1);
    const auto silent = m.outputTap(uid("iface"), 0);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
    // Leading zeros can belong to the device's idle time or to the sweep itself, so the first
    // nonzero sample is located in both. If they were 4801 in the tap and 1 in the sweep, the
    // sweep would have started at 4800.
    std::size_t firstPlayed = 0;
    while (firstPlayed < played.size() && played[firstPlayed] == 0.0f) ++firstPlayed;
    std::size_t firstExcitation = 0;
    while (excitation[firstExcitation] == 0.0f) ++firstExcitation;
    // Keeps the unsigned subtraction below from wrapping to a huge start value.
    ASSERT_GE(firstPlayed, firstExcitation);
    const std::size_t start = firstPlayed - firstExcitation;
    ASSERT_LE(start + excitation.size(), played.size());
    // Exact equality is intended: the sweep reaches the device with no scaling, resampling or
    // rounding between.
    for (std::size_t k = 0; k < excitation.size(); ++k) ASSERT_EQ(played[start + k], excitation[k]) << k;
    for (std::size_t i = start + excitation.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0.0f) << i;
}

TEST_F(SingleInterfaceTest, CancelDuringACaptureCallsNoCompletion) {
    auto& engine = *engineOwner;
    Captured cancelled;
    engine.startChannel(ChannelSide::Left, core::SweepSpec{}, mapping, cancelled.sink());
    runMachine(1.0);
    engine.cancel();
    EXPECT_FALSE(engine.running.load());
    // The 5 s go past the point where the 4.5 s capture would have ended, so a late completion
    // would show up.
    runMachine(5.0);
    EXPECT_EQ(cancelled.calls, 0);

    // The end already posted by the audio side, cancelled before it is delivered.
    Captured posted;
    engine.startChannel(ChannelSide::Left, core::SweepSpec{}, mapping, posted.sink());
    // The 4.5 s capture ends within this step. Cancelling then has to invalidate a message that is
    // already queued, as stopping the audio alone would come too late.
    sim::machine().advance(5.0);  // no message pumping: the completion waits in the queue
    engine.cancel();
    pumpMessages();
    EXPECT_EQ(posted.calls, 0);

    // A cancelled run leaves nothing behind that would block or discard the next one.
    EXPECT_EQ(measure(engine, ChannelSide::Right, mapping).error, juce::String());
}

TEST_F(SingleInterfaceTest, CancelDuringATestToneStopsItAtOnce) {
    auto& engine = *engineOwner;
    std::vector<juce::String> results;
    engine.startPlaybackPathCheck(ChannelSide::Left, mapping, [&](juce::String s) { results.push_back(s); }, true);
    runMachine(0.3);
    // Unlike a cancelled capture, a cancelled tone does report, and does so inside cancel(): no
    // messages are pumped before the result is checked.
    engine.cancel();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "Test stopped. Select the test again when ready.");
    EXPECT_FALSE(engine.running.load());
    // Runs past the 0.9 s length of the tone, so a second report from its normal end would be
    // counted.
    runMachine(1.5);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(SingleInterfaceTest, UnpluggingTheDeviceDuringACaptureCompletesNothing) {
    auto& engine = *engineOwner;
    Captured c;
    engine.startChannel(ChannelSide::Left, core::SweepSpec{}, mapping, c.sink());
    // About 2 s of the 4.5 s are recorded when the device disappears.
    runMachine(2.0);
    sim::machine().unplug(uid("iface"));
    runMachine(1.0, [&] { return c.calls > 0; });
    // The loss of the device does reach the completion, once, with the error text and the shorter
    // recording made so far.
    ASSERT_EQ(c.calls, 1);
    EXPECT_EQ(c.error, "Audio device stopped during acquisition");
    EXPECT_TRUE(c.session.left.qc.device_error);
    EXPECT_EQ(c.session.device_error_message, "Audio device stopped during acquisition");
    EXPECT_LT(c.session.left.raw_recording.size(), 216000u);
    EXPECT_FALSE(engine.running.load());
}

TEST_F(SingleInterfaceTest, DeviceErrorEndsTheCaptureOnceWithItsText) {
    auto& engine = *engineOwner;
    sim::JuceDeviceFaults faults;
    faults.errorText = "CoreAudio error: 2003332927";
    // At 48 kHz these frames fall at 1 s and 1.25 s, both inside the 4.5 s capture.
    faults.errorAtFrames = {48000, 60000};  // the second error of the run posts nothing more
    sim::machine().setJuceDeviceFaults("Sim Interface", faults);
    ASSERT_EQ(engine.selectDevices("Sim Interface", "Sim Interface"), juce::String());  // opened with the fault
    Captured c;
    engine.startChannel(ChannelSide::Right, core::SweepSpec{}, mapping, c.sink());
    // No early stop is given here, because the run must go on after the first completion for a
    // second one to be noticed.
    runMachine(6.0);
    ASSERT_EQ(c.calls, 1);
    EXPECT_EQ(c.error, "CoreAudio error: 2003332927");
    EXPECT_TRUE(c.session.right.qc.device_error);
    EXPECT_FALSE(c.session.left.qc.device_error);
    EXPECT_EQ(c.session.device_error_message, "CoreAudio error: 2003332927");
    EXPECT_LT(c.session.right.raw_recording.size(), 216000u);
}

TEST_F(SingleInterfaceTest, AnInvalidSweepDoesNotLeaveTheEngineRunning) {
    auto& engine = *engineOwner;
    core::SweepSpec bad;
    bad.end_hz = 24000.0;  // half the sample rate
    Captured c;
    // This error is thrown to the caller and does not go through the completion, which is why
    // c.calls stays 0 below.
    try {
        engine.startChannel(ChannelSide::Left, bad, mapping, c.sink());
        ADD_FAILURE() << "the sweep should have been refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid ESS parameters");
    }
    // If the flag stayed set after the exception, every later start would be refused as already
    // running.
    EXPECT_FALSE(engine.running.load());
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(measure(engine, ChannelSide::Left, mapping).error, juce::String());
}

TEST_F(SingleInterfaceTest, ACompletionArrivingAfterTheEngineIsGoneDoesNothing) {
    Captured c;
    engineOwner->startChannel(ChannelSide::Left, core::SweepSpec{}, mapping, c.sink());
    sim::machine().advance(5.0);  // the end is posted but not delivered
    // The queued completion now outlives its engine and must notice that before touching it or
    // calling the sink.
    engineOwner.reset();
    pumpMessages();
    EXPECT_EQ(c.calls, 0);

    // Nor does a test still running report to an owner that is going away.
    auto& fresh = makeEngine();
    // The new engine starts with nothing open, so the device is selected again. The mapping from
    // SetUp still fits, as the device and its channel names are the same.
    ASSERT_EQ(fresh.selectDevices("Sim Interface", "Sim Interface"), juce::String());
    int reports = 0;
    fresh.startPlaybackPathCheck(ChannelSide::Left, mapping, [&](juce::String) { ++reports; }, true);
    runMachine(0.2);
    // Destroying the engine ends the tone silently, where cancel() would have reported it. The
    // reference fresh is invalid from here on.
    engineOwner.reset();
    runMachine(1.0);
    EXPECT_EQ(reports, 0);
}

TEST_F(SingleInterfaceTest, GainEvidenceAndItsRevisionAcrossACapture) {
    auto& m = sim::machine();
    sim::ControlSpec level;
    level.hasDb = level.hasScalar = level.hasMute = true;
    level.db = -10.0f;
    // Element 0 is the master control and element 1 the first channel. Giving the output only a
    // master and the input only a channel control lets one test cover both kinds of evidence.
    m.setControls(uid("iface"), hal::scopeOutput, 0, level);
    level.db = 12.0f;
    m.setControls(uid("iface"), hal::scopeInput, 1, level);

    auto& engine = *engineOwner;
    const auto caps = engine.capabilities();
    const auto uids = engine.captureDeviceUids(caps);
    core::CaptureProvenance provenance;
    provenance.inputDevice = caps.inputDevice;
    provenance.outputDevice = caps.outputDevice;
    provenance.inputIndex = 0;
    // Output 1 has no volume control of its own here, so its gain has to be found on the master,
    // as the source text below confirms.
    provenance.outputIndex = 1;
    provenance.nativeInputUid = uids.first;
    provenance.nativeOutputUid = uids.second;
    provenance.startedUtc = "2026-12-17T10:00:00Z";
    const auto gains = engine.captureGains(provenance);
    EXPECT_EQ(gains.first.kind, 1);
    EXPECT_EQ(gains.first.db, 12.0);
    EXPECT_EQ(gains.first.source, "CoreAudio exposed input volume dB; uid=" + uid("iface") + "; channel");
    EXPECT_EQ(gains.second.kind, 1);
    EXPECT_EQ(gains.second.db, -10.0);
    EXPECT_EQ(gains.second.source, "CoreAudio exposed output volume dB; uid=" + uid("iface") + "; master");
    // The evidence bears the start time given in the provenance, not the time at which it was
    // read.
    EXPECT_EQ(gains.second.timestampUtc, "2026-12-17T10:00:00Z");

    const auto inputBefore = MacDevicePair::gainRevision(uids.first, true);
    const auto outputBefore = MacDevicePair::gainRevision(uids.second, false);
    Captured c;
    engine.startChannel(ChannelSide::Left, core::SweepSpec{}, mapping, c.sink());
    runMachine(2.0);
    // Changes the output level 2 s into the capture, from -10 to -4 dB. Only the output revision
    // may move, even though input and output share one UID: revisions are kept per direction.
    m.setVolumeDb(uid("iface"), hal::scopeOutput, 0, -4.0f);
    runMachine(4.0, [&] { return c.calls > 0; }, 0.1);
    EXPECT_EQ(c.error, juce::String());
    EXPECT_GT(MacDevicePair::gainRevision(uids.second, false), outputBefore);
    EXPECT_EQ(MacDevicePair::gainRevision(uids.first, true), inputBefore);

    // Evidence of devices the provenance does not name is empty.
    provenance.outputDevice = "Other DAC";
    // One name that differs from the open device is enough to empty both results, including the
    // input whose name still matches.
    const auto none = engine.captureGains(provenance);
    EXPECT_EQ(none.first.kind, 0);
    EXPECT_EQ(none.first.source, core::GainEvidence{}.source);
    auto otherCaps = caps;
    otherCaps.outputDevice = "Other DAC";
    // The UID lookup follows the same rule: no pair is returned unless both names belong to the
    // open device.
    EXPECT_EQ(engine.captureDeviceUids(otherCaps), (std::pair<std::string, std::string>{}));
}

}  // namespace
}  // namespace velmora::audio::testing
