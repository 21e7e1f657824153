/*
 * Drives a ReviewExecutor from the test thread and checks what its mailboxes and save submissions
 * report when jobs are replaced, refused, withdrawn, fail or meet a shutdown. A hook parks the
 * worker at a known point inside a running job, so the test can submit or cancel against a settled
 * state before letting the worker go on. Results are read in two ways: look takes the mailbox as
 * it stands, for effects due by the time a call returns, while awaitDone and awaitFinished wait
 * for the worker. Requests carry the registry's epoch, and an outdated one is turned away.
 */
#include "app/review/ReviewExecutor.h"

#include "RegistryFixtures.h"
#include "WorkerTestSupport.h"
#include "tests/core_evidence/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace velmora::app {
namespace {

using testing::awaitDone;
using testing::awaitFinished;
using testing::Gate;
using testing::loadedJob;
using testing::loadedRequest;
using testing::look;

// The member pointer lets the caller choose where the worker stops; the other hooks stay empty.
ReviewExecutor::Hooks holdingAt(std::function<void()> ReviewExecutor::Hooks::*member, Gate& gate) {
    ReviewExecutor::Hooks hooks;
    hooks.*member = gate.hook();
    return hooks;
}

// Reads the epoch at the moment of submission, so the request is still accepted after an earlier
// projectChanged in the same test.
std::shared_ptr<ReviewMailbox> submitLoaded(ReviewExecutor& executor, const std::string& id,
                                            ReviewExecutor::Hooks hooks = {}) {
    return executor.submit(loadedRequest(id, executor.registry().epoch()), std::move(hooks), loadedJob());
}

// Request and shared aggregate are built from the same value, so the save's two descriptions of
// the average agree.
std::shared_ptr<ReviewExecutor::SaveSubmission> submitFakeSave(ReviewExecutor& executor, const std::string& id,
                                                               ReviewExecutor::SaveHooks hooks = {}) {
    const core::CaptureAggregate a = testing::average("avg-" + id);
    return executor.submitDeferredSave(testing::saveRequest("save-" + id, "/projects/one", a, executor.registry().epoch()),
                                       std::make_shared<const core::CaptureAggregate>(a),
                                       testing::fakeInventory("/projects/one"), std::move(hooks));
}

TEST(ReviewExecutor, ANewSubmissionCancelsTheRunningJobAndClosesTheWaitingOne) {
    ReviewExecutor executor;
    Gate gate;
    const auto first = submitLoaded(executor, "1", holdingAt(&ReviewExecutor::Hooks::averageFitHook, gate));
    gate.awaitArrival();
    EXPECT_EQ(look(*first).status, "Averaging the selected measurements");
    const auto second = submitLoaded(executor, "2");
    // The count includes the job parked at the gate: one running plus one waiting gives 2.
    EXPECT_EQ(executor.queued(), 2);
    EXPECT_EQ(look(*second).status, "Queued");
    const auto third = submitLoaded(executor, "3");
    const auto closed = look(*second);  // closed at once, before the worker moves on
    EXPECT_EQ(closed.status, "Cancelled");
    EXPECT_TRUE(closed.done && closed.cancelled);
    gate.release();

    const auto cancelled = awaitDone(*first);  // its work finished, but its flag was set
    EXPECT_EQ(cancelled.status, "Cancelled");
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.average);
    const auto ready = awaitDone(*third);
    EXPECT_EQ(ready.status, "Ready");
    EXPECT_FALSE(ready.cancelled);
    ASSERT_TRUE(ready.average);
    EXPECT_EQ(ready.average->status, 0);
    EXPECT_EQ(ready.average->message,
              "Average calculated from the selected measurements; files are checked separately when saving");
    EXPECT_EQ(ready.average->average->aggregate_id, "average-3");
    EXPECT_EQ(ready.average->request.root, "/not/saved/yet");  // never made canonical
    EXPECT_FALSE(ready.average->inventory);
}

TEST(ReviewExecutor, AnOldEpochIsRefusedWithoutDisturbingTheRunningJob) {
    ReviewExecutor executor;
    Gate gate;
    const auto running = submitLoaded(executor, "1", holdingAt(&ReviewExecutor::Hooks::averageFitHook, gate));
    gate.awaitArrival();
    // Epochs start at 1, so 0 is already outdated. The mailbox is closed within submit itself,
    // since the worker is still held at the gate and could not have done it.
    const auto stale = executor.submit(loadedRequest("2", 0), {}, loadedJob());
    const auto refused = look(*stale);
    EXPECT_EQ(refused.status, "Cancelled");
    EXPECT_TRUE(refused.done && refused.cancelled);
    gate.release();
    // Ready, not Cancelled: the refused request was turned away before it could replace or cancel
    // anything.
    EXPECT_EQ(awaitDone(*running).status, "Ready");
}

