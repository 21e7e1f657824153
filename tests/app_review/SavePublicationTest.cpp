/*
 * Runs whole saves through ReviewExecutor against project folders on disk and checks that the
 * receipt and the folder agree. The worker takes up a submission, checks the destination, asks for
 * admission, publishes the file and commits the record, and hooks let a test step in between these
 * points. A withdrawal or a project change takes effect before admission; once admitted, the save
 * runs to its end. Since the work happens on another thread, the tests poll until a save is
 * resolved before they judge the file. The destination check and the comparison of a receipt with
 * its file are also called on their own.
 */
#include "app/review/ReviewExecutor.h"
#include "app/review/VerificationReadMetrics.h"
#include "core/review/EvidenceReader.h"

#include "ProjectFixture.h"
#include "tests/core_review/SnapshotTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using core::testing::refusal;
using testing::awaitFinished;
using testing::ReviewProject;

TEST(SaveDestination, TheWalkStopsAtTheFirstMissingComponent) {
    const core::testing::TempFolder folder;
    const fs::path root = folder.path();
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    // Removes what the previous case left and returns the path without creating it, so each setup
    // starts with no derived folder.
    const auto fresh = [&] {
        fs::remove_all(root / "derived");
        return root / "derived";
    };
    // An empty error means that the destination is free. When derived or the store folder is
    // missing, nothing below it can exist, so the walk ends there and accepts. A link is refused
    // at the component where it stands, even if it leads to a real folder.
    const struct {
        const char* name;
        std::function<void()> setup;
        std::string aggregateId;
        std::string error;
    } cases[] = {
        {"nothing yet", [&] { fresh(); }, "a", ""},
        {"store folder missing", [&] { fs::create_directory(fresh()); }, "a", ""},
        {"store folder empty", [&] { fs::create_directories(fresh() / "capture-aggregates-v1"); }, "a", ""},
        {"invalid identity", [&] { fresh(); }, "a/b", "Invalid aggregate ID"},
        {"derived is a file", [&] { core::testing::writeBytes(fresh(), "x"); }, "a",
         "Save destination parent is not a directory"},
        {"derived is a link", [&] { fs::create_directory_symlink(elsewhere, fresh()); }, "a",
         "Save destination symlink refused"},
        {"store folder is a link", [&] { fs::create_directory(fresh()); fs::create_directory_symlink(elsewhere, root / "derived/capture-aggregates-v1"); },
         "a", "Save destination symlink refused"},
        {"destination is a file", [&] { core::testing::writeBytes(fresh() / "capture-aggregates-v1/a.json", "{}"); }, "a",
         "Save destination already exists; never overwrite"},
        {"destination is a folder", [&] { fs::create_directories(fresh() / "capture-aggregates-v1/a.json"); }, "a",
         "Save destination already exists; never overwrite"},
        {"destination is a dangling link", [&] {
             // The link's target does not exist, so a check that follows links would find the name
             // free; the link itself has to be looked at.
             fs::create_directories(fresh() / "capture-aggregates-v1");
             fs::create_symlink(root / "nowhere", root / "derived/capture-aggregates-v1/a.json");
         },
         "a", "Save destination symlink refused"},
        {"another average only", [&] { core::testing::writeBytes(fresh() / "capture-aggregates-v1/b.json", "{}"); }, "a", ""},
    };
    for (const auto& c : cases) {
        c.setup();
        EXPECT_EQ(refusal([&] { ReviewExecutor::verifySaveDestination(root, c.aggregateId); }), c.error) << c.name;
    }
    // Root passes permission checks, so mode 0 would hide nothing from it and the case would prove
    // nothing.
    if (!core::testing::runningAsRoot()) {
        // The folders exist, but with mode 0 on derived nothing inside it can be looked up. That
        // must not be mistaken for a missing component, which would be accepted. The mode is put
        // back afterwards so that the tree can be deleted.
        fs::create_directories(fresh() / "capture-aggregates-v1");
        ::chmod((root / "derived").c_str(), 0);
        EXPECT_EQ(refusal([&] { ReviewExecutor::verifySaveDestination(root, "a"); }), "Save destination unavailable");
        ::chmod((root / "derived").c_str(), 0755);
    }
}

