/*
 * Feeds synthetic captures to Processor::process and checks the measurement it returns: peak
 * positions, the cut-out impulse response, the frequency response and the quality flags with their
 * message. The captures are a generated sweep between stretches of silence, so the length of the
 * leading silence is the expected delay. Many cases run twice, with checks off and on, because the
 * same recording may be flagged in one configuration and processed quietly in the other. Empty
 * input is the exception and is reported in both.
 */
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/Ess.h"
#include "core/dsp/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora::core;

namespace {

QCConfig liveConfig()
{
    return QCConfig{};  // the program's values with checks off
}

QCConfig checkingConfig()
{
    QCConfig c;
    c.enabled = true;
    return c;
}

// The response of the result peaks at index before, and its length is before + signal + after.
std::vector<float> padded(const std::vector<float>& signal, std::size_t before, std::size_t after)
{
    std::vector<float> out(before, 0.0f);
    out.insert(out.end(), signal.begin(), signal.end());
    out.resize(out.size() + after, 0.0f);
    return out;
}

// One processed loopback capture shared by the tests that only read it.
const ChannelMeasurement& loopback()
{
    // Built on first use and then kept, so the costly processing runs once however many tests read
    // it.
    static const ChannelMeasurement m = [] {
        const auto ess = generateEss(SweepSpec{});
        return Processor(liveConfig()).process(padded(ess, 24000, 48000), ess, SweepSpec{}, "Left");
    }();
    return m;
}

}  // namespace

TEST(Processor, LoopbackGivesAFlatResponseAtTheRecordedDelay)
{
    const auto& m = loopback();
    EXPECT_EQ(m.label, "Left");
    EXPECT_EQ(m.raw_recording.size(), 216000u);
    // 216000 + 144000 - 1 = 359999 points are needed for a full convolution of capture and sweep,
    // and 524288 is the next power of two.
    EXPECT_EQ(m.complete_deconvolution.size(), 524288u);
    EXPECT_EQ(m.correlation_peak_index, 24000u);
    EXPECT_EQ(m.ir_peak_index, 24000u);
    // A harmonic of order n arrives early by sweep length * ln(n) / ln(end / start). With 144000
    // samples and a ratio of 1000 that is 14449 for the second and 22902 for the third.
    EXPECT_EQ(m.harmonic2_position, 24000 - 14449);
    EXPECT_EQ(m.harmonic3_position, 24000 - 22902);
    // The window of 16384 samples puts a quarter before the peak and three quarters after it, so
    // the peak lands at index 4096 of linear_ir.
    EXPECT_EQ(m.linear_ir_start, 24000u - 4096u);
    EXPECT_EQ(m.linear_ir_end, 24000u + 12288u);
    ASSERT_EQ(m.linear_ir.size(), 16384u);
    // A band-limited impulse: its peak is the area of the band weight over the
    // two-sided spectrum, 2 (20000 - 20 + 5 + 500) / 48000.
    EXPECT_NEAR(m.linear_ir[4096], 2.0 * (20000.0 - 20.0 + 5.0 + 500.0) / 48000.0, 1e-3);
    // The sweep is generated at -12 dB, a peak of about 0.251, which leaves the 12 dB of headroom
    // checked next.
    EXPECT_NEAR(m.raw_peak, std::pow(10.0, -12.0 / 20.0), 1e-3);
    EXPECT_NEAR(m.headroom_db, 12.0, 0.01);
    EXPECT_GT(m.correlation_confidence_db, 20.0);
    EXPECT_GT(m.linear_response_confidence_db, 20.0);

    ASSERT_EQ(m.response.frequency_hz.size(), 4096u);
    ASSERT_EQ(m.response.complex_response.size(), 4096u);
    ASSERT_EQ(m.response.magnitude_db.size(), 4096u);
    EXPECT_TRUE(isCanonicalLogFrequencyGrid(m.response.frequency_hz));
    double worst = 0.0;
    for (std::size_t i = 0; i < 4096; ++i) {
        const double f = m.response.frequency_hz[i];
        if (f >= 100.0 && f <= 10000.0)
            worst = std::max(worst, std::abs(m.response.magnitude_db[i]));
    }
    EXPECT_LT(worst, 0.05);

    // Checks off: nothing is flagged, the message is empty.
    EXPECT_FALSE(m.qc.clipped || m.qc.signal_too_low || m.qc.incomplete || m.qc.deconvolution_failed ||
                 m.qc.ambiguous_linear_response || m.qc.harmonic_isolation_failed || m.qc.device_error);
    EXPECT_EQ(m.qc.message, "");
}

