/*
 * Checks how two channel responses are brought to a common level and how a capture is described to
 * the user. The normalizer takes each channel's median inside a band and shifts both curves by one
 * shared offset, which keeps their difference. The diagnostics build one text from raw samples and
 * the sweep timing, and a status code with a sentence from the response and the quality flags. The
 * last test joins the parts by sending a silent recording through the real processor.
 */
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/CaptureDiagnostics.h"
#include "core/dsp/Ess.h"
#include "core/dsp/Processor.h"
#include "core/dsp/RelativeLevelNormalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace velmora::core;

namespace {

FrequencyResponse bandValues(std::vector<double> dbInBand)
{
    // Points inside 800..1250 Hz carry the given values; one point outside each end.
    FrequencyResponse r;
    r.frequency_hz.push_back(500);
    r.magnitude_db.push_back(99);
    for (std::size_t i = 0; i < dbInBand.size(); ++i) {
        // Spreads the values evenly with both band edges included: four values land on 800, 950,
        // 1100 and 1250 Hz. The lower bound of 1 on the divisor avoids 0 / 0 for a single value,
        // which then sits at 800 Hz.
        r.frequency_hz.push_back(800 + 450.0 * i / std::max<std::size_t>(1, dbInBand.size() - 1));
        r.magnitude_db.push_back(dbInBand[i]);
    }
    // With an empty list only the two outside points remain, which gives a response that has data
    // but none in the band.
    r.frequency_hz.push_back(2000);
    r.magnitude_db.push_back(-99);
    return r;
}

// Every point has the same level, so the median equals db without rounding and the tests can
// compare exactly.
FrequencyResponse flatResponse(double db)
{
    FrequencyResponse r;
    r.frequency_hz = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    r.magnitude_db.assign(4096, db);
    return r;
}

}  // namespace

TEST(RelativeLevel, BandMedians)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { std::vector<double> values; double median; };
    // An even count averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
    // The first and last values lie on the band edges, so these medians also require both edges to
    // count as inside.
    const Case cases[] = {
        {{1, 3, 2}, 2},
        {{4, 1, 3, 2}, 2.5},
        {{-7}, -7},
        {{nan, 5, inf, 1, -inf}, 3},  // non-finite values are passed over
    };
    for (const auto& c : cases) {
        const auto n = RelativeLevelNormalizer::derive(bandValues(c.values), bandValues({0}), {800, 1250});
        EXPECT_TRUE(n.valid);
        EXPECT_EQ(n.left_reference_db, c.median);
    }
}

TEST(RelativeLevel, OffsetAndNormalisedMagnitudes)
{
    const auto left = flatResponse(-10);
    const auto right = flatResponse(-14);
    const auto n = RelativeLevelNormalizer::derive(left, right, {800, 1250});
    EXPECT_TRUE(n.valid);
    EXPECT_EQ(n.left_reference_db, -10);
    EXPECT_EQ(n.right_reference_db, -14);
    // The offset is the negated mean of the two medians: -(-10 - 14) / 2 = 12. It moves the
    // channels to 2 and -2, and the 4 dB between them survives.
    EXPECT_EQ(n.common_offset_db, 12);
    EXPECT_EQ(n.left_minus_right_db, 4);
    EXPECT_EQ(n.version, "relative-level-median-v1");
    EXPECT_EQ(n.band_low_hz, 800);
    EXPECT_EQ(n.band_high_hz, 1250);
    ASSERT_EQ(n.left_magnitude_db.size(), 4096u);
    // Indexes 7 and 4000 lie near 20 Hz and 17 kHz, far outside the band, so the shift must reach
    // the whole curve and not just the points that set it.
    EXPECT_EQ(n.left_magnitude_db[7], 2);
    EXPECT_EQ(n.right_magnitude_db[4000], -2);
}

