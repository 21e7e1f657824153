#pragma once

#include "app/review/SaveCommitRegistry.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/Review.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::core {
struct ReviewSnapshot;
}

namespace velmora::app {

class SealedNativeInventory;

// What an average job works on. An `aggregate` means prepare it for saving,
// `reopen` means reopen the saved average of the request's aggregateId, anything
// else derives a new average from the selection.
struct AverageJob {
    std::shared_ptr<const SealedNativeInventory> inventory;  // may be empty only with loadedInputs
    std::vector<core::AggregateSelectionEvent> selection;    // for each take the last event counts
    std::string createdUtc;
    bool reopen = false;
    std::shared_ptr<const core::CaptureAggregate> aggregate;
    std::shared_ptr<const SaveCommitRegistry::Record> retainedSave;  // receipt of the reopened file, if any
    std::shared_ptr<const core::LoadedAggregateInputs> loadedInputs;
};

// The outcome of average work: status 0 ready, 1 cancelled, 2 evidence changed at
// a replay, 3 failed (the initial value).
struct AverageResult {
    std::int32_t status = 3;
    std::string message;
    core::ReviewRequest request;  // as the job prepared it (root made canonical unless loaded)
    std::shared_ptr<const SealedNativeInventory> inventory;
    std::shared_ptr<const core::CaptureAggregate> average;
    std::shared_ptr<const core::ReviewSnapshot> reopenedSnapshot;  // reopen only
};

}  // namespace velmora::app