TEST(ReviewExecutor, AProjectChangeDuringTheWorkMeansNothingIsDelivered) {
    ReviewExecutor executor;
    ReviewExecutor::Hooks hooks;
    // Called from inside the worker's own hook: no lock is held while a hook runs.
    hooks.afterReplay = [&] { executor.projectChanged(); };
    // The work itself succeeds here. The epoch moves from 1 to 2 before delivery, and that alone
    // keeps the finished average out of the mailbox.
    const auto box = submitLoaded(executor, "1", hooks);
    const auto view = awaitDone(*box);
    EXPECT_EQ(view.status, "Cancelled");
    EXPECT_TRUE(view.cancelled);
    EXPECT_FALSE(view.average);
    EXPECT_EQ(executor.registry().epoch(), 2u);
    // Epoch 1 was current when the test began and is now one behind, so this is refused; the next
    // line reads epoch 2 and runs to the end.
    EXPECT_EQ(awaitDone(*executor.submit(loadedRequest("2", 1), {}, loadedJob())).status, "Cancelled");
    EXPECT_EQ(awaitDone(*submitLoaded(executor, "3")).status, "Ready");
}

TEST(ReviewExecutor, QueuedDeferredSavesAreWithdrawnAndDiscarded) {
    ReviewExecutor executor;
    Gate gate;
    const auto running = submitLoaded(executor, "1", holdingAt(&ReviewExecutor::Hooks::averageFitHook, gate));
    gate.awaitArrival();

    // The worker is parked, so this save stays in the waiting place and its state changes only
    // through calls made by the test.
    const auto first = submitFakeSave(executor, "1");
    ReviewExecutor::SaveProgress p = executor.saveProgress(first);
    EXPECT_EQ(p.state, 0);
    EXPECT_FALSE(p.finished);
    // 0 means the withdrawal was accepted. The same call on a submission that has already finished
    // returns 2, as seen further down.
    EXPECT_EQ(executor.cancelSubmission(first), 0);
    p = executor.saveProgress(first);  // at once, before the worker touched it
    EXPECT_EQ(p.state, 4);
    // State 4 and finished are separate facts: the save is withdrawn at once, but it keeps its
    // place until it is discarded or the worker takes it up.
    EXPECT_FALSE(p.finished);
    EXPECT_FALSE(p.record);

    const auto second = submitFakeSave(executor, "2");  // discards the first
    p = executor.saveProgress(first);
    EXPECT_EQ(p.state, 4);
    EXPECT_TRUE(p.finished);
    EXPECT_EQ(p.message, "");
    EXPECT_EQ(executor.cancelSubmission(first), 2);

    executor.projectChanged();  // discards the second
    // Nobody withdrew this one; the project change alone moves it to state 4 and finishes it in
    // one step.
    p = executor.saveProgress(second);
    EXPECT_EQ(p.state, 4);
    EXPECT_TRUE(p.finished);
    gate.release();
    EXPECT_EQ(awaitDone(*running).status, "Cancelled");

    // Withdrawn while pending and then taken up: ended before retention.
    Gate again;
    const auto held = submitLoaded(executor, "2", holdingAt(&ReviewExecutor::Hooks::averageFitHook, again));
    again.awaitArrival();
    // Atomic because the hook would set it on the worker thread while the test thread reads it.
    std::atomic<bool> takenUp{false};
    ReviewExecutor::SaveHooks saveHooks;
    saveHooks.onSaveTakenUp = [&] { takenUp = true; };
    // Submitting a save also cancels the job held at the gate, which is why that job ends as
    // Cancelled below.
    const auto third = submitFakeSave(executor, "3", saveHooks);
    EXPECT_EQ(executor.cancelSubmission(third), 0);
    again.release();
    p = awaitFinished(executor, third);
    EXPECT_EQ(p.state, 4);
    // This text tells a save ended by the worker from one discarded while waiting, whose message
    // is empty.
    EXPECT_EQ(p.message, "Review cancelled");
    EXPECT_FALSE(p.record);
    EXPECT_FALSE(takenUp);
    // No record was ever registered, so the withdrawn save leaves nothing behind to be looked up
    // or reconciled.
    EXPECT_EQ(executor.registry().size(), 0u);
    EXPECT_EQ(awaitDone(*held).status, "Cancelled");
}

TEST(ReviewExecutor, DeferredSaveNeedsBothImmutableParts) {
    ReviewExecutor executor;
    const core::CaptureAggregate a = testing::average("avg");
    const auto request = testing::saveRequest("save", "/projects/one", a);
    // Each pair lacks exactly one part. The refusal is thrown to the caller, not reported through
    // saveProgress, and nothing is queued.
    for (const auto& [aggregate, inventory] :
         {std::pair{std::shared_ptr<const core::CaptureAggregate>{}, testing::fakeInventory("/projects/one")},
          std::pair{std::make_shared<const core::CaptureAggregate>(a), std::shared_ptr<const SealedNativeInventory>{}}}) {
        try {
            executor.submitDeferredSave(request, aggregate, inventory, {});
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Immutable prepared Save required");
        }
    }
    EXPECT_EQ(executor.queued(), 0);
}

