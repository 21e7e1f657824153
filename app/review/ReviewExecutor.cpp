/*
 * Passes review and save jobs from callers to one worker thread through a single pending slot
 * guarded by the registry's mutex. A submission checks the stopping flag and the project epoch,
 * cancels the running job, discards the waiting one and fills the slot in one locked step, then
 * wakes the worker. The worker moves the job out, notes its cancel flag and receipt where later
 * calls can reach them, and runs it unlocked. Cancelling a review sets a flag the job tests as it
 * goes, so a cancelled job can still be running when the next one is queued.
 */
#include "app/review/ReviewExecutor.h"

#include "app/review/ReviewExecutorState.h"
#include "core/review/EvidenceReader.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace velmora::app {

// Called both with the executor's lock held (refusal, discard) and without it (the worker's
// handler), so it takes the mailbox mutex and no other. Results are dropped in the same step, so a
// reader never finds one beside the cancelled flag.
void markCancelled(ReviewMailbox& mailbox) {
    std::lock_guard lock(mailbox.mutex);
    mailbox.done = true;
    mailbox.cancelled = true;
    mailbox.verified.reset();
    mailbox.inventory.reset();
    mailbox.average.reset();
    mailbox.status = "Cancelled";
}

namespace {

void markFailed(ReviewMailbox& mailbox, const std::string& detail) {
    std::lock_guard lock(mailbox.mutex);
    mailbox.detail = detail;
    mailbox.status = "Error";
    mailbox.done = true;
}

}  // namespace

// The state must exist before the thread starts, because the worker gets its own shared pointer to
// it and never uses the executor object itself.
ReviewExecutor::ReviewExecutor() : state_(std::make_shared<State>()) {
    worker_ = std::thread(&ReviewExecutor::run, state_);
}

ReviewExecutor::~ReviewExecutor() {
    // Destructors are noexcept: a failure to stop the worker ends the process.
    shutdown();
}

ReviewExecutor& ReviewExecutor::application() {
    static ReviewExecutor executor;
    return executor;
}

void ReviewExecutor::shutdownApplication() { application().shutdown(); }

SaveCommitRegistry& ReviewExecutor::registry() { return state_->registry; }
const SaveCommitRegistry& ReviewExecutor::registry() const { return state_->registry; }

// The caller holds the lock. Once a save has a receipt the registry decides, since a publication
// that has started can no longer be cancelled; a review or a save not yet retained has just its
// flag.
void ReviewExecutor::cancelRunningLocked(State& state) {
    if (state.runningRecord)
        state.registry.cancelLocked(state.runningRecord);
    else if (state.runningCancellation)
        state.runningCancellation->cancelled = true;
}

// The worker will never see a discarded job, so its submission or mailbox has to be brought to its
// final state here, or a caller polling it would wait forever.
void ReviewExecutor::discardPendingLocked(State& state) {
    if (!state.pending) return;
    Job& job = *state.pending;
    if (job.record) {
        state.registry.cancelLocked(job.record);
    } else {
        job.request.cancellation->cancelled = true;
        if (job.submission) {
            job.submission->state = SaveCommitRegistry::Cancelled;
            job.submission->finished = true;
        } else if (job.mailbox) {
            markCancelled(*job.mailbox);
        }
    }
    state.pending.reset();
}

// The request must carry a cancellation object, because discarding a waiting job sets the flag
// without a test. With A running and B waiting, submitting C flags A, marks B's mailbox cancelled
// and puts C in the slot.
std::shared_ptr<ReviewMailbox> ReviewExecutor::submit(core::ReviewRequest request, Hooks hooks,
                                                      std::optional<AverageJob> average) {
    auto mailbox = std::make_shared<ReviewMailbox>();
    {
        std::lock_guard lock(state_->mutex);
        // Tested under the lock that also fills the slot: a project change comes either before,
        // and the request is refused, or after, and it finds the job and cancels it.
        if (state_->stopping || request.projectEpoch != state_->registry.epochLocked()) {
            markCancelled(*mailbox);
            return mailbox;
        }
        cancelRunningLocked(*state_);
        discardPendingLocked(*state_);
        Job job;
        job.request = std::move(request);
        job.hooks = std::move(hooks);
        job.mailbox = mailbox;
        job.average = std::move(average);
        state_->pending.emplace(std::move(job));
    }
    state_->wake.notify_one();
    return mailbox;
}

std::shared_ptr<ReviewExecutor::SaveSubmission> ReviewExecutor::submitDeferredSave(
    core::ReviewRequest request, std::shared_ptr<const core::CaptureAggregate> aggregate,
    std::shared_ptr<const SealedNativeInventory> inventory, SaveHooks saveHooks) {
    if (!aggregate || !inventory) throw std::invalid_argument("Immutable prepared Save required");
    // The save can be cancelled only through this executor.
    request.cancellation = std::make_shared<core::ReviewCancellation>();
    auto submission = std::make_shared<SaveSubmission>();
    // Copied after the new flag is set and before the request is moved into the job, so
    // cancelSubmission and the job share one flag.
    submission->request = request;
    Job job;
    job.request = std::move(request);
    job.submission = submission;
    job.aggregate = std::move(aggregate);
    job.inventory = std::move(inventory);
    job.saveHooks = std::move(saveHooks);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || job.request.projectEpoch != state_->registry.epochLocked()) {
            submission->state = SaveCommitRegistry::Cancelled;
            submission->finished = true;
            return submission;
        }
        cancelRunningLocked(*state_);
        discardPendingLocked(*state_);
        state_->pending.emplace(std::move(job));
    }
    state_->wake.notify_one();
    return submission;
}

