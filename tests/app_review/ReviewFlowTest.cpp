// The take review's whole road through one worker: inventory, derive, prepare,
// deferred save, reopen with its receipt, and the TEST EQ review of the saved
// average, on a project written by the real writers.

#include "app/review/ReviewExecutor.h"
#include "app/review/VerificationReadMetrics.h"
#include "core/evidence/Sha256.h"

#include "ProjectFixture.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::app {
namespace {

using testing::awaitDone;
using testing::awaitFinished;
using testing::MailboxWatch;
using testing::ReviewProject;

// Collects the distinct status texts a job shows, in order. It is filled from hooks on the worker
// thread and read by the test only after awaitDone, so it needs no lock of its own.
struct Seen {
    std::vector<std::string> statuses;
    void note(const MailboxWatch& watch) {
        const std::string s = watch.status();
        // Drops only neighbouring repeats: A, A, B, A is kept as A, B, A.
        if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
    }
};

// Each step feeds the next: the sealed inventory goes into derive, prepare, save and reopen, the
// derived average into prepare and save, and the save's record into reopen. Failed preconditions
// therefore use ASSERT, since later steps would work on missing results.
TEST(ReviewFlow, InventoryDeriveSaveReopenAndTestReview) {
    const ReviewProject p;
    ReviewExecutor executor;
    // Read once for the whole test; nothing here changes the project, so it stays current.
    const std::uint64_t epoch = executor.registry().epoch();

    // Inventory: stages 0 to 3, the last one followed by the final replays.
    std::vector<int> stages;
    Seen inventoryStatuses;
    // The worker may call a hook before submit has handed the mailbox back. The watch is captured
    // first and given the mailbox afterwards through publish.
    MailboxWatch inventoryWatch;
    int afterInventoryReplay = 0;
    ReviewExecutor::Hooks inventoryHooks;
    inventoryHooks.onInventoryStage = [&](InventoryStage s) {
        stages.push_back(static_cast<int>(s));
        inventoryStatuses.note(inventoryWatch);
    };
    inventoryHooks.onReviewStage = [&](core::ReviewStage, const std::string&, std::uint64_t) {
        inventoryStatuses.note(inventoryWatch);
    };
    inventoryHooks.afterReplay = [&] { ++afterInventoryReplay; };
    const auto inventoryBox = executor.submit(p.request("inventory-1", 0, epoch), inventoryHooks, std::nullopt);
    inventoryWatch.publish(inventoryBox);
    const auto inventoryView = awaitDone(*inventoryBox);
    ASSERT_EQ(inventoryView.status, "Ready") << inventoryView.detail;
    ASSERT_TRUE(inventoryView.inventory);
    const NativeInventoryResult& inventory = *inventoryView.inventory;
    EXPECT_EQ(inventory.status, 0);
    EXPECT_EQ(inventory.message,
              "Native inventory and qualification verified; evidence unchanged at final replay, not immune to later "
              "external writes");
    EXPECT_EQ(stages, (std::vector<int>{0, 1, 2, 3}));
    // The hook fires once for the job, not once per file replayed.
    EXPECT_EQ(afterInventoryReplay, 1);
    EXPECT_EQ(inventoryStatuses.statuses.front(), "Reading and sealing evidence");
    // These texts may come more than once and in between others, so their presence is checked and
    // not their exact sequence.
    EXPECT_TRUE(std::count(inventoryStatuses.statuses.begin(), inventoryStatuses.statuses.end(), "Loading"));
    EXPECT_TRUE(std::count(inventoryStatuses.statuses.begin(), inventoryStatuses.statuses.end(), "Verifying"));
    EXPECT_TRUE(std::count(inventoryStatuses.statuses.begin(), inventoryStatuses.statuses.end(), "Replaying evidence"));
    ASSERT_TRUE(inventory.data);
    EXPECT_EQ(inventory.data->inputs.sources.size(), 3u);
    EXPECT_EQ(inventory.inventory->snapshot->request.root, p.root());
    // Shares ownership of the sealed inventory. Later steps must get this same object, because
    // prepare is checked by pointer and not by content.
    const auto sealed = inventory.inventory;

    // Derive: the response hook runs once although three response files are read.
    int responseReads = 0;
    MailboxWatch deriveWatch;
    std::string statusAtFirstResponse;
    ReviewExecutor::Hooks deriveHooks;
    deriveHooks.averageFitHook = [&] {
        ++responseReads;
        statusAtFirstResponse = deriveWatch.status();
    };
    // Kind 1 covers derive, prepare, save and reopen; which of them runs depends on how the
    // AverageJob is filled in.
    core::ReviewRequest deriveRequest = p.request("derive-1", 1, epoch);
    deriveRequest.aggregateId = "average-1";
    // The ids must name the same takes as the job's selection, otherwise the derive is refused as
    // a snapshot mismatch.
    deriveRequest.captureIds = p.takes;
    AverageJob derive;
    derive.inventory = sealed;
    derive.selection = p.selection();
    // The time comes in with the job and not from a clock, so the result can be compared as text
    // with the average the fixture builds.
    derive.createdUtc = "2026-12-17T11:00:00Z";
    const auto deriveBox = executor.submit(deriveRequest, deriveHooks, derive);
    deriveWatch.publish(deriveBox);
    const auto derived = awaitDone(*deriveBox);
    ASSERT_EQ(derived.status, "Ready");
    ASSERT_TRUE(derived.average);
    // Ready only says that the job ran to its end. Whether an average was made is told by this
    // inner status: 0 for success, 2 for changed evidence, 3 for a refusal or failure.
    ASSERT_EQ(derived.average->status, 0) << derived.average->message;
    EXPECT_EQ(derived.average->message, "Verified average preview; source bytes and membership unchanged at final replay");
    EXPECT_EQ(responseReads, 1);
    EXPECT_EQ(statusAtFirstResponse, "Calculating");
    const auto average = derived.average->average;
    EXPECT_EQ(average->aggregate_id, "average-1");
    EXPECT_EQ(average->algorithm, "equal-weight-user-selected-db-mean-v2");
    // Comparing the serialised form covers the whole persisted content in one step, without a
    // field-by-field comparison.
    EXPECT_EQ(core::CaptureAggregatePersistence::json(*average),
              core::CaptureAggregatePersistence::json(p.average("average-1")));

    // Prepare: the same average object comes back, bound to the same inventory.
    AverageJob prepare;
    prepare.inventory = sealed;
    // A job that carries a finished aggregate is a prepare; without one, and with reopen unset, it
    // is a derive.
    prepare.aggregate = average;
    const auto prepared = awaitDone(*executor.submit(p.averageRequest("prepare-1", *average, 1, epoch), {}, prepare));
    ASSERT_TRUE(prepared.average);
    EXPECT_EQ(prepared.average->status, 0) << prepared.average->message;
    EXPECT_EQ(prepared.average->message, "Save prepared; explicit confirmation and final validation required");
    // Pointer equality: prepare validates the object it was given and returns it, without making a
    // new average. What was shown to the user is thus what gets saved.
    EXPECT_EQ(prepared.average->average, average);
    EXPECT_EQ(prepared.average->inventory, sealed);

    // Deferred save: every save hook in its place, the file published once.
    std::vector<std::string> order;
    ReviewExecutor::SaveHooks saveHooks;
    // The name is captured by value, because the parameter is gone by the time the hook runs;
    // order is captured by reference and outlives the save.
    const auto mark = [&](const char* name) { return [&order, name] { order.push_back(name); }; };
    saveHooks.onSaveTakenUp = mark("taken up");
    saveHooks.beforePublication = mark("publication");
    saveHooks.afterSourceReplay = mark("sources");
    saveHooks.afterDestinationCheck = mark("destination");
    saveHooks.afterAdmission = mark("admitted");
    saveHooks.afterPublish = mark("published");
    saveHooks.afterCommit = mark("committed");
    // The save gets the same average and inventory pointers that prepare returned.
    const auto submission =
        executor.submitDeferredSave(p.averageRequest("save-1", *average, 1, epoch), average, sealed, saveHooks);
    const ReviewExecutor::SaveProgress saved = awaitFinished(executor, submission);
    EXPECT_EQ(saved.state, SaveCommitRegistry::Committed);
    EXPECT_EQ(saved.message, "");
    ASSERT_TRUE(saved.record);
    // The order is the guarantee being tested: sources and destination are checked before
    // admission, and the file appears only after it. A save that fails a check therefore never
    // gets as far as writing.
    EXPECT_EQ(order, (std::vector<std::string>{"taken up", "publication", "sources", "destination", "admitted",
                                               "published", "committed"}));
    EXPECT_EQ(p.storedFiles(), 1u);
    // The file on disk is byte for byte the payload in the record. This lets the record serve
    // later as a receipt for the file.
    EXPECT_EQ(testing::readBytes(p.storeFile("average-1")), saved.record->payload);
    EXPECT_EQ(core::sha256(saved.record->payload), saved.record->payloadSha256);
    // The registry finds the record by project folder, and the single save left a single entry.
    EXPECT_EQ(executor.registry().forProject(p.root()), (std::vector<SaveCommitRegistry::Handle>{saved.record}));
    EXPECT_TRUE(SaveCommitRegistry::reconciles(saved.record, nullptr));

    // Reopen with its receipt: every check counted.
    auto metrics = std::make_shared<VerificationReadMetrics>();
    int matched = 0;
    ReviewExecutor::Hooks reopenHooks;
    reopenHooks.metrics = metrics;
    reopenHooks.afterReopenMatch = [&] { ++matched; };
    AverageJob reopen;
    reopen.inventory = sealed;
    reopen.reopen = true;
    // The receipt is optional for a reopen; when present, the saved file is also compared with it.
    reopen.retainedSave = saved.record;
    const auto reopened = awaitDone(*executor.submit(p.averageRequest("reopen-1", *average, 1, epoch), reopenHooks, reopen));
    ASSERT_TRUE(reopened.average);
    ASSERT_EQ(reopened.average->status, 0) << reopened.average->message;
    EXPECT_EQ(reopened.average->message, "Saved average and original source closure verified");
    // Reading the file and serialising it again gives the saved bytes, so nothing is lost or
    // reordered on the way.
    EXPECT_EQ(core::CaptureAggregatePersistence::json(*reopened.average->average), saved.record->payload);
    ASSERT_TRUE(reopened.average->reopenedSnapshot);
    EXPECT_EQ(reopened.average->reopenedSnapshot->bytes("derived/capture-aggregates-v1/average-1.json"),
              saved.record->payload);
    // The one extra entry is the saved average itself, which did not exist when the inventory was
    // sealed.
    EXPECT_EQ(reopened.average->reopenedSnapshot->evidence.size(), sealed->snapshot->evidence.size() + 1);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(metrics->receiptReplays, 4u);  // one per reopen check
    EXPECT_EQ(metrics->receiptMatches, 1u);
    EXPECT_EQ(metrics->savedAverageReads, 1u);
    EXPECT_EQ(metrics->recoveries, 1u);
    EXPECT_GT(metrics->inventoryReads, 0u);
    // The load read at least the document, the profile and each source's
    // manifest and five files, each counted with its size on disk.
    std::set<std::string> closure = {"profile.json", "derived/capture-aggregates-v1/average-1.json"};
    // Walks both ears. Paths go into a set, so a file shared by several sources counts once. With
    // three sources of six distinct files each, the closure holds 2 + 3 * 6 = 20 paths.
    for (const auto* ear : {&average->left, &average->right}) {
        for (const core::AggregateSource& s : ear->sources) {
            const core::ArtifactReferences& f = s.capture.artifacts;
            closure.insert({s.manifest_path, f.excitation, f.raw_recording, f.complete_deconvolution, f.linear_ir,
                            f.canonical_frequency_response});
        }
    }
    std::uint64_t closureBytes = 0;
    for (const std::string& path : closure) closureBytes += std::filesystem::file_size(p.root() / path);
    // Lower bounds, since a file may be read more than once during the load and every read is
    // counted.
    EXPECT_GE(metrics->countedReads, closure.size());
    EXPECT_GE(metrics->countedBytes, closureBytes);

    // TEST EQ review of the saved average: stages 0 to 4, replay unchanged.
    std::vector<int> reviewStages;
    Seen reviewStatuses;
    MailboxWatch reviewWatch;
    int fitSteps = 0;
    ReviewExecutor::Hooks testHooks;
    testHooks.onAggregateReviewStage = [&](core::AggregateReviewStage s) {
        reviewStages.push_back(s);
        reviewStatuses.note(reviewWatch);
    };
    testHooks.testFitHook = [&] { ++fitSteps; };
    // Kind 2 asks for the TEST EQ review. It takes no AverageJob; the request's identity leads to
    // the average saved above.
    core::ReviewRequest testRequest = p.averageRequest("test-1", *average, 2, epoch);
    testRequest.expectedProfileId = p.profile.profile_id;
    const auto testBox = executor.submit(testRequest, testHooks, std::nullopt);
    reviewWatch.publish(testBox);
    const auto review = awaitDone(*testBox);
    ASSERT_EQ(review.status, "Ready") << review.detail;
    ASSERT_TRUE(review.verified);
    EXPECT_EQ(reviewStages, (std::vector<int>{0, 1, 2, 3, 4}));
    // Five stages yield four texts because two neighbouring stages show the same one and Seen
    // folds them.
    EXPECT_EQ(reviewStatuses.statuses,
              (std::vector<std::string>{"Sealing and verifying sources", "Calculating TEST EQ",
                                        "Replaying evidence after fit", "Preparing verified result"}));
    // Here 1 stands for an unchanged replay; this is a different scale from the average status,
    // where 0 is success.
    EXPECT_EQ(review.verified->replay.status, 1);
    // Unlike averageFitHook, which ran once for the derive, this hook runs repeatedly during the
    // fit, so a long fit offers several points to step in.
    EXPECT_GT(fitSteps, 1);
    // Each ear gets at most ten filters. The limit is checked and not an exact number, which
    // depends on the fitted curve.
    EXPECT_LE(review.verified->preview.fit.left.filters.size(), 10u);
    EXPECT_LE(review.verified->preview.fit.right.filters.size(), 10u);
    // The request is read back from the sealed snapshot, not from the local variable, so these
    // checks show which identity the result is really bound to.
    const core::ReviewRequest& sealedRequest = review.verified->seal->snapshot->request;
    EXPECT_EQ(sealedRequest.requestId, "test-1");
    EXPECT_EQ(sealedRequest.projectEpoch, epoch);
    EXPECT_EQ(sealedRequest.selectionEpoch, 7u);
    // The expected hash is computed from the file on disk, which ties the review to the exact
    // bytes of the profile and not just to its id.
    EXPECT_EQ(sealedRequest.expectedProfileSha256, core::sha256(testing::readBytes(p.root() / "profile.json")));
    EXPECT_EQ(sealedRequest.expectedTargetId, p.profile.targets[0].target_id);
    EXPECT_EQ(review.verified->preview.aggregate.aggregate_id, "average-1");
    // Still one file: neither the reopen nor the review adds to the store.
    EXPECT_EQ(p.storedFiles(), 1u);
}

// Files changed behind the worker's back at the job level.
TEST(ReviewFlow, TamperingBetweenStepsIsCaught) {
    const ReviewProject p;
    ReviewExecutor executor;
    const std::uint64_t epoch = executor.registry().epoch();
    // Sealed by a direct call on the test thread, as only the steps after the inventory are of
    // interest here.
    const auto sealed = SealedNativeInventory::seal(p.request("inventory-1", 0, epoch), {}, {});
    const core::CaptureAggregate a = p.average("average-1");
    const auto average = std::make_shared<const core::CaptureAggregate>(a);

    // A byte changed just before the final replay of a derive: evidence changed.
    const std::string takeMetadata = "captures/left-attempt-2/metadata.json";
    ReviewExecutor::Hooks hooks;
    // Despite its name, the hook still has one replay to come after it, and that last replay is
    // the one which must notice the change.
    hooks.afterReplay = [&] { p.flipByte(takeMetadata); };
    core::ReviewRequest deriveRequest = p.averageRequest("derive-1", a, 1, epoch);
    AverageJob derive;
    derive.inventory = sealed;
    derive.selection = p.selection();
    derive.createdUtc = "2026-12-17T11:00:00Z";
    const auto changed = awaitDone(*executor.submit(deriveRequest, hooks, derive));
    EXPECT_EQ(changed.status, "Ready");
    ASSERT_TRUE(changed.average);
    // 2 marks evidence that changed underway, as opposed to 3 for work that was refused. The
    // message names the file, and the average already calculated is withheld.
    EXPECT_EQ(changed.average->status, 2);
    EXPECT_EQ(changed.average->message, "Evidence changed: " + takeMetadata);
    EXPECT_FALSE(changed.average->average);
    // Flipping the same byte again restores the file. Without this, the prepare below would fail
    // on the take and never get to the profile.
    p.flipByte(takeMetadata);

    // "profile.json" changed between prepare and confirm: nothing is written.
    AverageJob prepare;
    prepare.inventory = sealed;
    prepare.aggregate = average;
    const auto prepared = awaitDone(*executor.submit(p.averageRequest("prepare-1", a, 1, epoch), {}, prepare));
    ASSERT_EQ(prepared.average->status, 0) << prepared.average->message;
    const std::string profile = testing::readBytes(p.root() / "profile.json");
    // A trailing space leaves the JSON meaning the same, so only a comparison of bytes or hashes
    // can catch it.
    testing::writeBytes(p.root() / "profile.json", profile + " ");
    // Set on the worker thread but read only after awaitFinished, so a plain bool will do.
    bool admitted = false;
    ReviewExecutor::SaveHooks saveHooks;
    saveHooks.afterAdmission = [&] { admitted = true; };
    const auto progress = awaitFinished(
        executor, executor.submitDeferredSave(p.averageRequest("save-1", a, 1, epoch), average, sealed, saveHooks));
    EXPECT_EQ(progress.state, SaveCommitRegistry::Failed);
    // The save stopped at its checks, before admission.
    EXPECT_FALSE(admitted);
    // Not even the store's folder was created, so the failed save leaves no trace in the project.
    EXPECT_FALSE(std::filesystem::exists(p.root() / "derived"));
}

// Reopening refuses a saved file that is gone, evidence that appeared since the
// seal, and a receipt of another average.
TEST(ReviewFlow, ReopenRefusals) {
    // Built without "profile.json". The seal records that absence as evidence too, which the
    // second refusal relies on.
    const ReviewProject p(false);
    ReviewExecutor executor;
    const auto sealed = SealedNativeInventory::seal(p.request("inventory-1", 0, 1), {}, {});
    // Asserted first: if the file were there, its later appearance would prove nothing.
    ASSERT_FALSE(sealed->snapshot->evidence.at("profile.json").present);
    const core::CaptureAggregate a = p.average("average-1");
    // Runs one reopen to its end and returns the final view. Waiting inside matters, as the next
    // submission would cancel a reopen still under way.
    const auto reopen = [&](const core::ReviewRequest& request, ReviewExecutor::Hooks hooks,
                            std::shared_ptr<const SaveCommitRegistry::Record> receipt) {
        AverageJob job;
        job.inventory = sealed;
        job.reopen = true;
        job.retainedSave = std::move(receipt);
        return awaitDone(*executor.submit(request, std::move(hooks), job));
    };

    // A real save supplies both the file on disk and the receipt used by the cases below.
    const auto record = awaitFinished(executor, executor.submitDeferredSave(
                                                    p.averageRequest("save-1", a, 1, 1),
                                                    std::make_shared<const core::CaptureAggregate>(a), sealed, {}))
                            .record;
    ASSERT_EQ(executor.registry().state(record), SaveCommitRegistry::Committed);

    // The published file was deleted: the reopened snapshot cannot be captured.
    std::filesystem::remove(p.storeFile("average-1"));
    // The receipt holds the full payload, yet it does not stand in for the file: the saved average
    // must be readable from disk.
    auto view = reopen(p.averageRequest("reopen-1", a, 1, 1), {}, record);
    ASSERT_TRUE(view.average);
    EXPECT_EQ(view.average->status, 3);
    EXPECT_EQ(view.average->message,
              "Evidence missing, unreadable or symlink: derived/capture-aggregates-v1/average-1.json");
    // Puts back the exact bytes that were published, so the following cases fail for their own
    // reason and not for a missing file.
    testing::writeBytes(p.storeFile("average-1"), record->payload);

    // "profile.json" appears between the inventory's replay and the reopened capture.
    ReviewExecutor::Hooks appear;
    bool written = false;
    appear.onReviewStage = [&](core::ReviewStage stage, const std::string&, std::uint64_t) {
        // The stage is reported more than once, so the flag limits the write to its first report.
        if (stage == core::ReviewStage::Validating && !written) {
            testing::writeBytes(p.root() / "profile.json", "{}");
            written = true;
        }
    };
    // No receipt is passed, so the refusal can only come from comparing the evidence with the
    // seal.
    view = reopen(p.averageRequest("reopen-2", a, 1, 1), appear, nullptr);
    EXPECT_EQ(view.average->status, 3);
    EXPECT_EQ(view.average->message, "Inventory evidence presence changed: profile.json");
    // Restores the sealed state, in which the file is absent; the last reopen succeeds only
    // because of this.
    std::filesystem::remove(p.root() / "profile.json");

    // A receipt is only evidence for its own average in its own folder.
    core::ReviewRequest other = p.averageRequest("reopen-3", a, 1, 1);
    // No file for "average-2" was ever saved. The message still speaks of the receipt, which shows
    // that it is compared before the saved file is looked for.
    other.aggregateId = "average-2";
    view = reopen(other, {}, record);
    EXPECT_EQ(view.average->status, 3);
    EXPECT_EQ(view.average->message, "Receipt project/aggregate mismatch");

    // With everything in place the receipt matches.
    view = reopen(p.averageRequest("reopen-4", a, 1, 1), {}, record);
    // Shows that the earlier refusals left no lasting effect: the same inventory and receipt are
    // still accepted.
    EXPECT_EQ(view.average->status, 0) << view.average->message;
}

// The checks of derive, prepare and reopen before any average is made.
TEST(ReviewFlow, AverageWorkRefusals) {
    ReviewProject p(false);
    // A fourth take on a grid averaging does not support: kept, not usable.
    core::CaptureProvenance otherGrid = testing::goodProvenance("left-attempt-3", "left");
    otherGrid.gridVersion = "log-2048-20-20000-v1";
    // Must happen before the seal below, so that the inventory knows the take. The seal succeeds
    // all the same; the unsupported grid matters only when the take is averaged.
    p.project.addTake("left-attempt-3", "left", 2.0, otherGrid);
    ReviewExecutor executor;
    const auto sealed = SealedNativeInventory::seal(p.request("inventory-1", 0, 1), {}, {});
    const core::CaptureAggregate a = p.average("average-1");
    const auto average = std::make_shared<const core::CaptureAggregate>(a);

    // Builds the job for one kind of work: 0 derives, 1 prepares, 2 reopens. Selection and time
    // are filled in for all three, so the cases differ only in what they mean to test.
    const auto job = [&](int work, std::shared_ptr<const SealedNativeInventory> inventory) {
        AverageJob j;
        j.inventory = std::move(inventory);
        j.selection = p.selection();
        j.createdUtc = "2026-12-17T11:00:00Z";
        if (work == 1) j.aggregate = average;
        if (work == 2) j.reopen = true;
        return j;
    };
    // Starts from a fresh valid request each time and applies one change, so no case affects
    // another.
    const auto request = [&](const std::function<void(core::ReviewRequest&)>& change) {
        core::ReviewRequest r = p.averageRequest("work", a, 1, 1);
        change(r);
        return r;
    };
    const auto unchanged = [](core::ReviewRequest&) {};
    // An existing folder inside the project, so the refusal is about identity and not about a
    // missing path.
    const auto otherRoot = [&](core::ReviewRequest& r) { r.root = p.root() / "captures"; };
    AverageJob withThird = job(0, sealed);
    // Matches the id that the case adds to the request. Both sides then agree, the selection check
    // passes, and the failure comes from the take itself.
    withThird.selection.push_back({"event-3", "left-attempt-3", "t", "include", "r", "s"});
    // Each row breaks one condition, and the exact message shows which check stopped it. The id
    // "a/b" is refused because an id becomes a file name: it would turn into "a/b.json" and lead
    // into another folder.
    const struct {
        const char* name;
        core::ReviewRequest request;
        AverageJob job;
        std::string message;
    } cases[] = {
        {"derive without inventory", request(unchanged), job(0, nullptr), "Verified inventory/root identity required"},
        {"derive in another folder", request(otherRoot), job(0, sealed), "Verified inventory/root identity required"},
        {"derive without identity", request([](auto& r) { r.aggregateId.clear(); }), job(0, sealed),
         "Average identity required"},
        {"derive of another selection", request([](auto& r) { r.captureIds.pop_back(); }), job(0, sealed),
         "Selected identity snapshot mismatch"},
        {"derive with an unusable take", request([](auto& r) { r.captureIds.push_back("left-attempt-3"); }), withThird,
         "Included take unavailable: left-attempt-3: aggregate: grid-version-unsupported"},
        {"prepare without inventory", request(unchanged), job(1, nullptr), "Verified save inventory/root required"},
        {"prepare in another folder", request(otherRoot), job(1, sealed), "Verified save inventory/root required"},
        {"prepare of another average", request([](auto& r) { r.aggregateId = "average-2"; }), job(1, sealed),
         "Save identity mismatch"},
        {"prepare of another selection", request([](auto& r) { r.selectionFingerprint += "0"; }), job(1, sealed),
         "Save identity mismatch"},
        {"prepare naming a source twice", request([](auto& r) { r.captureIds.push_back(r.captureIds[0]); }),
         job(1, sealed), "Save source identity mismatch"},
        {"reopen without inventory", request(unchanged), job(2, nullptr), "Verified inventory/root identity required"},
        {"reopen of an invalid identity", request([](auto& r) { r.aggregateId = "a/b"; }), job(2, sealed),
         "Invalid aggregate ID"},
    };
    for (const auto& c : cases) {
        const auto view = awaitDone(*executor.submit(c.request, {}, c.job));
        // If the failure landed in the mailbox and not in an average result, there would be
        // nothing to look into; detail is printed to tell why.
        ASSERT_TRUE(view.average) << c.name << ": " << view.detail;
        EXPECT_EQ(view.average->status, 3) << c.name;
        EXPECT_EQ(view.average->message, c.message) << c.name;
        EXPECT_FALSE(view.average->average) << c.name;
    }

    // A take outside the selection may be unusable; the average is made without it.
    const auto derived = awaitDone(*executor.submit(request(unchanged), {}, job(0, sealed)));
    // The same inventory that caused a refusal above is used here; the unsupported take is simply
    // not selected.
    ASSERT_TRUE(derived.average);
    EXPECT_EQ(derived.average->status, 0) << derived.average->message;
    EXPECT_EQ(core::CaptureAggregatePersistence::json(*derived.average->average),
              core::CaptureAggregatePersistence::json(a));

    // Preparing for a destination that exists already fails before any write.
    testing::writeBytes(p.storeFile("average-1"), "kept");
    // The existing file is not even a valid average. Its presence alone is enough for the refusal,
    // and its content must stay untouched.
    const auto prepared = awaitDone(*executor.submit(request(unchanged), {}, job(1, sealed)));
    EXPECT_EQ(prepared.average->status, 3);
    EXPECT_EQ(prepared.average->message, "Save destination already exists; never overwrite");
    EXPECT_EQ(testing::readBytes(p.storeFile("average-1")), "kept");
}

// An inventory whose evidence changes before its final replay asks for a retry.
TEST(ReviewFlow, InventoryChangedAtItsFinalReplayShowsRetry) {
    const ReviewProject p;
    ReviewExecutor executor;
    const std::string metadata = "captures/right-attempt-1/metadata.json";
    ReviewExecutor::Hooks hooks;
    // Runs after the inventory has been built and before its final replay, so the change hits
    // evidence that had already been read and accepted.
    hooks.afterReplay = [&] { p.flipByte(metadata); };
    const auto view = awaitDone(*executor.submit(p.request("inventory-1", 0, 1), hooks, std::nullopt));
    // An inventory shows changed evidence in the mailbox status itself, whereas a derive in the
    // same position stays Ready and reports it only in the average's status.
    EXPECT_EQ(view.status, "Retry");
    EXPECT_TRUE(view.done);
    EXPECT_FALSE(view.cancelled);
    EXPECT_EQ(view.detail, "");
    // The result object is present to carry the status and message, but the sealed inventory
    // inside it is null, so no later step can be built on it.
    ASSERT_TRUE(view.inventory);
    EXPECT_EQ(view.inventory->status, 2);
    EXPECT_EQ(view.inventory->message, "Evidence changed: " + metadata);
    EXPECT_FALSE(view.inventory->inventory);
}

}  // namespace
}  // namespace velmora::app
