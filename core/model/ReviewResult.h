#pragma once

// Minimal declarations of the review worker's result types. The review
// subsystem owns these and completes them; the model only needs to hold them.

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::core {

struct ReviewSnapshot;         // sealed byte snapshot of project files
struct SealedAggregateReview;  // sealed evidence of one TEST EQ review

// Outcome of replaying sealed evidence: status 0 success, 3 cancelled, any other
// value a failure.
struct ReviewResult {
    std::int32_t status = 0;
    std::string message;
    std::shared_ptr<const ReviewSnapshot> snapshot;
};

}  // namespace velmora::core