// The hooks of one save, able to act on the save's own submission.
struct SaveCase {
    const char* name;
    // Runs on the test's thread before the save is submitted.
    std::function<void(const ReviewProject&)> setup;
    // Gets the executor, a function that yields the submission, and the hooks to fill in. That
    // function may wait, because the worker can reach a hook before submitDeferredSave has
    // returned.
    std::function<void(ReviewExecutor&, const std::function<std::shared_ptr<ReviewExecutor::SaveSubmission>()>&,
                       ReviewExecutor::SaveHooks&)>
        hooks;
    // Expected in the progress and, if there is a record, in the registry: 2 committed, 3 failed,
    // 4 cancelled.
    int state;
    // Expected text of the progress. It stays empty when the destination is refused, and carries
    // the exception's text when the taken-up hook throws.
    std::string message;
    bool published;  // our file at the destination afterwards
};

TEST(SavePublication, EachOutcomeLeavesTheReceiptAndTheFolderAsItSays) {
    const auto none = [](const ReviewProject&) {};
    const auto noHooks = [](ReviewExecutor&, const auto&, ReviewExecutor::SaveHooks&) {};
    // Admission divides the outcomes: a project change before it ends in 4 with no file, while a
    // withdrawal after it still ends in 2 with the file written. An exception from afterPublish or
    // afterCommit does not undo a save whose file is in place, even when the thrown value is an
    // int and no std::exception.
    const SaveCase cases[] = {
        {"plain save", none, noHooks, 2, "", true},
        {"destination written by hand", [](const ReviewProject& p) { testing::writeBytes(p.storeFile("average-1"), "mine"); },
         noHooks, 3, "", false},
        {"derived links elsewhere", [](const ReviewProject& p) {
             // A real folder for the link to reach, so that the check further down can tell
             // whether a save went through it.
             fs::create_directory(p.root() / "captures-elsewhere");
             fs::create_directory_symlink(p.root() / "captures-elsewhere", p.root() / "derived");
         },
         noHooks, 3, "", false},
        {"project changes while replaying", none,
         [](ReviewExecutor& e, const auto&, ReviewExecutor::SaveHooks& h) { h.beforePublication = [&e] { e.projectChanged(); }; },
         4, "", false},
        {"withdrawn before admission", none,
         [](ReviewExecutor& e, const auto& self, ReviewExecutor::SaveHooks& h) {
             // 0 means that the withdrawal took effect, as the record was not yet admitted.
             h.afterDestinationCheck = [&e, self] { EXPECT_EQ(e.cancelSubmission(self()), 0); };
         },
         4, "", false},
        {"withdrawn after admission", none,
         [](ReviewExecutor& e, const auto& self, ReviewExecutor::SaveHooks& h) {
             h.afterAdmission = [&e, self] {
                 // 1 means that the withdrawal came too late. The record is still in progress
                 // here, so it cannot be acknowledged either.
                 EXPECT_EQ(e.cancelSubmission(self()), 1);
                 EXPECT_FALSE(e.acknowledgeSave(e.saveProgress(self()).record));
             };
         },
         2, "", true},
        {"hook before the commit throws", none,
         [](ReviewExecutor&, const auto&, ReviewExecutor::SaveHooks& h) { h.afterPublish = [] { throw std::runtime_error("late"); }; },
         2, "", true},
        {"hook after the commit throws", none,
         [](ReviewExecutor&, const auto&, ReviewExecutor::SaveHooks& h) { h.afterCommit = [] { throw 1; }; }, 2, "", true},
        {"file gone before the commit", none,
         [](ReviewExecutor& e, const auto& self, ReviewExecutor::SaveHooks& h) {
             // Unlike a throwing hook at the same point, a vanished file turns the save into a
             // failure: a receipt is not committed without its file.
             h.afterPublish = [self] { fs::remove(self()->request.root / "derived/capture-aggregates-v1/average-1.json"); };
         },
         3, "", false},
        {"taken-up hook throws", none,
         [](ReviewExecutor&, const auto&, ReviewExecutor::SaveHooks& h) { h.onSaveTakenUp = [] { throw std::runtime_error("no"); }; },
         3, "no", false},
    };
    for (const SaveCase& c : cases) {
        const ReviewProject p;
        ReviewExecutor executor;
        // Read before a hook can call projectChanged, so the request starts out with current
        // authority.
        const std::uint64_t epoch = executor.registry().epoch();
        const auto sealed = SealedNativeInventory::seal(p.request("inventory-1", 0, epoch), {}, {});
        const core::CaptureAggregate a = p.average("average-1");
        c.setup(p);
        // Holds content only if the setup put a file there; those bytes must then be unchanged
        // after the save.
        const std::string before = fs::exists(p.storeFile("average-1")) ? testing::readBytes(p.storeFile("average-1")) : "";

        // Set only after submission has been assigned. A hook waits for it inside self, so the
        // worker does not read the shared pointer while this thread is still writing it.
        std::atomic<ReviewExecutor::SaveSubmission*> published{nullptr};
        std::shared_ptr<ReviewExecutor::SaveSubmission> submission;
        const auto self = [&]() {
            while (!published.load()) std::this_thread::yield();
            return submission;
        };
        ReviewExecutor::SaveHooks hooks;
        c.hooks(executor, self, hooks);
        submission = executor.submitDeferredSave(p.averageRequest("save-1", a, 1, epoch),
                                                 std::make_shared<const core::CaptureAggregate>(a), sealed, hooks);
        // Releases a hook that is waiting in self. Without this store the worker would spin there
        // and the save would not finish.
        published = submission.get();
        const ReviewExecutor::SaveProgress progress = awaitFinished(executor, submission);
        EXPECT_EQ(progress.state, c.state) << c.name;
        EXPECT_EQ(progress.message, c.message) << c.name;
        // Progress may come without a record; then the progress alone is checked.
        if (progress.record) {
            EXPECT_EQ(executor.registry().state(progress.record), c.state) << c.name;
        }
        // Compares the content, so a file written by hand at the same place does not count as
        // published.
        const bool ours = fs::exists(p.storeFile("average-1")) &&
                          testing::readBytes(p.storeFile("average-1")) == core::CaptureAggregatePersistence::json(a);
        EXPECT_EQ(ours, c.published) << c.name;
        if (!before.empty()) {
            EXPECT_EQ(testing::readBytes(p.storeFile("average-1")), before) << c.name;
        } else if (!c.published) {
            EXPECT_FALSE(fs::exists(p.storeFile("average-1"))) << c.name;
        }
        // Present only in the case with the linked derived folder. A file in it would mean that
        // the save had followed the link.
        if (fs::exists(p.root() / "captures-elsewhere")) {
            EXPECT_TRUE(fs::is_empty(p.root() / "captures-elsewhere")) << c.name;
        }
        // A resolved receipt can be forgotten once, freeing its place.
        if (progress.record) {
            EXPECT_TRUE(executor.acknowledgeSave(progress.record)) << c.name;
            EXPECT_EQ(executor.registry().size(), 0u) << c.name;
        }
    }
}

