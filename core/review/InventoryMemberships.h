#pragma once

#include "core/model/Review.h"
#include "core/review/ReviewSnapshots.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velmora::core {

// Which capture folders a native project holds right now, with the identity
// (device:inode) of the project folder, "captures" and every capture folder,
// and a byte snapshot of every capture manifest and "profile.json".
struct InventoryMembership {
    // "" the project folder, "captures", "captures/<name>" -> "<device>:<inode>"
    std::map<std::string, std::string> directories;
    std::shared_ptr<const ReviewSnapshot> snapshot;
    std::string identity;  // 64 lower-case hex characters
};

// Status as ReviewResult: 0 captured and replayed, 1 unchanged at replay,
// 2 changed or failed at replay, 3 cancelled, 4 failed.
struct InventoryMembershipResult {
    std::int32_t status = 4;
    std::string message;
    std::shared_ptr<const InventoryMembership> membership;  // set only with status 0
};

enum class InventoryMembershipStage : std::int32_t {
    Enumerating = 0,
    Capturing = 1,
    Identified = 2,
    Revalidating = 3,
    Verified = 4,
};

using InventoryMembershipProgress = std::function<void(InventoryMembershipStage)>;

class InventoryMemberships {
public:
    InventoryMemberships() = delete;

    // The request must be an inspect request (kind 0) with no evidence of its
    // own. Never throws.
    static InventoryMembershipResult capture(ReviewRequest request, const ReviewProgress& progress,
                                             const InventoryMembershipProgress& stageProgress);

    // Enumerates, replays the manifests and enumerates again; status 1 when
    // nothing changed. Never throws.
    static InventoryMembershipResult revalidate(const InventoryMembership& membership,
                                                const std::shared_ptr<ReviewCancellation>& cancellation,
                                                const ReviewProgress& progress,
                                                const InventoryMembershipProgress& stageProgress);
};

}  // namespace velmora::core
