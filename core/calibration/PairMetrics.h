#pragma once

#include <string>
#include <vector>

#include "core/calibration/CapsuleQc.h"
#include "core/model/Measurement.h"

namespace velmora::core::qmx {

// How closely a first response agrees with a second over the analysis band.
struct PairMetrics {
    double signedGainDb = 0.0;           // weighted mean of first minus second
    double sensitivityMismatchDb = 0.0;  // |signedGainDb|
    double shapeRmsDb = 0.0;             // weighted RMS of the residual
    double unweightedShapeRmsDb = 0.0;
    double shapeP95Db = 0.0;  // weighted 95th percentile of |residual|
    double maximumResidualDb = 0.0;
    double cost = 0.0;
    std::vector<double> frequenciesHz;
    std::vector<double> differenceDb;
    std::vector<double> residualDb;
};

// The verdict on one candidate pair.
struct PairEvaluation {
    std::string leftCapsuleId;
    std::string rightCapsuleId;
    PairMetrics metrics;
    Status status = Status::ReviewUnqualified;
    std::vector<std::string> reasons;  // reason codes, or a sentence when the pair cannot be judged
};

// Metrics of `first` against `second` on the analysis frequencies of `first`. Throws
// std::runtime_error "invalid frequency response", "frequency weights have different
// sizes" or "analysis mask has no positive weights".
PairMetrics calculatePairMetrics(const FrequencyResponse& first, const FrequencyResponse& second, const Policy& policy);

// Judges a candidate pair against the matching limits of the policy.
PairEvaluation evaluatePair(const Aggregate& left, const Aggregate& right, const Policy& policy);

namespace detail {

// The band weight at f: 0 outside the band, otherwise the weight table (held at
// its ends, linear in Hz between entries) or 1 without a table.
double policyWeight(const AnalysisBand& band, double frequencyHz);

// The dB value at f, linear in Hz, held at both ends.
double interpolate(const FrequencyResponse& response, double frequencyHz);

// The response's own frequencies whose weight is positive, in order.
std::vector<double> frequencies(const FrequencyResponse& response, const AnalysisBand& band);

// True when every member of the matching group is set.
bool matchingGroupComplete(const Policy& policy);

}  // namespace detail
}  // namespace velmora::core::qmx
