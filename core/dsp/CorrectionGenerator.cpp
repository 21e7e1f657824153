/*
 * Computes per-ear correction curves in dB that move a measured response toward a target, and
 * checks the settings and analysis data behind them. Generation validates settings, target
 * compatibility and normalization first, then the version string selects a rolling-disc, notch or
 * smoothed-error path, each given the same level offset for both ears. The notch path has two
 * stages: an analysis that compares every point with a local trend, and a step that turns the
 * result into a correction.
 */
#include "core/dsp/CorrectionGenerator.h"

#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/CorrectionInternals.h"
#include "core/profile/TargetLoader.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace velmora::core {

namespace {

// Slightly below 1, so that rounding in the window width does not make an interior point look
// truncated.
constexpr double kFullSupport = 0.999999999999;

// Requires at least two points, equal lengths, finite values and positive, strictly rising
// frequencies. Sizes are tested first so that the loop can index both vectors, and the caller
// supplies the wording of both failures.
void checkTargetGrid(const TargetDefinition& target, const char* sizeMessage, const char* gridMessage)
{
    if (target.hz.size() < 2 || target.hz.size() != target.db.size())
        throw std::invalid_argument(sizeMessage);
    for (std::size_t i = 0; i < target.hz.size(); ++i) {
        const double f = target.hz[i];
        if (!std::isfinite(f) || !(f > 0.0) || !std::isfinite(target.db[i]) || (i > 0 && !(f > target.hz[i - 1])))
            throw std::invalid_argument(gridMessage);
    }
}

}  // namespace

namespace detail {

// Compares each point's linear magnitude with a half-octave moving average around it. The
// resulting authority is 1 where the response meets or exceeds that trend and falls towards 0 the
// deeper it dips below.
CorrectionCurve analyzeMagnitude(const std::vector<double>& F, const std::vector<double>& M, double offsetDb,
                                 const TargetDefinition& target)
{
    if (!isCanonicalLogFrequencyGrid(F) || M.size() != F.size() || !std::isfinite(offsetDb))
        throw std::invalid_argument("Notch analysis requires a finite canonical response");
    checkTargetGrid(target, "Notch analysis requires a valid target", "Invalid notch-analysis target grid");

    const std::size_t n = F.size();
    CorrectionCurve curve;
    curve.frequency_hz = F;
    // The optional must hold a value before the reference below is taken; from then on, writes
    // through that reference land directly in the curve.
    curve.notch_analysis.emplace();
    NotchAnalysis& a = *curve.notch_analysis;
    a.version = "qmx-notch-linear-log-box-v1";
    a.window_octaves = 0.5;

    curve.measured_relative_db.resize(n);
    curve.target_db.resize(n);
    curve.unregularized_error_db.resize(n);
    a.measured_magnitude.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const double level = M[j] + offsetDb;
        const double magnitude = std::pow(10.0, level / 20.0);
        // A finite level can still overflow to infinity or underflow to zero as a magnitude, and
        // the ratios and logarithms later on need a positive finite value. For scale, -20 dB
        // becomes 0.1.
        if (!std::isfinite(level) || !std::isfinite(magnitude) || !(magnitude > 0.0))
            throw std::invalid_argument("Unrepresentable measured magnitude in notch analysis");
        curve.measured_relative_db[j] = level;
        curve.target_db[j] = interpolateTargetDb(target, F[j]);
        // A positive error asks for a boost: a target of 1 dB and a level of -3 dB give 4 dB.
        curve.unregularized_error_db[j] = curve.target_db[j] - level;
        a.measured_magnitude[j] = magnitude;
    }

