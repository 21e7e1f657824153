/*
 * Turns Dayton calibration text and fixture measurements into gain curves for one QMX microphone
 * or a pair. The text is parsed into frequency and gain nodes, derive() computes gains on a
 * 4096-point grid and settles one offset from their values at 1 kHz, and the customer routines
 * reuse that offset on the 256 reference nodes and smooth the outcome. A canonical result must
 * therefore exist before a customer one, and has to come from the same inputs, because only its
 * mode, offset and grid size are examined. No state is kept between calls.
 */
#include "core/calibration/QmxCalibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "core/dsp/CanonicalGrid.h"

namespace velmora::core::qmx {
namespace {

// Shared by the parser and the check in derive(), so the same fault reads the same wherever it is
// found.
const char* const kDaytonCoverage = "Dayton calibration must cover 20 Hz to 20 kHz; extrapolation is not allowed";
const char* const kDaytonIncreasing = "Dayton calibration frequencies must be strictly increasing";
constexpr double kLnJigTransition = 0.13353139262452257;  // ln(8/7)
constexpr double kPi = 3.14159265358979323846;

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// A whole token that is a finite decimal number; an optional leading '+' is allowed.
bool finiteNumber(const std::string& token, double& value) {
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // std::from_chars rejects a leading '+', so it is skipped here. "+-3" and "++3" keep theirs
    // and fail, as does a lone "+".
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') ++first;
    if (first == last) return false;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // The end-pointer test turns down "12abc", and isfinite turns down "inf" and "nan", which
    // from_chars itself accepts.
    return ec == std::errc() && ptr == last && std::isfinite(value);
}

// Plain ASCII arithmetic keeps header matching independent of the process locale.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Repeats the parser's rules because the struct has public fields and may be filled without
// parsing. A NaN at either end slips past the coverage comparison but is caught by the loop.
void checkReference(const DaytonCalibration& d) {
    if (d.frequencyHz.size() < 2 || d.gainDb.size() != d.frequencyHz.size()) {
        fail("Dayton calibration is missing or malformed");
    }
    if (d.frequencyHz.front() > 20.0 || d.frequencyHz.back() < 20000.0) fail(kDaytonCoverage);
    for (std::size_t i = 0; i < d.frequencyHz.size(); ++i) {
        const double f = d.frequencyHz[i];
        if (!std::isfinite(f) || !std::isfinite(d.gainDb[i]) || f <= 0.0) {
            fail("Dayton calibration contains invalid values");
        }
        if (i > 0 && !(f > d.frequencyHz[i - 1])) fail(kDaytonIncreasing);
    }
}

// Establishes what interpolateLog() relies on but does not test: positive, finite, strictly
// increasing frequencies. The name goes in front of the message so that the failing capture can be
// told apart.
void validateMagnitudeResponse(const FrequencyResponse& response, const std::string& name) {
    const auto& f = response.frequency_hz;
    const auto& m = response.magnitude_db;
    if (f.size() < 2 || m.size() != f.size()) fail(name + " response is missing or malformed");
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (!std::isfinite(f[i]) || !std::isfinite(m[i]) || f[i] <= 0.0) {
            fail(name + " response contains invalid values");
        }
        if (i > 0 && !(f[i] > f[i - 1])) fail(name + " frequencies must be strictly increasing");
    }
    if (f.front() > 20.0 || f.back() < 20000.0) fail(name + " response does not cover 20 Hz to 20 kHz");
}

// Linear in dB over the logarithm of frequency. With 0 dB at 100 Hz and 6 dB at 1000 Hz, 316.2 Hz
// lies halfway and gives 3 dB. The range test is written negated so that a NaN x0 is refused too.
double interpolateLog(const std::vector<double>& x, const std::vector<double>& y, double x0) {
    if (x.size() < 2 || y.size() != x.size() || !(x0 >= x.front() && x0 <= x.back())) {
        fail("interpolation outside calibrated frequency range");
    }
    // Finds the first node not below x0. The range test keeps k inside the vector, and k is 0 only
    // when x0 equals the first node, where there is no left neighbour to interpolate from.
    const std::size_t k = static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), x0) - x.begin());
    if (k == 0) return y[0];
    return y[k - 1] + (std::log(x0) - std::log(x[k - 1])) / (std::log(x[k]) - std::log(x[k - 1])) * (y[k] - y[k - 1]);
}

double at(const FrequencyResponse& r, double f) {
    return interpolateLog(r.frequency_hz, r.magnitude_db, f);
}

