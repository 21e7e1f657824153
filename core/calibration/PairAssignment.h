#pragma once

#include <string>
#include <vector>

#include "core/calibration/CapsuleQc.h"
#include "core/calibration/PairMetrics.h"

namespace velmora::core::qmx {

// The cheapest way to sort a batch of capsules into left/right pairs.
struct PairAssignment {
    std::string policyVersion;
    std::vector<PairEvaluation> pairs;            // by the sorted position of their left capsule
    std::vector<std::string> unpairedCapsuleIds;  // eligible capsules left alone plus every excluded id, sorted
    double totalCost = 0.0;                       // pairs plus penalties of eligible capsules left alone
    Status status = Status::ReviewUnqualified;
};

// Exact minimum-cost pairing of the aggregates whose ids are not excluded: a pair
// costs its matching cost, a capsule left alone the policy's unpaired penalty, and a
// failing or incompatible pair is never chosen. Throws std::runtime_error
// "exact global matcher supports at most 24 eligible capsules" before any
// evaluation, and passes on the errors of the pair metrics.
PairAssignment assignPairs(const std::vector<Aggregate>& aggregates, const std::vector<std::string>& excludedIds,
                           const Policy& policy);

}  // namespace velmora::core::qmx
