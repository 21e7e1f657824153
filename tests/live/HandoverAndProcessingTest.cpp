// The real-time half of the controller and the correction hand-over, measured
// through the output of a scripted backend.
#include "LiveFixtures.h"

#include "core/dsp/Peq.h"
#include "core/dsp/RenderDsp.h"
#include "core/dsp/StereoPeakGuard.h"
#include "core/model/CaptureAggregate.h"
#include "live/CorrectionResolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmora::live::test {
namespace {

using namespace std::chrono_literals;
using Clock = LivePlaybackController::Clock;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 64;
// 240 frames are the published look-ahead of 5 ms; the other 32 are the fixed interpolation delay,
// which the controller's state leaves out.
constexpr std::size_t kGuardDelay = 240 + 32;  // the peak guard's delay at 48 kHz

// Amplitude of the `hz` component of x, by projection on whole cycles.
double amplitudeAt(const std::vector<float>& x, double hz, std::size_t begin, std::size_t count)
{
    // Both sums use the absolute index, and hypot removes the phase, so a delayed sine gives the
    // same result. Over whole cycles each sum comes to at most count * A / 2, hence the factor 2 /
    // count. At 1 kHz a cycle is 48 frames, so the 4800 frames used below are 100 cycles.
    double s = 0.0, c = 0.0;
    for (std::size_t i = begin; i < begin + count; ++i) {
        s += x[i] * std::sin(2.0 * M_PI * hz * double(i) / kRate);
        c += x[i] * std::cos(2.0 * M_PI * hz * double(i) / kRate);
    }
    return 2.0 * std::hypot(s, c) / double(count);
}

// Plays a continuous sine through the controller and keeps everything that comes out, so a test
// can measure a switch at its exact frame. As the script is shared and the backend pointer is not
// owned, the backend can be driven while the controller holds it.
struct Player {
    std::shared_ptr<FakeBackend::Script> script = std::make_shared<FakeBackend::Script>();
    FakeBackend* backend = nullptr;
    std::unique_ptr<LivePlaybackController> controller;
    std::vector<float> outLeft, outRight;
    // Frames played so far. Each block of the sine starts here, which keeps the phase continuous;
    // a jump between blocks would look like a click made by the controller.
    std::size_t position = 0;
    double hz = 1000.0;
    double amplitude = 0.1;

    explicit Player(OutputRoute route = headphones())
    {
        script->outputs = {route};
        auto owned = std::make_unique<FakeBackend>(script);
        backend = owned.get();
        controller = std::make_unique<LivePlaybackController>(std::move(owned));
    }
    const LivePlaybackState& state() const { return controller->state(); }
    // Plays `blocks` blocks of the test sine and records the route's channels.
    void play(std::size_t blocks, std::size_t frames = kBlock)
    {
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto in = sine(hz, amplitude, frames, position);
            const auto out = backend->runBlock(in, in);
            outLeft.insert(outLeft.end(), out[0].begin(), out[0].end());
            outRight.insert(outRight.end(), out[1].begin(), out[1].end());
            position += frames;
        }
    }
    // Separate from play() because the two stand for different halves: play() runs the audio side,
    // and the poll makes its results visible in the state.
    void tick() { controller->poll(Clock::now()); }
    // Starts with `profile` and runs until the start ramp is long over.
    void startRunning(const core::CalibrationProfile& profile)
    {
        ASSERT_TRUE(controller->start(profile, headphones(), false));
        // One block followed by a poll is what it takes to get from Connecting to Running.
        play(1);
        tick();
        ASSERT_EQ(state().status, LivePlaybackStatus::Running);
        // 101 blocks make 6464 frames. The ramp of 960 and the guard's delay of 272 end at frame
        // 1232, so the last 4800 frames are fully settled and can be measured.
        play(100);
    }
};

// The level change to expect at one frequency: the filters' combined response plus the loudness
// compensation applied to playback. Only the left filters are read, which is enough as the
// profiles below have equal sides.
double expectedGainDb(const core::CalibrationProfile& profile, double hz)
{
    const auto& render = profile.renders.front();
    return core::Peq::combinedMagnitudeDb(render.materialized.left.filters, hz, kRate)
           + core::calculateEqGainCompensation(render, kRate);
}

