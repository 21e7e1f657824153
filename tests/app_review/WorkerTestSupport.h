#pragma once

#include "app/review/ReviewExecutor.h"

#include "tests/core_evidence/AggregationTestSupport.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::app::testing {

// Holds the worker inside a hook until the test lets it go, so the test acts
// while the worker is known to stand at that point.
class Gate {
public:
    // Called by the hook on the worker thread.
    void hold() {
        std::unique_lock lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    std::function<void()> hook() {
        return [this] { hold(); };
    }
    void awaitArrival(int count = 1) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrivals_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
    bool open_ = false;
};

// What a client copies out of its mailbox on a timer tick.
struct MailboxView {
    std::string status;
    std::string detail;
    bool done = false;
    bool cancelled = false;
    std::optional<AverageResult> average;
    std::optional<NativeInventoryResult> inventory;
    std::optional<core::VerifiedAggregateReview> verified;
};

inline MailboxView look(ReviewMailbox& box) {
    std::lock_guard lock(box.mutex);
    return {box.status, box.detail, box.done, box.cancelled, box.average, box.inventory, box.verified};
}

// Polls like the client's timer does, without sleeping, until the job ended.
inline MailboxView awaitDone(ReviewMailbox& box) {
    for (;;) {
        MailboxView view = look(box);
        if (view.done) return view;
        std::this_thread::yield();
    }
}

inline ReviewExecutor::SaveProgress awaitFinished(const ReviewExecutor& executor,
                                                  const std::shared_ptr<ReviewExecutor::SaveSubmission>& submission) {
    for (;;) {
        ReviewExecutor::SaveProgress progress = executor.saveProgress(submission);
        if (progress.finished) return progress;
        std::this_thread::yield();
    }
}

// An average of takes already loaded in memory: no folder is read, so it is the
// quickest job the worker runs.
inline core::ReviewRequest loadedRequest(const std::string& id, std::uint64_t epoch) {
    core::ReviewRequest r;
    r.root = "/not/saved/yet";
    r.requestId = "request-" + id;
    r.aggregateId = "average-" + id;
    r.projectEpoch = epoch;
    r.kind = 1;
    r.captureIds = {"L1", "L2", "L3", "R1"};
    return r;
}

inline AverageJob loadedJob() {
    AverageJob job;
    job.selection = core::testing::includeAll();
    job.createdUtc = "2026-12-17T11:00:00Z";
    job.loadedInputs = std::make_shared<const core::LoadedAggregateInputs>(core::testing::threeTakeInputs());
    return job;
}

}  // namespace velmora::app::testing
