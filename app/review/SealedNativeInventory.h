#pragma once

#include "app/review/NativeInventory.h"
#include "app/review/VerificationReadMetrics.h"
#include "core/model/Review.h"
#include "core/review/InventoryMemberships.h"
#include "core/review/ReviewSnapshots.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace velmora::app {

// Stages of sealing and verifying a project inventory: 0 the dependency list
// is built, 1 the snapshot is sealed, 2 the project is loaded and qualified,
// 3 the final replays begin (the last stage).
enum class InventoryStage : std::int32_t {
    Listed = 0,
    Sealed = 1,
    Qualified = 2,
    Replaying = 3,
};

using InventoryStageProgress = std::function<void(InventoryStage)>;

// The frozen, hash-bound picture of a native project folder: its capture
// membership and one snapshot of every file its takes depend on. Everything
// later reads only the snapshot's bytes. Made only by seal, immutable, shared
// as a pointer to a constant object.
class SealedNativeInventory {
public:
    std::shared_ptr<const core::InventoryMembership> membership;
    std::shared_ptr<const core::ReviewSnapshot> snapshot;  // its request carries the dependency list

    // The project folder the seal was taken of: its snapshot request's root.
    const std::filesystem::path& root() const { return snapshot->request.root; }

    // Takes an inspect request (kind 0) without evidence of its own. Throws
    // EvidenceDependencyError, ReviewCancelled or a document reader's error.
    static std::shared_ptr<const SealedNativeInventory> seal(core::ReviewRequest request,
                                                             const core::ReviewProgress& progress,
                                                             const InventoryStageProgress& stageProgress);

    // Opens the project from the seal and qualifies every take; reads nothing
    // from disk. An empty cancellation falls back to the snapshot request's flag;
    // metrics may be null. Throws on any failure.
    NativeInventoryData recover(std::shared_ptr<core::ReviewCancellation> cancellation,
                                VerificationReadMetrics* metrics) const;

    // Replays snapshot, membership, snapshot and membership against the disk;
    // status 1 only when all four were unchanged. Never throws for a change or a
    // cancellation.
    core::ReviewResult revalidate(const std::shared_ptr<core::ReviewCancellation>& cancellation,
                                  const core::ReviewProgress& progress) const;
};

// The inventory job: seals, recovers and replays twice. Returns a result for a
// cancellation (1), a change at replay (2) and every standard failure (3);
// metrics may be null.
NativeInventoryResult verifyNativeInventory(core::ReviewRequest request, const core::ReviewProgress& progress,
                                            const InventoryStageProgress& stageProgress,
                                            VerificationReadMetrics* metrics);

}  // namespace velmora::app