double maxStep(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    // Starts at index 1 at the earliest, since each step needs the sample before it.
    double worst = 0.0;
    for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i)
        worst = std::max(worst, std::fabs(double(x[i]) - double(x[i - 1])));
    return worst;
}

// Boost and cut differ by 12 dB at 1 kHz before compensation, the frequency of the test sine, so
// the measured level tells which one is being heard. The last argument names the render and
// reappears in the identity checks.
const auto kBoost = makeProfile({peaking(1000.0, 6.0, 1.4)}, {peaking(1000.0, 6.0, 1.4)}, "boost");
const auto kCut = makeProfile({peaking(1000.0, -6.0, 1.4)}, {peaking(1000.0, -6.0, 1.4)}, "cut");
const auto kFlat = makeProfile({}, {}, "flat");

TEST(RealtimeProcessing, UncorrectedOutputIsTheDelayedInput)
{
    Player p;
    ASSERT_TRUE(p.controller->startUncorrected(headphones(), false));
    // 20 blocks are 1280 frames: 272 of silence while the guard's delay fills, then 1008 frames of
    // sine.
    p.play(20);
    const auto in = sine(1000.0, 0.1, p.outLeft.size());
    for (std::size_t i = 0; i < kGuardDelay; ++i)
        ASSERT_EQ(p.outLeft[i], 0.0f);
    for (std::size_t i = kGuardDelay; i < p.outLeft.size(); ++i) {
        // Exact equality: without a correction and below the guard's limit, the samples must come
        // through bit for bit, only later.
        ASSERT_EQ(p.outLeft[i], in[i - kGuardDelay]) << i;
        ASSERT_EQ(p.outRight[i], in[i - kGuardDelay]) << i;
    }
}

TEST(RealtimeProcessing, PeakProtectionReportsItsReductionAndAPlainZeroWithoutOne)
{
    struct Case {
        const char* what;
        double amplitude;
        bool reduced;
    };
    for (const Case c : {Case{"quiet music", 0.1, false}, Case{"a boost past full scale", 0.9, true}}) {
        Player p;
        p.amplitude = c.amplitude;
        p.startRunning(kBoost);
        // The poll inside startRunning came after a single block; this one publishes what the
        // guard did in the 100 blocks since.
        p.tick();
        const double reduction = p.state().peakReductionDb;
        if (c.reduced) {
            EXPECT_GT(reduction, 0.5) << c.what;
        } else {
            EXPECT_EQ(reduction, 0.0) << c.what;
            // Needed besides the comparison above, because -0.0 == 0.0 is true and would hide the
            // sign.
            EXPECT_FALSE(std::signbit(reduction)) << c.what << ": shown as -0.00";
        }
    }
}

TEST(RealtimeProcessing, CorrectedStartRampsInOverTwentyMilliseconds)
{
    Player p;
    ASSERT_TRUE(p.controller->start(kBoost, headphones(), false));
    // 30 blocks are 1920 frames, twice the length of the ramp, so the fully corrected part is
    // compared as well.
    p.play(30);

    // Independent reference: the same render at the loudness-matched gain,
    // mixed with a linear 960-frame ramp, through a fresh guard.
    core::RenderRecord render = kBoost.renders.front();
    // Playback uses the compensated gain in place of the preamp stored in the render, so the
    // reference has to do the same before it is prepared.
    render.common_preamp_db = core::calculateEqGainCompensation(render, kRate);
    core::RenderDsp dsp;
    dsp.prepare(render, kRate);
    // The reference does its own mixing below, so the filters must deliver the corrected signal
    // from the first frame.
    dsp.bypassed.store(false);
    core::StereoPeakGuard guard;
    guard.prepare(kRate);
    auto dry = sine(1000.0, 0.1, p.outLeft.size());
    auto wetL = dry, wetR = dry;
    // Filtered in one call, while the controller worked in blocks of 64, so the result must not
    // depend on the block size.
    dsp.process(wetL.data(), wetR.data(), wetL.size());
    for (std::size_t i = 0; i < dry.size(); ++i) {
        // Frame 0 already has 1/960 of the corrected signal, and frame 959 is the first with all
        // of it.
        const double mix = std::min(1.0, double(i + 1) / 960.0);
        float l = static_cast<float>(dry[i] * (1.0 - mix) + wetL[i] * mix);
        float r = static_cast<float>(dry[i] * (1.0 - mix) + wetR[i] * mix);
        // Works in place and returns delayed samples, so the reference lines up with the recorded
        // output without an offset.
        guard.process(l, r);
        ASSERT_NEAR(p.outLeft[i], l, 1e-6) << i;
        ASSERT_NEAR(p.outRight[i], r, 1e-6) << i;
    }
    EXPECT_EQ(p.state().playbackGainDb, core::calculateEqGainCompensation(kBoost.renders.front(), kRate));
    EXPECT_DOUBLE_EQ(p.state().gainOffsetDb, p.state().playbackGainDb - (-3.0));
}

