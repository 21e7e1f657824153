/*
 * Checks how displayFrame turns a session, targets, a correction, a fit and a preview into the
 * curves, content hash, variant and home range of one graph frame. The fixture fills every source
 * with known data, and build() hands over each one or null according to a bit mask, so a test
 * states its case as inputs plus a mode number. Tests change the fixture's data in place and build
 * again, which makes the order of steps inside a test matter. Expected levels and hashes are
 * worked out here from the sources and compared exactly; only the computed ranges get a small
 * tolerance.
 */
#include "app/presentation/DisplayFrame.h"

#include "core/dsp/Processor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace gi = velmora::app::graphinteraction;
namespace core = velmora::core;
using velmora::app::presentationpreview::StereoResponse;

namespace {

// The starting value of 64-bit FNV-1a. It is also the expected hash of a frame without curves,
// since nothing is mixed in.
constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ull;

// FNV-1a over raw bytes, computed byte by byte from the value's memory.
struct ByteHash {
    std::uint64_t h = offsetBasis;

    // The XOR comes before the multiplication; the other order is FNV-1 and gives different
    // values. The product wraps modulo 2^64, which is well defined for unsigned integers.
    void bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 0x100000001b3ull;
        }
    }
    ByteHash& operator<<(double v)
    {
        // The bytes are hashed in memory order, so a big-endian machine would get other values for
        // the same doubles.
        static_assert(std::endian::native == std::endian::little, "the stream is little-endian doubles");
        unsigned char raw[sizeof v];
        std::memcpy(raw, &v, sizeof v);
        bytes(raw, sizeof raw);
        return *this;
    }
    // The length goes in first, as a double, so the boundary between neighbouring lists counts:
    // {1},{2,3} and {1,2},{3} hash differently. An empty list still adds eight bytes.
    ByteHash& operator<<(const std::vector<double>& list)
    {
        *this << double(list.size());
        for (double v : list)
            *this << v;
        return *this;
    }
};

// Points are evenly spaced in log frequency with both ends included. From 20 to 20000 Hz in 12
// points, each is about 1.87 times the one before. n must be at least 2, because the step divides
// by n - 1.
std::vector<double> logGrid(double from, double to, int n)
{
    std::vector<double> f(n);
    for (int i = 0; i < n; ++i)
        f[i] = from * std::pow(to / from, i / double(n - 1));
    return f;
}

// A smooth, repeatable curve of about nine points per cycle. Different phases or offsets keep the
// ears and quantities apart, so a swapped curve fails the exact comparisons.
std::vector<double> wave(int n, double offset, double amplitude, double phase = 0)
{
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = offset + amplitude * std::sin(i * 0.7 + phase);
    return v;
}

// Takes its list by value, so the fixture's data stays unchanged.
std::vector<double> plus(std::vector<double> v, double d)
{
    for (auto& x : v)
        x += d;
    return v;
}

// A point is a (Hz, dB) pair, so the second member is the level.
std::vector<double> levelsOf(const gi::Series& s)
{
    std::vector<double> v;
    for (const auto& p : s.points)
        v.push_back(p.second);
    return v;
}

std::vector<double> frequenciesOf(const gi::Series& s)
{
    std::vector<double> v;
    for (const auto& p : s.points)
        v.push_back(p.first);
    return v;
}

// One bit per source that build() may pass: session, target, correction, fit, preview and preview
// target. Values must stay distinct powers of two to combine with |.
enum Input : unsigned { S = 1, T = 2, C = 4, F = 8, P = 16, PT = 32 };

// GoogleTest creates a new fixture for each test and runs SetUp first, so a test may alter these
// members without affecting another.
class DisplayFrameTest : public ::testing::Test {
protected:
    core::MeasurementSession session;
    core::TargetDefinition target;
    core::TargetDefinition previewTarget;
    core::ContinuousCorrection correction;
    core::PeqFitResult fit;
    StereoResponse preview;