// Gaussian-weighted local-linear fit over log2 frequency, evaluated at each node;
// the linear term keeps the slope at the ends of the range instead of flattening it.
std::vector<double> smoothPairCommon(const std::vector<double>& frequencies, const std::vector<double>& values,
                                     double widthOctaves) {
    if (frequencies.size() < 2 || values.size() != frequencies.size()) {
        fail("cannot smooth malformed customer calibration");
    }
    if (!(widthOctaves > 0.0) || !std::isfinite(widthOctaves)) {
        fail("customer calibration smoothing width must be positive");
    }
    // The width is a full width at half maximum, and dividing by 2·sqrt(2·ln 2) gives the standard
    // deviation. For 1/12 octave, sigma is about 0.035 octave, the same unit as the log2 distances
    // below.
    const double sigma = widthOctaves / 2.3548200450309493;
    const std::size_t n = frequencies.size();
    std::vector<double> u(n);
    for (std::size_t i = 0; i < n; ++i) u[i] = std::log2(frequencies[i]);
    std::vector<double> out(n);
    // Each node is fitted against all the others, so the cost grows with n squared: 65,536 weights
    // per pass for 256 nodes.
    for (std::size_t i = 0; i < n; ++i) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, t0 = 0.0, t1 = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double d = u[j] - u[i];
            const double w = std::exp(-0.5 * d * d / (sigma * sigma));
            s0 += w;
            s1 += w * d;
            s2 += w * d * d;
            t0 += w * values[j];
            t1 += w * d * values[j];
        }
        // Solves the weighted least-squares line for its value at d = 0, the node itself. When
        // neighbours carry almost no weight the determinant vanishes and the weighted mean is used
        // instead; s0 is at least 1 there, since the node weighs itself with 1.
        const double den = s0 * s2 - s1 * s1;
        out[i] = std::fabs(den) > 2.220446049250313e-16 ? (t0 * s2 - s1 * t1) / den : t0 / s0;
    }
    return out;
}

// Share of the wide smoothing at f: 0 outside 350-800 Hz, 1 from 400 to 700 Hz, raised-cosine
// ramps between. Both ramps span the same ratio, 400/350 = 800/700 = 8/7, so one constant serves
// them. Halfway on the log scale, near 374 Hz or 748 Hz, the weight is 0.5, and the ramps meet the
// flat parts without a step.
double jigWeight(double f) {
    if (f <= 350.0 || f >= 800.0) return 0.0;
    if (f >= 400.0 && f <= 700.0) return 1.0;
    if (f < 400.0) return 0.5 - 0.5 * std::cos(kPi * std::log(f / 350.0) / kLnJigTransition);
    return 0.5 + 0.5 * std::cos(kPi * std::log(f / 700.0) / kLnJigTransition);
}

// The smoothed curve, blended with its own 2/3-octave smoothing over the jig band.
std::vector<double> smoothForExport(const std::vector<double>& frequencies, const std::vector<double>& values,
                                    bool jigCorrection) {
    std::vector<double> common = smoothPairCommon(frequencies, values, 1.0 / 12.0);
    if (jigCorrection) {
        // The wide pass takes the already smoothed curve as input, and it must finish before the
        // blend starts overwriting common. Nodes with weight 0 keep their 1/12-octave value.
        const std::vector<double> wide = smoothPairCommon(frequencies, common, 2.0 / 3.0);
        for (std::size_t i = 0; i < common.size(); ++i) {
            const double w = jigWeight(frequencies[i]);
            common[i] = (1.0 - w) * common[i] + w * wide[i];
        }
    }
    return common;
}

// Stricter than checkReference(): the export carries the reference file's own nodes, and
// customerCalibrationText() accepts 256 points only. The negated comparisons also refuse NaN
// endpoints.
void checkCustomerReference(const DaytonCalibration& d) {
    if (d.frequencyHz.size() != 256 || d.gainDb.size() != 256) {
        fail("customer calibration export requires exactly 256 Dayton frequency/gain nodes");
    }
    if (!(std::fabs(d.frequencyHz.front() - 20.0) <= 1e-9) || !(std::fabs(d.frequencyHz.back() - 20000.0) <= 1e-6)) {
        fail("customer calibration export requires Dayton endpoints of exactly 20 Hz and 20 kHz");
    }
}

// Looks only at what the customer routines depend on: the mode, a finite offset and the grid size
// that derive() produces. The gain curves in the result are not inspected.
bool canonicalShape(const QmxCalibrationResult& r, bool single) {
    return r.singleMicrophone == single && std::isfinite(r.commonOffsetDb) && r.frequencyHz.size() == 4096;
}