TEST(RealtimeProcessing, BlockChecks)
{
    OutputRoute route = headphones();
    route.outputChannels = 4;
    route.leftChannel = 2;
    route.rightChannel = 3;
    // The limit is inclusive: the 256-frame case plays and the 257-frame case fails.
    route.maxBlockFrames = 256;

    struct Case {
        const char* what;
        std::size_t frames;
        std::size_t outputCount;
        bool nullLeftChannel;
        bool sameChannel;
        bool flagged;
        bool otherGeneration;
        Fault fault;
    };
    const Case cases[] = {
        {"full block", 256, 4, false, false, false, false, Fault::None},
        {"one frame too many", 257, 4, false, false, false, false, Fault::ProcessingFailed},
        {"wrong channel count", 64, 3, false, false, false, false, Fault::ProcessingFailed},
        {"missing route channel", 64, 4, true, false, false, false, Fault::ProcessingFailed},
        {"same array twice", 64, 4, false, true, false, false, Fault::ProcessingFailed},
        {"flagged", 64, 4, false, false, true, false, Fault::BlockFlagged},
        {"earlier opening", 64, 4, false, false, false, true, Fault::None},
    };
    for (const auto& c : cases) {
        auto script = std::make_shared<FakeBackend::Script>();
        script->outputs = {route};
        LivePlaybackController controller(std::make_unique<FakeBackend>(script));
        ASSERT_TRUE(controller.startUncorrected(route, false));
        const std::vector<float> in(c.frames, 0.5f);
        // Filled with 0.25, so silence in the checks below has to have been written by the
        // controller.
        std::vector<std::vector<float>> out(4, std::vector<float>(c.frames, 0.25f));
        std::vector<float*> pointers{out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        // Index 2 is the route's left channel; missing, it fails the route even though the other
        // three arrays are valid.
        if (c.nullLeftChannel)
            pointers[2] = nullptr;
        if (c.sameChannel)
            pointers[3] = pointers[2];
        // The route was opened once, so generation 1 is the current one and 7 belongs to no
        // opening of this controller.
        const std::uint64_t generation = c.otherGeneration ? 7 : 1;
        // Sent twice, so the buffers are examined after a block that follows the one with the
        // fault.
        for (int round = 0; round < 2; ++round)
            controller.process(generation, in.data(), in.data(), pointers.data(), c.outputCount, c.frames,
                               c.flagged);
        // Stops at the declared count: with three outputs, the fourth array is not part of the
        // block and keeps its 0.25.
        for (std::size_t ch = 0; ch < c.outputCount; ++ch) {
            if (pointers[ch] == nullptr)
                continue;
            // Only a good block of the current generation may put sound on channels 2 and 3.
            // Everywhere else silence is required, including in a block of another generation.
            const bool routeChannel = (ch == 2 || ch == 3) && c.fault == Fault::None && !c.otherGeneration;
            if (!routeChannel) {
                EXPECT_TRUE(std::all_of(pointers[ch], pointers[ch] + c.frames, [](float v) { return v == 0.0f; }))
                    << c.what << " channel " << ch;
            }
        }
        controller.poll(Clock::now());
        EXPECT_EQ(controller.state().fault, c.fault) << c.what;
        if (c.fault == Fault::None && !c.otherGeneration) {
            EXPECT_EQ(controller.state().status, LivePlaybackStatus::Running) << c.what;
        } else if (c.fault != Fault::None) {
            EXPECT_EQ(controller.state().status, LivePlaybackStatus::Failed) << c.what;
        } else {
            // A block of another generation is neither a fault nor progress, so the controller
            // still waits for its first block.
            EXPECT_EQ(controller.state().status, LivePlaybackStatus::Connecting) << c.what;
        }
    }
}

TEST(RealtimeProcessing, EmptyBlockChangesNothingAndNanFailsTheRoute)
{
    Player p;
    ASSERT_TRUE(p.controller->startUncorrected(headphones(), false));
    // Zero frames do not count as progress; otherwise the poll would report Running.
    p.backend->runBlock({}, {});
    p.tick();
    EXPECT_EQ(p.state().status, LivePlaybackStatus::Connecting);

    std::vector<float> in(kBlock, 0.1f);
    in[10] = std::nanf("");
    const auto out = p.backend->runBlock(in, in);
    // NaN is not equal to zero, so this check would also catch the bad sample passing through.
    EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float v) { return v == 0.0f; }));
    p.tick();
    EXPECT_EQ(p.state().status, LivePlaybackStatus::Failed);
    EXPECT_EQ(p.state().fault, Fault::NonFiniteAudio);
    EXPECT_EQ(p.state().message, "Live EQ stopped because captured audio was unsafe or unavailable.");
}

