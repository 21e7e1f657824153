// A sweep made for another rate than the interface runs at is refused by every
// capture entry point before anything plays; a sweep at the interface's rate is
// measured.
#include "tests/audio/RigHelpers.h"

#include <functional>

#include "platform/sim/DefaultRig.h"

namespace velmora::audio::testing {
namespace {

using core::ChannelSide;

// One way of starting a capture, brought to a common signature so that the tests can loop over
// them. Entries whose engine call takes no mapping ignore that argument.
struct EntryPoint {
    const char* name;
    std::function<void(AcquisitionEngine&, const core::SweepSpec&, const core::ProductionAcquisitionMapping&,
                       AcquisitionEngine::Completion)>
        start;
    ChannelSide recorded;            // the ear whose recording the completion carries
    bool stereo;                     // both ears recorded, left pass first
    // Left empty where the recording does not contain the ear's own driver, since there is then no
    // rig curve to compare it with.
    std::optional<sim::Ear> heard;   // the ear that recording hears through its own driver
};

const std::vector<EntryPoint>& entryPoints() {
    using M = core::ProductionAcquisitionMapping;
    using C = AcquisitionEngine::Completion;
    static const std::vector<EntryPoint> points = {
        {"mapped left", [](AcquisitionEngine& e, const core::SweepSpec& s, const M& m, C c) {
             e.startChannel(ChannelSide::Left, s, m, std::move(c)); },
         ChannelSide::Left, false, sim::Ear::left},
        {"mapped right", [](AcquisitionEngine& e, const core::SweepSpec& s, const M& m, C c) {
             e.startChannel(ChannelSide::Right, s, m, std::move(c)); },
         ChannelSide::Right, false, sim::Ear::right},
        {"unmapped left", [](AcquisitionEngine& e, const core::SweepSpec& s, const M&, C c) {
             e.startChannel(ChannelSide::Left, s, std::move(c)); },
         ChannelSide::Left, false, sim::Ear::left},
        // Unmapped captures always record the first input: the right driver reaches it as crosstalk only.
        {"unmapped right", [](AcquisitionEngine& e, const core::SweepSpec& s, const M&, C c) {
             e.startChannel(ChannelSide::Right, s, std::move(c)); },
         ChannelSide::Right, false, std::nullopt},
        {"stereo", [](AcquisitionEngine& e, const core::SweepSpec& s, const M&, C c) { e.start(s, std::move(c)); },
         ChannelSide::Left, true, sim::Ear::left},
        // The aggregate puts the DAC's outputs at positions 2 and 3.
        {"calibration route left", [](AcquisitionEngine& e, const core::SweepSpec& s, const M&, C c) {
             e.startRoutedChannel(ChannelSide::Left, s, 0, 2, std::move(c)); },
         ChannelSide::Left, false, sim::Ear::left},
        {"calibration route right", [](AcquisitionEngine& e, const core::SweepSpec& s, const M&, C c) {
             e.startRoutedChannel(ChannelSide::Right, s, 1, 3, std::move(c)); },
         ChannelSide::Right, false, sim::Ear::right},
    };
    return points;
}

const core::ChannelMeasurement& ear(const core::MeasurementSession& s, ChannelSide side) {
    return side == ChannelSide::Left ? s.left : s.right;
}

// Starts each test with the default interface and DAC selected and the interface confirmed at 48
// kHz, the rate that the expected refusals name.
class SweepRateTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto& m = sim::machine();
        sim::buildDefaultRig(m);
        auto& engine = makeEngine();
        ASSERT_EQ(engine.selectDevices(sim::defaultInterfaceName, sim::defaultDacName), juce::String());
        ASSERT_DOUBLE_EQ(engine.capabilities().sampleRate, 48000.0);
        // Inputs 0 and 1 are the microphones. Outputs 2 and 3 are positions in the aggregate and
        // mean the DAC's own channels 0 and 1.
        mapping = mappingFor(engine.capabilities(), 0, 1, 2, 3);
        mapping.leftPlaybackConfirmed = mapping.rightPlaybackConfirmed = true;
    }

    // Records the DAC's outputs from now on.
    static void tapDac() {
        // Taps use the DAC's own channel numbers, 0 and 1, not the aggregate's 2 and 3. Old taps
        // are dropped first, so that sound from the previous entry point is not counted against
        // the next.
        auto& m = sim::machine();
        m.clearTaps();
        m.tapOutput(sim::defaultDacUid, 0);
        m.tapOutput(sim::defaultDacUid, 1);
    }

