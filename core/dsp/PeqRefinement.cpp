/*
 * Improves an existing stereo fit by nudging each filter's frequency, gain and Q towards a smaller
 * squared error. refinePeq scores the starting filters, refines them, and then, where both ears
 * share one frequency list, refines a second candidate made of common filters plus filters of each
 * ear's own. Refinement::iterate repeats sweep over both ears, with a ResponseCache per ear that
 * must match its filters at all times. The best filters are kept for each ear separately, so the
 * result may join ears from different candidates. Derived curves and preamps are rebuilt by
 * refresh only when a result is handed out.
 */
#include "core/dsp/PeqRefinement.h"

#include "core/dsp/Peq.h"
#include "core/dsp/PeqEvaluation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace velmora::core {

namespace {

using Points = std::vector<detail::EvaluationPoint>;

// Keeps the order of the curve's frequencies, so one index addresses a point, its desired value
// and its response.
Points evaluationPoints(const CorrectionCurve& curve, double sampleRate)
{
    Points points;
    points.reserve(curve.frequency_hz.size());
    for (double f : curve.frequency_hz)
        points.push_back(detail::makeEvaluationPoint(f, sampleRate));
    return points;
}

// Adds one filter's response at every point to `sum`.
void accumulate(std::vector<double>& sum, const PeqFilter& filter, const Points& points, double sampleRate)
{
    const auto prepared = detail::prepareFilter(filter, sampleRate);
    for (std::size_t i = 0; i < points.size(); ++i)
        sum[i] += detail::evaluateDb(prepared, points[i]);
}

// Replaces the contents of out, where accumulate adds to them; the cache needs each filter's
// response on its own.
void responseOf(std::vector<double>& out, const PeqFilter& filter, const Points& points, double sampleRate)
{
    const auto prepared = detail::prepareFilter(filter, sampleRate);
    out.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        out[i] = detail::evaluateDb(prepared, points[i]);
}

// An empty list gives 0 dB at every point, so an ear without filters is scored on its desired
// curve alone.
std::vector<double> combined(const std::vector<PeqFilter>& filters, const Points& points, double sampleRate)
{
    std::vector<double> sum(points.size(), 0.0);
    for (const auto& f : filters)
        accumulate(sum, f, points, sampleRate);
    return sum;
}

// Mean over every curve point of (combined response - desired)^2.
double meanSquaredError(const std::vector<PeqFilter>& filters, const CorrectionCurve& curve, const Points& points,
                        double sampleRate)
{
    // Works from the filters alone, for scoring before any cache exists. The division relies on
    // refinePeq having refused empty curves.
    const auto response = combined(filters, points, sampleRate);
    double sum = 0.0;
    for (std::size_t i = 0; i < response.size(); ++i)
        sum += refinementLoss(response[i] - curve.desired_correction_db[i]);
    return sum / static_cast<double>(response.size());
}

// What one ear's sweeps read and never change. The curve is held by reference and must outlive the
// Ear.
struct Ear {
    const CorrectionCurve& curve;
    Points points;
    // The same trigonometry as plain arrays, for loops the compiler can vectorise.
    std::vector<double> cos1, sin1, cos2, sin2;
    bool allInRange = true;
};

Ear makeEar(const CorrectionCurve& curve, double sampleRate)
{
    Ear ear{curve, evaluationPoints(curve, sampleRate), {}, {}, {}, {}, true};
    for (const auto& p : ear.points) {
        // A single point at or above half the sample rate clears this flag and sends sweep to its
        // slower loop, which checks each point.
        ear.allInRange = ear.allInRange && p.inRange;
        ear.cos1.push_back(p.cos1);
        ear.sin1.push_back(p.sin1);
        ear.cos2.push_back(p.cos2);
        ear.sin2.push_back(p.sin2);
    }
    return ear;
}

// The response of every filter of one channel at every curve point, kept in
// step with the filters while they are adjusted. Sums over it are taken in list
// order, so they equal Peq::combinedMagnitudeDb exactly.
struct ResponseCache {
    // Entry j belongs to filter j. Whoever changes a filter must replace its entry as well, as
    // sweep does when it accepts a trial.
    std::vector<std::vector<double>> perFilter;