TEST(RelativeLevel, EmptyBandsAndBadBands)
{
    const auto good = flatResponse(-10);
    const auto noBand = bandValues({});
    const auto onlyNan = bandValues({std::numeric_limits<double>::quiet_NaN()});

    // A left channel without band data leaves the right reference at 0 as well, although the right
    // one has a median of -10.
    auto n = RelativeLevelNormalizer::derive(noBand, good, {800, 1250});
    EXPECT_FALSE(n.valid);
    EXPECT_EQ(n.left_reference_db, 0);
    EXPECT_EQ(n.right_reference_db, 0);
    EXPECT_TRUE(n.left_magnitude_db.empty());

    // With the roles swapped the left median is still reported, so a nonzero reference alone does
    // not mean the result is usable; valid has to be checked.
    n = RelativeLevelNormalizer::derive(good, onlyNan, {800, 1250});
    EXPECT_FALSE(n.valid);
    EXPECT_EQ(n.left_reference_db, -10);
    EXPECT_EQ(n.right_reference_db, 0);
    EXPECT_EQ(n.common_offset_db, 0);
    EXPECT_TRUE(n.right_magnitude_db.empty());

    // A band that is reversed, empty, not positive or NaN is a caller's mistake and throws, unlike
    // missing data, which only clears valid.
    for (auto band : {RelativeLevelConfig{1250, 800}, RelativeLevelConfig{0, 1250}, RelativeLevelConfig{800, 800},
                      RelativeLevelConfig{std::nan(""), 1250}, RelativeLevelConfig{800, std::nan("")}}) {
        try {
            RelativeLevelNormalizer::derive(good, good, band);
            // Reached only if derive did not throw; FAIL records the failure and returns from the
            // test.
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid relative-level normalization band");
        }
    }
}

