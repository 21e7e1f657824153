/*
 * Derives microphone calibrations from a simulated rig whose true curves are known, so results can
 * be compared with the truth. The text of a reference calibration file is parsed, the reference
 * and the capsules are "measured" in the same fixture, and the derivation cancels the fixture to
 * leave the capsule gains. These are shifted to a common zero at 1 kHz, exported at the nodes of
 * the reference file, written as text and read back. Other tests cover malformed files, invalid
 * responses and the order in which inputs are checked.
 */
#include "core/calibration/QmxCalibration.h"

#include <gtest/gtest.h>

#include "CalibrationTestSupport.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/calibration/MicrophoneCalibration.h"
#include "core/calibration/QmxCalibrationText.h"
#include "core/dsp/CanonicalGrid.h"

using namespace velmora::core;
using namespace velmora::core::qmx;

namespace {

using velmora::core::calibration_test::error;
using velmora::core::calibration_test::logGrid;

using Curve = std::function<double(double)>;

// Position on a logarithmic axis: 0 at 20 Hz, about 5.64 at 1 kHz and 9.97 at 20 kHz. Curves
// written in it vary smoothly over the whole band.
double octaves(double f) {
    return std::log2(f / 20.0);
}

// A known rig: reference microphone gain, fixture transfer and two capsules.
const Curve kReferenceGain = [](double f) { return 2.0 * std::sin(octaves(f) / 3.0) - 0.4; };
// Common to the simulated measurements and far larger than the capsule gains, so a derivation that
// failed to cancel it would miss by tens of dB.
const Curve kFixture = [](double f) { return 5.0 * std::sin(octaves(f) / 2.0 + 0.3) - 0.2 * octaves(f) + 80.0; };
// Neither capsule is 0 dB at 1 kHz (left is about 0.39, right about -0.55), so the normalisation
// has something to do.
const Curve kLeftCapsule = [](double f) { return 1.2 * std::cos(octaves(f) / 2.5) + 0.8 * std::sin(1.5 * octaves(f)) + 0.5; };
const Curve kRightCapsule = [](double f) { return std::cos(octaves(f) / 2.5 + 0.2) + 0.6 * std::sin(1.3 * octaves(f)) - 0.3; };

// What the fixture measures: its transfer plus the microphone's own response, on a
// grid of its own that reaches past both ends.
FrequencyResponse measured(const Curve& microphone) {
    FrequencyResponse r;
    // With 3000 points from 15 Hz to 22 kHz, these frequencies do not match the canonical grid,
    // and the derivation has to interpolate.
    r.frequency_hz = logGrid(3000, 15.0, 22000.0);
    for (double f : r.frequency_hz) r.magnitude_db.push_back(kFixture(f) + microphone(f));
    return r;
}

FrequencyResponse flat(double db) {
    FrequencyResponse r;
    r.frequency_hz = logGrid(500, 20.0, 20000.0);
    r.magnitude_db.assign(r.frequency_hz.size(), db);
    return r;
}

// The default of 256 nodes is the count the customer export demands. The extra lines at the top
// must not be taken for data, and the sensitivity has to come from the 1000Hz line, not from the
// factor below it.
std::string daytonFile(std::size_t nodes = 256, double first = 20.0) {
    std::string text = "Dayton Audio iMM-6 calibration\r\n*1000Hz\t-26.3\r\nSens Factor =-1.2dB\r\n";
    for (double f : logGrid(nodes, first, 20000.0)) {
        // Seventeen significant digits bring a double back unchanged, which the exact endpoint
        // checks rely on. Two such numbers with tab, line ending and terminator stay well under 80
        // characters.
        char row[80];
        std::snprintf(row, sizeof row, "%.17g\t%.17g\r\n", f, kReferenceGain(f));
        text += row;
    }
    return text;
}

}  // namespace

