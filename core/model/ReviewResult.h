#pragma once

// Minimal declarations of the review worker's result types. The review
// subsystem owns these and completes them; the model only needs to hold them.

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::core {

struct ReviewSnapshot;         // sealed byte snapshot of project files
struct SealedAggregateReview;  // sealed evidence of one TEST EQ review

// Outcome of capturing or replaying sealed evidence: status 0 captured and
// replayed, 1 unchanged at replay, 2 changed or failed at replay, 3 cancelled,
// 4 failed. A result starts as failed so that one nobody filled in never reads
// as a success.
struct ReviewResult {
    std::int32_t status = 4;
    std::string message;
    std::shared_ptr<const ReviewSnapshot> snapshot;
};

}  // namespace velmora::core