    // Box average of linear magnitude over log frequency: each point stands for
    // the bin between the midpoints to its neighbours.
    std::vector<double> L(n), lower(n), upper(n);
    for (std::size_t k = 0; k < n; ++k)
        L[k] = std::log2(F[k]);
    // The first and last bins stop at the grid's own ends. The bins therefore tile the whole range
    // without gaps, and their overlaps with a window add up to the window's width.
    for (std::size_t k = 0; k < n; ++k) {
        lower[k] = k == 0 ? L[0] : (L[k - 1] + L[k]) / 2.0;
        upper[k] = k == n - 1 ? L[n - 1] : (L[k] + L[k + 1]) / 2.0;
    }
    a.trend_magnitude.resize(n);
    a.negative_deviation_magnitude.resize(n);
    a.sigma_squared.resize(n);
    a.window_support_fraction.resize(n);
    a.candidate_authority.resize(n);
    const double half = a.window_octaves / 2.0;
    // Kept from one point to the next: the window's lower edge never moves down as j rises, so a
    // skipped bin stays out of later windows.
    std::size_t firstBin = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // The window is cut off at the grid ends. At 20 Hz it covers only the upper 0.25 octave,
        // which gives a support of 0.5.
        const double lo = std::max(L[j] - half, L[0]);
        const double hi = std::min(L[j] + half, L[n - 1]);
        // Bins are contiguous and ascending: skip those wholly below the window,
        // stop at the first wholly above it (they contribute exactly 0).
        while (firstBin < n && upper[firstBin] < lo)
            ++firstBin;
        double sum = 0.0;
        for (std::size_t k = firstBin; k < n && lower[k] <= hi; ++k)
            sum += std::max(0.0, std::min(upper[k], hi) - std::max(lower[k], lo)) * a.measured_magnitude[k];
        // Dividing by the width actually covered, not by the nominal half octave, keeps this a
        // true average near the ends.
        const double trend = sum / (hi - lo);
        const double m = a.measured_magnitude[j];
        const double g = std::max(trend - m, 0.0);
        a.trend_magnitude[j] = trend;
        a.negative_deviation_magnitude[j] = g;
        a.sigma_squared[j] = g * g;
        const double support = std::clamp((hi - lo) / a.window_octaves, 0.0, 1.0);
        a.window_support_fraction[j] = support;
        // Points with a truncated window get full authority, a pairing that validateAnalysis
        // enforces.
        if (support < kFullSupport) {
            a.candidate_authority[j] = 1.0;
        } else {
            // Capping r at 1 gives peaks above the trend full authority. A point at half the trend
            // gets 0.25 / (0.25 + 0.25) = 0.5, and one at a quarter gets 0.0625 / 0.625 = 0.1. The
            // denominator is at least 0.5 for r between 0 and 1, so the division cannot fail.
            const double r = std::min(m / trend, 1.0);
            a.candidate_authority[j] = (r * r) / ((1.0 - r) * (1.0 - r) + r * r);
        }
    }

    // Also catches a trend that became infinite because the sum of large but finite magnitudes
    // overflowed.
    CorrectionGenerator::validateAnalysis(curve);
    return curve;
}

// Starts from the full target error and holds back part of a boost where the response dips below
// its trend. Only points with a whole window get a value of their own; the ends copy one. It
// throws when no point has a whole window.
CorrectionCurve makeNotchCurve(const std::vector<double>& frequencies, const std::vector<double>& magnitudesDb,
                               const TargetDefinition& target, double offsetDb)
{
    CorrectionCurve curve = analyzeMagnitude(frequencies, magnitudesDb, offsetDb, target);
    const NotchAnalysis& a = *curve.notch_analysis;
    const std::size_t n = curve.frequency_hz.size();
    curve.desired_correction_db.assign(n, 0.0);

    // The value n means that no supported point has been found yet.
    std::size_t firstSupported = n;
    std::size_t lastSupported = n;
    for (std::size_t j = 0; j < n; ++j) {
        if (!(a.window_support_fraction[j] >= kFullSupport))
            continue;
        // Depth of the dip below the trend in dB, zero for a peak: a measured 0.5 under a trend of
        // 1.0 gives about 6.02 dB.
        const double depth =
            std::max(20.0 * (std::log10(a.trend_magnitude[j]) - std::log10(a.measured_magnitude[j])), 0.0);
        const double error = curve.unregularized_error_db[j];
        // With an error of 8 dB, a depth of 6.02 and an authority of 0.5, 3.01 dB is held back and
        // 4.99 remains. A negative error makes the held-back part zero, so cuts pass unchanged.
        // Since that part never exceeds the error, a boost cannot turn into a cut.
        curve.desired_correction_db[j] = error - std::min(depth, std::max(error, 0.0)) * (1.0 - a.candidate_authority[j]);
        if (firstSupported == n)
            firstSupported = j;
        lastSupported = j;
    }
    // This throw also protects the copies below, which would otherwise read one past the end of
    // the curve.
    if (firstSupported == n)
        throw std::invalid_argument("No supported notch-analysis band");

    // Edge hold: the ends take the nearest supported correction.
    for (std::size_t j = 0; j < firstSupported; ++j)
        curve.desired_correction_db[j] = curve.desired_correction_db[firstSupported];
    for (std::size_t j = lastSupported + 1; j < n; ++j)
        curve.desired_correction_db[j] = curve.desired_correction_db[lastSupported];

    curve.predicted_corrected_db.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        if (!std::isfinite(curve.desired_correction_db[j]))
            throw std::invalid_argument("Nonfinite notch correction");
        curve.predicted_corrected_db[j] = curve.measured_relative_db[j] + curve.desired_correction_db[j];
    }
    return curve;
}