    void rebuild(const std::vector<PeqFilter>& filters, const Points& points, double sampleRate)
    {
        perFilter.resize(filters.size());
        for (std::size_t j = 0; j < filters.size(); ++j)
            responseOf(perFilter[j], filters[j], points, sampleRate);
    }

    std::vector<double> total(std::size_t n) const
    {
        // Summed afresh on each call, so rounding from the running total that sweep updates does
        // not carry over into the next sweep.
        std::vector<double> sum(n, 0.0);
        for (const auto& r : perFilter)
            for (std::size_t i = 0; i < n; ++i)
                sum[i] += r[i];
        return sum;
    }

    double meanSquaredError(const CorrectionCurve& curve) const
    {
        // Uses the desired list's length as the number of points; refinePeq has checked that the
        // two agree.
        const std::size_t n = curve.desired_correction_db.size();
        const auto response = total(n);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            sum += refinementLoss(response[i] - curve.desired_correction_db[i]);
        return sum / static_cast<double>(n);
    }
};

// ln(r) for the power ratio of two nearly equal filters: a short series near 1,
// accurate to about 1e-13, which keeps the Jacobian free of full logarithms.
inline double lnNearOne(double r)
{
    // The series of ln(1 + x) up to x^5 / 5. For r = 1.001 it gives 0.0009995; the first dropped
    // term, x^6 / 6, stays below 2e-13 here.
    const double x = r - 1.0;
    if (std::abs(x) < 1e-2)
        return x * (1.0 - x * (0.5 - x * (1.0 / 3.0 - x * (0.25 - x * 0.2))));
    return std::log(r);
}

// One damped Gauss-Newton step for each filter of the channel, in list order.
void sweep(PeqFitChannel& channel, ResponseCache& cache, const Ear& ear, const DspCapabilityProfile& profile,
           double sampleRate, const std::function<void()>& progress)
{
    const auto& desired = ear.curve.desired_correction_db;
    const std::size_t n = ear.points.size();
    // Kept current as filters are accepted, so each filter is fitted against the already adjusted
    // ones before it and the old ones after it.
    std::vector<double> total = cache.total(n);
    std::vector<double> trial, trialTotal;
    std::array<std::vector<double>, 3> jacobian;
    // Half the width of the difference, in ln frequency, dB of gain or ln Q depending on the
    // parameter.
    constexpr double h = 0.0001;
    constexpr double dbPerNeper = 10.0 / 2.302585092994045684;  // 10 / ln 10

    for (std::size_t index = 0; index < channel.filters.size(); ++index) {
        PeqFilter& filter = channel.filters[index];
        std::vector<double>& own = cache.perFilter[index];
        if (progress)
            progress();
        const bool peaking = filter.type == FilterType::Peaking;
        // A shelf is solved for frequency and gain only; its Q takes no step.
        const std::size_t params = peaking ? 3 : 2;

        for (std::size_t k = 0; k < params; ++k) {
            PeqFilter up = filter;
            PeqFilter down = filter;
            if (k == 0) {
                // Scaling by e^h makes the unknown a change in ln frequency, which keeps the
                // frequency positive and makes a step mean the same ratio at 50 Hz as at 5 kHz. Q
                // is treated likewise below.
                up.frequency_hz *= std::exp(h);
                down.frequency_hz *= std::exp(-h);
            } else if (k == 1) {
                up.gain_db += h;
                down.gain_db -= h;
            } else {
                up.q *= std::exp(h);
                down.q *= std::exp(-h);
            }
            // Central difference of the dB response, taken as one logarithm of
            // the power ratio rather than a difference of two logarithms.
            const auto preparedUp = detail::prepareFilter(up, sampleRate);
            const auto preparedDown = detail::prepareFilter(down, sampleRate);
            jacobian[k].resize(n);
            // Cookbook peaking and shelving responses stay within a few dB of the
            // range between 0 dB and their gain, so above -290 dB of gain their
            // power never reaches the 1e-30 floor: the plain arrays can be used.
            const bool aboveFloor = up.gain_db > -290.0 && down.gain_db > -290.0;
            // The fast path skips the tests for range, usability and floor at each point, so all
            // of them must hold for the whole ear beforehand.
            if (preparedUp.usable && preparedDown.usable && ear.allInRange && aboveFloor) {
                double* jac = jacobian[k].data();
                const auto& u = preparedUp.k;
                const auto& d = preparedDown.k;
                for (std::size_t i = 0; i < n; ++i) {
                    const double c1 = ear.cos1[i], s1 = ear.sin1[i], c2 = ear.cos2[i], s2 = ear.sin2[i];
                    const double unr = u.b0 + u.b1 * c1 + u.b2 * c2;
                    const double uni = -(u.b1 * s1 + u.b2 * s2);
                    const double udr = u.a0 + u.a1 * c1 + u.a2 * c2;
                    const double udi = -(u.a1 * s1 + u.a2 * s2);
                    const double dnr = d.b0 + d.b1 * c1 + d.b2 * c2;
                    const double dni = -(d.b1 * s1 + d.b2 * s2);
                    const double ddr = d.a0 + d.a1 * c1 + d.a2 * c2;
                    const double ddi = -(d.a1 * s1 + d.a2 * s2);
                    const double upNumerator = unr * unr + uni * uni;
                    const double upDenominator = udr * udr + udi * udi;
                    const double downNumerator = dnr * dnr + dni * dni;
                    const double downDenominator = ddr * ddr + ddi * ddi;
                    // Cross-multiplying the two quotients leaves one division per point.
                    jac[i] = (upNumerator * downDenominator) / (upDenominator * downNumerator);
                }
                double largest = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    const double a = std::abs(jac[i] - 1.0);
                    largest = a > largest ? a : largest;
                }
                // Deciding once for all points leaves a loop without branches; a single larger
                // ratio sends the whole ear through lnNearOne instead.
                if (largest < 1e-2) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const double x = jac[i] - 1.0;
                        // The variants lie 2h apart. If the response follows the gain one to one,
                        // they differ by 0.0002 dB: the ratio is about 1.000046, its logarithm
                        // times 4.343 is 0.0002, and dividing by 2h gives 1 dB per dB.
                        jac[i] = dbPerNeper * (x * (1.0 - x * (0.5 - x * (1.0 / 3.0 - x * (0.25 - x * 0.2))))) / (2.0 * h);
                    }
                } else {
                    for (std::size_t i = 0; i < n; ++i)
                        jac[i] = dbPerNeper * lnNearOne(jac[i]) / (2.0 * h);
                }
            } else if (preparedUp.usable && preparedDown.usable) {
                for (std::size_t i = 0; i < n; ++i) {
                    const auto& at = ear.points[i];
                    double ratio;
                    if (at.inRange) {
                        // |H+|^2 / |H-|^2 with one division; the 1e-30 power floor
                        // only matters for responses below -300 dB.
                        const auto up = detail::evaluatePowerParts(preparedUp, at);
                        const auto down = detail::evaluatePowerParts(preparedDown, at);
                        if (up.numerator >= 1e-30 * up.denominator && down.numerator >= 1e-30 * down.denominator)
                            ratio = (up.numerator * down.denominator) / (up.denominator * down.numerator);
                        else
                            ratio = detail::evaluatePower(preparedUp, at) / detail::evaluatePower(preparedDown, at);
                    } else {
                        // The filter counts as 0 dB at such a point, so no parameter has any
                        // effect there and the derivative is 0.
                        ratio = 1.0;
                    }
                    jacobian[k][i] = dbPerNeper * lnNearOne(ratio) / (2.0 * h);
                }
            } else {
                // At least one variant is unusable and has no coefficients set; evaluateDb returns
                // 0 dB for it instead of reading them.
                for (std::size_t i = 0; i < n; ++i) {
                    const auto& at = ear.points[i];
                    jacobian[k][i] = (detail::evaluateDb(preparedUp, at) - detail::evaluateDb(preparedDown, at)) / (2.0 * h);
                }
            }
        }

        // Normal equations of the linearised problem: M is J^T J and v is -J^T e, where e is
        // fitted minus desired. E is the squared error that a trial must beat.
        double M[3][3] = {};
        double v[3] = {};
        double E = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double e = total[i] - desired[i];
            E += e * e;
            for (std::size_t a = 0; a < params; ++a) {
                v[a] -= jacobian[a][i] * e;
                for (std::size_t b = 0; b < params; ++b)
                    M[a][b] += jacobian[a][i] * jacobian[b][i];
            }
        }
        // Damping in proportion to the diagonal plus a fixed 0.0001. A diagonal of 100 becomes
        // 100.0101; a parameter without effect gets 0.0001 in place of 0, and since its v is 0
        // too, its step is 0.
        for (std::size_t k = 0; k < params; ++k)
            M[k][k] += 0.0001 * (M[k][k] + 1.0);

        // Gauss-Jordan in the natural order, no row exchanges; a vanishing pivot is passed over.
        for (std::size_t c = 0; c < params; ++c) {
            // Copied because the division below overwrites M[c][c]; factor is a copy for the same
            // reason. Once all columns are done, v holds the step for each parameter.
            const double pivot = M[c][c];
            if (std::abs(pivot) < 1e-20)
                continue;
            for (std::size_t b = 0; b < params; ++b)
                M[c][b] /= pivot;
            v[c] /= pivot;
            for (std::size_t r = 0; r < params; ++r) {
                if (r == c)
                    continue;
                const double factor = M[r][c];
                for (std::size_t b = 0; b < params; ++b)
                    M[r][b] -= factor * M[c][b];
                v[r] -= factor * v[c];
            }
        }

        const double maxFrequency = std::min(profile.maximum_frequency_hz, 0.49 * sampleRate);
        // Tries the full step, then halves it until the error falls. If none of the four helps,
        // the filter, its cache entry and the total stay as they were.
        for (double step : {1.0, 0.5, 0.25, 0.125}) {
            PeqFilter candidate = filter;
            // The limit applies after scaling. With v[0] = 0.4 the four trials move ln frequency
            // by 0.15, 0.15, 0.1 and 0.05; 0.15 is a factor of about 1.16.
            candidate.frequency_hz = filter.frequency_hz * std::exp(std::clamp(step * v[0], -0.15, 0.15));
            candidate.gain_db = filter.gain_db + std::clamp(step * v[1], -2.0, 2.0);
            if (peaking)
                candidate.q = filter.q * std::exp(std::clamp(step * v[2], -0.15, 0.15));
            // The lower limit is applied last and so wins if the limits cross, for example when
            // the profile's minimum lies above 0.49 of the sample rate; std::clamp would be
            // undefined there.
            candidate.frequency_hz = std::max(std::min(candidate.frequency_hz, maxFrequency), profile.minimum_frequency_hz);
            candidate.gain_db = std::max(std::min(candidate.gain_db, profile.maximum_gain_db), profile.minimum_gain_db);
            candidate.q = std::max(std::min(candidate.q, profile.maximum_q), profile.minimum_q);

            // The squared errors are added in order and never lower the running
            // sum, so once it reaches E the trial cannot be accepted: stop there.
            const auto prepared = detail::prepareFilter(candidate, sampleRate);
            trial.resize(n);
            trialTotal.resize(n);
            double trialError = 0.0;
            bool complete = true;
            for (std::size_t i = 0; i < n; ++i) {
                trial[i] = detail::evaluateDb(prepared, ear.points[i]);
                // Exchanges this filter's old response for the trial one without summing the other
                // filters again.
                trialTotal[i] = total[i] - own[i] + trial[i];
                const double e = trialTotal[i] - desired[i];
                trialError += e * e;
                if (trialError >= E) {
                    complete = false;
                    break;
                }
            }
            // A NaN error never meets the >= test above and arrives here with complete still true;
            // these tests reject it.
            if (complete && std::isfinite(trialError) && trialError < E) {
                // Filter, cache entry and total must change together, or the next filters would be
                // fitted against a response that no longer exists. After a break above, trial is
                // only partly filled and is never swapped in.
                filter = candidate;
                own.swap(trial);
                total.swap(trialTotal);
                break;
            }
        }
    }
}

