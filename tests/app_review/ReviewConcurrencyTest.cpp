// Thousands of submissions superseding each other, mixed with project changes,
// withdrawn saves and deferred saves, while hooks hold the worker at chosen
// points. Nothing here sleeps: the test acts while the worker is held, and waits
// by polling state.

#include "app/review/ReviewExecutor.h"

#include "ProjectFixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using testing::awaitDone;
using testing::awaitFinished;
using testing::Gate;
using testing::look;
using testing::ReviewProject;

// Which job's hook ran, in the order they ran, and on which thread.
class HookLog {
public:
    void note(int job) {
        std::lock_guard lock(mutex_);
        if (threads_.empty() || threads_.back() != std::this_thread::get_id()) threads_.push_back(std::this_thread::get_id());
        if (jobs_.empty() || jobs_.back() != job) jobs_.push_back(job);
    }
    // Each job's hooks form one run: no job starts before the one before it ended.
    bool jobsNeverInterleaved() const {
        std::lock_guard lock(mutex_);
        std::set<int> finished;
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (finished.count(jobs_[i])) return false;
            if (i > 0) finished.insert(jobs_[i - 1]);
        }
        return true;
    }
    std::size_t threads() const {
        std::lock_guard lock(mutex_);
        return std::set<std::thread::id>(threads_.begin(), threads_.end()).size();
    }
    std::size_t runs() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> jobs_;
    std::vector<std::thread::id> threads_;
};

struct Submitted {
    std::shared_ptr<ReviewMailbox> box;
    bool mustEndCancelled = false;  // superseded or made stale before it was done
};

struct SaveEntry {
    std::string aggregateId;
    std::shared_ptr<ReviewExecutor::SaveSubmission> submission;
    std::string payload;
};

TEST(ReviewConcurrency, SupersedingSubmissionsProjectChangesAndSaves) {
    const ReviewProject p;
    HookLog log;  // outlives the worker, whose hooks write it
    ReviewExecutor executor;
    const auto sealed = SealedNativeInventory::seal(p.request("inventory-0", 0, 1), {}, {});
    std::vector<core::CaptureAggregate> saveable;
    for (int i = 0; i < 24; ++i) saveable.push_back(p.average("saved-" + std::to_string(i)));

    std::mt19937 random(20261217);
    std::vector<Submitted> submitted;
    std::vector<SaveEntry> saves;
    std::size_t nextSave = 0;
    int jobCount = 0;

    const auto hooksFor = [&](int job) {
        ReviewExecutor::Hooks hooks;
        hooks.averageFitHook = [&log, job] { log.note(job); };
        hooks.afterReplay = [&log, job] { log.note(job); };
        return hooks;
    };
    const auto saveHooksFor = [&](int job) {
        ReviewExecutor::SaveHooks hooks;
        for (auto member : {&ReviewExecutor::SaveHooks::onSaveTakenUp, &ReviewExecutor::SaveHooks::beforePublication,
                            &ReviewExecutor::SaveHooks::afterSourceReplay, &ReviewExecutor::SaveHooks::afterAdmission,
                            &ReviewExecutor::SaveHooks::afterCommit})
            hooks.*member = [&log, job] { log.note(job); };
        return hooks;
    };
    // Whatever was not done when it was superseded must end cancelled; a new
    // review job supersedes all before it, a save or a project change all.
    const auto superseded = [&](bool keepNewest) {
        const std::size_t end = submitted.size() - (keepNewest && !submitted.empty() ? 1 : 0);
        for (std::size_t i = 0; i < end; ++i)
            if (!look(*submitted[i].box).done) submitted[i].mustEndCancelled = true;
    };
    const auto submitAverage = [&](ReviewExecutor::Hooks hooks, std::uint64_t epoch) {
        const int job = ++jobCount;
        if (!hooks.averageFitHook) hooks = hooksFor(job);
        submitted.push_back({executor.submit(testing::loadedRequest(std::to_string(job), epoch), hooks,
                                             testing::loadedJob())});
        EXPECT_LE(executor.queued(), 2);
    };
    // False once every saveable average has been submitted: nothing was queued.
    const auto submitSave = [&] {
        if (nextSave == saveable.size()) return false;
        const core::CaptureAggregate& a = saveable[nextSave++];
        const std::uint64_t epoch = executor.registry().epoch();
        saves.push_back({a.aggregate_id,
                         executor.submitDeferredSave(p.averageRequest("save-" + a.aggregate_id, a, 1, epoch),
                                                     std::make_shared<const core::CaptureAggregate>(a), sealed,
                                                     saveHooksFor(++jobCount)),
                         core::CaptureAggregatePersistence::json(a)});
        return true;
    };
    std::set<const SaveCommitRegistry::Record*> acknowledged;
    const auto acknowledgeResolved = [&] {
        for (const SaveEntry& s : saves) {
            const ReviewExecutor::SaveProgress progress = executor.saveProgress(s.submission);
            if (progress.finished && progress.record && !acknowledged.count(progress.record.get()) &&
                executor.acknowledgeSave(progress.record))
                acknowledged.insert(progress.record.get());
        }
    };

    for (int step = 0; step < 3000; ++step) {
        const int choice = static_cast<int>(random() % 100);
        if (step % 250 == 125) {
            // Hold the worker inside a job, act around it, then let it go.
            Gate gate;
            ReviewExecutor::Hooks held = hooksFor(jobCount + 1);
            held.averageFitHook = [&gate, &log, job = jobCount + 1] {
                log.note(job);
                gate.hold();
            };
            submitAverage(held, executor.registry().epoch());
            const std::shared_ptr<ReviewMailbox> heldBox = submitted.back().box;
            gate.awaitArrival();
            EXPECT_FALSE(look(*heldBox).done);
            EXPECT_EQ(executor.queued(), 1);
            submitAverage({}, executor.registry().epoch());
            superseded(true);
            EXPECT_EQ(executor.queued(), 2);
            submitSave();
            if (!saves.empty()) executor.cancelSubmission(saves.back().submission);
            executor.projectChanged();
            superseded(false);
            EXPECT_FALSE(look(*heldBox).done);  // still held: nothing written while it waits
            gate.release();
            EXPECT_TRUE(awaitDone(*heldBox).cancelled);
        } else if (choice < 70) {
            submitAverage({}, executor.registry().epoch());
            superseded(true);
        } else if (choice < 78) {
            executor.projectChanged();
            superseded(false);
        } else if (choice < 83) {
            // A request of an older epoch is refused at once.
            const std::uint64_t epoch = executor.registry().epoch();
            if (epoch > 1) {
                submitAverage({}, epoch - 1);
                const auto refused = look(*submitted.back().box);
                EXPECT_TRUE(refused.done && refused.cancelled);
            }
        } else if (choice < 90) {
            // Only a save actually queued supersedes what came before it.
            if (submitSave()) superseded(false);
            // Now and then let a save run to its end.
            if (choice % 2 == 0 && !saves.empty()) awaitFinished(executor, saves.back().submission);
        } else if (choice < 95) {
            if (!saves.empty())
                executor.cancelSubmission(saves[random() % saves.size()].submission);
        } else {
            acknowledgeResolved();
        }
    }
    // The last job runs to its end and is delivered.
    submitAverage({}, executor.registry().epoch());
    superseded(true);
    const auto last = awaitDone(*submitted.back().box);
    EXPECT_EQ(last.status, "Ready");

    // Every mailbox ends done; the superseded ones cancelled, without a result.
    int delivered = 0;
    for (const Submitted& s : submitted) {
        const auto view = awaitDone(*s.box);
        if (s.mustEndCancelled) {
            EXPECT_TRUE(view.cancelled);
            EXPECT_FALSE(view.average);
        }
        if (!view.cancelled) {
            ++delivered;
            ASSERT_TRUE(view.average);
            EXPECT_EQ(view.average->status, 0);
        }
    }
    EXPECT_GT(delivered, 0);
    EXPECT_GT(submitted.size(), 2000u);

    // A committed receipt has exactly its one file; any other outcome none.
    int committed = 0;
    for (const SaveEntry& s : saves) {
        const ReviewExecutor::SaveProgress progress = awaitFinished(executor, s.submission);
        const fs::path file = p.storeFile(s.aggregateId);
        if (progress.state == SaveCommitRegistry::Committed) {
            ++committed;
            EXPECT_EQ(testing::readBytes(file), s.payload) << s.aggregateId;
        } else {
            EXPECT_FALSE(fs::exists(file)) << s.aggregateId << " state " << progress.state;
        }
    }
    EXPECT_EQ(p.storedFiles(), static_cast<std::size_t>(committed));
    EXPECT_GT(committed, 0);

    // One worker thread, one job at a time.
    EXPECT_EQ(log.threads(), 1u);
    EXPECT_TRUE(log.jobsNeverInterleaved());
    EXPECT_GT(log.runs(), 10u);
    executor.shutdown();
}

