#pragma once

#include "core/model/Review.h"
#include "core/model/ReviewResult.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace velmora::core {

// What a snapshot recorded for one path.
struct ReviewEvidence {
    bool present = false;
    std::uint64_t size = 0;  // bytes read; 0 when absent
    std::string sha256;      // 64 lower-case hex characters; empty when absent
};

// A tamper-evident in-memory copy of exactly the files one review depends on.
// Made only by ReviewSnapshots::capture and shared as a pointer to a constant
// object afterwards.
struct ReviewSnapshot {
    ReviewRequest request;  // validated: evidence completed and sorted by path
    std::map<std::string, ReviewEvidence> evidence;  // one entry per listed path
    std::map<std::string, std::string> contents;     // bytes of every present path
    std::string identity;                            // 64 lower-case hex characters

    // The captured bytes of a present path; runtime_error "Evidence absent or not
    // captured: <path>" for an absent or unlisted one.
    const std::string& bytes(const std::string& path) const;
};

// Progress of a capture or replay: (stage, file path or empty, byte count).
using ReviewProgress = std::function<void(ReviewStage, const std::string&, std::uint64_t)>;

// Reads listed project files once through a descriptor walk from "/" that never
// follows a link, hashes them while reading, binds request and file facts into
// one identity and replays them at once.
class ReviewSnapshots {
public:
    ReviewSnapshots() = delete;

    // Never throws: every failure is a result (status 3 cancelled, 4 failed, or
    // the replay's 2). Status 0 carries the snapshot.
    static ReviewResult capture(ReviewRequest request, const ReviewProgress& progress);

    // Reads every file of the snapshot again; status 1 when presence, size and
    // digest are all unchanged, 2 when anything changed or failed, 3 cancelled.
    static ReviewResult revalidate(const ReviewSnapshot& snapshot,
                                   const std::shared_ptr<ReviewCancellation>& cancellation,
                                   const ReviewProgress& progress);

    // The request rules in their fixed order (runtime_error with the rule's
    // sentence); completes the evidence list with "profile.json" and sorts it.
    static void validate(ReviewRequest& request);

    // The evidence path rule: "Invalid evidence path" or "Evidence traversal
    // refused" (runtime_error).
    static void requireEvidencePath(const std::string& path);
};

}  // namespace velmora::core