// Derives the channel's curves, errors and preamp from its filters alone, so whatever they held
// before is irrelevant. The filters themselves are not touched.
void materialize(PeqFitChannel& channel, const CorrectionCurve& curve, const Points& points, double sampleRate)
{
    channel.frequency_hz = curve.frequency_hz;
    channel.desired_db = curve.desired_correction_db;
    channel.fitted_db = combined(channel.filters, points, sampleRate);
    const std::size_t n = channel.fitted_db.size();
    channel.residual_db.resize(n);
    double sumSquares = 0.0;
    double largestError = 0.0;
    double largestFitted = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        channel.residual_db[i] = channel.desired_db[i] - channel.fitted_db[i];
        sumSquares += channel.residual_db[i] * channel.residual_db[i];
        largestError = std::max(largestError, std::abs(channel.residual_db[i]));
        // Seeding from the first point keeps the true maximum even when all fitted values are
        // negative; the preamp below then becomes 0.
        if (i == 0 || channel.fitted_db[i] > largestFitted)
            largestFitted = channel.fitted_db[i];
    }
    channel.rms_error_db = std::sqrt(sumSquares / static_cast<double>(n));
    channel.maximum_absolute_error_db = largestError;
    channel.recommended_preamp_db = -std::max(0.0, largestFitted);
}