// How a job's failures reach the mailbox.
TEST(ReviewExecutor, FailuresEndInTheMailbox) {
    // Failures arrive on two levels. A standard exception inside the average work becomes an
    // average result with status 3 in a Ready mailbox; anything else ends the job as Error, with
    // the text in detail and no average.
    ReviewExecutor executor;
    const auto request = [&](const std::string& id) { return loadedRequest(id, executor.registry().epoch()); };
    ReviewExecutor::Hooks throwsInt;
    // An int is not a std::exception and has no text to pass on, so the mailbox gets a fixed
    // message.
    throwsInt.averageFitHook = [] { throw 7; };
    ReviewExecutor::Hooks throwsError;
    throwsError.averageFitHook = [] { throw std::runtime_error("hook failed"); };
    AverageJob otherSelection = loadedJob();
    // The request still describes the full selection, so the job and the request no longer agree.
    otherSelection.selection.pop_back();
    core::ReviewRequest noId = request("5");
    noId.aggregateId.clear();
    core::ReviewRequest noJob = request("1");
    noJob.root = "/";  // an existing root: the missing job is the failure
    core::ReviewRequest inventoryOfNothing = request("6");
    // Kind 0 asks for an inventory, which needs a real folder, unlike an average of loaded
    // measurements.
    inventoryOfNothing.kind = 0;
    inventoryOfNothing.root = "/no/such/project/folder";

    const struct {
        const char* name;
        core::ReviewRequest request;
        ReviewExecutor::Hooks hooks;
        std::optional<AverageJob> job;
        std::string status;
        std::string detail;        // "?" : any non-empty text
        int averageStatus;         // -1: no average result
        std::string averageMessage;
    } cases[] = {
        {"no average job", noJob, {}, std::nullopt, "Error", "Owned average job required", -1, ""},
        {"hook throws a non-standard value", request("2"), throwsInt, loadedJob(), "Error", "Unknown preview failure", -1, ""},
        {"hook throws an error", request("3"), throwsError, loadedJob(), "Ready", "", 3, "hook failed"},
        {"selection differs", request("4"), {}, otherSelection, "Ready", "", 3, "Selected identity snapshot mismatch"},
        {"no average id", noId, {}, loadedJob(), "Ready", "", 3, "Average identity required"},
        {"root does not exist", inventoryOfNothing, {}, std::nullopt, "Error", "?", -1, ""},
    };
    for (const auto& c : cases) {
        // Each job is awaited before the next is submitted, since a new submission would cancel
        // it. Sharing one executor also shows that the worker survives every one of these
        // failures.
        const auto view = awaitDone(*executor.submit(c.request, c.hooks, c.job));
        EXPECT_EQ(view.status, c.status) << c.name;
        EXPECT_FALSE(view.cancelled) << c.name;
        if (c.detail == "?")
            EXPECT_FALSE(view.detail.empty()) << c.name;
        else
            EXPECT_EQ(view.detail, c.detail) << c.name;
        // A status of -1 gives false, so no average may be present; 3 gives true.
        EXPECT_EQ(view.average.has_value(), c.averageStatus >= 0) << c.name;
        if (view.average) {
            EXPECT_EQ(view.average->status, c.averageStatus) << c.name;
            EXPECT_EQ(view.average->message, c.averageMessage) << c.name;
            EXPECT_FALSE(view.average->average) << c.name;
        }
    }
}

TEST(ReviewExecutor, ShutdownCancelsTheRunningJobRefusesLaterWorkAndMayBeRepeated) {
    ReviewExecutor executor;
    ReviewExecutor::Hooks hooks;
    std::atomic<bool> inside{false};
    // Kept in a variable because the hook needs the very cancellation flag that travels with the
    // submitted request.
    const core::ReviewRequest request = loadedRequest("1", 1);
    // The hook returns once the job is cancelled; shutdown must get it there.
    hooks.averageFitHook = [&, flag = request.cancellation] {
        inside = true;
        while (!flag->cancelled) std::this_thread::yield();
    };
    const auto running = executor.submit(request, hooks, loadedJob());
    while (!inside) std::this_thread::yield();
    const auto queuedSave = submitFakeSave(executor, "1");  // cancels the running job too
    executor.shutdown();
    // look is enough here: shutdown must not return before the running job has reached its end.
    EXPECT_EQ(look(*running).status, "Cancelled");
    // The end state is left open on purpose of timing: once the running job is cancelled, the
    // worker may reach the save before shutdown does. Either way it must be finished.
    EXPECT_TRUE(executor.saveProgress(queuedSave).finished);
    EXPECT_EQ(executor.queued(), 0);

    executor.shutdown();
    // After shutdown a submission still returns a usable mailbox, already closed, so a caller
    // waiting on it cannot hang.
    const auto late = look(*submitLoaded(executor, "2"));
    EXPECT_TRUE(late.done && late.cancelled);
    const auto lateSave = executor.saveProgress(submitFakeSave(executor, "2"));
    EXPECT_EQ(lateSave.state, 4);
    EXPECT_TRUE(lateSave.finished);
}

}  // namespace
}  // namespace velmora::app