TEST(DaytonCalibration, ParsesRowsAndTheSensitivityHeader) {
    const auto d = parseDaytonCalibration(daytonFile());
    ASSERT_EQ(d.frequencyHz.size(), 256u);
    EXPECT_EQ(d.frequencyHz.front(), 20.0);
    EXPECT_EQ(d.frequencyHz.back(), 20000.0);
    EXPECT_TRUE(d.hasSensitivity);
    EXPECT_EQ(d.sensitivityDb, -26.3);
    // Lines are split at the newline, so the stored header keeps its carriage return.
    EXPECT_EQ(d.sensitivityHeader, "*1000Hz\t-26.3\r");
    // Whatever follows the second column is ignored, be it a number or text.
    EXPECT_EQ(parseDaytonCalibration("20 1 7 x\n20000 2\n").gainDb, (std::vector<double>{1, 2}));
    // The header is matched in either letter case, and a repeat with the same value is no
    // conflict.
    EXPECT_EQ(parseDaytonCalibration("*1000HZ -1\n*1000hz -1\n20 0\n20000 0").sensitivityDb, -1.0);
    // A header without a number counts as absent and does not reject the file.
    EXPECT_FALSE(parseDaytonCalibration("*1000Hz n/a\n20 0\n20000 0\n").hasSensitivity);
}

TEST(DaytonCalibration, RejectsBadFilesWithTheirMessage) {
    const std::string coverage = "Dayton calibration must cover 20 Hz to 20 kHz; extrapolation is not allowed";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"title\n\n20 0\n100 0\n\n500 0\n1000 abc\n20000 0\n", "Dayton calibration line 7 requires numeric frequency and gain"},
        {"20\n20000 0\n", "Dayton calibration line 1 requires numeric frequency and gain"},
        {"20 inf\n20000 0\n", "Dayton calibration line 1 requires numeric frequency and gain"},
        {"20 0x10\n20000 0\n", "Dayton calibration line 1 requires numeric frequency and gain"},
        {"-20 0\n20000 0\n", "Dayton calibration frequencies must be positive"},
        {"20 0\n20 1\n20000 0\n", "Dayton calibration frequencies must be strictly increasing"},
        {"*1000Hz -26.3\n*1000Hz -26.4\n20 0\n20000 0\n", "Dayton calibration contains conflicting 1000 Hz sensitivity headers"},
        {"20 0\n", "Dayton calibration requires at least two numeric points"},
        {"only a title\n", "Dayton calibration requires at least two numeric points"},
        {"20.1 0\n20000 0\n", coverage},
        {"20 0\n19999 0\n", coverage},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error([&] { parseDaytonCalibration(text); }), message);
    }
}

