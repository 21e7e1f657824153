/*
 * Checks the texts a microphone pair calibration is written out as: a text with twelve significant
 * digits, a rounded 256-point customer text and a JSON provenance document. Two helpers supply the
 * input, one by running the derivation on synthetic curves and one by filling a customer result by
 * hand. The output is compared as raw lines, which pins layout and rounding, and also after
 * parsing it back, which shows that it can be read again. Refused input is recognised by its exact
 * message.
 */
#include "core/calibration/QmxCalibrationText.h"

#include <gtest/gtest.h>

#include "CalibrationTestSupport.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/calibration/MicrophoneCalibration.h"
#include "core/profile/Json.h"

using namespace velmora::core;
using namespace velmora::core::qmx;

namespace {

using velmora::core::calibration_test::error;
using velmora::core::calibration_test::lines;
using velmora::core::calibration_test::logGrid;

// The left curve varies with frequency while the right one stays at 59.5 dB, so the channels get
// different gains and a swapped side would show. The 400-point input comes out on a 4096-point
// grid.
QmxCalibrationResult pairResult() {
    DaytonCalibration d;
    d.frequencyHz = {20.0, 1000.0, 20000.0};
    d.gainDb = {1.0, -0.5, 2.0};
    FrequencyResponse md, ml, mr;
    md.frequency_hz = ml.frequency_hz = mr.frequency_hz = logGrid(400, 20.0, 20000.0);
    for (double f : md.frequency_hz) {
        md.magnitude_db.push_back(60.0 + std::log10(f));
        ml.magnitude_db.push_back(61.0 + std::sin(std::log10(f)));
        mr.magnitude_db.push_back(59.5);
    }
    return deriveQmxCalibration(d, md, ml, mr);
}

QmxCustomerCalibrationResult customer(std::vector<double> left) {
    QmxCustomerCalibrationResult c;
    c.frequencyHz = logGrid(256, 20.0, 20000.0);
    left.resize(256, 1.0);
    c.leftExportDb = left;
    c.rightExportDb.assign(256, -1.0);
    return c;
}

}  // namespace

TEST(QmxCalibrationText, CanonicalTextLoadsBackAsAMicrophoneCalibration) {
    const auto result = pairResult();
    // The leading zeros show that the product ID is carried as text; read as a number it would
    // come back as 417.
    const std::string left = rewCalibrationText(result.frequencyHz, result.leftGainDb, "00417", ChannelSide::Left);
    const auto cal = MicrophoneCalibration::parse(left, "");
    EXPECT_EQ(cal.productId, "00417");
    EXPECT_EQ(cal.channel, 'L');
    ASSERT_EQ(cal.frequencyHz.size(), 4096u);
    // Steps of 255 visit 17 points, from index 0 to 4080.
    for (std::size_t i = 0; i < 4096; i += 255) {
        // Twelve significant digits leave a relative rounding error of at most 5e-12, so the
        // frequency tolerance grows with the value.
        EXPECT_NEAR(cal.frequencyHz[i], result.frequencyHz[i], 1e-11 * result.frequencyHz[i]);
        EXPECT_NEAR(cal.responseDb[i], result.leftGainDb[i], 1e-10);
    }
    EXPECT_EQ(lines(left)[3], "* Pair-common normalization: L/R average is 0 dB at 1 kHz; no SPL calibration");
    // Four header lines and two points make six. Frequencies below 20 Hz and above 20 kHz are
    // accepted here.
    EXPECT_EQ(lines(rewCalibrationText({1.0 / 3.0, 48000.0}, {0.1, 2.0}, "1", ChannelSide::Right)).size(), 6u);
    // The quote in the product ID goes out unescaped, unlike in the JSON document, and -1/3 shows
    // the cut after twelve digits.
    const std::string right = rewCalibrationText({20.0, 20000.0}, {0.1, -1.0 / 3.0}, "x\"y", ChannelSide::Right);
    EXPECT_EQ(right,
              "* Velmora QMX relative microphone calibration\n* Product ID: x\"y\n* Channel: R\n"
              "* Pair-common normalization: L/R average is 0 dB at 1 kHz; no SPL calibration\n"
              "20 0.1\n20000 -0.333333333333\n");

    EXPECT_EQ(error([] { rewCalibrationText({}, {}, "1", ChannelSide::Left); }),
              "cannot write empty or malformed calibration");
    // Lists of unequal length share the message of empty ones.
    EXPECT_EQ(error([] { rewCalibrationText({1, 2}, {0}, "1", ChannelSide::Left); }),
              "cannot write empty or malformed calibration");
    // Each pair breaks one rule: a repeated frequency, a zero frequency, a NaN gain and an
    // infinite frequency. The last is a single point, so ordering plays no part in its refusal.
    for (const auto& [f, g] : std::vector<std::pair<std::vector<double>, std::vector<double>>>{
             {{20, 20}, {0, 0}}, {{0, 20}, {0, 0}}, {{20, 30}, {0, NAN}}, {{INFINITY}, {0}}}) {
        EXPECT_EQ(error([&] { rewCalibrationText(f, g, "1", ChannelSide::Left); }),
                  "calibration output must be finite with strictly increasing positive frequencies");
    }
}