std::shared_ptr<const SaveCommitRegistry::Record> ReviewExecutor::submitSave(
    core::ReviewRequest request, core::CaptureAggregate aggregate,
    std::shared_ptr<const SealedNativeInventory> inventory, SaveHooks saveHooks) {
    // Retained before the lock is taken, so even a refused save has a receipt, which is then
    // cancelled in the registry.
    auto record = state_->registry.retain(std::move(request), std::move(aggregate), std::move(inventory));
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || record->request.projectEpoch != state_->registry.epochLocked()) {
            state_->registry.cancelLocked(record);
            return record;
        }
        cancelRunningLocked(*state_);
        discardPendingLocked(*state_);
        Job job;
        job.request = record->request;
        job.record = record;
        job.saveHooks = std::move(saveHooks);
        state_->pending.emplace(std::move(job));
    }
    state_->wake.notify_one();
    return record;
}

// An unfinished save shows the registry's live state once retained. Before that a set flag already
// reads as Cancelled, while finished can still be false.
ReviewExecutor::SaveProgress ReviewExecutor::saveProgress(const std::shared_ptr<SaveSubmission>& submission) const {
    std::lock_guard lock(state_->mutex);
    SaveProgress progress{submission->record, submission->state, submission->finished, submission->message};
    if (!submission->finished) {
        if (submission->record)
            progress.state = state_->registry.stateLocked(submission->record);
        else if (submission->request.cancellation->cancelled)
            progress.state = SaveCommitRegistry::Cancelled;
    }
    return progress;
}

std::int32_t ReviewExecutor::cancelSubmission(const std::shared_ptr<SaveSubmission>& submission) {
    std::lock_guard lock(state_->mutex);
    if (submission->finished) return 2;
    if (submission->record) return state_->registry.cancelLocked(submission->record);
    submission->request.cancellation->cancelled = true;
    submission->state = SaveCommitRegistry::Cancelled;
    return 0;
}

bool ReviewExecutor::acknowledgeSave(const std::shared_ptr<const SaveCommitRegistry::Record>& record) {
    std::lock_guard lock(state_->mutex);
    // Compared by pointer: a receipt still held by the running or waiting job must stay known to
    // the registry.
    if (record == state_->runningRecord || (state_->pending && record == state_->pending->record)) return false;
    return state_->registry.acknowledgeLocked(record);
}

void ReviewExecutor::projectChanged() {
    std::lock_guard lock(state_->mutex);
    // The epoch is raised before the lock is released, so no request of the old epoch can be
    // queued after this cancels.
    state_->registry.projectChangedLocked();
    cancelRunningLocked(*state_);
    discardPendingLocked(*state_);
}

void ReviewExecutor::shutdown() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->registry.stopLocked();
        cancelRunningLocked(*state_);
        discardPendingLocked(*state_);
    }
    state_->wake.notify_all();
    // Joined outside the lock, because the worker needs it to clear its running fields and see the
    // stopping flag. On a second call the thread is no longer joinable.
    if (worker_.joinable()) worker_.join();
}

int ReviewExecutor::queued() const {
    std::lock_guard lock(state_->mutex);
    return (state_->pending ? 1 : 0) + (state_->runningCancellation ? 1 : 0);
}

void ReviewExecutor::run(std::shared_ptr<State> state) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || state->pending.has_value(); });
            if (state->stopping) return;
            job = std::move(*state->pending);
            state->pending.reset();
            // Set in the same locked step that empties the slot, so a canceller finds the job
            // either waiting or running, never in between.
            state->runningCancellation = job.request.cancellation;
            state->runningRecord = job.record;
        }
        // Both handlers keep every exception of the job, its hooks and its
        // publication on this thread; the guard is for what even they cannot hold.
        try {
            if (job.isSave())
                runSaveJob(*state, job);
            else
                runReview(*state, job);
        } catch (...) {
        }
        {
            std::lock_guard lock(state->mutex);
            state->runningCancellation.reset();
            state->runningRecord.reset();
        }
        // The job (with its results and hooks) is released outside the lock.
    }
}

void ReviewExecutor::runReview(State& state, Job& job) {
    ReviewMailbox& mailbox = *job.mailbox;
    try {
        performReview(state, job);
    } catch (const core::ReviewCancelled&) {
        // Caught ahead of the general handler, so a cancellation is not reported as an error.
        markCancelled(mailbox);
    } catch (const std::exception& e) {
        markFailed(mailbox, e.what());
    } catch (...) {
        markFailed(mailbox, "Unknown preview failure");
    }
}

}  // namespace velmora::app