TEST(Processor, CheckingConfigurationPassesAGoodCapture)
{
    const auto ess = generateEss(SweepSpec{});
    const auto m = Processor(checkingConfig()).process(padded(ess, 24000, 48000), ess, SweepSpec{}, "");
    EXPECT_EQ(m.qc.message, "");
    EXPECT_FALSE(m.qc.harmonic_isolation_failed);
    EXPECT_EQ(m.linear_ir.size(), 16384u);
}

TEST(Processor, EmptyInputIsIncompleteWithNothingElseComputed)
{
    const auto ess = generateEss(SweepSpec{});
    const std::vector<float> rec(1000, 0.25f);
    // This flag does not depend on the configuration: without samples or without a sweep there is
    // nothing to process.
    for (const auto& config : {liveConfig(), checkingConfig()}) {
        const auto a = Processor(config).process(rec, {}, SweepSpec{}, "Right");
        EXPECT_EQ(a.raw_recording, rec);
        EXPECT_TRUE(a.qc.incomplete);
        EXPECT_EQ(a.qc.message, "Empty acquisition");
        // The harmonic positions start at -1 and not 0, since 0 would be a valid index.
        EXPECT_EQ(a.harmonic2_position, -1);
        EXPECT_EQ(a.harmonic3_position, -1);
        EXPECT_TRUE(a.response.frequency_hz.empty());
        EXPECT_TRUE(a.complete_deconvolution.empty());
        EXPECT_EQ(a.raw_peak, 0.0);

        const auto b = Processor(config).process({}, ess, SweepSpec{}, "Right");
        EXPECT_TRUE(b.qc.incomplete);
        EXPECT_EQ(b.qc.message, "Empty acquisition");
    }
}

TEST(Processor, FullScaleRecordingIsReportedOnlyWhenChecking)
{
    const auto ess = generateEss(SweepSpec{});
    auto rec = padded(ess, 24000, 48000);
    // The full-scale sample lies in the leading silence, so the sweep itself stays intact and
    // clipping is the sole complaint.
    rec[100] = 1.0f;
    const auto live = Processor(liveConfig()).process(rec, ess, SweepSpec{}, "");
    EXPECT_FALSE(live.qc.clipped);
    EXPECT_EQ(live.qc.message, "");
    EXPECT_EQ(live.raw_peak, 1.0);
    // A peak of 1.0 is 0 dB, so the figures are still computed when checks are off.
    EXPECT_EQ(live.headroom_db, 0.0);

    const auto checked = Processor(checkingConfig()).process(rec, ess, SweepSpec{}, "");
    EXPECT_TRUE(checked.qc.clipped);
    EXPECT_EQ(checked.qc.message, "Microphone recording clipped. ");
}

TEST(Processor, CompletenessAllowsOneMissingSample)
{
    // Short sweep keeps this fast: 0.5 + 0.5 + 0.5 s at 8 kHz = 12000 samples expected.
    SweepSpec sw;
    sw.sample_rate = 8000;
    sw.start_hz = 50;
    sw.end_hz = 3000;
    sw.duration_seconds = 0.5;
    sw.pre_roll_seconds = 0.5;
    sw.post_roll_seconds = 0.5;
    const auto ess = generateEss(sw);
    auto full = padded(ess, 4000, 4000);
    ASSERT_EQ(full.size(), 12000u);
    for (std::size_t shortBy : {0u, 1u, 2u}) {
        // Samples are cut from the trailing silence: 12000 and 11999 pass, 11998 does not, and the
        // sweep is whole in each case.
        std::vector<float> rec(full.begin(), full.end() - static_cast<std::ptrdiff_t>(shortBy));
        const auto m = Processor(checkingConfig()).process(rec, ess, sw, "");
        EXPECT_EQ(m.qc.incomplete, shortBy == 2) << shortBy;
        const auto live = Processor(liveConfig()).process(rec, ess, sw, "");
        EXPECT_FALSE(live.qc.incomplete);
    }
}