    static bool dacSilent() {
        for (int channel : {0, 1}) {
            const auto played = sim::machine().outputTap(sim::defaultDacUid, channel);
            // Silence means exact zeros. A tap without samples passes as well, so the machine has
            // to run for a while before this answer says anything.
            if (!std::all_of(played.begin(), played.end(), [](float v) { return v == 0.0f; })) return false;
        }
        return true;
    }

    core::ProductionAcquisitionMapping mapping;
};

// For each entry point the two refused rates come before the accepted one, so the capture at 48
// kHz also shows that a refusal leaves the engine able to start again.
TEST_F(SweepRateTest, EveryEntryPointRefusesASweepAtAnotherRateAndMeasuresOneAtTheInterfaceRate) {
    struct Rate {
        double sweepRate;
        juce::String refusal;  // empty: measured
    };
    const Rate rates[] = {
        {44100.0, "The sweep's sample rate (44100 Hz) does not match the interface (48000 Hz)."},
        {96000.0, "The sweep's sample rate (96000 Hz) does not match the interface (48000 Hz)."},
        {48000.0, {}},
    };
    const auto rig = sim::defaultRigConfig();
    auto& engine = *engineOwner;
    for (const auto& point : entryPoints()) {
        for (const auto& rate : rates) {
            SCOPED_TRACE(std::string(point.name) + " at " + std::to_string(rate.sweepRate));
            core::SweepSpec sweep;
            sweep.sample_rate = rate.sweepRate;
            tapDac();
            Captured c;
            point.start(engine, sweep, mapping, c.sink());

            if (rate.refusal.isNotEmpty()) {
                ASSERT_EQ(c.calls, 1);  // before the entry point returned
                EXPECT_EQ(c.error, rate.refusal);
                EXPECT_FALSE(engine.running.load());
                EXPECT_TRUE(c.session.left.raw_recording.empty());
                EXPECT_TRUE(c.session.right.raw_recording.empty());
                // Gives a delayed start or a second completion time to show itself before the
                // checks that neither happened.
                runMachine(1.0);
                EXPECT_EQ(c.calls, 1);
                EXPECT_TRUE(dacSilent());
                continue;
            }

            // Unlike a refusal, an accepted sweep must not complete inside the call that starts
            // it.
            EXPECT_EQ(c.calls, 0);
            // Each ear's recording lasts 216000 / 48000 = 4.5 seconds. A single pass fits within 6
            // seconds, and the stereo capture, with two passes taking 9 seconds, within 11.
            runMachine(point.stereo ? 11.0 : 6.0, [&] { return c.calls > 0; }, 0.1);
            ASSERT_EQ(c.calls, 1);
            EXPECT_EQ(c.error, juce::String());
            EXPECT_FALSE(dacSilent());
            EXPECT_EQ(ear(c.session, point.recorded).raw_recording.size(), 216000u);
            if (point.stereo) {
                EXPECT_EQ(c.session.right.raw_recording.size(), 216000u);
            }
            // The unmapped right capture has no value here and is checked for its length alone.
            if (point.heard) {
                EXPECT_LT(largestDeviationDb(ear(c.session, point.recorded), rig, *point.heard), 0.5);
            }
        }
    }
}

TEST_F(SweepRateTest, AnInterfaceOffFortyEightKilohertzIsRefusedWithTheSetupSentence) {
    auto& engine = *engineOwner;
    auto setup = engine.deviceManager.getAudioDeviceSetup();
    // The current setup is read and only its rate changed, so the selected devices stay in place
    // and the rate is the one reason left for a refusal.
    setup.sampleRate = 96000.0;
    ASSERT_EQ(engine.deviceManager.setAudioDeviceSetup(setup, true), juce::String());
    ASSERT_DOUBLE_EQ(engine.capabilities().sampleRate, 96000.0);
    for (const auto& point : entryPoints()) {
        SCOPED_TRACE(point.name);
        tapDac();
        Captured c;
        point.start(engine, core::SweepSpec{}, mapping, c.sink());
        // The refusal arrives before the entry point returns. The machine runs afterwards to show
        // that no second completion and no sound follow.
        ASSERT_EQ(c.calls, 1);
        // The mapped capture runs the whole preflight, whose message holds the same sentence.
        EXPECT_NE(c.error.indexOf("Set the interface to exactly 48 kHz."), -1) << c.error;
        EXPECT_FALSE(engine.running.load());
        runMachine(0.5);
        EXPECT_EQ(c.calls, 1);
        EXPECT_TRUE(dacSilent());
    }
}

}  // namespace
}  // namespace velmora::audio::testing