void refresh(PeqFitResult& result, const ContinuousCorrection& correction, const Ear& left, const Ear& right,
             double sampleRate)
{
    materialize(result.left, correction.left, left.points, sampleRate);
    materialize(result.right, correction.right, right.points, sampleRate);
    // Comes last because it reads the fitted curves and preamps of both channels and overwrites
    // each preamp with the lower one.
    detail::applyCommonPreampAndPredictions(result, correction);
}

// State shared by successive iterate calls: result and the two best errors carry over, so a later
// candidate competes with what an earlier one reached. The errors must be set before the first
// call, since no squared error is below their default of 0. The references tie its lifetime to the
// call of refinePeq.
struct Refinement {
    const ContinuousCorrection& correction;
    Ear left;
    Ear right;
    double sampleRate;
    const std::function<void()>& progress;
    const std::function<void(const PeqFitResult&)>& interim;
    PeqFitResult result;
    double bestLeft = 0.0;
    double bestRight = 0.0;

    // Refines its own copy of the candidate. Only filter lists are taken over into result, so any
    // outdated curves in the candidate never reach it.
    void iterate(PeqFitResult candidate)
    {
        ResponseCache leftCache;
        ResponseCache rightCache;
        leftCache.rebuild(candidate.left.filters, left.points, sampleRate);
        rightCache.rebuild(candidate.right.filters, right.points, sampleRate);
        int stall = 0;
        // The error before an iteration is the error after the previous one:
        // nothing changes the candidate in between.
        double nextPreLeft = leftCache.meanSquaredError(left.curve);
        double nextPreRight = rightCache.meanSquaredError(right.curve);
        for (int i = 0; i < 60; ++i) {
            if (progress)
                progress();
            const double preLeft = nextPreLeft;
            const double preRight = nextPreRight;
            sweep(candidate.left, leftCache, left, candidate.capability_profile, sampleRate, progress);
            sweep(candidate.right, rightCache, right, candidate.capability_profile, sampleRate, progress);
            const double postLeft = leftCache.meanSquaredError(left.curve);
            const double postRight = rightCache.meanSquaredError(right.curve);
            nextPreLeft = postLeft;
            nextPreRight = postRight;

            bool improved = false;
            // Each ear is judged alone: the left may take this candidate's filters while the right
            // keeps earlier ones.
            if (bestLeft > postLeft) {
                result.left.filters = candidate.left.filters;
                bestLeft = postLeft;
                improved = true;
            }
            if (bestRight > postRight) {
                result.right.filters = candidate.right.filters;
                bestRight = postRight;
                improved = true;
            }
            // Hands out an interim result at iterations 0, 5, 10 and so on, and only if that very
            // iteration improved an ear. Gains made in between are already in result and show up
            // at the next refresh.
            if (improved && i % 5 == 0) {
                refresh(result, correction, left, right, sampleRate);
                result.version = "tavuno-optimising-v1";
                if (interim)
                    interim(result);
            }

            // Both ears' errors count together. The threshold is relative above 1 and absolute
            // below: 4e-5 for a pre of 4, 1e-5 for 0.5. Three small gains in a row end the loop; a
            // larger one resets the count.
            const double pre = preLeft + preRight;
            const double gain = pre - postLeft - postRight;
            if (gain < 1e-5 * std::max(pre, 1.0))
                ++stall;
            else
                stall = 0;
            if (stall >= 3)
                break;
        }
    }
};

}  // namespace