TEST(QmxCalibrationText, CustomerTextRoundsToATenthWithoutNegativeZero) {
    // Halves round away from zero: 0.05 gives 0.1 and 2.25 gives 2.3, where printf with %.1f would
    // print 2.2 because 2.25 is an exact binary tie. Small negatives such as -0.04, and -0.0
    // itself, must lose their sign.
    auto c = customer({0.04, -0.04, 0.05, -0.05, -2.25, 2.25, 0.149999, -0.0});
    c.frequencyHz.front() = 19.999999;
    const auto out = lines(customerCalibrationText(c, "7", ChannelSide::Left));
    // Five header lines plus 256 points.
    ASSERT_EQ(out.size(), 261u);
    EXPECT_EQ(out[0], "* Velmora QMX relative microphone calibration");
    EXPECT_EQ(out[2], "* Channel: L");
    EXPECT_EQ(out[3], "* Pair-common Gaussian smoothing: 1/12-octave FWHM; L/R difference preserved");
    EXPECT_EQ(out[4], "* Pair-common normalization retained at 1 kHz; no SPL calibration");
    const std::vector<std::string> values = {"0.0", "0.0", "0.1", "-0.1", "-2.3", "2.3", "0.1", "0.0"};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Points start at index 5, and a tab parts the frequency from the gain.
        EXPECT_EQ(out[5 + i].substr(out[5 + i].find('\t') + 1), values[i]) << i;
    }
    // The stored 19.999999 appears as 20.00 because frequencies are rounded to two decimals.
    EXPECT_EQ(out[5].substr(0, out[5].find('\t')), "20.00");
    EXPECT_EQ(out[260], "20000.00\t1.0");

    c.jigRippleCorrectionApplied = true;
    // The right list still holds 256 values, so the refusal of the Right channel below rests on
    // this flag and not on missing data.
    c.singleMicrophone = true;
    const auto single = lines(customerCalibrationText(c, "7", ChannelSide::Left));
    EXPECT_EQ(single[3],
              "* Pair-common Gaussian smoothing: 1/12-octave FWHM + localized 2/3-octave jig correction at 400-700 Hz; "
              "single Left/Tip microphone");
    EXPECT_EQ(single[4], "* Single-channel normalization retained at 1 kHz; no SPL calibration");
    EXPECT_EQ(error([&] { customerCalibrationText(c, "7", ChannelSide::Right); }),
              "single-microphone calibration has no Right channel to export");

    // The customer text is a calibration file too.
    c.singleMicrophone = false;
    c.frequencyHz.front() = 20.0;
    const auto back = MicrophoneCalibration::parse(customerCalibrationText(c, "0815", ChannelSide::Right), "");
    EXPECT_EQ(back.channel, 'R');
    EXPECT_EQ(back.productId, "0815");
    // The value -1.0 survives rounding to a tenth unchanged, so it can be compared exactly after
    // the round trip.
    EXPECT_EQ(back.responseDb.front(), -1.0);

    auto shortList = c;
    shortList.rightExportDb.pop_back();
    EXPECT_EQ(error([&] { customerCalibrationText(shortList, "7", ChannelSide::Right); }),
              "customer calibration output requires exactly 256 points");
    auto bad = c;
    bad.leftExportDb[9] = NAN;
    EXPECT_EQ(error([&] { customerCalibrationText(bad, "7", ChannelSide::Left); }),
              "customer calibration output must be finite with strictly increasing positive frequencies");
}