// Smooths the target error with a raised-cosine window, limits it and then reduces it at high
// frequencies. Points outside the settings' band are dropped first, so the curve can be shorter
// than the response and has its own frequency list.
CorrectionCurve makeCurve(const FrequencyResponse& response, double offsetDb, const TargetDefinition& target,
                          const CorrectionSettings& s)
{
    if (response.frequency_hz.size() != response.magnitude_db.size())
        throw std::invalid_argument("Invalid measured response");
    if (!isCanonicalLogFrequencyGrid(response.frequency_hz))
        throw std::invalid_argument("Production correction requires the canonical 4096-point 20 Hz-20 kHz response grid");

    CorrectionCurve curve;
    for (std::size_t i = 0; i < response.frequency_hz.size(); ++i) {
        const double f = response.frequency_hz[i];
        if (!(f >= s.minimum_hz && f <= s.maximum_hz))
            continue;
        const double measured = response.magnitude_db[i] + offsetDb;
        const double targetDb = interpolateTargetDb(target, f);
        curve.frequency_hz.push_back(f);
        curve.measured_relative_db.push_back(measured);
        curve.target_db.push_back(targetDb);
        curve.unregularized_error_db.push_back(targetDb - measured);
    }
    const std::size_t n = curve.frequency_hz.size();
    if (n == 0)
        throw std::invalid_argument("Measurement does not overlap correction band");

    const auto& f = curve.frequency_hz;
    const auto& e = curve.unregularized_error_db;
    // Half the window width in octaves, with d as the same distance as a frequency ratio. A
    // fraction of 3 gives h = 1/6 and d of about 1.122, so the window around 1000 Hz runs from
    // about 891 to 1122 Hz.
    const double h = 0.5 / s.regularization_octave_fraction;
    const double d = std::pow(2.0, h);
    std::vector<double> binWidth(n), log2f(n);
    for (std::size_t k = 0; k < n; ++k) {
        // The geometric mean is the midpoint on a log axis. The outer bins end at the band's first
        // and last points.
        const double lower = k == 0 ? f[0] : std::sqrt(f[k - 1] * f[k]);
        const double upper = k == n - 1 ? f[n - 1] : std::sqrt(f[k] * f[k + 1]);
        // The 1e-12 floor matters when the band holds a single point: its bin has no width, and a
        // zero weight would turn the average into 0 instead of that point's error.
        binWidth[k] = std::max(1e-12, std::log(std::max(lower, upper) / std::max(lower, 1e-30)));
        log2f[k] = std::log2(f[k]);
    }

    curve.desired_correction_db.resize(n);
    curve.predicted_corrected_db.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        // The binary searches rely on ascending frequencies, which the grid check guarantees. The
        // range is half-open and includes j itself because d is above 1.
        const auto first = static_cast<std::size_t>(std::lower_bound(f.begin(), f.end(), f[j] / d) - f.begin());
        const auto last = static_cast<std::size_t>(std::upper_bound(f.begin(), f.end(), f[j] * d) - f.begin());
        double weighted = 0.0;
        double weights = 0.0;
        for (std::size_t k = first; k < last; ++k) {
            // The cosine part is 1 at the centre, 0.5 at half of h and 0 at h. The bin width makes
            // the sum approximate an integral over log frequency.
            const double w =
                (0.5 + 0.5 * std::cos(std::numbers::pi * std::abs(log2f[k] - log2f[j]) / h)) * binWidth[k];
            weighted += w * e[k];
            weights += w;
        }
        // Normalizing by the weights actually summed keeps the level right near the band ends,
        // where part of the window is missing.
        double average = weighted / std::max(weights, 1e-30);
        // The cut limit is a negative number and so acts as the lower bound. Limiting comes before
        // the high-frequency reduction, so an average of 9 dB is first held to 6 and then scaled.
        if (average < s.maximum_cut_db)
            average = s.maximum_cut_db;
        else if (average > s.maximum_boost_db)
            average = s.maximum_boost_db;
        double factor = 1.0;
        // The factor falls from 1 at hf_start_hz to hf_fraction at hf_end_hz, linearly in log
        // frequency, and stays there above. With 8000, 18000 and 0.25, 12000 Hz lies exactly
        // halfway, so the factor is 0.625 and a 6 dB boost becomes 3.75.
        if (f[j] > s.hf_start_hz)
            factor = 1.0 - (1.0 - s.hf_fraction) *
                               std::clamp(std::log(f[j] / s.hf_start_hz) / std::log(s.hf_end_hz / s.hf_start_hz), 0.0, 1.0);
        curve.desired_correction_db[j] = average * factor;
        curve.predicted_corrected_db[j] = curve.measured_relative_db[j] + curve.desired_correction_db[j];
    }
    return curve;
}

}  // namespace detail