TEST(QmxCalibrationDerivation, RecoversKnownCapsulesNormalisedAtOneKilohertz) {
    const auto d = parseDaytonCalibration(daytonFile());
    const auto md = measured(kReferenceGain);
    const auto ml = measured(kLeftCapsule);
    const auto mr = measured(kRightCapsule);
    // The gain is the reference gain plus the capsule reading minus the reference reading. Since
    // both readings contain the fixture, (fixture + left) - (fixture + reference) + reference
    // leaves left.
    const auto pair = deriveQmxCalibration(d, md, ml, mr);

    ASSERT_EQ(pair.frequencyHz, makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0));
    EXPECT_FALSE(pair.singleMicrophone);
    // One shift for both sides makes their mean 0 dB at 1 kHz and leaves the left/right difference
    // alone. With about 0.39 and -0.55 dB there, it is about +0.08 dB.
    const double offset = -0.5 * (kLeftCapsule(1000.0) + kRightCapsule(1000.0));
    EXPECT_NEAR(pair.commonOffsetDb, offset, 1e-3);
    double worst = 0.0;
    for (std::size_t i = 0; i < pair.frequencyHz.size(); ++i) {
        const double f = pair.frequencyHz[i];
        worst = std::max(worst, std::fabs(pair.leftGainDb[i] - (kLeftCapsule(f) + offset)));
        worst = std::max(worst, std::fabs(pair.rightGainDb[i] - (kRightCapsule(f) + offset)));
        EXPECT_NEAR(pair.referenceTransferDb[i], kFixture(f), 1e-3);
    }
    EXPECT_LT(worst, 0.05);
    EXPECT_LT(worst, 1e-3);

    // The simulated curves contain no ripple, so the result has to stay close to the truth with
    // the jig correction on or off.
    for (const bool jig : {false, true}) {
        SCOPED_TRACE(jig);
        const auto customer = deriveQmxCustomerCalibration(d, md, ml, mr, pair, jig);
        // The export uses the nodes of the reference file and not the 4096-point grid.
        ASSERT_EQ(customer.frequencyHz, d.frequencyHz);
        ASSERT_EQ(customer.leftExportDb.size(), 256u);
        ASSERT_EQ(customer.rightExportDb.size(), 256u);
        double worstExport = 0.0;
        for (std::size_t i = 0; i < 256; ++i) {
            const double f = customer.frequencyHz[i];
            worstExport = std::max(worstExport, std::fabs(customer.leftExportDb[i] - (kLeftCapsule(f) + offset)));
            worstExport = std::max(worstExport, std::fabs(customer.rightExportDb[i] - (kRightCapsule(f) + offset)));
            // Only the pair-common part is smoothed: L - R stays as measured.
            EXPECT_NEAR(customer.leftExportDb[i] - customer.rightExportDb[i],
                        customer.leftNodeDb[i] - customer.rightNodeDb[i], 1e-12);
        }
        // Looser than the 0.001 dB above, because smoothing the common part moves the curve a
        // little.
        EXPECT_LT(worstExport, 0.05);
    }

    // With one microphone the shift comes from the left capsule alone, so its gain is 0 dB at 1
    // kHz: about -0.39 dB instead of +0.08. The right-hand arrays stay empty and are not filled
    // with copies.
    const auto single = deriveQmxSingleCalibration(d, md, ml);
    EXPECT_TRUE(single.singleMicrophone);
    EXPECT_TRUE(single.rightGainDb.empty() && single.rawRightGainDb.empty() && single.measuredRightDb.empty());
    EXPECT_NEAR(single.commonOffsetDb, -kLeftCapsule(1000.0), 1e-3);
    const auto singleCustomer = deriveQmxSingleCustomerCalibration(d, md, ml, single, false);
    EXPECT_TRUE(singleCustomer.singleMicrophone && singleCustomer.rightExportDb.empty());
    for (std::size_t i = 0; i < 256; ++i) {
        const double f = singleCustomer.frequencyHz[i];
        EXPECT_NEAR(singleCustomer.leftExportDb[i], kLeftCapsule(f) - kLeftCapsule(1000.0), 0.05) << f;
    }
}

TEST(QmxCalibrationDerivation, IdenticalAndOffsetMicrophones) {
    const auto d = parseDaytonCalibration(daytonFile());
    // Equal readings mean that a capsule equals the reference: 70 - 70 + reference gain.
    const auto same = deriveQmxCalibration(d, flat(70), flat(70), flat(70));
    for (std::size_t i = 0; i < same.frequencyHz.size(); i += 97) {
        // Passing through 70 dB may cost the last bits, hence the comparison within a few units of
        // rounding. Left and right take the same steps and must agree exactly.
        EXPECT_DOUBLE_EQ(same.rawLeftGainDb[i], same.referenceGainDb[i]);
        EXPECT_EQ(same.leftGainDb[i], same.rightGainDb[i]);
    }
    EXPECT_NEAR(same.commonOffsetDb, -kReferenceGain(1000.0), 1e-4);

    DaytonCalibration zero;
    // Two nodes are the fewest a calibration may have, and here they reach exactly to both ends of
    // the band.
    zero.frequencyHz = {20.0, 20000.0};
    zero.gainDb = {0.0, 0.0};
    // Against a reference of 70 dB, 71 gives +1 and 69 gives -1. Their mean is already 0, so no
    // shift is added.
    const auto split = deriveQmxCalibration(zero, flat(70), flat(71), flat(69));
    EXPECT_EQ(split.commonOffsetDb, 0.0);
    for (std::size_t i = 0; i < split.frequencyHz.size(); ++i) {
        ASSERT_EQ(split.leftGainDb[i], 1.0);
        ASSERT_EQ(split.rightGainDb[i], -1.0);
    }
}

