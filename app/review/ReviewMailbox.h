#pragma once

#include "app/review/AverageJob.h"
#include "app/review/NativeInventory.h"
#include "core/model/Review.h"

#include <mutex>
#include <optional>
#include <string>

namespace velmora::app {

// The result box of one review job, shared by the client and the worker. Every
// field is read and written only under `mutex`; the client copies what it needs
// on its own timer, the worker never calls into the interface.
struct ReviewMailbox {
    std::mutex mutex;
    // "Queued", then progress words, finally "Ready", "Cancelled", "Retry" or "Error".
    std::string status = "Queued";
    std::string detail;      // the text of a failed job
    bool done = false;       // turns true once, never cleared
    bool cancelled = false;  // refused, discarded or cancelled; implies done
    std::optional<core::VerifiedAggregateReview> verified;  // TEST EQ review
    std::optional<NativeInventoryResult> inventory;         // inventory check
    std::optional<AverageResult> average;                   // average work
};

}  // namespace velmora::app
