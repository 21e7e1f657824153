/*
 * Compares two frequency responses over a policy's analysis band and turns the result into a
 * verdict on a candidate pair. calculatePairMetrics interpolates both responses onto the first
 * one's frequencies, splits their difference into a weighted mean gain and a residual shape, and
 * folds three figures into one cost. evaluatePair calls it only for compatible contexts and
 * applies limits only when the matching group is complete. The band weight serves twice, selecting
 * the frequencies and weighing the averages.
 */
#include "core/calibration/PairMetrics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace velmora::core::qmx {
namespace detail {

namespace {

// Linear in x between the first entry not below x0 and its predecessor, held at
// the ends. The index is kept inside the table even for unordered or NaN entries.
double linearHeld(const std::vector<double>& x, const std::vector<double>& y, double x0) {
    // Both callers rule out empty tables and unequal lengths first, which front() and the indexing
    // below rely on.
    if (x0 <= x.front()) return y.front();
    if (x0 >= x.back()) return y.back();
    const std::size_t k = static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), x0) - x.begin());
    if (k == 0) return y.front();
    if (k >= x.size()) return y.back();
    // In a sorted table x[k - 1] < x0 <= x[k], so the divisor is positive even with duplicate
    // entries. Between 100 Hz at 0 dB and 200 Hz at 4 dB, 150 Hz gives t = 0.5 and 2 dB.
    const double t = (x0 - x[k - 1]) / (x[k] - x[k - 1]);
    return y[k - 1] + t * (y[k] - y[k - 1]);
}

}  // namespace

double policyWeight(const AnalysisBand& band, double frequencyHz) {
    // The band ends are inside; a frequency that is not a number is in no band.
    if (!(frequencyHz >= band.minimumHz && frequencyHz <= band.maximumHz)) return 0.0;
    if (band.weightFrequenciesHz.empty()) return 1.0;
    if (band.weightFrequenciesHz.size() != band.weights.size()) {
        throw std::runtime_error("frequency weights have different sizes");
    }
    return linearHeld(band.weightFrequenciesHz, band.weights, frequencyHz);
}

double interpolate(const FrequencyResponse& response, double frequencyHz) {
    if (response.frequency_hz.empty() || response.magnitude_db.size() != response.frequency_hz.size()) {
        throw std::runtime_error("invalid frequency response");
    }
    return linearHeld(response.frequency_hz, response.magnitude_db, frequencyHz);
}

std::vector<double> frequencies(const FrequencyResponse& response, const AnalysisBand& band) {
    std::vector<double> out;
    for (const double f : response.frequency_hz) {
        if (policyWeight(band, f) > 0.0) out.push_back(f);
    }
    return out;
}

bool matchingGroupComplete(const Policy& p) {
    // Each test asks whether the value is present, so a limit or weight of 0 counts as set.
    return p.pairSensitivityLimitDb && p.pairShapeRmsLimitDb && p.pairShapeP95LimitDb && p.sensitivityCostWeight &&
           p.shapeRmsCostWeight && p.shapeP95CostWeight && p.unpairedPenalty;
}

}  // namespace detail

PairMetrics calculatePairMetrics(const FrequencyResponse& first, const FrequencyResponse& second, const Policy& policy) {
    PairMetrics m;
    // The grid comes from first alone, so swapping the arguments can change more than the sign of
    // the gain.
    m.frequenciesHz = detail::frequencies(first, policy.band);
    std::vector<double> weights;
    weights.reserve(m.frequenciesHz.size());
    double weightSum = 0.0;
    for (const double f : m.frequenciesHz) {
        m.differenceDb.push_back(detail::interpolate(first, f) - detail::interpolate(second, f));
        const double w = detail::policyWeight(policy.band, f);
        weights.push_back(w);
        weightSum += w;
    }
    // Stands before the divisions by weightSum and by the count, so an empty mask throws instead
    // of giving NaN.
    if (m.frequenciesHz.empty() || !(weightSum > 0.0)) {
        throw std::runtime_error("analysis mask has no positive weights");
    }

    double weighted = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) weighted += weights[i] * m.differenceDb[i];
    // Weights 1 and 3 with differences 2 and 4 dB give 14 / 4 = 3.5 dB; a positive value means
    // first is louder.
    m.signedGainDb = weighted / weightSum;
    m.sensitivityMismatchDb = std::fabs(m.signedGainDb);

    double weightedSquares = 0.0;
    double squares = 0.0;
    std::vector<std::pair<double, double>> entries;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const double r = m.differenceDb[i] - m.signedGainDb;
        m.residualDb.push_back(r);
        weightedSquares += weights[i] * r * r;
        squares += r * r;
        if (weights[i] > 0.0) entries.emplace_back(std::fabs(r), weights[i]);
        m.maximumResidualDb = std::max(m.maximumResidualDb, std::fabs(r));
    }
    m.shapeRmsDb = std::sqrt(weightedSquares / weightSum);
    m.unweightedShapeRmsDb = std::sqrt(squares / static_cast<double>(weights.size()));

    if (!entries.empty()) {
        // Ascending order lets the weight add up from the smallest residual. The example above
        // leaves 0.5 dB with weight 3 and 1.5 dB with weight 1; the threshold is 3.8, so the
        // result is 1.5 dB.
        std::sort(entries.begin(), entries.end());
        double total = 0.0;
        for (const auto& e : entries) total += e.second;
        const double threshold = 0.95 * total;
        double running = 0.0;
        m.shapeP95Db = entries.back().first;
        for (const auto& e : entries) {
            running += e.second;
            if (running >= threshold) {
                m.shapeP95Db = e.first;
                break;
            }
        }
    }

    // An unset cost weight counts as 1, so assignPairs can still rank pairs under an incomplete
    // policy.
    m.cost = policy.sensitivityCostWeight.value_or(1.0) * m.sensitivityMismatchDb +
             policy.shapeRmsCostWeight.value_or(1.0) * m.shapeRmsDb +
             policy.shapeP95CostWeight.value_or(1.0) * m.shapeP95Db;
    return m;
}

PairEvaluation evaluatePair(const Aggregate& left, const Aggregate& right, const Policy& policy) {
    PairEvaluation e;
    e.leftCapsuleId = left.capsuleId;
    e.rightCapsuleId = right.capsuleId;
    std::string reason;
    if (!contextsCompatible(left.context, right.context, policy, &reason)) {
        // The metrics stay zero here, cost included. Whoever ranks by cost must check the contexts
        // separately, as assignPairs does, or this pair would look free.
        e.reasons.push_back(reason);
        return e;
    }
    e.metrics = calculatePairMetrics(left.response, right.response, policy);
    // Also guards the dereferences below; the metrics are already stored, so an unqualified pair
    // still shows its figures.
    if (!detail::matchingGroupComplete(policy)) {
        e.reasons.push_back("matching policy has unset production limits or costs");
        return e;
    }
    e.status = Status::Pass;
    // A value equal to its limit passes, and the three checks are independent, so reasons names
    // each limit exceeded.
    if (e.metrics.sensitivityMismatchDb > *policy.pairSensitivityLimitDb) {
        e.status = Status::Fail;
        e.reasons.push_back("sensitivity_mismatch");
    }
    if (e.metrics.shapeRmsDb > *policy.pairShapeRmsLimitDb) {
        e.status = Status::Fail;
        e.reasons.push_back("shape_rms");
    }
    if (e.metrics.shapeP95Db > *policy.pairShapeP95LimitDb) {
        e.status = Status::Fail;
        e.reasons.push_back("shape_p95");
    }
    return e;
}

}  // namespace velmora::core::qmx