    void SetUp() override
    {
        const auto f = logGrid(20, 20000, 12);
        session.left.response.frequency_hz = f;
        session.left.response.magnitude_db = wave(12, 80, 2);
        session.right.response.frequency_hz = f;
        session.right.response.magnitude_db = wave(12, 79, 2, 1);
        // No expected hash below includes the recording, so a frame hash that took it in would
        // fail.
        session.left.raw_recording.assign(1000, 0.25f);
        session.normalization.valid = true;
        // Brings measured levels near 80 dB to about 1.5 dB in a relative view.
        session.normalization.common_offset_db = -78.5;

        target.name = "Reference";
        target.hz = {20, 1000, 20000};
        target.db = {4, 0, -7};
        // Same name and frequencies as the main target but other levels, so the two can be told
        // apart by points and by hash.
        previewTarget = target;
        previewTarget.db = {3.5, 0, -6.5};

        // The address comparison picks a phase per ear, giving left and right different curves
        // from one loop body.
        for (auto* curve : {&correction.left, &correction.right}) {
            curve->frequency_hz = logGrid(20, 20000, 10);
            curve->desired_correction_db = wave(10, 0, 4, curve == &correction.left ? 0 : 2);
            curve->measured_relative_db = wave(10, 1, 3, curve == &correction.left ? 1 : 3);
            // The analysis is optional and must exist before its envelope is filled; a later test
            // resets it to leave one ear out.
            curve->rolling_disc_analysis.emplace();
            curve->rolling_disc_analysis->envelope_db = wave(10, 2, 2, curve == &correction.left ? 4 : 5);
        }
        fit.left.frequency_hz = logGrid(20, 20000, 10);
        fit.left.fitted_db = wave(10, 0, 3.5);
        fit.right.frequency_hz = logGrid(20, 20000, 10);
        fit.right.fitted_db = wave(10, 0, 3.5, 2);
        fit.common_preamp_db = -4.25;

        // With 96 points per octave from 20 Hz, the last index, 956, lands near 19.9 kHz; one more
        // step would pass 20 kHz.
        const int n = 957;
        for (int k = 0; k < n; ++k) {
            const double hz = 20 * std::pow(2.0, k / 96.0);
            preview.frequencies.push_back(hz);
            // The sharp drop above 17 kHz imitates a roll-off that the home range must not follow
            // down. Below it the left curve stays within 5 dB of zero.
            preview.leftDb.push_back(hz > 17000 ? -34 : 5 * std::sin(k / 40.0));
            preview.rightDb.push_back(hz > 17000 ? -14 : 3 * std::cos(k / 40.0) - 1);
        }
    }

    // Bits left out of the mask become null pointers. The last parameter is the smoothing
    // fraction's denominator, 6 for 1/6 octave, and matters only when smoothing is on. Pass a
    // previous frame to test reuse of its home range.
    gi::Frame build(unsigned inputs, int mode, bool smoothing = false, bool relative = false,
                    const gi::Frame* previous = nullptr, int n = 12)
    {
        return gi::displayFrame(inputs & S ? &session : nullptr, inputs & T ? &target : nullptr,
                                inputs & C ? &correction : nullptr, inputs & F ? &fit : nullptr,
                                inputs & P ? &preview : nullptr, inputs & PT ? &previewTarget : nullptr, mode,
                                smoothing, relative, previous, n);
    }
};

std::vector<std::string> idsOf(const gi::Frame& frame)
{
    std::vector<std::string> ids;
    for (const auto& s : frame.series)
        ids.push_back(s.id);
    return ids;
}

}  // namespace

// The hash expectations rest on ByteHash, so it is first checked against published FNV-1a results.
// A mistake here would otherwise look like a fault in displayFrame.
TEST(ContentHashCheck, TheTestHasherMatchesKnownFnvVectors)
{
    ByteHash empty;
    EXPECT_EQ(empty.h, 0xcbf29ce484222325ull);
    ByteHash a;
    a.bytes("a", 1);
    EXPECT_EQ(a.h, 0xaf63dc4c8601ec8cull);
    ByteHash foobar;
    foobar.bytes("foobar", 6);
    EXPECT_EQ(foobar.h, 0x85944171f73967e8ull);
}