TEST(SavePublication, AReadOnlyStoreFolderEndsFailedWithNoFile) {
    const ReviewProject p;
    ReviewExecutor executor;
    const auto sealed = SealedNativeInventory::seal(p.request("inventory-1", 0, 1), {}, {});
    const core::CaptureAggregate a = p.average("average-1");
    const fs::path store = p.root() / "derived/capture-aggregates-v1";
    // Made beforehand, so that the failure comes from writing into the folder and not from
    // creating it.
    fs::create_directories(store);
    // Permissions do not bind root, a read-only file system does.
    const bool root = core::testing::runningAsRoot();
    // Mounted read-only over the store folder, so that even root cannot create a file in it. If
    // mounting is not permitted, the test is skipped before anything is submitted.
    if (root && ::mount("tmpfs", store.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only file system";
    if (!root) ::chmod(store.c_str(), 0555);
    const auto progress = awaitFinished(
        executor, executor.submitDeferredSave(p.averageRequest("save-1", a, 1, 1),
                                              std::make_shared<const core::CaptureAggregate>(a), sealed, {}));
    // Read while the mount or the mode is still in place, because unmounting uncovers the folder
    // beneath. The last check of the test then looks at that one.
    const bool nothingWritten = fs::is_empty(store);
    if (root)
        ::umount(store.c_str());
    else
        ::chmod(store.c_str(), 0755);
    EXPECT_EQ(progress.state, SaveCommitRegistry::Failed);
    EXPECT_TRUE(nothingWritten);
    EXPECT_TRUE(fs::is_empty(store));
}

TEST(SavePublication, ASaveRetainedOnTheCallersThreadIsPublishedToo) {
    const ReviewProject p;
    ReviewExecutor executor;
    const auto sealed = SealedNativeInventory::seal(p.request("inventory-1", 0, 1), {}, {});
    const core::CaptureAggregate a = p.average("average-2");
    // submitSave returns the record and not a submission, so the loop asks the registry. Prepared
    // (0) and admitted (1) lie below Committed (2), failed (3) and cancelled (4) above it; a save
    // that goes wrong therefore also ends the loop and fails the next check instead of hanging.
    const auto record = executor.submitSave(p.averageRequest("save-2", a, 1, 1), a, sealed, {});
    while (executor.registry().state(record) < SaveCommitRegistry::Committed) std::this_thread::yield();
    EXPECT_EQ(executor.registry().state(record), SaveCommitRegistry::Committed);
    EXPECT_EQ(testing::readBytes(p.storeFile("average-2")), record->payload);
    // A retained save with an old epoch is cancelled at once and never queued.
    EXPECT_EQ(refusal([&] { executor.submitSave(p.averageRequest("save-3", a, 1, 0), a, sealed, {}); }),
              "Save authority expired");
}

// A receipt reconciles only with the very bytes it published; every read of the
// published file is counted, also one that does not match.
TEST(SavePublication, AReceiptReconcilesOnlyWithTheFileItPublished) {
    const ReviewProject p;
    ReviewExecutor executor;
    const auto sealed = SealedNativeInventory::seal(p.request("inventory-1", 0, 1), {}, {});
    const core::CaptureAggregate a = p.average("average-1");
    const auto record = awaitFinished(executor, executor.submitDeferredSave(
                                                    p.averageRequest("save-1", a, 1, 1),
                                                    std::make_shared<const core::CaptureAggregate>(a), sealed, {}))
                            .record;
    ASSERT_EQ(executor.registry().state(record), SaveCommitRegistry::Committed);
    VerificationReadMetrics metrics;
    // The file still holds the payload, so this counts one read and one recovery.
    EXPECT_TRUE(SaveCommitRegistry::reconciles(record, &metrics));
    EXPECT_EQ(metrics.savedAverageReads, 1u);
    EXPECT_EQ(metrics.recoveries, 1u);

    // One trailing space leaves the JSON's meaning as it was, so the refusal shows that bytes are
    // compared and not parsed values.
    testing::writeBytes(p.storeFile("average-1"), record->payload + " ");
    EXPECT_FALSE(SaveCommitRegistry::reconciles(record, &metrics));
    EXPECT_EQ(metrics.savedAverageReads, 2u);
    // A missing record gives false and not an exception.
    EXPECT_FALSE(SaveCommitRegistry::reconciles(nullptr, &metrics));
}

}  // namespace
}  // namespace velmora::app
