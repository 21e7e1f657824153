/*
 * Checks a stereo limiter that delays the signal, estimates peaks between samples and lowers both
 * channels with one shared gain before a peak comes out. prepare sizes the buffers and computes
 * the interpolation kernels for a sample rate; process then takes one pair of samples at a time
 * and overwrites it with the delayed, scaled pair. Known signals test delay, attack, release and
 * peaks between samples. A slow, direct version of the same rules at the end must match the output
 * exactly.
 */
#include "core/dsp/StereoPeakGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using velmora::core::StereoPeakGuard;

namespace {

// Gives the message of a refused rate, or the fallback at the end when prepare accepted it.
std::string prepareError(double fs)
{
    StereoPeakGuard g;
    try {
        g.prepare(fs);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(StereoPeakGuard, DelayAndStorageSizesPerSampleRate)
{
    struct Case { double fs; std::uint64_t delay, line, ring; };
    // The delay is 5 ms rounded up plus 32 samples. At 44100 Hz, 220.5 becomes 221 and the delay
    // 253. The line is 65 longer than the delay and the ring 128 longer, at each rate listed.
    const Case cases[] = {
        {44100, 253, 318, 381},
        {48000, 272, 337, 400},
        {96000, 512, 577, 640},
        {192000, 992, 1057, 1120},
        {8000, 72, 137, 200},
    };
    for (const auto& c : cases) {
        StereoPeakGuard g;
        g.prepare(c.fs);
        EXPECT_EQ(g.delaySamples, c.delay) << c.fs;
        EXPECT_EQ(g.delayLine.size(), c.line) << c.fs;
        EXPECT_EQ(g.peaks.size(), c.ring) << c.fs;
        EXPECT_EQ(g.gain, 1.0);
        EXPECT_DOUBLE_EQ(g.releaseCoefficient, std::exp(-1.0 / (0.15 * c.fs)));
    }
}

TEST(StereoPeakGuard, SampleRateRange)
{
    // Both limits are included, and rates between the common ones, such as 44099, are accepted.
    for (double fs : {8000.0, 44099.0, 44100.0, 192000.0})
        EXPECT_EQ(prepareError(fs), "") << fs;
    // NaN and infinity must be refused explicitly, since buffer sizes are computed from the rate.
    for (double fs : {7999.0, 192001.0, 0.0, -48000.0, std::nan(""), static_cast<double>(INFINITY)})
        EXPECT_EQ(prepareError(fs), "Invalid peak-guard sample rate") << fs;
}

TEST(StereoPeakGuard, KernelsHaveUnitDcGainAndPhaseZeroIsAnImpulse)
{
    StereoPeakGuard g;
    g.prepare(48000);
    // Weights that add up to 1 make a constant signal read as its own level in each phase;
    // otherwise the estimates would be biased and the gain with them.
    for (int p = 0; p < 4; ++p) {
        double sum = 0;
        for (double k : g.kernels[p])
            sum += k;
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    // Phase 0 sits on a tap: sinc is 1 at tap 31 and 0 at every other tap.
    EXPECT_NEAR(g.kernels[0][31], 1.0, 1e-12);
    EXPECT_NEAR(g.kernels[0][30], 0.0, 1e-12);
}

TEST(StereoPeakGuard, NeverPreparedGivesSilence)
{
    StereoPeakGuard g;
    float l = 0.5f, r = -0.7f;
    // Without kernels and a delay line the samples cannot be checked, so they are muted instead of
    // passed through, and the call is not counted.
    g.process(l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(g.sampleCount, 0u);
}

TEST(StereoPeakGuard, QuietSignalComesOutBitIdenticalAfterTheDelay)
{
    StereoPeakGuard g;
    g.prepare(48000);
    const std::size_t total = 4000;
    std::vector<float> inL(total), inR(total);
    for (std::size_t i = 0; i < total; ++i) {
        // Both tones stay well under the ceiling, so the gain must remain exactly 1 and the
        // multiplication must not change a bit.
        inL[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 997.0 * i / 48000.0));
        inR[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 3001.0 * i / 48000.0 + 1.0));
    }
    for (std::size_t i = 0; i < total; ++i) {
        float l = inL[i], r = inR[i];
        g.process(l, r);
        // The first 272 outputs come from the still empty delay line; after that, output i is
        // input i - 272.
        if (i < 272) {
            ASSERT_EQ(l, 0.0f) << i;
            ASSERT_EQ(r, 0.0f) << i;
        } else {
            ASSERT_EQ(l, inL[i - 272]) << i;
            ASSERT_EQ(r, inR[i - 272]) << i;
        }
    }
    EXPECT_EQ(g.gain, 1.0);
}

TEST(StereoPeakGuard, FullScaleClickIsHeldBelowCeilingAheadOfTimeAndReleasesSlowly)
{
    StereoPeakGuard g;
    g.prepare(48000);
    const std::size_t clickAt = 1000;
    const std::size_t total = clickAt + 272 + 48000;
    std::vector<float> outL(total), outR(total);
    for (std::size_t i = 0; i < total; ++i) {
        float l = (i >= 200) ? 0.5f : 0.0f;  // a steady level to see the attenuation on
        float r = (i >= 200) ? 0.5f : 0.0f;
        if (i == clickAt)
            l = 1.0f;
        g.process(l, r);
        outL[i] = l;
        outR[i] = r;
    }
    // The click goes in at 1000 and comes out at 1272. Its centred peak estimate is complete 32
    // samples after it enters, at 1032, which is 240 samples before it is heard.
    const std::size_t clickOut = clickAt + 272;
    EXPECT_LE(std::abs(outL[clickOut]), StereoPeakGuard::kCeiling);
    // Attenuated up to the look-ahead (240 pairs) before the click.
    EXPECT_LT(outR[clickOut - 200], 0.5f);
    EXPECT_LT(outL[clickOut - 200], 0.5f);
    // 300 samples before the click the look-ahead has not reached it yet, so the level is
    // untouched.
    EXPECT_EQ(outR[clickOut - 300], 0.5f);
    // One shared gain: the right channel is lowered with the left.
    EXPECT_NEAR(outR[clickOut], outL[clickOut - 1], 1e-6);
    // Release with a 0.15 s time constant: after 0.15 s the remaining reduction is
    // about 1/e of what it was.
    const double g0 = 1.0 - outR[clickOut + 300] / 0.5;
    // 7200 samples are 0.15 s at 48000 Hz.
    const double g1 = 1.0 - outR[clickOut + 300 + 7200] / 0.5;
    EXPECT_NEAR(g1 / g0, std::exp(-1.0), 0.02);
    EXPECT_GT(outR.back(), 0.499f);
}

TEST(StereoPeakGuard, InterSamplePeaksAreLimited)
{
    // A full-scale sine at fs/4 with a 45 degree phase has sample values of
    // 0.707 but true peaks of 1.0: the interpolated estimate must catch them.
    StereoPeakGuard g;
    g.prepare(48000);
    double maxOut = 0.0;
    for (std::size_t i = 0; i < 20000; ++i) {
        float l = static_cast<float>(std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 4));
        float r = 0.0f;
        g.process(l, r);
        // Skips the delay and the first reaction of the gain, so only the settled level is
        // measured.
        if (i > 2000)
            maxOut = std::max(maxOut, static_cast<double>(std::abs(l)));
    }
    // With a true peak of 1.0 the gain settles near 0.8913 and the samples near 0.630. A guard
    // that looked at the samples alone would see 0.707, below the ceiling, and leave them there,
    // which fails this limit.
    EXPECT_LT(maxOut, 0.8912509381337456 * 0.7072);
    EXPECT_GT(maxOut, 0.8912509381337456 * 0.70);
}

namespace {

// The guard written out plainly: every estimate kept, the look-ahead maximum
// taken by brute force over the estimates whose stamps the output has not passed.
struct PlainGuard {
    double fs;
    std::vector<std::pair<float, float>> input;
    // One peak estimate per input pair, at the same index as the pair that completed it.
    std::vector<double> estimates;
    double gain = 1.0;
    // Lends its kernels only; its own processing is not run, so the gain and delay logic here
    // stays independent.
    StereoPeakGuard kernelsFrom;

    explicit PlainGuard(double rate) : fs(rate) { kernelsFrom.prepare(rate); }

    std::pair<float, float> process(float l, float r)
    {
        const auto c = static_cast<std::int64_t>(input.size());
        input.emplace_back(l, r);
        double v = 0.0;
        for (int p = 0; p < 4; ++p) {
            double el = 0.0, er = 0.0;
            for (int i = 0; i < 64; ++i) {
                // Tap 63 meets the newest sample and tap 0 the oldest. Tap 31 is aligned with
                // sample c - 32, which explains the 32 added to the delay. Positions before the
                // start count as silence.
                const std::int64_t at = c - 63 + i;
                const auto pair = at >= 0 ? input[static_cast<std::size_t>(at)] : std::pair<float, float>{0.0f, 0.0f};
                el += static_cast<double>(pair.first) * kernelsFrom.kernels[p][i];
                er += static_cast<double>(pair.second) * kernelsFrom.kernels[p][i];
            }
            v = std::max(v, std::max(std::abs(el), std::abs(er)));
        }
        estimates.push_back(v);
        const auto lookAhead = static_cast<std::int64_t>(std::ceil(0.005 * fs));
        const std::int64_t delay = lookAhead + 32;
        double peak = 0.0;
        // The window includes both ends. At 8000 Hz the look-ahead is 40 and the delay 72: sample
        // 100 has its centred estimate at 132 and leaves at 172, when the window still spans 132
        // to 172. One entry less would drop that estimate just before it is needed.
        for (std::int64_t k = std::max<std::int64_t>(0, c - lookAhead); k <= c; ++k)
            peak = std::max(peak, estimates[static_cast<std::size_t>(k)]);
        const double target = peak > StereoPeakGuard::kCeiling ? StereoPeakGuard::kCeiling / peak : 1.0;
        // The gain falls to a lower target at once but rises only by a fraction of the distance
        // per sample. A peak of 2 sets the target to half the ceiling immediately.
        gain = gain > target ? target : target + (gain - target) * std::exp(-1.0 / (0.15 * fs));
        double ol = 0.0, orr = 0.0;
        if (c - delay >= 0) {
            ol = input[static_cast<std::size_t>(c - delay)].first;
            orr = input[static_cast<std::size_t>(c - delay)].second;
        }
        const double loudest = std::max(std::abs(ol), std::abs(orr));
        // A last check on the actual output sample. The reduced gain is stored, so the release
        // continues from the lower value and the reference stays in step with the guard.
        if (loudest > StereoPeakGuard::kCeiling)
            gain = std::min(gain, StereoPeakGuard::kCeiling / loudest);
        return {static_cast<float>(ol * gain), static_cast<float>(orr * gain)};
    }
};

}  // namespace

TEST(StereoPeakGuard, MatchesAPlainLookAheadMaximumExactly)
{
    for (double fs : {8000.0, 44100.0}) {
        StereoPeakGuard guard;
        guard.prepare(fs);
        PlainGuard plain(fs);
        unsigned s = 99;
        for (int i = 0; i < 6000; ++i) {
            s = s * 1664525u + 1013904223u;
            const float noise = static_cast<float>((s >> 8) / 16777216.0 - 0.5);
            // Quiet stretches, loud bursts and lone spikes on either ear.
            const float level = (i / 700) % 3 == 1 ? 2.4f : 0.3f;
            float l = noise * level + (i % 997 == 0 ? 1.5f : 0.0f);
            float r = -noise * level * 0.5f + (i % 1301 == 0 ? -2.0f : 0.0f);
            // The reference must run first, because the guard overwrites l and r in place.
            const auto expected = plain.process(l, r);
            guard.process(l, r);
            // Exact equality holds only if both do the same double arithmetic in the same order; a
            // changed order of operations in either can break it.
            ASSERT_EQ(l, expected.first) << fs << " " << i;
            ASSERT_EQ(r, expected.second) << fs << " " << i;
            ASSERT_LE(std::abs(l), StereoPeakGuard::kCeiling);
            ASSERT_LE(std::abs(r), StereoPeakGuard::kCeiling);
        }
    }
}
