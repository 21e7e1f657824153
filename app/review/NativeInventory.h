#pragma once

#include "app/review/NativeProject.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/CaptureRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

class SealedNativeInventory;

// One take of a sealed project with its qualification as an averaging source.
struct QualifiedCapture {
    core::CaptureRecord record;
    std::int32_t status = 1;  // 0 qualified; 1 not qualified, for a tolerated reason
    core::CaptureResolution resolution;  // qualified exactly when status is 0
};

// What recovering a seal reads out of it.
struct NativeInventoryData {
    NativeProject project;
    // One source per qualified take; the profile id, the sealed "profile.json"
    // digest and the runs stay empty without a profile.
    core::LoadedAggregateInputs inputs;
    std::vector<QualifiedCapture> captures;  // every take, in the project's order
};

// The outcome of the inventory job; shown as "Ready" (0), "Cancelled" (1),
// "Retry" (2) and "Error" (3).
struct NativeInventoryResult {
    std::int32_t status = 3;  // 0 verified, 1 cancelled, 2 changed at replay, 3 failed
    std::string message;
    std::shared_ptr<const SealedNativeInventory> inventory;  // set only with status 0
    std::optional<NativeInventoryData> data;                 // engaged only with status 0
};

}  // namespace velmora::app