TEST(CorrectionHandover, CrossfadeIsSmoothAndTheNewEqTakesOver)
{
    Player p;
    p.startRunning(kBoost);
    // Measures only the settled end of the recording, before the switch.
    const double before = amplitudeAt(p.outLeft, 1000.0, p.outLeft.size() - 4800, 4800);
    EXPECT_NEAR(20.0 * std::log10(before / 0.1), expectedGainDb(kBoost, 1000.0), 0.1);

    const std::size_t switchAt = p.outLeft.size();
    // Stages the new EQ without stopping playback. The second argument keeps the current bypass
    // setting, which is off here.
    ASSERT_TRUE(p.controller->applyCorrection(kCut, true));
    EXPECT_EQ(p.state().message, "Applying EQ while music continues.");
    p.play(100);
    // The fade runs on the audio side; the identity changes only when a poll finds it finished.
    p.tick();
    EXPECT_EQ(p.state().identity.renderId, "cut");
    EXPECT_EQ(p.state().identity.revisionId, "rev-cut");
    EXPECT_EQ(p.controller->render().render_id, "cut");
    EXPECT_DOUBLE_EQ(p.state().playbackGainDb, core::calculateEqGainCompensation(kCut.renders.front(), kRate));

    const double after = amplitudeAt(p.outLeft, 1000.0, p.outLeft.size() - 4800, 4800);
    EXPECT_NEAR(20.0 * std::log10(after / 0.1), expectedGainDb(kCut, 1000.0), 0.1);
    // A 1 kHz sine of amplitude A moves at most 2 pi 1000 / 48000 A per frame;
    // the switch may add little to that.
    const double sineStep = 2.0 * M_PI * 1000.0 / kRate * std::max(before, after);
    // The window of 2000 frames covers the fade of 384 frames and the guard's delay of 272. The
    // louder of the two levels sets the limit, with 5 percent to spare.
    EXPECT_LT(maxStep(p.outLeft, switchAt, switchAt + 2000), sineStep * 1.05);
}

TEST(CorrectionHandover, SecondCorrectionInOneTickWaitsForTheFirst)
{
    Player p;
    p.startRunning(kBoost);
    ASSERT_TRUE(p.controller->applyCorrection(kCut, true));
    // The first correction is staged but not yet faded in, so this one has to be queued.
    ASSERT_TRUE(p.controller->applyCorrection(kFlat, true));
    EXPECT_EQ(p.state().message, "EQ is ready and will apply when playback is available.");
    // 10 blocks are 640 frames, more than the 384 of a fade.
    p.play(10);
    p.tick();  // commits "cut", then stages "flat"
    EXPECT_EQ(p.state().identity.renderId, "cut");
    EXPECT_EQ(p.state().message, "Applying EQ while music continues.");
    p.play(10);
    p.tick();
    EXPECT_EQ(p.state().identity.renderId, "flat");
}