// Both mean-error functions go through here, but sweep squares its errors directly. A different
// loss would have to be put there as well, or steps would be accepted by one measure and scored by
// another.
double refinementLoss(double value)
{
    return value * value;
}

PeqFitResult refinePeq(const ContinuousCorrection& correction, PeqFitResult start, double sampleRate,
                       const std::function<void()>& progress, const std::function<void(const PeqFitResult&)>& interim)
{
    if (correction.left.frequency_hz.empty() || correction.right.frequency_hz.empty())
        throw std::invalid_argument("No correction to refine");
    // A curve whose desired list does not match its frequencies cannot be
    // evaluated point by point; refuse it before any work as the fit would.
    for (const auto* curve : {&correction.left, &correction.right})
        if (curve->desired_correction_db.size() != curve->frequency_hz.size())
            throw std::invalid_argument("Invalid correction curve");

    // start is a copy, so the caller's record keeps its own profile. Limits on frequency, gain and
    // Q stay as they came; refining never changes the number of filters.
    start.capability_profile.maximum_filters = 32;
    start.capability_profile.id = "tavuno-adaptive-32-v1";

    Refinement r{correction,
                 makeEar(correction.left, sampleRate),
                 makeEar(correction.right, sampleRate),
                 sampleRate,
                 progress,
                 interim,
                 start};
    // Scoring the incoming filters first means an ear's filters are replaced only by ones with a
    // smaller error.
    r.bestLeft = meanSquaredError(r.result.left.filters, correction.left, r.left.points, sampleRate);
    r.bestRight = meanSquaredError(r.result.right.filters, correction.right, r.right.points, sampleRate);

    r.iterate(start);

    // The mean is taken index by index, so it only makes sense when both lists hold the same
    // frequencies; otherwise the first refinement stands alone.
    if (correction.left.frequency_hz == correction.right.frequency_hz) {
        CorrectionCurve mean = correction.left;
        for (std::size_t i = 0; i < mean.desired_correction_db.size(); ++i)
            mean.desired_correction_db[i] =
                (correction.left.desired_correction_db[i] + correction.right.desired_correction_db[i]) * 0.5;
        // Up to four filters go to what the ears have in common. With +4 dB desired on the left
        // and +2 on the right, the mean is +3, and a perfect common fit leaves +1 and -1 for the
        // ears' own filters.
        DspCapabilityProfile shared = start.capability_profile;
        shared.maximum_filters = 4;
        const auto common = Peq::fit(mean, shared, sampleRate, progress).filters;
        // Keeps each ear within 32 in total: four common filters leave 28.
        shared.maximum_filters = 32 - static_cast<std::int32_t>(common.size());

        PeqFitResult candidate = start;
        for (auto [curve, channel, ear] : {std::tuple{&correction.left, &candidate.left, &r.left},
                                           std::tuple{&correction.right, &candidate.right, &r.right}}) {
            CorrectionCurve residual = *curve;
            const auto commonResponse = combined(common, ear->points, sampleRate);
            for (std::size_t i = 0; i < residual.desired_correction_db.size(); ++i)
                residual.desired_correction_db[i] -= commonResponse[i];
            const auto own = Peq::fit(residual, shared, sampleRate, progress).filters;
            // Each ear gets its own copy of the common filters, and iterate may then move the two
            // copies apart.
            channel->filters = common;
            channel->filters.insert(channel->filters.end(), own.begin(), own.end());
        }
        r.iterate(candidate);
    }

    // Last chance for the caller to abandon the work by throwing.
    if (progress)
        progress();
    // Needed even after interim results, since filters may have improved after the last refresh,
    // or none may have taken place. This final state is returned and not passed to interim.
    refresh(r.result, correction, r.left, r.right, sampleRate);
    r.result.version = "tavuno-ready-v2";
    return r.result;
}

}  // namespace velmora::core
