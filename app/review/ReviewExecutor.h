#pragma once

#include "app/review/AverageJob.h"
#include "app/review/ReviewMailbox.h"
#include "app/review/SaveCommitRegistry.h"
#include "app/review/SealedNativeInventory.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/Review.h"
#include "core/review/ReviewSnapshots.h"
#include "core/review/SealedAggregateReview.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace velmora::app {

struct VerificationReadMetrics;

// The one background worker for evidence work: inventory checks, averages
// (derive, prepare a save, reopen), offline TEST EQ reviews and saves of averages
// all run on its single thread, one job at a time. There is one pending slot: a
// new submission cancels the running job and replaces the waiting one. A project
// change cancels everything in flight and raises the registry's project epoch;
// a request made in an older epoch is refused.
//
// The worker never calls into the interface: a review job reports through its
// ReviewMailbox, a deferred save through its SaveSubmission (read with
// saveProgress). The executor's lock is the registry's mutex; a mailbox's own
// mutex is only ever taken after it, and neither is held while a job computes or
// a hook runs.
class ReviewExecutor {
public:
    // Observation points of a review job; each may be empty.
    struct Hooks {
        // Every progress step of an evidence snapshot (stage, file, bytes).
        std::function<void(core::ReviewStage, const std::string&, std::uint64_t)> onReviewStage;
        std::function<void(core::AggregateReviewStage)> onAggregateReviewStage;
        std::function<void(InventoryStage)> onInventoryStage;
        // An inventory reached its last stage, or an average job's final replay is next.
        std::function<void()> afterReplay;
        // Every fit step of a TEST EQ review.
        std::function<void()> testFitHook;
        // The first response file an average computation reads (once per computation).
        std::function<void()> averageFitHook;
        // A reopened average matched its retained save.
        std::function<void()> afterReopenMatch;
        std::shared_ptr<VerificationReadMetrics> metrics;
    };

    // Observation points between the steps of a save; an exception thrown by one
    // ends the save.
    struct SaveHooks {
        std::function<void()> onSaveTakenUp;          // deferred save taken up, before retention
        std::function<void()> beforePublication;      // first step of the publication
        std::function<void()> afterSourceReplay;      // sources verified, before the second replay
        std::function<void()> afterDestinationCheck;  // destination checked, before admission
        std::function<void()> afterAdmission;         // admitted, before the file is written
        std::function<void()> afterPublish;           // file written, before the commit is recorded
        std::function<void()> afterCommit;
    };

    // One deferred save as the worker tracks it. `record`, `state`, `finished` and
    // `message` are guarded by the executor's lock: read them with saveProgress.
    struct SaveSubmission {
        core::ReviewRequest request;  // shares its cancel flag with the job
        std::shared_ptr<const SaveCommitRegistry::Record> record;  // empty until retained
        std::int32_t state = SaveCommitRegistry::Prepared;
        bool finished = false;
        std::string message;
    };

    struct SaveProgress {
        std::shared_ptr<const SaveCommitRegistry::Record> record;
        std::int32_t state = SaveCommitRegistry::Prepared;
        bool finished = false;
        std::string message;
    };

    // Starts the worker thread; a failure to start it propagates.
    ReviewExecutor();
    // Shuts down (an exception from it ends the process).
    ~ReviewExecutor();
    ReviewExecutor(const ReviewExecutor&) = delete;
    ReviewExecutor& operator=(const ReviewExecutor&) = delete;

    // The one executor of the process, made on first use; destroyed at exit.
    static ReviewExecutor& application();
    // application().shutdown(): called once when the application ends.
    static void shutdownApplication();

    // Queues a review job, or returns an already cancelled mailbox when stopping
    // or the request's project epoch is not the registry's.
    std::shared_ptr<ReviewMailbox> submit(core::ReviewRequest request, Hooks hooks, std::optional<AverageJob> job);
    // Queues a deferred save with a cancel flag of its own; refused like submit
    // (state 4, finished). invalid_argument "Immutable prepared Save required"
    // when either pointer is empty.
    std::shared_ptr<SaveSubmission> submitDeferredSave(core::ReviewRequest request,
                                                       std::shared_ptr<const core::CaptureAggregate> aggregate,
                                                       std::shared_ptr<const SealedNativeInventory> inventory,
                                                       SaveHooks saveHooks);
    // Retains the save on the caller's thread, then queues it.
    std::shared_ptr<const SaveCommitRegistry::Record> submitSave(core::ReviewRequest request,
                                                                 core::CaptureAggregate aggregate,
                                                                 std::shared_ptr<const SealedNativeInventory> inventory,
                                                                 SaveHooks saveHooks);
    SaveProgress saveProgress(const std::shared_ptr<SaveSubmission>& submission) const;
    // 0 cancelled, 1 publication already started, 2 already finished or final.
    std::int32_t cancelSubmission(const std::shared_ptr<SaveSubmission>& submission);
    // Forgets a final receipt unless it belongs to the running or pending save.
    bool acknowledgeSave(const std::shared_ptr<const SaveCommitRegistry::Record>& record);
    void projectChanged();
    // Stops the worker for good and joins it; an admitted save is finished
    // first. Safe to call twice.
    void shutdown();
    // Pending plus running jobs, 0 to 2.
    int queued() const;
    SaveCommitRegistry& registry();
    const SaveCommitRegistry& registry() const;

    // Returns when the walk from the root meets a missing component before any
    // link, non-directory or the destination itself; else EvidenceDependencyError.
    static void verifySaveDestination(const std::filesystem::path& root, const std::string& aggregateId);

    struct State;
    struct Job;

private:
    static void cancelRunningLocked(State& state);
    static void discardPendingLocked(State& state);
    static void run(std::shared_ptr<State> state);
    static void runReview(State& state, Job& job);
    static void runSaveJob(State& state, Job& job);
    static void runSave(State& state, const Job& job);

    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace velmora::app