void CorrectionGenerator::validateSettings(const CorrectionSettings& s)
{
    // Each test policy returns from its own branch, so the comparisons at the end apply to
    // qmx-correction-v1.0 alone. Values are compared exactly; even a tiny deviation is rejected.
    if (isRollingDiscPolicy(s.version)) {
        if (s.minimum_hz != 20.0 || s.maximum_hz != 20000.0 || s.edge_policy != "analysis-endpoint-replicate-2R")
            throw std::invalid_argument("Unsupported rolling-disc TEST settings");
        return;
    }
    if (s.version == "qmx-notch-excess-k1-edge-hold-test-v2") {
        if (s.minimum_hz != 20.0 || s.maximum_hz != 20000.0 || s.notch_strength != 1.0 ||
            s.edge_policy != "nearest-supported-correction")
            throw std::invalid_argument("Unsupported internal notch-test settings");
        return;
    }
    if (s.version != "qmx-correction-v1.0")
        throw std::invalid_argument("Unsupported correction generation policy: " + s.version);
    if (s.minimum_hz != 20.0 || s.maximum_hz != 20000.0 || s.regularization_octave_fraction != 3.0 ||
        s.maximum_boost_db != 6.0 || s.maximum_cut_db != -10.0 || s.hf_start_hz != 8000.0 || s.hf_end_hz != 18000.0 ||
        s.hf_fraction != 0.25)
        throw std::invalid_argument("qmx-correction-v1.0 parameters are frozen");
}

