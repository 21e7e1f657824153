#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::core {

struct ReviewSnapshot;         // sealed byte snapshot of project files
struct SealedAggregateReview;  // sealed evidence of one TEST EQ review

// Progress stages of capturing or replaying a byte snapshot.
enum class ReviewStage : std::int32_t {
    Validating = 0,
    Opening = 1,    // one file; bytes 0
    Reading = 2,    // one file; bytes read so far
    Hashing = 3,    // one file; bytes hashed so far
    Replaying = 4,
    Sealed = 5,
};

// Outcome of capturing or replaying sealed evidence: status 0 captured and
// replayed, 1 unchanged at replay, 2 changed or failed at replay, 3 cancelled,
// 4 failed. A result starts as failed so that one nobody filled in never reads
// as a success.
struct ReviewResult {
    std::int32_t status = 4;
    std::int32_t stage = 0;  // a ReviewStage value: the last stage reached
    std::string requestId;
    std::string identity;  // the snapshot identity once known
    std::string message;
    std::uint64_t projectEpoch = 0;    // copied from the request
    std::uint64_t selectionEpoch = 0;  // copied from the request
    std::shared_ptr<const ReviewSnapshot> snapshot;  // set only with status 0
};

}  // namespace velmora::core