TEST(CaptureDiagnostics, RecordingLevelText)
{
    ChannelMeasurement m;
    EXPECT_EQ(recordingLevelDetails(m, SweepSpec{}), "Raw sample level unavailable.");

    m.raw_recording.assign(216000, 0.0f);
    // Three neighbouring samples at full scale form one run. They count as sweep window, so the
    // default pre-roll ends no later than sample 24000.
    m.raw_recording[24000] = m.raw_recording[24001] = m.raw_recording[24002] = 1.0f;
    EXPECT_EQ(recordingLevelDetails(m, SweepSpec{}),
              "Raw peak: 0.00 dBFS; headroom: 0.00 dB.\n"
              "Near-full-scale samples (abs >= 0.999): 3; longest run: 3 samples. Pre-roll: 0; sweep window: 3; "
              "post-roll: 0.\n"
              "Stored clipping flag: no; non-finite samples: 0. A single near-full-scale sample may be a transient; "
              "counts do not prove sustained ADC saturation.");

    ChannelMeasurement silent;
    silent.raw_recording.assign(1000, 0.0f);
    // The flag is printed as stored and not recomputed from the samples, hence "yes" beside a
    // count of 0. Silence reports a finite floor of -600 dB where the logarithm of zero would be
    // minus infinity.
    silent.qc.clipped = true;
    EXPECT_EQ(recordingLevelDetails(silent, SweepSpec{}),
              "Raw peak: -600.00 dBFS; headroom: 600.00 dB.\n"
              "Near-full-scale samples (abs >= 0.999): 0; longest run: 0 samples. Pre-roll: 0; sweep window: 0; "
              "post-roll: 0.\n"
              "Stored clipping flag: yes; non-finite samples: 0. A single near-full-scale sample may be a transient; "
              "counts do not prove sustained ADC saturation.");

    // A NaN breaks a run and counts as non-finite; buckets by position.
    ChannelMeasurement mixed;
    mixed.raw_recording.assign(216000, 0.5f);
    mixed.raw_recording[10] = -1.0f;                                        // pre-roll
    mixed.raw_recording[100000] = mixed.raw_recording[100001] = 0.9995f;    // sweep window
    // Were the NaN merely skipped, samples 100000, 100001 and 100003 would join into a run of 3
    // instead of 2.
    mixed.raw_recording[100002] = std::numeric_limits<float>::quiet_NaN();
    mixed.raw_recording[100003] = 1.0f;
    mixed.raw_recording[200000] = std::numeric_limits<float>::infinity();   // post-roll
    mixed.raw_recording[200001] = 1.0f;
    const auto text = recordingLevelDetails(mixed, SweepSpec{});
    EXPECT_NE(text.find("(abs >= 0.999): 5; longest run: 2 samples. Pre-roll: 1; sweep window: 3; post-roll: 1."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("non-finite samples: 2."), std::string::npos);

    // Roll times beyond any count put every sample in the pre-roll.
    SweepSpec endless;
    // The sample count for such a time exceeds every integer type, and C++ leaves converting such
    // a double undefined, so the count has to be limited before the conversion.
    endless.pre_roll_seconds = 1e300;
    EXPECT_NE(recordingLevelDetails(mixed, endless).find("Pre-roll: 5; sweep window: 0; post-roll: 0."),
              std::string::npos);
}

TEST(CaptureDiagnostics, StatusSentences)
{
    ChannelMeasurement good;
    good.response = flatResponse(-20);
    const std::string bad = "No response data was recorded. Check the audio connection and try again.";

    auto s = userFacingQcStatus(good, "Left");
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.text, "Left: Measurement recorded.");
    EXPECT_EQ(userFacingQcStatus(good, "").text, "Measurement recorded.");

    // Each copy breaks a different rule for a usable curve: at least two points, no repeated
    // frequency, finite levels, equally long arrays, positive frequencies, and data at all.
    auto variants = std::vector<ChannelMeasurement>(6, good);
    variants[0].response.frequency_hz.resize(1);  // one point
    variants[0].response.magnitude_db.resize(1);
    variants[1].response.frequency_hz[5] = variants[1].response.frequency_hz[4];  // repeated frequency
    variants[2].response.magnitude_db[9] = std::numeric_limits<double>::infinity();
    variants[3].response.magnitude_db.pop_back();
    // Zero still lies below the next frequency, so the order stays intact and only a check for
    // positive values can refuse this curve.
    variants[4].response.frequency_hz[0] = 0;
    variants[5].response = FrequencyResponse{};
    for (const auto& v : variants) {
        s = userFacingQcStatus(v, "");
        EXPECT_EQ(s.code, 4);
        EXPECT_EQ(s.text, bad);
    }
    EXPECT_EQ(userFacingQcStatus(variants[0], "Right").text, "Right: " + bad);

    // A failed capture is not recorded whatever its curve, and says why when it can.
    ChannelMeasurement stopped = good;
    stopped.qc.device_error = true;
    stopped.qc.message = "Audio device stopped during acquisition";
    s = userFacingQcStatus(stopped, "Left");
    EXPECT_EQ(s.code, 4);
    EXPECT_EQ(s.text, "Left: Audio device stopped during acquisition");
    ChannelMeasurement clipped = good;
    clipped.qc.clipped = true;
    // The trailing space must be gone from the sentence shown.
    clipped.qc.message = "Microphone recording clipped. ";
    EXPECT_EQ(userFacingQcStatus(clipped, "").text, "Microphone recording clipped.");
    // The flag alone makes the capture a failure; the message only chooses the wording, and
    // without one the general sentence is used.
    clipped.qc.message.clear();
    EXPECT_EQ(userFacingQcStatus(clipped, "").text, bad);

    MeasurementSession session;
    session.left = good;
    session.right = good;
    EXPECT_EQ(userFacingQcStatus(session).code, 0);
    EXPECT_EQ(userFacingQcStatus(session).text, "Measurements recorded.");
    session.right = variants[1];
    EXPECT_EQ(userFacingQcStatus(session).text, "Right: " + bad);
    // Both sides are now bad, and only the left one is reported.
    session.left = variants[2];
    EXPECT_EQ(userFacingQcStatus(session).text, "Left: " + bad);
}

TEST(CaptureDiagnostics, SilentCaptureIsNotReportedAsRecorded)
{
    // A capture of digital silence, processed as live captures are, yields a
    // finite response lying at the -300 dB floor everywhere.
    const auto ess = generateEss(SweepSpec{});
    const auto m = Processor(QCConfig{}).process(std::vector<float>(216000, 0.0f), ess, SweepSpec{}, "Left");
    ASSERT_EQ(m.response.magnitude_db.size(), 4096u);
    // No quality check objected, so the refusal below has to come from the curve lying at the
    // floor.
    EXPECT_EQ(m.qc.message, "");
    for (double v : m.response.magnitude_db)
        ASSERT_NEAR(v, -300.0, 1e-9);
    const auto s = userFacingQcStatus(m, "Left");
    EXPECT_EQ(s.code, 4);
    EXPECT_EQ(s.text, "Left: No response data was recorded. Check the audio connection and try again.");

    // A very quiet but real response is still a response.
    ChannelMeasurement quiet;
    // Just 10 dB above the floor and equally flat, so it is the level and not the flatness that
    // marks a curve as empty.
    quiet.response = flatResponse(-290);
    EXPECT_EQ(userFacingQcStatus(quiet, "").code, 0);
}