// Many cases pass more sources than the mode needs, to show that the extra ones are ignored. Ids
// are compared in order: left before right, one kind of curve after another, and the target last.
TEST_F(DisplayFrameTest, EveryModeShowsItsCurvesForItsInputs)
{
    using Ids = std::vector<std::string>;
    const Ids measured = {"left-measured", "right-measured"};
    const Ids previewIds = {"left-preview", "right-preview"};
    const Ids desired = {"left-desired", "right-desired"};
    const Ids fitted = {"left-fitted", "right-fitted"};
    // The first list is copied, so the shared id lists can be reused in several rows.
    auto with = [](Ids a, const Ids& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The preview, predicted and regularised views are relative even when that was not asked for,
    // and predicted and regularised stay so with no curves to show. In measured and fitted mode
    // the flag follows the request.
    const struct {
        const char* what;
        unsigned inputs;
        int mode;
        bool relativeAsked;
        Ids ids;
        bool relative;
    } cases[] = {
        {"measured with target", S | T, 0, false, with(measured, {"target"}), false},
        {"measured, relative", S | T, 0, true, with(measured, {"target"}), true},
        {"session wins over the preview", S | P | PT, 0, false, measured, false},
        {"preview with its target", P | PT | T, 0, false, with(previewIds, {"target"}), true},
        {"a target alone is never shown", T | PT, 0, false, {}, false},
        {"no session, no preview", T | C | F, 0, false, {}, false},
        {"fitted mode, no fit", C | S | T, 1, false, desired, false},
        {"fitted mode with a fit", C | F | S | T, 1, true, fitted, true},
        {"fitted mode without a correction", F | S, 1, false, {}, false},
        {"correction and fitted", C | F | T, 4, false, with(desired, fitted), false},
        {"correction mode without a correction", F, 4, false, {}, false},
        {"exported", F | T | S, 3, false, {"left-exported", "right-exported"}, false},
        {"predicted", S | C | F | T, 2, false, {"left-predicted", "right-predicted", "target"}, true},
        {"predicted without a session", C | F | T, 2, false, {}, true},
        {"predicted without a fit", S | C | T, 2, false, {}, true},
        {"regularised", C | S | T, 5, false, {"left-regularised", "right-regularised", "target"}, true},
        {"regularised without a session's target", C | T, 5, false, {"left-regularised", "right-regularised"}, true},
        {"regularised without a correction", S | T, 5, false, {}, true},
        {"applied playback mode", S | T | C | F | P | PT, 6, false, {}, false},
    };
    for (const auto& c : cases) {
        const auto frame = build(c.inputs, c.mode, false, c.relativeAsked);
        EXPECT_EQ(idsOf(frame), c.ids) << c.what;
        EXPECT_EQ(frame.relative, c.relative) << c.what;
        // Works only because the target is the last series whenever it is shown.
        EXPECT_EQ(frame.targetShown, !c.ids.empty() && c.ids.back() == "target") << c.what;
        EXPECT_EQ(frame.mode, c.mode) << c.what;
        // Smoothing is off here, so the variant holds just the relative part: 100 or 0.
        EXPECT_EQ(frame.variant, c.relativeAsked ? 100 : 0) << c.what;
        EXPECT_FALSE(frame.bounds) << c.what;
        // The horizontal axis is in log10 of the frequency, so 20 Hz to 20 kHz runs from about 1.3
        // to 4.3.
        EXPECT_EQ(frame.home.xMin, std::log10(20.0)) << c.what;
        EXPECT_EQ(frame.home.xMax, std::log10(20000.0)) << c.what;
        // Sources that were passed but lead to no curve must not reach the hash, for example a
        // session and a target without a correction in mode 5.
        if (c.ids.empty()) {
            EXPECT_EQ(frame.hash, offsetBasis) << c.what;
        }
    }
}

TEST_F(DisplayFrameTest, SeriesCarryTheirLabelsColoursAndWidths)
{
    const struct {
        const char* id;
        const char* label;
        std::uint32_t colour;
        float width;
    } styles[] = {
        {"left-measured", "Left measured", 0xffffffff, 1.7f},
        {"right-measured", "Right measured", 0xffe32636, 1.7f},
        {"left-preview", "Left preview", 0xffffffff, 1.7f},
        {"right-preview", "Right preview", 0xffe32636, 1.7f},
        {"left-regularised", "Left regularised measured", 0xffffffff, 1.8f},
        {"right-regularised", "Right regularised measured", 0xffe32636, 1.8f},
        {"left-desired", "Left correction", 0x8cffffff, 1.3f},
        {"right-desired", "Right correction", 0x8ce32636, 1.3f},
        {"left-fitted", "Left fitted", 0xffffffff, 2.1f},
        {"right-fitted", "Right fitted", 0xffe32636, 2.1f},
        {"left-exported", "Left exported EQ", 0xffffffff, 2.1f},
        {"right-exported", "Right exported EQ", 0xffe32636, 2.1f},
        {"left-predicted", "Left predicted", 0xffffffff, 1.8f},
        {"right-predicted", "Right predicted", 0xffe32636, 1.8f},
        {"target", "Target", 0xff56c8ff, 2.0f},
    };
    // Collects every series of modes 0 to 5. The preview needs a round without the session,
    // because a session takes its place in mode 0.
    std::map<std::string, gi::Series> seen;
    for (unsigned inputs : {S | T | C | F, P | PT})
        for (int mode = 0; mode <= 5; ++mode)
            for (const auto& s : build(inputs, mode).series)
                seen[s.id] = s;
    // The equal count catches a series that has no row in the table. A row without a series makes
    // at() throw below.
    ASSERT_EQ(seen.size(), std::size(styles));
    for (const auto& style : styles) {
        const auto& s = seen.at(style.id);
        EXPECT_EQ(s.label, style.label) << style.id;
        EXPECT_EQ(s.colour, style.colour) << style.id;
        EXPECT_EQ(s.width, style.width) << style.id;
        EXPECT_TRUE(s.inLegend) << style.id;
    }
}

TEST_F(DisplayFrameTest, LevelsFollowTheOffsetRuleAndTheirSources)
{
    // Copied before the steps below switch the reference's validity off and on. L is a reference
    // and follows the fixture.
    const double offset = session.normalization.common_offset_db;
    const auto& L = session.left.response;

    // Absolute measured levels: the relative target is lowered onto them.
    auto absolute = build(S | T, 0, false, false);
    EXPECT_EQ(levelsOf(absolute.series[0]), L.magnitude_db);
    EXPECT_EQ(frequenciesOf(absolute.series[0]), L.frequency_hz);
    // Minus the offset is +78.5, so the target's 4, 0 and -7 dB are drawn at 82.5, 78.5 and 71.5.
    EXPECT_EQ(levelsOf(absolute.series[2]), plus(target.db, -offset));

    // Relative: the measurement moves, the target stays.
    auto relative = build(S | T, 0, false, true);
    EXPECT_EQ(levelsOf(relative.series[0]), plus(L.magnitude_db, offset));
    EXPECT_EQ(levelsOf(relative.series[2]), target.db);

    // Relative asked but no valid reference: absolute, target unshifted.
    session.normalization.valid = false;
    // The offset still holds -78.5, but without the valid flag neither the measurement nor the
    // target may use it.
    auto invalid = build(S | T, 0, false, true);
    EXPECT_FALSE(invalid.relative);
    EXPECT_EQ(levelsOf(invalid.series[0]), L.magnitude_db);
    EXPECT_EQ(levelsOf(invalid.series[2]), target.db);
    // Restored because the smoothed relative frame below needs the offset again.
    session.normalization.valid = true;

    // Smoothing replaces measured and preview levels.
    auto smoothedFrame = build(S | T, 0, true, true, nullptr, 6);
    // The levels are smoothed first and shifted afterwards. The comparison is exact, so the
    // sequence of operations counts.
    EXPECT_EQ(levelsOf(smoothedFrame.series[1]),
              plus(core::Processor::smoothMagnitude(session.right.response, 6), offset));
    auto smoothedPreview = build(P, 0, true, false, nullptr, 3);
    core::FrequencyResponse previewResponse;
    previewResponse.frequency_hz = preview.frequencies;
    previewResponse.magnitude_db = preview.leftDb;
    EXPECT_EQ(levelsOf(smoothedPreview.series[0]), core::Processor::smoothMagnitude(previewResponse, 3));

    // Predicted: measured relative plus fitted over the shorter list.
    fit.left.fitted_db.resize(6);
    // The left fit now has 6 levels against 10 measured ones. The missing ones count as 0 dB, so
    // from index 6 the prediction equals the measurement.
    auto predicted = build(S | C | F, 2);
    const auto got = levelsOf(predicted.series[0]);
    // Stops the test here if the count is wrong, before the loop indexes the measured list with
    // it.
    ASSERT_EQ(got.size(), 10u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double expected = correction.left.measured_relative_db[i] + (i < 6 ? fit.left.fitted_db[i] : 0.0);
        EXPECT_EQ(got[i], expected) << i;
    }

    // Exported: fitted plus the common preamp. Points pair up to the shorter list.
    auto exported = build(F, 3);
    EXPECT_EQ(levelsOf(exported.series[1]), plus(fit.right.fitted_db, fit.common_preamp_db));
    // The left fit was cut to 6 levels above while its frequency list still has 10, so 6 pairs
    // remain.
    EXPECT_EQ(exported.series[0].points.size(), 6u);

    // Desired, fitted and regularised levels are never smoothed.
    auto stored = build(C | F | S | T, 4, true, false, nullptr, 3);
    EXPECT_EQ(levelsOf(stored.series[0]), correction.left.desired_correction_db);
    auto regularised = build(C | S | T, 5, true);
    EXPECT_EQ(levelsOf(regularised.series[1]), correction.right.rolling_disc_analysis->envelope_db);
    EXPECT_EQ(levelsOf(regularised.series[2]), target.db);  // a relative view: no offset
}

// Each stream below spells out which values a mode hashes and in what order; changing either
// changes the hash. Since frames with equal content can share a home range, everything that alters
// the plot has to be covered.
TEST_F(DisplayFrameTest, HashCoversThePlottedDataOfEachMode)
{
    const auto& l = session.left.response;
    const auto& r = session.right.response;
    const auto& cl = correction.left;
    const auto& cr = correction.right;
    auto exported = [&](const core::PeqFitChannel& ch) { return plus(ch.fitted_db, fit.common_preamp_db); };

    ByteHash measured;
    // The 1.0 stands for the valid reference. Levels go in as stored, with the offset beside them,
    // so absolute and relative views of one measurement hash alike.
    measured << session.normalization.common_offset_db << 1.0 << l.frequency_hz << l.magnitude_db
             << r.frequency_hz << r.magnitude_db << target.hz << target.db;
    ByteHash previewHash;
    previewHash << preview.frequencies << preview.leftDb << preview.rightDb << previewTarget.hz << previewTarget.db;
    ByteHash regularised;
    regularised << cl.frequency_hz << cl.rolling_disc_analysis->envelope_db << cr.frequency_hz
                << cr.rolling_disc_analysis->envelope_db << target.hz << target.db;
    ByteHash desiredOnly;
    desiredOnly << cl.frequency_hz << cl.desired_correction_db << cr.frequency_hz << cr.desired_correction_db;
    // FNV works byte after byte, so continuing from a copy equals hashing the desired curves again
    // and then the fit.
    ByteHash withFit = desiredOnly;
    withFit << fit.left.frequency_hz << fit.left.fitted_db << fit.right.frequency_hz << fit.right.fitted_db;
    ByteHash exportedHash;
    // The preamp counts twice: once alone and once inside each exported level.
    exportedHash << fit.common_preamp_db << fit.left.frequency_hz << exported(fit.left) << fit.right.frequency_hz
                 << exported(fit.right);
    ByteHash predicted;
    // The prediction is hashed by its ingredients, not its sum, and grouped by quantity: both
    // frequency lists, both measured lists, then both fits.
    predicted << cl.frequency_hz << cr.frequency_hz << cl.measured_relative_db << cr.measured_relative_db
              << fit.left.fitted_db << fit.right.fitted_db << target.hz << target.db;

    const struct {
        const char* what;
        unsigned inputs;
        int mode;
        std::uint64_t hash;
    } cases[] = {
        {"measured", S | T, 0, measured.h},
        {"preview", P | PT, 0, previewHash.h},
        {"regularised", S | T | C, 5, regularised.h},
        {"fitted mode, no fit", C, 1, desiredOnly.h},
        {"fitted mode hashes the hidden desired curves", C | F, 1, withFit.h},
        {"correction and fitted", C | F, 4, withFit.h},
        {"exported", F, 3, exportedHash.h},
        {"predicted", S | C | F | T, 2, predicted.h},
        {"nothing to show", T, 0, offsetBasis},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build(c.inputs, c.mode).hash, c.hash) << c.what;

    // One ear without an analysis is left out of the regularised hash.
    correction.left.rolling_disc_analysis.reset();
    ByteHash rightOnly;
    // The missing ear adds nothing at all, not even an empty list, whose length of 0 would change
    // the hash.
    rightOnly << cr.frequency_hz << cr.rolling_disc_analysis->envelope_db;
    const auto frame = build(C, 5);
    EXPECT_EQ(idsOf(frame), std::vector<std::string>{"right-regularised"});
    EXPECT_EQ(frame.hash, rightOnly.h);

    // An invalid reference hashes as 0.0 and changes the hash.
    session.normalization.valid = false;
    // Only the flag differs from the measured case, 0.0 instead of 1.0; the data and the offset
    // are the same.
    EXPECT_NE(build(S | T, 0).hash, measured.h);
}

TEST_F(DisplayFrameTest, SmoothingAndRelativeChoicesAreVariantsOfOneContent)
{
    const auto plain = build(S | T, 0, false, false);
    const auto six = build(S | T, 0, true, false, nullptr, 6);
    const auto sixRelative = build(S | T, 0, true, true, nullptr, 6);
    EXPECT_EQ(six.variant, 6);
    // The variant adds 100 for relative to the smoothing denominator: 100 + 6.
    EXPECT_EQ(sixRelative.variant, 106);
    EXPECT_EQ(plain.hash, six.hash);
    EXPECT_EQ(six.hash, sixRelative.hash);

    // Smoothing needs a positive fraction, but only where something is smoothed.
    EXPECT_THROW(build(S, 0, true, false, nullptr, 0), std::invalid_argument);
    // Fitted curves are never smoothed, so a denominator of 0 is not looked at in this mode.
    EXPECT_NO_THROW(build(C | F, 1, true, false, nullptr, 0));
}

TEST_F(DisplayFrameTest, HomeRangeFitsTheCurvesOrKeepsAnEqualPreviousFrame)
{
    // Without series: fixed ranges.
    EXPECT_EQ(build(0, 0).home, (gi::Domain{std::log10(20.0), std::log10(20000.0), -25, 20}));
    // A fit without a correction gives no curves in mode 1, so its own fixed range of -15 to 10
    // applies instead of -25 to 20.
    EXPECT_EQ(build(F, 1).home.yMin, -15);
    EXPECT_EQ(build(F, 1).home.yMax, 10);
    EXPECT_EQ(build(0, 6).home.yMin, -25);

    // With series: every level of every curve within 3 dB of margin (smooth
    // curves, so nothing counts as a spike).
    auto expectedRange = [](const gi::Frame& frame, double bottomLimitHz, double floorDb) {
        // Starting with low above high lets the first level in the band set both.
        double low = 1e300, high = -1e300;
        for (const auto& s : frame.series)
            for (const auto& [hz, db] : s.points) {
                if (hz >= 20 && hz <= 20000)
                    high = std::max(high, db);
                // The bottom can use a narrower band than the top, so a roll-off near the upper
                // end still counts for the top but not for the bottom.
                if (hz >= 20 && hz <= bottomLimitHz)
                    low = std::min(low, db);
            }
        // The floor applies after the 3 dB margin, so the range itself never goes below it.
        return std::pair{std::max(low - 3, floorDb), high + 3};
    };
    for (int mode : {0, 1, 2, 3, 4, 5}) {
        const auto frame = build(S | T | C | F, mode, false, true);
        // A floor of -1e300 switches the limit off for the modes without a preview.
        const auto [low, high] = expectedRange(frame, 20000, -1e300);
        EXPECT_NEAR(frame.home.yMin, low, 1e-12) << mode;
        EXPECT_NEAR(frame.home.yMax, high, 1e-12) << mode;
    }

    // The preview: its bottom from 20 Hz to 17 kHz, never below -15 dB.
    const auto previewFrame = build(P | PT, 0);
    // The lowest level up to 17 kHz is about -5 dB, on the left curve, so the bottom lies near -8
    // and the floor of -15 does not act yet.
    const auto [low, high] = expectedRange(previewFrame, 17000, -15);
    EXPECT_NEAR(previewFrame.home.yMin, low, 1e-12);
    EXPECT_NEAR(previewFrame.home.yMax, high, 1e-12);
    EXPECT_GT(previewFrame.home.yMin, -34);  // the roll-off above 17 kHz is left out
    for (auto& db : preview.leftDb)
        db -= 20;
    // Lowering the left curve by 20 dB puts its lowest level near -25 and the margin near -28, so
    // the floor now decides.
    EXPECT_EQ(build(P | PT, 0).home.yMin, -15);

    // A previous frame of the same content lends its home, even zoomed by its owner.
    auto previous = build(S | T, 0);
    // No range computed from this data reaches -60, so finding it again proves that the home was
    // taken over and not recalculated.
    previous.home.yMin = -60;
    EXPECT_EQ(build(S | T, 0, false, false, &previous).home.yMin, -60);
    // Reuse needs both hash and variant to match. Relative keeps the hash but moves the variant
    // from 0 to 100; leaving out the target changes the hash.
    EXPECT_NE(build(S | T, 0, false, true, &previous).home.yMin, -60);  // another variant
    EXPECT_NE(build(S, 0, false, false, &previous).home.yMin, -60);     // other content
}