// Common path for both modes; a null mr means one microphone and leaves the right-hand vectors
// empty.
QmxCalibrationResult derive(const DaytonCalibration& d, const FrequencyResponse& md, const FrequencyResponse& ml,
                            const FrequencyResponse* mr) {
    checkReference(d);
    validateMagnitudeResponse(md, "measured Dayton");
    validateMagnitudeResponse(ml, "measured QMX Left");
    if (mr != nullptr) validateMagnitudeResponse(*mr, "measured QMX Right");

    QmxCalibrationResult r;
    // The span matches the 20 Hz to 20 kHz coverage demanded above, as interpolateLog() throws
    // rather than extrapolates.
    r.frequencyHz = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    const std::size_t n = r.frequencyHz.size();
    for (auto* list : {&r.referenceGainDb, &r.measuredReferenceDb, &r.referenceTransferDb, &r.measuredLeftDb,
                       &r.rawLeftGainDb}) {
        list->reserve(n);
    }
    for (const double f : r.frequencyHz) {
        const double g = interpolateLog(d.frequencyHz, d.gainDb, f);
        const double mD = at(md, f);
        const double mL = at(ml, f);
        r.referenceGainDb.push_back(g);
        r.measuredReferenceDb.push_back(mD);
        r.referenceTransferDb.push_back(mD - g);
        r.measuredLeftDb.push_back(mL);
        // What both captures share, such as the source and fixture response, cancels in mL - mD,
        // and adding g removes the reference microphone's own deviation. With mL = -3, mD = -1 and
        // g = 0.5 the raw gain is -1.5 dB.
        r.rawLeftGainDb.push_back((mL - mD) + g);
        if (mr != nullptr) {
            const double mR = at(*mr, f);
            r.measuredRightDb.push_back(mR);
            r.rawRightGainDb.push_back((mR - mD) + g);
        }
    }
    if (mr != nullptr) {
        // One offset for both sides keeps their difference intact. Raw gains of 1.0 and 0.4 dB at
        // 1 kHz give -0.7, so the sides become 0.3 and -0.3 and average 0.
        r.commonOffsetDb = -0.5 * (interpolateLog(r.frequencyHz, r.rawLeftGainDb, 1000.0) +
                                   interpolateLog(r.frequencyHz, r.rawRightGainDb, 1000.0));
    } else {
        r.commonOffsetDb = -interpolateLog(r.frequencyHz, r.rawLeftGainDb, 1000.0);
    }
    r.leftGainDb = r.rawLeftGainDb;
    for (double& v : r.leftGainDb) v += r.commonOffsetDb;
    r.rightGainDb = r.rawRightGainDb;
    for (double& v : r.rightGainDb) v += r.commonOffsetDb;
    r.singleMicrophone = mr == nullptr;
    return r;
}

}  // namespace

// Lines starting with a finite number are data rows, and the sensitivity header is picked out of
// the rest; other lines are ignored. Blank lines still count towards the line number used in
// messages.
DaytonCalibration parseDaytonCalibration(const std::string& text) {
    DaytonCalibration d;
    std::size_t start = 0;
    std::size_t lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a newline; start then moves past the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;

        std::istringstream tokens(line);
        tokens.imbue(std::locale::classic());
        std::string first;
        if (!(tokens >> first)) continue;
        std::string second;
        const bool hasSecond = static_cast<bool>(tokens >> second);

        double frequency = 0.0;
        if (finiteNumber(first, frequency)) {
            double gain = 0.0;
            // Once the first token is a number the row must be complete, so a missing or
            // unreadable gain is an error and not a skipped line. Tokens after the second are not
            // read.
            if (!hasSecond || !finiteNumber(second, gain)) {
                fail("Dayton calibration line " + std::to_string(lineNumber) + " requires numeric frequency and gain");
            }
            if (frequency <= 0.0) fail("Dayton calibration frequencies must be positive");
            if (!d.frequencyHz.empty() && !(frequency > d.frequencyHz.back())) fail(kDaytonIncreasing);
            d.frequencyHz.push_back(frequency);
            d.gainDb.push_back(gain);
            continue;
        }
        double sensitivity = 0.0;
        if (lowerAscii(first) == "*1000hz" && hasSecond && finiteNumber(second, sensitivity)) {
            // A repeated header is accepted when its value agrees within 1e-12; the later line
            // then replaces the stored one.
            if (d.hasSensitivity && std::fabs(d.sensitivityDb - sensitivity) > 1e-12) {
                fail("Dayton calibration contains conflicting 1000 Hz sensitivity headers");
            }
            d.sensitivityHeader = line;
            d.sensitivityDb = sensitivity;
            d.hasSensitivity = true;
        }
    }
    // The size test comes first because front() and back() need a non-empty vector.
    if (d.frequencyHz.size() < 2) fail("Dayton calibration requires at least two numeric points");
    if (d.frequencyHz.front() > 20.0 || d.frequencyHz.back() < 20000.0) fail(kDaytonCoverage);
    return d;
}

QmxCalibrationResult deriveQmxCalibration(const DaytonCalibration& reference, const FrequencyResponse& measuredReference,
                                          const FrequencyResponse& measuredLeft,
                                          const FrequencyResponse& measuredRight) {
    return derive(reference, measuredReference, measuredLeft, &measuredRight);
}