// Shutdown while a snapshot reads a large file: the read stops at the next
// slice, and shutdown returns once the worker has noticed.
TEST(ReviewConcurrency, ShutdownDuringALongSnapshotReturnsWithinOneSlice) {
    core::testing::EvidenceProject project(core::testing::TakeLength::defaultSweep());
    project.addTake("L1", "left", 0.0, core::testing::goodProvenance("L1", "left"));
    project.addTake("R1", "right", 1.0, core::testing::goodProvenance("R1", "right"));
    project.writeRootMeasurement("L1", "R1");

    ReviewExecutor executor;
    core::ReviewRequest request;
    request.root = project.canonicalRoot();
    request.requestId = "inventory-1";
    request.projectEpoch = executor.registry().epoch();
    const auto flag = request.cancellation;

    std::atomic<bool> reached{false};
    std::atomic<std::uint64_t> slicesAfterCancel{0};
    std::string heldFile;
    std::uint64_t heldAt = 0;
    ReviewExecutor::Hooks hooks;
    hooks.onReviewStage = [&](core::ReviewStage stage, const std::string& file, std::uint64_t bytes) {
        if (flag->cancelled) ++slicesAfterCancel;
        // Deep inside a large file's hashing: wait here until shutdown has cancelled.
        if (!reached && stage == core::ReviewStage::Hashing && bytes > 4 * 1024 * 1024) {
            heldFile = file;
            heldAt = bytes;
            reached = true;
            while (!flag->cancelled) std::this_thread::yield();
        }
    };
    const auto box = executor.submit(request, hooks, std::nullopt);
    while (!reached) std::this_thread::yield();
    executor.shutdown();

    const auto view = look(*box);
    EXPECT_TRUE(view.done && view.cancelled);
    EXPECT_EQ(view.status, "Cancelled");
    EXPECT_EQ(slicesAfterCancel, 0u);  // not one more slice was hashed
    EXPECT_GT(fs::file_size(project.canonicalRoot() / heldFile), heldAt + 1024);
}

}  // namespace
}  // namespace velmora::app