TEST(CorrectionHandover, CorrectionWhileConnectingIsQueued)
{
    Player p;
    ASSERT_TRUE(p.controller->startUncorrected(headphones(), false));
    // Passing false turns the EQ on along with the new correction; playback started without
    // correction is bypassed.
    ASSERT_TRUE(p.controller->applyCorrection(kCut, false));
    EXPECT_EQ(p.state().message, "EQ is ready and will apply when playback is available.");
    // The queued profile stays readable until the route is running and a poll can stage it.
    ASSERT_TRUE(p.controller->queuedProfile().has_value());
    p.play(1);
    p.tick();  // running: the queue is staged
    EXPECT_EQ(p.state().message, "Applying EQ while music continues.");
    EXPECT_FALSE(p.state().bypassed);
    p.play(10);
    p.tick();
    EXPECT_EQ(p.state().identity.renderId, "cut");
    EXPECT_TRUE(p.state().correctionLoaded);
}

TEST(CorrectionHandover, SupersededDuringTheFadeReversesFromWhereItIs)
{
    Player p;
    p.startRunning(kBoost);
    ASSERT_TRUE(p.controller->applyCorrection(kCut, true));
    p.play(2);  // 128 of 384 frames faded
    // Withdraws the correction in the middle of its fade. The way back starts at the mix reached
    // so far, so there is no jump and it takes only as long as the way in.
    p.controller->supersedePendingCorrection();
    p.play(2);  // back to 0 after another 128 frames
    p.tick();
    EXPECT_EQ(p.state().identity.renderId, "boost");
    // The hand-over is idle again: a new correction is staged at once.
    ASSERT_TRUE(p.controller->applyCorrection(kFlat, true));
    EXPECT_EQ(p.state().message, "Applying EQ while music continues.");

    Player q;
    q.startRunning(kBoost);
    ASSERT_TRUE(q.controller->applyCorrection(kCut, true));
    q.play(2);
    q.controller->supersedePendingCorrection();
    // The mix is still at 64 of 384 frames, so the hand-over is busy and the next correction has
    // to wait in the queue.
    q.play(1);  // only 64 of 128 frames back
    q.tick();
    ASSERT_TRUE(q.controller->applyCorrection(kFlat, true));
    EXPECT_EQ(q.state().message, "EQ is ready and will apply when playback is available.");
    q.play(100);
    q.tick();
    // No block follows the last poll, so the queued correction cannot have faded in yet.
    EXPECT_EQ(q.state().identity.renderId, "boost");
}

// Once the new EQ has taken over, going back is a complete fade of its own, even though no poll
// has committed the change.
TEST(CorrectionHandover, SupersededAfterTheSwapFadesBackOverAFullFade)
{
    Player p;
    p.startRunning(kBoost);
    ASSERT_TRUE(p.controller->applyCorrection(kCut, true));
    // No poll may come between these blocks and the withdrawal, since it would commit the new EQ
    // and make "cut" the current one.
    p.play(6);  // 384 frames: swapped, not yet committed
    p.controller->supersedePendingCorrection();
    p.play(5);  // 320 of 384 frames back
    p.tick();
    EXPECT_EQ(p.state().identity.renderId, "boost");
    ASSERT_TRUE(p.controller->applyCorrection(kFlat, true));
    EXPECT_EQ(p.state().message, "EQ is ready and will apply when playback is available.");
    // The last 64 frames complete the 384, and only then can the poll free the hand-over.
    p.play(1);
    p.tick();  // cancelled: cleaned up, then the queued one is staged
    EXPECT_EQ(p.state().message, "Applying EQ while music continues.");
    EXPECT_EQ(p.state().identity.renderId, "boost");

    // The old EQ was heard again after the reversal.
    Player r;
    r.startRunning(kBoost);
    ASSERT_TRUE(r.controller->applyCorrection(kCut, true));
    r.play(6);
    r.controller->supersedePendingCorrection();
    r.play(100);
    r.tick();
    const double level = amplitudeAt(r.outLeft, 1000.0, r.outLeft.size() - 4800, 4800);
    // The identity alone would not prove this: the measured level has to match the old EQ again.
    EXPECT_NEAR(20.0 * std::log10(level / 0.1), expectedGainDb(kBoost, 1000.0), 0.1);
    EXPECT_EQ(r.state().identity.renderId, "boost");
}