TEST(QmxCalibrationProvenance, DocumentIsValidJsonWithEveryMember) {
    const auto result = pairResult();
    QmxCalibrationProvenance p;
    // The quote, tab and backslash all need an escape in JSON, and parsing must give back the same
    // string.
    p.productId = "QMX \"7\"\ttab\\";
    p.sampleRateHz = 48000.0;
    p.sensitivityHeader = "*1000Hz\t-26.3\r";
    p.sensitivity1kHzDb = -26.3;
    p.rightCaptureId = "cap-r";
    auto c = customer({});
    c.jigRippleCorrectionApplied = true;
    c.smoothingNormalizationAdjustmentDb = 0.001;
    const std::string text = qmxCalibrationProvenanceJson(result, p, &c);

    const Json doc = Parser(text).parse();
    EXPECT_EQ(textField(doc, "schema"), "velmora-qmx-microphone-calibration-v1");
    EXPECT_EQ(textField(doc, "product_id"), p.productId);
    EXPECT_EQ(numberField(doc, "sample_rate_hz"), 48000.0);
    EXPECT_EQ(textField(get(doc, "reference_microphone"), "sensitivity_header"), p.sensitivityHeader);
    EXPECT_EQ(numberField(get(doc, "reference_microphone"), "sensitivity_1khz_db"), -26.3);
    EXPECT_EQ(textField(doc, "channel_mode"), "stereo-pair");
    EXPECT_EQ(textField(get(get(doc, "captures"), "right"), "capture_id"), "cap-r");
    EXPECT_EQ(textField(get(doc, "physical_mapping"), "qmx_right"), "QMX Ring; input 2");
    EXPECT_EQ(numberField(get(doc, "grid"), "point_count"), 4096.0);
    // The same count as the customer text has: five header lines and 256 points.
    EXPECT_EQ(numberField(get(doc, "customer_export"), "physical_line_count"), 261.0);
    EXPECT_TRUE(boolField(get(doc, "customer_export"), "jig_ripple_correction_applied"));
    EXPECT_TRUE(boolField(get(doc, "customer_export"), "left_right_difference_preserved"));
    EXPECT_NEAR(numberField(get(doc, "derivation"), "common_offset_db"), result.commonOffsetDb, 1e-11);
    const auto left = nums(doc, "left_gain_db");
    ASSERT_EQ(left.size(), 4096u);
    EXPECT_NEAR(left[1234], result.leftGainDb[1234], 1e-10);

    // Parsing hides layout, so member order, indentation and the escaped form are checked on the
    // raw lines.
    const auto l = lines(text);
    EXPECT_EQ(l[0], "{");
    EXPECT_EQ(l[1], "  \"schema\": \"velmora-qmx-microphone-calibration-v1\",");
    EXPECT_EQ(l[2], "  \"product_id\": \"QMX \\\"7\\\"\\ttab\\\\\",");

    // Other control bytes would make the document unreadable; they become \u00XX.
    p.operatorId = std::string("op\x01\x1f\0", 5) + "\x7f";
    // The explicit length 5 keeps the NUL byte in the string, which a plain C string would end at.
    // JSON requires escapes only for control characters below 0x20, so 0x7f stays as it is.
    EXPECT_EQ(lines(qmxCalibrationProvenanceJson(result, p, nullptr))[4],
              "  \"operator_id\": \"op\\u0001\\u001f\\u0000\x7f\",");
    EXPECT_EQ(l[9], "  \"sample_rate_hz\": 48000,");
    EXPECT_EQ(l[17], "  \"spl_calibrated\": false,");
    EXPECT_EQ(l[19], "  \"grid\": {\"scale\": \"log\", \"minimum_hz\": 20, \"maximum_hz\": 20000, \"point_count\": 4096},");
    EXPECT_EQ(l.back(), "}");
    EXPECT_EQ(text.back(), '\n');
}

TEST(QmxCalibrationProvenance, SingleModeAndMissingCustomerResult) {
    const auto pair = pairResult();
    QmxCalibrationProvenance p;
    p.singleMicrophone = true;
    // The single-microphone flag and the right gains must agree: here the flag is set while the
    // result still carries right data.
    EXPECT_EQ(error([&] { qmxCalibrationProvenanceJson(pair, p, nullptr); }), "calibration result is incomplete");
    EXPECT_EQ(error([&] { qmxCalibrationProvenanceJson(QmxCalibrationResult{}, {}, nullptr); }),
              "calibration result is incomplete");

    // With both right lists emptied, the same provenance is accepted.
    auto single = pair;
    single.rightGainDb.clear();
    single.rawRightGainDb.clear();
    const std::string text = qmxCalibrationProvenanceJson(single, p, nullptr);
    const Json doc = Parser(text).parse();
    EXPECT_EQ(textField(doc, "channel_mode"), "left-tip-only");
    EXPECT_TRUE(get(get(doc, "captures"), "right").isNull());
    EXPECT_TRUE(get(get(doc, "physical_mapping"), "qmx_right").isNull());
    // The sensitivity was not set in this provenance, so the member is present with null instead
    // of a number.
    EXPECT_TRUE(get(get(doc, "reference_microphone"), "sensitivity_1khz_db").isNull());
    EXPECT_EQ(textField(get(doc, "derivation"), "normalization"), "Left/Tip channel at 1000 Hz is 0 dB");
    EXPECT_TRUE(nums(doc, "right_gain_db").empty());
    // Without a customer result the member is left out altogether, while the absent right capture
    // is written as null.
    EXPECT_FALSE(has(doc, "customer_export"));
    const auto l = lines(text);
    // The grid stands on the same line as in the stereo document, so the null members still take
    // up their places.
    EXPECT_EQ(l[19].substr(0, 10), "  \"grid\": ");
    EXPECT_EQ(l[20].substr(0, 18), "  \"frequency_hz\": ");
}
