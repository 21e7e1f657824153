/*
 * Computes a correction curve from a smoothed upper envelope of the measured response, so that
 * narrow dips are not boosted in full. rollingDiscSource() smooths one dB curve and closes it with
 * a disc; rollingDiscCurve() averages such sources, adds the level offset and compares the result
 * with the target. It finishes by calling validateRollingDisc(), which recomputes the relations
 * between the stored lists and throws when they disagree. Radius and the one-sided flag together
 * choose the formula and the version string, and the validator later relies on that string alone.
 */
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/CorrectionGenerator.h"
#include "core/profile/TargetLoader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace velmora::core {

namespace {

constexpr std::size_t kPoints = 4096;
// 21 grid steps reach about 0.051 octave, or 2.9 standard deviations of the kernel in
// gaussianSmooth().
constexpr int kGaussianTaps = 21;  // each side
// The disc's half-width of 0.175 octave is 71.9 grid steps, so 71 is the last whole tap inside it.
constexpr int kDiscTaps = 71;      // each side
constexpr double kDiscHalfWidthOctaves = 0.175;
constexpr const char* kSamplesMessage = "Rolling disc requires 4096 finite calibrated dB samples";

// 4096 points have 4095 intervals, and the formula takes the grid's ends to be a factor of 1000
// apart: about 0.00243 octave per step. Both kernels are sized in this unit, so changing the grid
// means changing the tap counts too.
double gridStepOctaves()
{
    return std::log2(1000.0) / 4095.0;
}

// Exact comparison works because 1.5 and 6.0 have exact binary representations; a radius that came
// out of rounded arithmetic could be refused.
bool supportedRadius(double radius)
{
    return radius == 1.5 || radius == 6.0;
}

bool fourThousandFinite(const std::vector<double>& v)
{
    return v.size() == kPoints && std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// Gaussian smoothing with the kernel cut at the grid ends and renormalised over
// the taps that remain.
std::vector<double> gaussianSmooth(const std::vector<double>& x)
{
    const double step = gridStepOctaves();
    // Converts a full width at half maximum of 1/24 octave into a standard deviation, about 0.0177
    // octave. The validator expects the same 1/24 in the stored analysis.
    const double sigma = (1.0 / 24.0) / (2.0 * std::sqrt(2.0 * std::log(2.0)));
    std::array<double, 2 * kGaussianTaps + 1> w;
    for (int k = -kGaussianTaps; k <= kGaussianTaps; ++k) {
        const double z = k * step / sigma;
        w[k + kGaussianTaps] = std::exp(-0.5 * z * z);
    }
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    std::vector<double> out(x.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double sum = 0.0;
        double weights = 0.0;
        for (int k = -kGaussianTaps; k <= kGaussianTaps; ++k) {
            const std::ptrdiff_t j = i + k;
            if (j < 0 || j >= n)
                continue;
            sum += w[k + kGaussianTaps] * x[static_cast<std::size_t>(j)];
            weights += w[k + kGaussianTaps];
        }
        // Dividing by the weights actually used keeps a flat curve flat at the ends, where point 0
        // has only taps 0 to 21.
        out[static_cast<std::size_t>(i)] = sum / weights;
    }
    return out;
}

// Grey-scale closing with a half-ellipse of height R and half-width 0.175 octave;
// beyond the grid ends the analysis repeats its end value.
std::vector<double> discClose(const std::vector<double>& a, double radius)
{
    const double step = gridStepOctaves();
    std::array<double, 2 * kDiscTaps + 1> h;
    for (int k = -kDiscTaps; k <= kDiscTaps; ++k) {
        const double u = k * step / kDiscHalfWidthOctaves;
        // Height is `radius` at the centre and shrinks towards the rim; the max keeps rounding
        // from putting a negative number under the root.
        h[k + kDiscTaps] = radius * std::sqrt(std::max(0.0, 1.0 - u * u));
    }
    const auto n = static_cast<std::ptrdiff_t>(a.size());
    // Dilation over i = -71 ... n + 70, stored with an offset of 71.
    std::vector<double> dilated(static_cast<std::size_t>(n + 2 * kDiscTaps));
    // The range extends 71 points past each end because the second pass reads that far: for i = 0
    // and k = -71 it needs slot 0, for i = n - 1 and k = 71 the last slot, n + 141.
    for (std::ptrdiff_t i = -kDiscTaps; i < n + kDiscTaps; ++i) {
        double best = -INFINITY;
        for (int k = -kDiscTaps; k <= kDiscTaps; ++k) {
            const std::ptrdiff_t j = std::clamp<std::ptrdiff_t>(i + k, 0, n - 1);
            best = std::max(best, a[static_cast<std::size_t>(j)] + h[k + kDiscTaps]);
        }
        dilated[static_cast<std::size_t>(i + kDiscTaps)] = best;
    }
    std::vector<double> envelope(a.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double best = INFINITY;
        // Subtracting the same symmetric heights and taking the minimum brings peaks back to their
        // own level while dips too narrow for the disc stay bridged. Each candidate is at least
        // a[i], so the envelope cannot drop below the analysis beyond rounding.
        for (int k = -kDiscTaps; k <= kDiscTaps; ++k)
            best = std::min(best, dilated[static_cast<std::size_t>(i + k + kDiscTaps)] - h[k + kDiscTaps]);
        envelope[static_cast<std::size_t>(i)] = best;
    }
    return envelope;
}

// Reduces a boost by the depth of the dip below the envelope, but not past zero; a cut passes
// unchanged. With error 10, envelope -4 and measured -10, the dip is 6 and the correction 4. With
// the envelope at 2 the dip is 12, the reduction stops at 10, and the correction is 0.
double oneSidedCorrection(double error, double envelope, double measured)
{
    return error - std::min(std::max(envelope - measured, 0.0), std::max(error, 0.0));
}

}  // namespace

RollingDiscSource CorrectionGenerator::rollingDiscSource(const std::vector<double>& calibratedDb, double radiusDb)
{
    if (!supportedRadius(radiusDb))
        throw std::invalid_argument("Unsupported rolling-disc radius");
    if (!fourThousandFinite(calibratedDb))
        throw std::invalid_argument(kSamplesMessage);
    RollingDiscSource source;
    source.original_db = calibratedDb;
    source.analysis_db = gaussianSmooth(calibratedDb);
    source.envelope_db = discClose(source.analysis_db, radiusDb);
    // Finite input can still overflow in the sums above, so the derived lists are checked as well.
    if (!fourThousandFinite(source.analysis_db) || !fourThousandFinite(source.envelope_db))
        throw std::invalid_argument(kSamplesMessage);
    return source;
}

CorrectionCurve CorrectionGenerator::rollingDiscCurve(const std::vector<double>& x, double offsetDb,
                                                      const TargetDefinition& target,
                                                      const std::vector<RollingDiscSource>& sources, double radiusDb,
                                                      bool oneSided)
{
    if (!supportedRadius(radiusDb))
        throw std::invalid_argument("Unsupported rolling-disc radius");
    if (!fourThousandFinite(x))
        throw std::invalid_argument(kSamplesMessage);
    if (!std::isfinite(offsetDb))
        throw std::invalid_argument("Invalid rolling-disc normalization");
    if (target.hz.size() < 2 || target.hz.size() != target.db.size())
        throw std::invalid_argument("Invalid rolling-disc target");
    // Frequencies must be positive and strictly ascending, so duplicates are refused before
    // interpolateTargetDb() sees the target.
    for (std::size_t i = 0; i < target.hz.size(); ++i) {
        const double f = target.hz[i];
        if (!std::isfinite(f) || !(f > 0.0) || !std::isfinite(target.db[i]) || (i > 0 && !(f > target.hz[i - 1])))
            throw std::invalid_argument("Invalid rolling-disc target grid");
    }

    CorrectionCurve curve;
    curve.frequency_hz = makeCanonicalLogFrequencyGrid(kPoints, kCanonicalGridLowHz, kCanonicalGridHighHz);
    curve.rolling_disc_analysis.emplace();
    RollingDiscAnalysis& a = *curve.rolling_disc_analysis;
    a.diameter_db = 2.0 * radiusDb;
    // Radius 1.5 gets v1 whatever the flag says; radius 6 gets v2 when one-sided and v3 otherwise.
    if (radiusDb == 6.0 && oneSided)
        a.version = "rolling-disc-gaussian-db-radius6-v2";
    else if (radiusDb == 1.5)
        a.version = "rolling-disc-gaussian-db-v1";
    else
        a.version = "rolling-disc-envelope-gaussian-db-radius6-v3";

    // Without sources, x serves as its own single source. Supplied sources keep the envelopes they
    // came with; these are not recomputed for `radiusDb`.
    if (sources.empty())
        a.sources.push_back(rollingDiscSource(x, radiusDb));
    else
        a.sources = sources;
    for (const auto& s : a.sources)
        if (!fourThousandFinite(s.original_db) || !fourThousandFinite(s.analysis_db) || !fourThousandFinite(s.envelope_db))
            throw std::invalid_argument(kSamplesMessage);

    const bool useOneSided = oneSided || radiusDb == 1.5;
    const auto count = static_cast<double>(a.sources.size());
    a.analysis_db.resize(kPoints);
    a.envelope_db.resize(kPoints);
    curve.measured_relative_db.resize(kPoints);
    curve.target_db.resize(kPoints);
    curve.unregularized_error_db.resize(kPoints);
    curve.desired_correction_db.resize(kPoints);
    curve.predicted_corrected_db.resize(kPoints);
    for (std::size_t j = 0; j < kPoints; ++j) {
        double original = 0.0, analysis = 0.0, envelope = 0.0;
        for (const auto& s : a.sources) {
            original += s.original_db[j];
            analysis += s.analysis_db[j];
            envelope += s.envelope_db[j];
        }
        // The dB mean of the sources has to reproduce x, otherwise envelope and measurement would
        // describe different data.
        if (std::abs(original / count - x[j]) > 1e-8)
            throw std::invalid_argument("Rolling-disc sources differ from approved calibrated dB average");
        a.analysis_db[j] = analysis / count + offsetDb;
        a.envelope_db[j] = envelope / count + offsetDb;
        const double m = x[j] + offsetDb;
        const double t = interpolateTargetDb(target, curve.frequency_hz[j]);
        const double error = t - m;
        const double e = a.envelope_db[j];
        // The two forms part where the envelope lies above the target. With t = 0, m = -5 and e =
        // 2, the one-sided form gives 0 and the envelope form a cut of -2.
        const double desired = useOneSided ? oneSidedCorrection(error, e, m) : t - e;
        curve.measured_relative_db[j] = m;
        curve.target_db[j] = t;
        curve.unregularized_error_db[j] = error;
        curve.desired_correction_db[j] = desired;
        curve.predicted_corrected_db[j] = m + desired;
    }
    validateRollingDisc(curve);
    return curve;
}

void CorrectionGenerator::validateRollingDisc(const CorrectionCurve& curve)
{
    // A curve without this analysis passes untouched, so the call suits curves of other kinds.
    if (!curve.rolling_disc_analysis)
        return;
    const RollingDiscAnalysis& a = *curve.rolling_disc_analysis;
    const char* unsupported = "Unsupported rolling-disc evidence";
    if (curve.notch_analysis || !isCanonicalLogFrequencyGrid(curve.frequency_hz))
        throw std::invalid_argument(unsupported);
    // The diameter is twice the disc radius in dB: 3 for 1.5 and 12 for 6.
    const bool knownPair = (a.version == "rolling-disc-gaussian-db-v1" && a.diameter_db == 3.0) ||
                           (a.version == "rolling-disc-gaussian-db-radius6-v2" && a.diameter_db == 12.0) ||
                           (a.version == "rolling-disc-envelope-gaussian-db-radius6-v3" && a.diameter_db == 12.0);
    // rollingDiscCurve() does not assign the two octave widths or the two policy strings, so the
    // defaults of RollingDiscAnalysis must equal these values for its own result to pass. 0.35 is
    // twice the disc's half-width.
    if (!knownPair || a.smoothing_fwhm_octaves != 1.0 / 24.0 || a.diameter_octaves != 0.35 ||
        a.edge_policy != "analysis-endpoint-replicate-2R" ||
        a.native_support != "canonical-grid-only-native-support-not-inferred" || a.sources.empty())
        throw std::invalid_argument(unsupported);

    for (const auto* v : {&a.analysis_db, &a.envelope_db, &curve.measured_relative_db, &curve.target_db,
                          &curve.unregularized_error_db, &curve.desired_correction_db, &curve.predicted_corrected_db})
        if (!fourThousandFinite(*v))
            throw std::invalid_argument(kSamplesMessage);

    for (const auto& s : a.sources) {
        if (!fourThousandFinite(s.original_db) || !fourThousandFinite(s.analysis_db) || !fourThousandFinite(s.envelope_db))
            throw std::invalid_argument(kSamplesMessage);
        // The small allowance covers rounding in the closing, which adds and then subtracts the
        // disc heights.
        for (std::size_t i = 0; i < kPoints; ++i)
            if (s.analysis_db[i] > s.envelope_db[i] + 1e-9)
                throw std::invalid_argument("Rolling-disc source envelope below analysis");
    }

    const auto count = static_cast<double>(a.sources.size());
    double h0 = 0.0;
    for (std::size_t i = 0; i < kPoints; ++i) {
        double original = 0.0, analysis = 0.0, envelope = 0.0;
        for (const auto& s : a.sources) {
            original += s.original_db[i];
            analysis += s.analysis_db[i];
            envelope += s.envelope_db[i];
        }
        // Recovers the level offset from the data, since the curve does not store it. It must be
        // the same at each point as at point 0, and must also explain the shift of the averaged
        // analysis and envelope.
        const double h = curve.measured_relative_db[i] - original / count;
        if (i == 0)
            h0 = h;
        if (std::abs(h - h0) > 1e-8 || std::abs(a.analysis_db[i] - (analysis / count + h)) > 1e-8 ||
            std::abs(a.envelope_db[i] - (envelope / count + h)) > 1e-8)
            throw std::invalid_argument("Rolling-disc aggregation/normalization evidence differs");
    }

    // The curve carries no one-sided flag, so the version string selects the formula to repeat.
    const bool envelopeForm = a.version == "rolling-disc-envelope-gaussian-db-radius6-v3";
    for (std::size_t i = 0; i < kPoints; ++i) {
        const double t = curve.target_db[i];
        const double m = curve.measured_relative_db[i];
        const double e = a.envelope_db[i];
        const double error = t - m;
        const double expected = envelopeForm ? t - e : oneSidedCorrection(error, e, m);
        if (a.analysis_db[i] > e + 1e-9 || std::abs(curve.unregularized_error_db[i] - error) > 1e-8 ||
            std::abs(curve.desired_correction_db[i] - expected) > 1e-8 ||
            std::abs(curve.predicted_corrected_db[i] - m - expected) > 1e-8)
            throw std::invalid_argument("Inconsistent rolling-disc correction");
    }
}

}  // namespace velmora::core