TEST(CorrectionHandover, KeepBypassLeavesTheOutputUnprocessed)
{
    Player p;
    p.startRunning(kBoost);
    p.controller->setBypassed(true);
    // Gives the change to bypass time to finish, so the correction arrives while the output is
    // already unprocessed.
    p.play(100);
    ASSERT_TRUE(p.controller->applyCorrection(kCut, true));
    p.play(100);
    p.tick();
    EXPECT_TRUE(p.state().bypassed);
    // The hand-over completes under bypass as well; only what is heard stays the same.
    EXPECT_EQ(p.state().identity.renderId, "cut");
    EXPECT_EQ(p.state().message, "EQ is off. Unprocessed audio continues through Velmora.");
    const double level = amplitudeAt(p.outLeft, 1000.0, p.outLeft.size() - 4800, 4800);
    // The input amplitude is 0.1, so neither the filters nor the loudness compensation may act
    // here.
    EXPECT_NEAR(level, 0.1, 1e-3);

    p.controller->setBypassed(false);
    p.play(100);
    const double on = amplitudeAt(p.outLeft, 1000.0, p.outLeft.size() - 4800, 4800);
    // Turning the EQ back on brings in the correction applied during bypass, not the one that was
    // playing before it.
    EXPECT_NEAR(20.0 * std::log10(on / 0.1), expectedGainDb(kCut, 1000.0), 0.1);
}

TEST(CorrectionHandover, RefusedCorrectionsLeavePlaybackUntouched)
{
    Player idle;
    EXPECT_FALSE(idle.controller->applyCorrection(kCut, true));
    EXPECT_EQ(idle.state().message, "Start playback before applying EQ.");

    Player p;
    p.startRunning(kBoost);
    auto broken = kCut;
    // The profiles are copied before they are spoiled, because the shared constants serve the
    // other tests.
    broken.revisions.clear();
    EXPECT_FALSE(p.controller->applyCorrection(broken, true));
    EXPECT_EQ(p.state().message, "EQ unchanged: No matching correction revision.");
    auto unaccepted = kCut;
    unaccepted.captures[1].accepted = false;
    EXPECT_FALSE(p.controller->applyCorrection(unaccepted, true));
    EXPECT_EQ(p.state().message, "EQ unchanged: Correction requires accepted Left and Right measurements.");
    EXPECT_EQ(p.state().status, LivePlaybackStatus::Running);
    // A refusal happens before anything is staged, so the old correction stays in place and keeps
    // playing.
    EXPECT_EQ(p.state().identity.renderId, "boost");

    // Below 44.1 kHz the loudness match is refused with its own sentence.
    OutputRoute slow = headphones(32000.0);
    Player s(slow);
    ASSERT_TRUE(s.controller->startUncorrected(slow, false));
    s.play(1);
    // The uncorrected route runs normally at 32 kHz; only the compensation needed for an EQ
    // refuses this rate.
    s.tick();
    EXPECT_FALSE(s.controller->applyCorrection(kCut, true));
    EXPECT_EQ(s.state().message, "EQ unchanged: EQ gain compensation requires at least 44.1 kHz playback");
}