ContinuousCorrection CorrectionGenerator::generate(const MeasurementSession& measurement,
                                                   const TargetDefinition& target, const std::string& referencePlane,
                                                   const std::string& sensorMode, const CorrectionSettings& settings)
{
    // Rejecting unknown versions here is what lets the last branch below stand for
    // qmx-correction-v1.0 without testing for it.
    validateSettings(settings);
    const auto compatibility = TargetLoader::validateForCorrection(target, measurement, referencePlane, sensorMode);
    if (!compatibility.compatible)
        throw std::invalid_argument(compatibility.message);
    // Must come before the offset is read, since common_offset_db is used only from a valid
    // normalization.
    if (!measurement.normalization.valid)
        throw std::invalid_argument("Relative-level normalization is required before correction");

    ContinuousCorrection result;
    result.version = settings.version;
    result.settings = settings;
    const double offset = measurement.normalization.common_offset_db;
    const auto& left = measurement.left.response;
    const auto& right = measurement.right.response;

    if (isRollingDiscPolicy(settings.version)) {
        // rollingDiscCurve receives dB values without their frequencies, so the grid has to be
        // checked here.
        if (!isCanonicalLogFrequencyGrid(left.frequency_hz) || !isCanonicalLogFrequencyGrid(right.frequency_hz))
            throw std::invalid_argument("Rolling disc requires canonical grid");
        // The one-sided v1 policy pairs radius 1.5 with one-sided handling, and the envelope v3
        // policy pairs 6.0 with the other mode. A further version accepted as rolling disc would
        // get 6.0 and one-sided.
        const double radius = settings.version == "qmx-rolling-disc-one-sided-test-v1" ? 1.5 : 6.0;
        const bool oneSided = settings.version != "qmx-rolling-disc-envelope-radius6-test-v3";
        result.left = rollingDiscCurve(left.magnitude_db, offset, target, {}, radius, oneSided);
        result.right = rollingDiscCurve(right.magnitude_db, offset, target, {}, radius, oneSided);
    } else if (settings.version == "qmx-notch-excess-k1-edge-hold-test-v2") {
        result.left = detail::makeNotchCurve(left.frequency_hz, left.magnitude_db, target, offset);
        result.right = detail::makeNotchCurve(right.frequency_hz, right.magnitude_db, target, offset);
    } else {
        result.left = detail::makeCurve(left, offset, target, settings);
        result.right = detail::makeCurve(right, offset, target, settings);
    }
    return result;
}

ContinuousCorrection CorrectionGenerator::generate(const MeasurementSession& measurement,
                                                   const TargetDefinition& target, const CorrectionSettings& settings)
{
    return generate(measurement, target, "blocked-ear-plug", "plug-blocked-entrance", settings);
}

// Checks shape, finiteness and ranges without recomputing the trend. analyzeMagnitude calls it on
// its own result, so a tightened rule here also makes new notch corrections fail.
void CorrectionGenerator::validateAnalysis(const CorrectionCurve& curve)
{
    if (!curve.notch_analysis)
        return;
    const NotchAnalysis& a = *curve.notch_analysis;
    if (a.version != "qmx-notch-linear-log-box-v1" || a.window_octaves != 0.5 ||
        !isCanonicalLogFrequencyGrid(curve.frequency_hz))
        throw std::invalid_argument("Unsupported notch analysis version/window/grid");

    const std::size_t n = curve.frequency_hz.size();
    const std::vector<double>* arrays[] = {&curve.measured_relative_db,     &curve.target_db,
                                           &curve.unregularized_error_db,   &a.measured_magnitude,
                                           &a.trend_magnitude,              &a.negative_deviation_magnitude,
                                           &a.sigma_squared,                &a.window_support_fraction,
                                           &a.candidate_authority};
    for (const auto* values : arrays) {
        // Lengths have to be confirmed before the loop below, which reads several of these arrays
        // with one index.
        if (values->size() != n || !std::all_of(values->begin(), values->end(), [](double v) { return std::isfinite(v); }))
            throw std::invalid_argument("Invalid notch analysis array");
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double support = a.window_support_fraction[i];
        const double authority = a.candidate_authority[i];
        // Support cannot drop below 0.5, because a window centred on either end of the grid still
        // covers half its width. The last condition ties partial support to an authority of
        // exactly 1.
        const bool ok = a.measured_magnitude[i] > 0.0 && a.trend_magnitude[i] > 0.0 &&
                        a.negative_deviation_magnitude[i] >= 0.0 && a.sigma_squared[i] >= 0.0 && support >= 0.5 &&
                        support <= 1.0 && authority >= 0.0 && authority <= 1.0 &&
                        (support >= kFullSupport || authority == 1.0);
        if (!ok)
            throw std::invalid_argument("Invalid notch analysis magnitude");
    }
}

// Runs the first stage of the notch path alone, so a response or target it rejects fails with the
// same message as in a notch correction.
CorrectionCurve CorrectionGenerator::analyzeRaw(const FrequencyResponse& response, double offsetDb,
                                                const TargetDefinition& target)
{
    return detail::analyzeMagnitude(response.frequency_hz, response.magnitude_db, offsetDb, target);
}

}  // namespace velmora::core