QmxCalibrationResult deriveQmxSingleCalibration(const DaytonCalibration& reference,
                                                const FrequencyResponse& measuredReference,
                                                const FrequencyResponse& measuredLeft) {
    return derive(reference, measuredReference, measuredLeft, nullptr);
}

// Computes both sides afresh at the reference nodes, where the reference gain needs no
// interpolation, then splits them into mean and half difference. Only the mean is smoothed, so
// smoothing cannot alter the difference between left and right.
QmxCustomerCalibrationResult deriveQmxCustomerCalibration(const DaytonCalibration& reference,
                                                          const FrequencyResponse& measuredReference,
                                                          const FrequencyResponse& measuredLeft,
                                                          const FrequencyResponse& measuredRight,
                                                          const QmxCalibrationResult& pairResult, bool jigCorrection) {
    checkCustomerReference(reference);
    if (!canonicalShape(pairResult, false)) fail("canonical stereo-pair QMX calibration is missing or malformed");
    validateMagnitudeResponse(measuredReference, "measured Dayton");
    validateMagnitudeResponse(measuredLeft, "measured QMX Left");
    validateMagnitudeResponse(measuredRight, "measured QMX Right");

    QmxCustomerCalibrationResult r;
    r.frequencyHz = reference.frequencyHz;
    const double offset = pairResult.commonOffsetDb;
    const std::size_t n = r.frequencyHz.size();
    std::vector<double> mean(n), half(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double f = r.frequencyHz[i];
        const double g = reference.gainDb[i];
        const double mD = at(measuredReference, f);
        const double left = ((at(measuredLeft, f) - mD) + g) + offset;
        const double right = (g + (at(measuredRight, f) - mD)) + offset;
        r.leftNodeDb.push_back(left);
        r.rightNodeDb.push_back(right);
        // With left 1.0 and right 0.4 the mean is 0.7 and the half difference 0.3; mean plus half
        // restores left, mean minus half restores right.
        mean[i] = (left + right) * 0.5;
        half[i] = (left - right) * 0.5;
    }
    const std::vector<double> common = smoothForExport(r.frequencyHz, mean, jigCorrection);
    r.jigRippleCorrectionApplied = jigCorrection;
    // Smoothing can shift the level at 1 kHz. If the mean is 0 dB there and the smoothed curve
    // -0.08, then 0.08 dB is added to every node. Interpolation is needed because 1000 Hz need not
    // be a node.
    r.smoothingNormalizationAdjustmentDb =
        interpolateLog(r.frequencyHz, mean, 1000.0) - interpolateLog(r.frequencyHz, common, 1000.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double level = common[i] + r.smoothingNormalizationAdjustmentDb;
        r.leftExportDb.push_back(half[i] + level);
        r.rightExportDb.push_back(level - half[i]);
    }
    r.singleMicrophone = false;
    return r;
}

// Same steps as the pair version without the split: the left curve itself is smoothed and brought
// back to its level at 1 kHz, and the right-hand vectors stay empty.
QmxCustomerCalibrationResult deriveQmxSingleCustomerCalibration(const DaytonCalibration& reference,
                                                                const FrequencyResponse& measuredReference,
                                                                const FrequencyResponse& measuredLeft,
                                                                const QmxCalibrationResult& singleResult,
                                                                bool jigCorrection) {
    checkCustomerReference(reference);
    if (!canonicalShape(singleResult, true)) fail("canonical single-microphone QMX calibration is missing or malformed");
    validateMagnitudeResponse(measuredReference, "measured Dayton");
    validateMagnitudeResponse(measuredLeft, "measured QMX Left");

    QmxCustomerCalibrationResult r;
    r.singleMicrophone = true;
    r.jigRippleCorrectionApplied = jigCorrection;
    r.frequencyHz = reference.frequencyHz;
    const double offset = singleResult.commonOffsetDb;
    for (std::size_t i = 0; i < r.frequencyHz.size(); ++i) {
        const double f = r.frequencyHz[i];
        r.leftNodeDb.push_back((reference.gainDb[i] + (at(measuredLeft, f) - at(measuredReference, f))) + offset);
    }
    const std::vector<double> smoothed = smoothForExport(r.frequencyHz, r.leftNodeDb, jigCorrection);
    r.smoothingNormalizationAdjustmentDb =
        interpolateLog(r.frequencyHz, r.leftNodeDb, 1000.0) - interpolateLog(r.frequencyHz, smoothed, 1000.0);
    for (const double v : smoothed) r.leftExportDb.push_back(v + r.smoothingNormalizationAdjustmentDb);
    return r;
}

}  // namespace velmora::core::qmx