TEST(CorrectionHandover, RenderChecks)
{
    auto many = [](std::size_t n) { return std::vector<core::PeqFilter>(n, peaking(1000.0, 1.0, 1.0)); };
    auto withLeft = [](std::vector<core::PeqFilter> filters) {
        core::RenderRecord render;
        render.render_id = "r";
        render.materialized.left.filters = std::move(filters);
        return render;
    };
    struct Case {
        const char* what;
        core::RenderRecord render;
        std::string error;  // empty: accepted
    };
    core::RenderRecord noId = withLeft({});
    noId.render_id.clear();
    core::RenderRecord positivePreamp = withLeft({});
    positivePreamp.common_preamp_db = 0.5;
    core::RenderRecord negativeHeadroom = withLeft({});
    negativeHeadroom.headroom_db = -1.0;
    core::RenderRecord tooManyRight = withLeft({});
    tooManyRight.materialized.right.filters = many(129);
    // The limit of 128 filters holds for each side separately. A gain of 20000 dB is a finite
    // number and passes the simple filter check, but 10^(20000/20) = 10^1000 is far beyond a
    // double, so it is refused later, during preparation.
    const Case cases[] = {
        {"128 filters", withLeft(many(128)), ""},
        {"129 filters", withLeft(many(129)), "The saved Render exceeds the live filter capacity."},
        {"129 right filters", tooManyRight, "The saved Render exceeds the live filter capacity."},
        {"no id", noId, "The saved Render has invalid preamp/headroom values."},
        {"positive preamp", positivePreamp, "The saved Render has invalid preamp/headroom values."},
        {"negative headroom", negativeHeadroom, "The saved Render has invalid preamp/headroom values."},
        {"zero q", withLeft({peaking(1000.0, 1.0, 0.0)}), "The saved Render contains invalid filters."},
        {"nan gain", withLeft({peaking(1000.0, NAN, 1.0)}), "The saved Render contains invalid filters."},
        {"unknown type", withLeft({core::PeqFilter{static_cast<core::FilterType>(3), 1000.0, 1.0, 1.0}}),
         "Unknown Render filter type."},
        {"gain beyond range", withLeft({peaking(1000.0, 20000.0, 1.0)}),
         "The saved Render cannot be prepared safely."},
        {"shelf q 0.05 read as 0.1", withLeft({core::PeqFilter{core::FilterType::LowShelf, 100.0, 30.0, 0.05}}),
         ""},
        {"steep shelf", withLeft({core::PeqFilter{core::FilterType::HighShelf, 5000.0, 30.0, 2.0}}),
         "The saved Render cannot be prepared safely."},
    };
    for (const auto& c : cases) {
        try {
            validateRender(c.render);
            // Reached only if the render was accepted, so a row that names an error fails here. A
            // row without one fails in the handler if something is thrown.
            EXPECT_EQ(c.error, "") << c.what;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.error) << c.what;
        }
    }
}

TEST(CorrectionHandover, CorrectedStartResolution)
{
    struct Case {
        const char* what;
        // Edits a copy of a valid profile, so each refusal comes from that one change.
        std::function<void(core::CalibrationProfile&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"no run", [](auto& p) { p.current_accepted_run_id.clear(); },
         "Calibration profile has no current accepted run"},
        {"unaccepted capture", [](auto& p) { p.captures[0].accepted = false; },
         "The saved Render requires accepted Left and Right captures."},
        {"capture on the wrong side", [](auto& p) { p.captures[0].side = core::CaptureSide::Right; },
         "The saved Render requires accepted Left and Right captures."},
        {"newest revision for another correction",
         [](auto& p) {
             // Both the added correction and the added revision are consistent with each other,
             // but the render still belongs to the first correction. The older revision that
             // matches does not help, since the newest one decides.
             auto other = p.corrections.front();
             other.correction_id = "other";
             p.corrections.push_back(other);
             auto extra = p.revisions.front();
             extra.revision_id = "rev-2";
             extra.correction_id = "other";
             p.revisions.push_back(extra);
         },
         "The saved Render has no matching final profile revision."},
        {"invalid render", [](auto& p) { p.renders[0].common_preamp_db = 1.0; },
         "The saved Render has invalid preamp/headroom values."},
    };
    for (const auto& c : cases) {
        Player p;
        auto profile = kBoost;
        c.change(profile);
        EXPECT_FALSE(p.controller->start(profile, headphones(), false)) << c.what;
        EXPECT_EQ(p.state().message, c.message) << c.what;
        EXPECT_EQ(p.state().status, LivePlaybackStatus::Failed) << c.what;
        // A refused start must not leave parts of the profile's identity in the state.
        EXPECT_TRUE(p.state().identity.renderId.empty()) << c.what;
    }

    // Takes the user chose for an average need not be accepted one by one.
    const auto averaged = withUserAverage(kBoost);
    Player p;
    EXPECT_TRUE(p.controller->start(averaged, headphones(), false)) << p.state().message;
    EXPECT_EQ(p.state().identity.profileId, "profile-1");
    EXPECT_EQ(p.state().identity.runId, "run-1");
    EXPECT_EQ(p.state().identity.targetId, "target-1");
    EXPECT_EQ(p.state().identity.targetVersion, "1");
    EXPECT_EQ(p.state().identity.correctionId, "corr-boost");
    EXPECT_EQ(p.state().identity.renderVersion, "tavuno-ready-v2");
}

}  // namespace
}  // namespace velmora::live::test