TEST(QmxCalibrationDerivation, JigCorrectionOnlyTouchesItsBand) {
    const auto d = parseDaytonCalibration(daytonFile());
    const auto md = measured(kReferenceGain);
    // Adds a 0.4 dB ripple to the left side, repeating about every 0.16 octave, so between 350 and
    // 800 Hz there are between seven and eight periods for the correction to act on.
    const auto ml = measured([](double f) { return kLeftCapsule(f) + 0.4 * std::sin(40.0 * octaves(f)); });
    const auto mr = measured(kRightCapsule);
    const auto pair = deriveQmxCalibration(d, md, ml, mr);
    const auto off = deriveQmxCustomerCalibration(d, md, ml, mr, pair, false);
    const auto on = deriveQmxCustomerCalibration(d, md, ml, mr, pair, true);
    EXPECT_TRUE(on.jigRippleCorrectionApplied);
    EXPECT_FALSE(off.jigRippleCorrectionApplied);
    bool changedInBand = false;
    for (std::size_t i = 0; i < 256; ++i) {
        const double f = d.frequencyHz[i];
        // Outside the band, edges included, the two exports must be identical and not just close.
        if (f <= 350.0 || f >= 800.0) {
            EXPECT_EQ(on.leftExportDb[i], off.leftExportDb[i]) << f;
        } else if (on.leftExportDb[i] != off.leftExportDb[i]) {
            changedInBand = true;
        }
    }
    // Without this, a correction that did nothing would pass the test.
    EXPECT_TRUE(changedInBand);
}

TEST(QmxCalibrationDerivation, RejectsBadInputsBeforeBuildingAnything) {
    const auto d = parseDaytonCalibration(daytonFile());
    const auto good = measured(kReferenceGain);
    FrequencyResponse broken;  // never read when an earlier check fails
    const auto pair = deriveQmxCalibration(d, good, good, good);
    const auto single = deriveQmxSingleCalibration(d, good, good);

    const auto short255 = parseDaytonCalibration(daytonFile(255));
    DaytonCalibration lateStart = d;
    // The second node lies near 20.5 Hz, so the frequencies still increase and the start of the
    // range is the one thing wrong.
    lateStart.frequencyHz.front() = 20.1;
    // These calls fix the order of the checks: node count, then endpoints, then the kind of
    // derived calibration, and the measured responses last. The empty responses would raise their
    // own message if they were looked at sooner.
    EXPECT_EQ(error([&] { deriveQmxCustomerCalibration(short255, broken, broken, broken, pair, false); }),
              "customer calibration export requires exactly 256 Dayton frequency/gain nodes");
    EXPECT_EQ(error([&] { deriveQmxCustomerCalibration(lateStart, broken, broken, broken, pair, false); }),
              "customer calibration export requires Dayton endpoints of exactly 20 Hz and 20 kHz");
    // A single-microphone result is refused where a pair is needed, and the next call tries the
    // reverse.
    EXPECT_EQ(error([&] { deriveQmxCustomerCalibration(d, broken, broken, broken, single, false); }),
              "canonical stereo-pair QMX calibration is missing or malformed");
    EXPECT_EQ(error([&] { deriveQmxSingleCustomerCalibration(d, broken, broken, pair, false); }),
              "canonical single-microphone QMX calibration is missing or malformed");
    EXPECT_EQ(error([&] { deriveQmxCustomerCalibration(d, broken, good, good, pair, false); }),
              "measured Dayton response is missing or malformed");

    FrequencyResponse nan = good;
    nan.magnitude_db[10] = std::nan("");
    FrequencyResponse backwards = good;
    std::swap(backwards.frequency_hz[5], backwards.frequency_hz[6]);
    FrequencyResponse narrow = flat(0);
    // Keeps the number of points, so that the upper end at 19 kHz is the one fault.
    narrow.frequency_hz = logGrid(narrow.frequency_hz.size(), 20.0, 19000.0);
    DaytonCalibration bad = d;
    bad.gainDb[3] = INFINITY;
    DaytonCalibration unsorted = d;
    std::swap(unsorted.frequencyHz[3], unsorted.frequencyHz[4]);
    // The message has to name the input at fault, be it the reference file, the reference reading,
    // Left or Right. The lambdas hold references to the locals above, which therefore have to live
    // until the loop has run.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { deriveQmxCalibration(DaytonCalibration{}, good, good, good); }, "Dayton calibration is missing or malformed"},
        {[&] { deriveQmxCalibration(lateStart, good, good, good); },
         "Dayton calibration must cover 20 Hz to 20 kHz; extrapolation is not allowed"},
        {[&] { deriveQmxCalibration(bad, good, good, good); }, "Dayton calibration contains invalid values"},
        {[&] { deriveQmxCalibration(unsorted, good, good, good); }, "Dayton calibration frequencies must be strictly increasing"},
        {[&] { deriveQmxCalibration(d, good, nan, good); }, "measured QMX Left response contains invalid values"},
        {[&] { deriveQmxCalibration(d, good, good, backwards); }, "measured QMX Right frequencies must be strictly increasing"},
        {[&] { deriveQmxSingleCalibration(d, narrow, good); }, "measured Dayton response does not cover 20 Hz to 20 kHz"},
    };
    for (const auto& [call, message] : cases) EXPECT_EQ(error(call), message);
}

