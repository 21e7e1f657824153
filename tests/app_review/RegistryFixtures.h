#pragma once

// Hand-made sealed inventories and valid averages for the save registry: the
// registry reads only the inventory's root and the sizes and digests its
// snapshot recorded, so no folder is needed.

#include "app/review/SaveCommitRegistry.h"
#include "app/review/SealedNativeInventory.h"
#include "core/review/InventoryMemberships.h"
#include "core/review/ReviewSnapshots.h"

#include "tests/core_evidence/AggregationTestSupport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora::app::testing {

// An inventory of `root` whose one sealed file has `bytes` bytes.
inline std::shared_ptr<const SealedNativeInventory> fakeInventory(const std::filesystem::path& root,
                                                                  std::uint64_t bytes = 100) {
    auto snapshot = std::make_shared<core::ReviewSnapshot>();
    snapshot->request.root = root;
    snapshot->evidence["profile.json"] = {true, bytes, std::string(64, 'a')};
    auto membership = std::make_shared<core::InventoryMembership>();
    membership->directories[""] = "1:2";
    membership->snapshot = snapshot;
    return std::make_shared<const SealedNativeInventory>(SealedNativeInventory{membership, snapshot});
}

// A valid average of the takes L1, L2, L3 and R1 under the given identity.
inline core::CaptureAggregate average(const std::string& id) {
    return core::CaptureAggregation::deriveLoaded(core::testing::threeTakeInputs(), core::testing::includeAll(), id,
                                                  "2026-12-17T11:00:00Z");
}

// A save request of that average in the registry's current epoch.
inline core::ReviewRequest saveRequest(const std::string& requestId, const std::filesystem::path& root,
                                       const core::CaptureAggregate& a, std::uint64_t epoch = 1) {
    core::ReviewRequest r;
    r.root = root;
    r.requestId = requestId;
    r.aggregateId = a.aggregate_id;
    r.selectionFingerprint = a.selection_fingerprint;
    r.projectEpoch = epoch;
    r.kind = 1;
    r.captureIds = {"L1", "L2", "L3", "R1"};
    return r;
}

}  // namespace velmora::app::testing