TEST(Processor, EarlyPeakFailsIsolationOnlyWhenChecking)
{
    // The response arrives at sample 5000, before the 3rd harmonic could be placed.
    const auto ess = generateEss(SweepSpec{});
    // 5000 + 144000 + 67000 = 216000 samples.
    const auto rec = padded(ess, 5000, 67000);  // full length, so only the isolation fails
    const auto checked = Processor(checkingConfig()).process(rec, ess, SweepSpec{}, "");
    EXPECT_EQ(checked.ir_peak_index, 5000u);
    // 5000 - 22902 = -17902, a position before the recording begins.
    EXPECT_LT(checked.harmonic3_position, 0);
    EXPECT_TRUE(checked.qc.harmonic_isolation_failed);
    // The failure stops the work after the peak search, so the peak index is set but nothing
    // derived from the window exists.
    EXPECT_TRUE(checked.linear_ir.empty());
    EXPECT_TRUE(checked.response.frequency_hz.empty());
    EXPECT_EQ(checked.qc.message,
              "Linear IR cannot be isolated from analytically predicted ESS harmonics with the configured guard and "
              "available recording bounds. ");

    const auto live = Processor(liveConfig()).process(rec, ess, SweepSpec{}, "");
    EXPECT_FALSE(live.qc.harmonic_isolation_failed);
    // The window from 904 to 17288 fits into the data, so with checks off the response is still
    // computed.
    EXPECT_EQ(live.linear_ir_start, 5000u - 4096u);
    EXPECT_EQ(live.linear_ir.size(), 16384u);
    EXPECT_EQ(live.response.frequency_hz.size(), 4096u);

    // A peak closer than a quarter window to the start: the window starts at 0.
    const auto veryEarly = Processor(liveConfig()).process(padded(ess, 1000, 48000), ess, SweepSpec{}, "");
    // 1000 - 4096 would be negative. The start is held at 0 and the end moves to 16384, so the
    // window keeps its full length.
    EXPECT_EQ(veryEarly.linear_ir_start, 0u);
    EXPECT_EQ(veryEarly.linear_ir_end, 16384u);
}

TEST(Processor, SilenceRaisesEveryLevelFlagInOrder)
{
    // Silence: too low, no linear peak, ambiguous; the message lists them in order,
    // the confidence in fixed notation with six decimals, each sentence followed by a space.
    const auto ess = generateEss(SweepSpec{});
    // The length is that of a complete capture, so no sentence about missing samples appears in
    // the message.
    const std::vector<float> silence(216000, 0.0f);
    const auto m = Processor(checkingConfig()).process(silence, ess, SweepSpec{}, "");
    EXPECT_TRUE(m.qc.signal_too_low);
    EXPECT_TRUE(m.qc.deconvolution_failed);
    EXPECT_TRUE(m.qc.ambiguous_linear_response);
    EXPECT_EQ(m.linear_response_confidence_db, 0.0);
    EXPECT_EQ(m.qc.message,
              "Microphone signal absent or too low. No meaningful linear response found. Linear-response confidence is "
              "0.000000 dB; at least 8.000000 dB is required over separated deconvolution artifacts. Linear IR cannot be "
              "isolated from analytically predicted ESS harmonics with the configured guard and available recording "
              "bounds. ");
    // Zero has no finite level in dB; 600 dB corresponds to a peak held at 1e-30.
    EXPECT_EQ(m.headroom_db, 600.0);
}

TEST(Processor, NonsensicalRollTimesDoNotBreakTheCompletenessCheck)
{
    SweepSpec sw;
    sw.sample_rate = 8000;
    sw.start_hz = 50;
    sw.end_hz = 3000;
    sw.duration_seconds = 0.5;
    // The sweep is generated before the roll times are changed, so these affect the length check
    // alone.
    const auto ess = generateEss(sw);
    const auto rec = padded(ess, 100, 100);
    sw.pre_roll_seconds = -10;  // a negative requirement: nothing is missing
    EXPECT_FALSE(Processor(checkingConfig()).process(rec, ess, sw, "").qc.incomplete);
    // Such a value does not fit any integer type, and converting it to one would be undefined
    // behaviour in C++.
    sw.pre_roll_seconds = 1e300;  // beyond any count: always incomplete
    EXPECT_TRUE(Processor(checkingConfig()).process(rec, ess, sw, "").qc.incomplete);
}
