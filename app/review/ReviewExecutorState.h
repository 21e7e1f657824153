#pragma once

// The worker's shared state and job record: only the executor's own sources
// include this.

#include "app/review/ReviewExecutor.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace velmora::app {

// One unit of work. A job with a record or a submission is a save job.
struct ReviewExecutor::Job {
    core::ReviewRequest request;  // its cancellation is the job's cancel flag
    Hooks hooks;
    std::shared_ptr<ReviewMailbox> mailbox;  // review jobs only
    std::optional<AverageJob> average;
    std::shared_ptr<const SaveCommitRegistry::Record> record;
    SaveHooks saveHooks;
    std::shared_ptr<SaveSubmission> submission;  // deferred saves only
    std::shared_ptr<const core::CaptureAggregate> aggregate;
    std::shared_ptr<const SealedNativeInventory> inventory;

    bool isSave() const { return record || submission; }
};

// Shared by the executor and its worker thread, each holding a pointer, so it
// outlives whichever ends last. `mutex` guards every field and the registry.
struct ReviewExecutor::State {
    SaveCommitRegistry registry{16, 536870912};
    std::mutex& mutex = registry.mutex();
    std::condition_variable wake;
    bool stopping = false;
    std::optional<Job> pending;
    std::shared_ptr<core::ReviewCancellation> runningCancellation;  // set while a job runs
    std::shared_ptr<const SaveCommitRegistry::Record> runningRecord;  // a running save's receipt, once retained
};

// Runs a hook of a job or a save when it is set.
inline void callHook(const std::function<void()>& hook) {
    if (hook) hook();
}

// Marks a mailbox cancelled under its own mutex and drops any result.
void markCancelled(ReviewMailbox& mailbox);

// Whether the inventory holds the take and qualified it as an averaging source.
inline bool usableTake(const NativeInventoryData& data, const std::string& captureId) {
    for (const QualifiedCapture& take : data.captures)
        if (take.record.capture_id == captureId && take.status == 0) return true;
    return false;
}

// Runs one review job to its result in the mailbox (inventory check, average
// work or TEST EQ review); throws what the job's handler turns into a mailbox
// state. Runs without the executor's lock.
void performReview(ReviewExecutor::State& state, ReviewExecutor::Job& job);

}  // namespace velmora::app