// The whole chain: derive, write the files, read them back as microphone
// calibrations, and remove the microphone from an in-ear measurement.
TEST(QmxCalibrationDerivation, WrittenFilesRemoveTheCapsuleFromAMeasurement) {
    const auto d = parseDaytonCalibration(daytonFile());
    const auto md = measured(kReferenceGain);
    const auto ml = measured(kLeftCapsule);
    const auto mr = measured(kRightCapsule);
    const auto pair = deriveQmxCalibration(d, md, ml, mr);
    const auto customer = deriveQmxCustomerCalibration(d, md, ml, mr, pair, false);
    const double offset = -0.5 * (kLeftCapsule(1000.0) + kRightCapsule(1000.0));

    // The leading zeros of the product id have to survive writing and reading, so it is handled as
    // text.
    const auto canonical = MicrophoneCalibration::parse(
        rewCalibrationText(pair.frequencyHz, pair.leftGainDb, "00417", ChannelSide::Left), "QMX-00417_L.cal");
    EXPECT_EQ(canonical.productId, "00417");
    EXPECT_EQ(canonical.channel, 'L');
    EXPECT_FALSE(canonical.mismatch("00417"));

    // A headphone curve heard through the Left capsule, on the canonical grid.
    const auto headphone = [](double f) { return 95.0 - 4.0 * std::cos(octaves(f)); };
    FrequencyResponse inEar;
    inEar.frequency_hz = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    // What the capsule reports is the headphone curve plus its own gain in dB, so removing the
    // microphone is a subtraction.
    for (double f : inEar.frequency_hz) inEar.magnitude_db.push_back(headphone(f) + kLeftCapsule(f));
    const auto corrected = canonical.apply(inEar);
    for (std::size_t i = 0; i < inEar.frequency_hz.size(); i += 7) {
        const double f = inEar.frequency_hz[i];
        // The calibration holds the left gain plus the common shift, so subtracting it leaves the
        // headphone curve minus the shift, about 0.08 dB low across the whole band.
        ASSERT_NEAR(corrected.magnitude_db[i], headphone(f) - offset, 1e-3) << f;
    }

    // The file name is left empty, so the side has to be read from the text itself.
    const auto right = MicrophoneCalibration::parse(customerCalibrationText(customer, "00417", ChannelSide::Right), "");
    EXPECT_EQ(right.channel, 'R');
    ASSERT_EQ(right.frequencyHz.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        // 0.1 dB resolution: each row is the export value rounded to a tenth.
        EXPECT_NEAR(right.responseDb[i], std::round(customer.rightExportDb[i] * 10.0) / 10.0, 1e-9);
        // Rounding to a tenth can move a value by up to 0.05 dB, for example 0.25 to 0.3; the
        // other 0.01 allows for interpolation and smoothing.
        EXPECT_NEAR(right.responseDb[i], kRightCapsule(right.frequencyHz[i]) + offset, 0.05 + 0.01);
    }
}
