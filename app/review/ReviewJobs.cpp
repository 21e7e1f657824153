// What the worker does with a review job once it runs: inventory checks, TEST EQ
// reviews of saved averages, and the derive, prepare and reopen work of
// averages, each ending in the job's mailbox. Runs on the worker thread without
// the executor's lock; the mailbox's own mutex is taken only to write it.

#include "app/review/NativeInventory.h"
#include "app/review/ReviewExecutor.h"
#include "app/review/ReviewExecutorState.h"
#include "app/review/SealedNativeInventory.h"
#include "app/review/VerificationReadMetrics.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfileHistory.h"
#include "core/profile/ProfilePersistence.h"
#include "core/review/EvidenceReader.h"
#include "core/review/InventoryMemberships.h"
#include "core/review/ReviewSnapshots.h"
#include "core/review/SealedAggregateReview.h"
#include "core/review/SnapshotEvidenceReader.h"

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace velmora::app {
namespace {

using core::EvidenceDependencyError;
using core::ReviewCancelled;
using core::ReviewRequest;

// Reads the sealed bytes for the derive, prepare and reopen work; the first
// response file read runs the job's hook once, then tests the cancel flag.
class DeriveReader : public core::EvidenceReader {
public:
    DeriveReader(std::shared_ptr<const core::ReviewSnapshot> snapshot,
                 std::shared_ptr<core::ReviewCancellation> cancellation, std::function<void()> hook)
        : inner_(std::move(snapshot), std::move(cancellation), {}), hook_(std::move(hook)) {}

    // The flag is tested right after the hook, so a cancellation raised inside the hook takes
    // effect before the bytes reach the computation.
    std::string read(const std::string& path) const override {
        std::string bytes = inner_.read(path);
        if (!fired_ && std::string_view(path).ends_with("frequency-response.csv")) {
            // Set before the call, so a hook that throws is not run again by this reader.
            fired_ = true;
            callHook(hook_);
            inner_.checkpoint();
        }
        return bytes;
    }
    // Has the same trigger as read and shares its marker: whichever of the two first touches a
    // response file runs the hook, and the other then stays quiet.
    core::EvidenceDigest digest(const std::string& path) const override {
        core::EvidenceDigest digest = inner_.digest(path);
        if (!fired_ && std::string_view(path).ends_with("frequency-response.csv")) {
            fired_ = true;
            callHook(hook_);
            inner_.checkpoint();
        }
        return digest;
    }
    std::string digestOfRead(const std::string& path, std::string_view bytes) const override {
        return inner_.digestOfRead(path, bytes);
    }
    bool exists(const std::string& path) const override { return inner_.exists(path); }
    void checkpoint() const override { inner_.checkpoint(); }
    bool strict() const override { return true; }

private:
    core::SnapshotEvidenceReader inner_;
    std::function<void()> hook_;
    // Mutable because the reader interface is const. Each reader starts with it unset, which is
    // why every computation builds a new DeriveReader.
    mutable bool fired_ = false;
};

// The job's view of itself while it runs: request, hooks and the mailbox it
// reports to.
struct Context {
    ReviewExecutor::State& state;
    // Changes to it, such as the canonical root or the expected identities of a TEST EQ review,
    // stay out of the job's own request. The cancel flag is a shared pointer, so a cancellation
    // from outside still shows here.
    ReviewRequest request;  // the copy the start of the job prepared
    const ReviewExecutor::Hooks& hooks;
    ReviewMailbox& mailbox;

    void status(const char* text) const {
        std::lock_guard lock(mailbox.mutex);
        mailbox.status = text;
    }
    // The callback keeps a pointer to this Context, so it must not be used after performReview
    // returns; the same holds for the two callbacks below. The status is written, and its lock
    // released, before the hook runs.
    core::ReviewProgress evidenceProgress() const {
        return [this](core::ReviewStage stage, const std::string& path, std::uint64_t bytes) {
            status(stage == core::ReviewStage::Replaying ? "Replaying evidence" : "Reading and sealing evidence");
            if (hooks.onReviewStage) hooks.onReviewStage(stage, path, bytes);
        };
    }
    // At the Replaying stage two hooks run in a fixed order: the stage hook first, then
    // afterReplay.
    std::function<void(InventoryStage)> inventoryProgress() const {
        return [this](InventoryStage stage) {
            status(stage == InventoryStage::Listed ? "Loading" : "Verifying");
            if (hooks.onInventoryStage) hooks.onInventoryStage(stage);
            if (stage == InventoryStage::Replaying) callHook(hooks.afterReplay);
        };
    }
    // Stages other than 2, 3 and 4 share the sealing text, so a new stage would show it as well
    // until it gets a case of its own.
    core::AggregateReviewStageProgress aggregateProgress() const {
        return [this](core::AggregateReviewStage stage) {
            status(stage == 2   ? "Calculating TEST EQ"
                   : stage == 3 ? "Replaying evidence after fit"
                   : stage == 4 ? "Preparing verified result"
                                : "Sealing and verifying sources");
            if (hooks.onAggregateReviewStage) hooks.onAggregateReviewStage(stage);
        };
    }
    bool cancelled() const { return request.cancellation->cancelled; }
    void throwIfCancelled() const {
        if (cancelled()) throw ReviewCancelled();
    }
    // Nothing is delivered once cancelled or once the project moved on. The test
    // and the write are one step under the executor's lock (then the mailbox's),
    // so a result is never delivered after the submission or project change
    // that superseded it has returned.
    template <typename Write>
    void deliver(Write&& write) const {
        std::lock_guard executorLock(state.mutex);
        // A request from epoch 4 that finishes after the registry moved to 5 ends here as a
        // cancellation, even if its own flag was never set. runReview then marks the mailbox
        // cancelled.
        if (cancelled() || request.projectEpoch != state.registry.epochLocked()) throw ReviewCancelled();
        std::lock_guard boxLock(mailbox.mutex);
        // The result is written before done is set. If the write throws, done stays unset and
        // runReview's handler closes the mailbox as failed.
        write();
        mailbox.done = true;
    }
    VerificationReadMetrics* metrics() const { return hooks.metrics.get(); }
};

// Status 1 (unchanged) answers true; 3 is a cancellation; anything else marks
// the result as changed evidence.
bool unchanged(std::int32_t status, const std::string& message, AverageResult& result) {
    // Replay codes and AverageResult codes differ. In a replay 1 is good and 3 is cancelled; in
    // the result 0 is good, 1 cancelled, 2 changed and 3 failed. A replay status of 2, or any
    // other unexpected value, is stored as 2 with the replay's message.
    if (status == 3) throw ReviewCancelled();
    if (status == 1) return true;
    result.status = 2;
    result.message = message;
    return false;
}

// Compares the paths as values and does not look at the disk. performReview has already made the
// request's root canonical for the jobs that reach this test, so the inventory's root has to be in
// that form too.
bool boundTo(const std::shared_ptr<const SealedNativeInventory>& inventory, const ReviewRequest& request) {
    return inventory && inventory->root() == request.root;
}

// A take that feeds both ears counts once: left A and B with right B gives A and B.
std::set<std::string> averageSourceIds(const core::CaptureAggregate& average) {
    std::set<std::string> ids;
    for (const auto* ear : {&average.left, &average.right})
        for (const core::AggregateSource& source : ear->sources) ids.insert(source.capture.capture_id);
    return ids;
}

// The request names each id once and exactly the given set.
bool sameIds(const std::vector<std::string>& requested, const std::set<std::string>& expected) {
    // The size test catches duplicates that the set would hide: A, A, B makes a set of two from
    // three requested ids and is refused. The order of the ids does not matter.
    const std::set<std::string> asSet(requested.begin(), requested.end());
    return asSet.size() == requested.size() && asSet == expected;
}

// The last event for a take wins. Include A, include B, exclude A leaves B alone; an id whose last
// action is anything but "include" is left out.
std::set<std::string> includedIds(const std::vector<core::AggregateSelectionEvent>& selection) {
    std::map<std::string, std::string> last;
    for (const core::AggregateSelectionEvent& event : selection) last[event.capture_id] = event.action;
    std::set<std::string> included;
    for (const auto& [id, action] : last)
        if (action == "include") included.insert(id);
    return included;
}

// Ties the ids the caller asked for to the outcome of the selection events, so an average cannot
// be calculated from a selection that differs from the requested one.
void requireSelectedIds(const ReviewRequest& request, const std::vector<core::AggregateSelectionEvent>& selection) {
    if (!sameIds(request.captureIds, includedIds(selection)))
        throw EvidenceDependencyError("Selected identity snapshot mismatch");
}

// The work's last test: a set flag still turns a finished result into a
// cancellation.
void succeed(const Context& c, AverageResult& result, std::shared_ptr<const SealedNativeInventory> inventory,
             std::shared_ptr<const core::CaptureAggregate> average, const char* message) {
    // Tested before any field is written, so a cancelled result carries neither an average nor a
    // success status.
    c.throwIfCancelled();
    result.status = 0;
    result.inventory = std::move(inventory);
    result.average = std::move(average);
    result.message = message;
}

// ---- prepare a derived average for saving ----

bool prepareReplay(const Context& c, const AverageJob& job, AverageResult& result) {
    // False means changed evidence, with status and message already stored, so callers just
    // return. An unusable save destination throws instead and ends as a failed result. The
    // destination is looked at last, after the possibly long replay.
    const core::ReviewResult replay = job.inventory->revalidate(c.request.cancellation, c.evidenceProgress());
    if (!unchanged(replay.status, replay.message, result)) return false;
    ReviewExecutor::verifySaveDestination(c.request.root, c.request.aggregateId);
    return true;
}

// Compares identities in memory before any file is touched, then replays, checks the sources and
// replays twice more. Nothing is written to the project; the result hands back the same average,
// ready for a separate save.
void prepareSave(const Context& c, const AverageJob& job, AverageResult& result) {
    const ReviewRequest& request = c.request;
    if (!boundTo(job.inventory, request) || !job.aggregate)
        throw EvidenceDependencyError("Verified save inventory/root required");
    const core::CaptureAggregate& average = *job.aggregate;
    // The average must be the very one the request names. Its id alone would not do, because the
    // fingerprint also ties it to the selection it was made from.
    if (average.aggregate_id != request.aggregateId || average.selection_fingerprint != request.selectionFingerprint)
        throw EvidenceDependencyError("Save identity mismatch");
    const std::set<std::string> sources = averageSourceIds(average);
    if (!sameIds(request.captureIds, sources)) throw EvidenceDependencyError("Save source identity mismatch");
    if (!prepareReplay(c, job, result)) return;

    const NativeInventoryData data = job.inventory->recover(request.cancellation, nullptr);
    // Every source of either ear must be a take the inventory holds with status 0; a single
    // unusable one stops the preparation and is named in the message.
    for (const std::string& id : sources)
        if (!usableTake(data, id)) throw EvidenceDependencyError("Save source unavailable: " + id);
    c.status("Preparing Save: verifying original sources");
    // Reads through the sealed snapshot and not the live folder, so the sources verified here are
    // the bytes the replays before and after compare with the disk.
    core::CaptureAggregation::verifySources(
        average, DeriveReader(job.inventory->snapshot, request.cancellation, c.hooks.averageFitHook));

    // One replay covers changes made while the sources were verified. The second, after the hook,
    // covers changes made while the hook ran, so the hook must stay between them.
    if (!prepareReplay(c, job, result)) return;
    callHook(c.hooks.afterReplay);
    if (!prepareReplay(c, job, result)) return;
    succeed(c, result, job.inventory, job.aggregate, "Save prepared; explicit confirmation and final validation required");
}

// ---- reopen a saved average ----

bool reopenCheck(const Context& c, const AverageJob& job, const std::shared_ptr<const core::ReviewSnapshot>& reopened,
                 AverageResult& result) {
    // Goes from the retained receipt to the reopened snapshot, the inventory and last the
    // membership, and stops at the first change. reopenAverage calls it at first without a
    // reopened snapshot, since none exists yet, and then again with one.
    const auto& cancel = c.request.cancellation;
    const core::ReviewProgress progress = c.evidenceProgress();
    c.status("Verifying saved average and sources");
    if (job.retainedSave) {
        const SaveCommitRegistry::Record& receipt = *job.retainedSave;
        // A receipt from another project or average would vouch for the wrong file, so its root
        // and id are compared before its own inventory is replayed.
        if (receipt.request.root != c.request.root || receipt.request.aggregateId != c.request.aggregateId)
            throw EvidenceDependencyError("Receipt project/aggregate mismatch");
        if (c.metrics()) ++c.metrics()->receiptReplays;
        const core::ReviewResult replay = receipt.inventory->revalidate(cancel, progress);
        if (!unchanged(replay.status, replay.message, result)) return false;
    }
    if (reopened) {
        const core::ReviewResult replay = core::ReviewSnapshots::revalidate(*reopened, cancel, progress);
        if (!unchanged(replay.status, replay.message, result)) return false;
    }
    const core::ReviewResult inventory = job.inventory->revalidate(cancel, progress);
    if (!unchanged(inventory.status, inventory.message, result)) return false;
    // The reopened snapshot is replayed on both sides of the inventory's replay, so a saved
    // average that changes while the inventory is being read is still noticed. This second pass
    // reports no progress.
    if (reopened) {
        const core::ReviewResult replay = core::ReviewSnapshots::revalidate(*reopened, cancel, {});
        if (!unchanged(replay.status, replay.message, result)) return false;
    }
    const core::InventoryMembershipResult membership =
        core::InventoryMemberships::revalidate(*job.inventory->membership, cancel, {}, {});
    return unchanged(membership.status, membership.message, result);
}

// One file read in a capture of its own, with the digest it must have.
std::string capturedFile(const Context& c, const std::string& path, const std::string& sha256) {
    // The copy keeps the request's root and cancel flag and swaps its evidence list for this one
    // path.
    ReviewRequest request = c.request;
    request.evidence = {{path, false, sha256}};
    const core::ReviewResult captured = core::ReviewSnapshots::capture(std::move(request), {});
    if (captured.status == 3) throw ReviewCancelled();
    // A good status without a snapshot also counts as a failure, because the next line reads
    // through the pointer.
    if (captured.status != 0 || !captured.snapshot) throw EvidenceDependencyError(captured.message);
    return captured.snapshot->bytes(path);
}

// The earlier profile documents a saved average needs. An average made before
// the profile continued names runs that only those documents hold; they are
// found along the chain the project's profile names, each read with the digest
// that names it, so a changed or missing one is refused as any evidence is.
std::vector<core::ReviewEvidenceSpec> historyFor(const Context& c, const SealedNativeInventory& inventory,
                                                 const std::string& averagePath) {
    const auto profileFacts = inventory.snapshot->evidence.find("profile.json");
    // The evidence map can hold an entry for a file that was sealed as absent, so finding the path
    // is not enough; the present flag must be tested before the bytes are read.
    if (profileFacts == inventory.snapshot->evidence.end() || !profileFacts->second.present) return {};
    const core::CalibrationProfile profile =
        core::ProfilePersistence::fromJson(inventory.snapshot->bytes("profile.json"));
    if (!core::continuedFrom(profile)) return {};

    // Read ahead only to learn which runs the average names. captureReopened captures the file
    // again, and the average that is delivered is loaded from that later snapshot.
    const core::CaptureAggregate average =
        core::CaptureAggregatePersistence::fromJson(capturedFile(c, averagePath, ""));
    std::set<std::string> missing(average.source_run_ids.begin(), average.source_run_ids.end());
    // With source runs r1 and r4 and a profile that holds r3 and r4, r1 is left and the chain has
    // to be walked. If nothing is left, no earlier document is needed.
    for (const core::RunRecord& run : profile.runs) missing.erase(run.run_id);
    std::vector<core::ReviewEvidenceSpec> history;
    if (missing.empty()) return history;
    const core::HistoryDocumentReader read = [&](const std::string& path, const std::string& sha256) {
        // Each document the walk reads is listed, including those that hold none of the wanted
        // runs, because they are links on the way to the ones that do.
        history.push_back({path, false, sha256});
        return capturedFile(c, path, sha256);
    };
    core::walkProfileHistory(profile, read, [&](const core::CalibrationProfile& earlier) {
        for (const core::RunRecord& run : earlier.runs) missing.erase(run.run_id);
        // True while a run is still to be found, so the walk need not go further back than the
        // average requires.
        return !missing.empty();
    });
    return history;
}

// The reopened snapshot re-reads every file of the inventory with its sealed
// digest, and the saved average and the history it needs beside them.
std::shared_ptr<const core::ReviewSnapshot> captureReopened(const Context& c, const SealedNativeInventory& inventory,
                                                            const std::string& averagePath,
                                                            const std::vector<core::ReviewEvidenceSpec>& history) {
    ReviewRequest request = c.request;
    request.evidence.clear();
    // Files sealed as absent are requested too, with the second field set, so that their absence
    // can be compared again below.
    for (const auto& [path, facts] : inventory.snapshot->evidence)
        request.evidence.push_back({path, !facts.present, facts.sha256});
    request.evidence.push_back({averagePath, false, ""});
    request.evidence.insert(request.evidence.end(), history.begin(), history.end());
    // The inventory's files, the average and its history are captured together, so the later load
    // finds all of them in one snapshot.
    const core::ReviewResult captured = core::ReviewSnapshots::capture(std::move(request), c.evidenceProgress());
    if (captured.status == 3) throw ReviewCancelled();
    if (captured.status != 0 || !captured.snapshot) throw EvidenceDependencyError(captured.message);
    // Each path of the inventory must come back with the same presence. A file that was absent
    // when sealed but exists now is refused here, although it had no earlier content to compare.
    for (const auto& [path, facts] : inventory.snapshot->evidence) {
        const auto found = captured.snapshot->evidence.find(path);
        if (found == captured.snapshot->evidence.end())
            throw std::out_of_range("Reopened evidence lacks " + path);
        if (found->second.present != facts.present)
            throw EvidenceDependencyError("Inventory evidence presence changed: " + path);
    }
    return captured.snapshot;
}

// Checks, captures the reopened snapshot, checks again, loads the average from the sealed bytes,
// and then checks twice more around the hook. A false check leaves its status in the result and
// ends the work there.
void reopenAverage(const Context& c, const AverageJob& job, AverageResult& result) {
    const ReviewRequest& request = c.request;
    const std::string averagePath = core::CaptureAggregatePersistence::evidencePath(request.aggregateId);
    if (!boundTo(job.inventory, request)) throw EvidenceDependencyError("Verified inventory/root identity required");
    if (!reopenCheck(c, job, nullptr, result)) return;
    // The history must be found before the capture, because its paths and digests are part of what
    // is captured.
    const auto reopened = captureReopened(c, *job.inventory, averagePath, historyFor(c, *job.inventory, averagePath));
    if (!reopenCheck(c, job, reopened, result)) return;

    const NativeInventoryData data = job.inventory->recover(request.cancellation, c.metrics());
    c.status("Loading saved average");
    const DeriveReader sealed(reopened, request.cancellation, c.hooks.averageFitHook);
    if (c.metrics()) ++c.metrics()->savedAverageReads;
    const CountedEvidenceReader counted(sealed, c.metrics() ? &c.metrics()->countedReads : nullptr);
    const core::CaptureAggregate loaded = core::CaptureAggregatePersistence::load(counted, request.aggregateId);
    // A file that loads correctly is not enough: each source of both ears must also be a usable
    // take in the verified inventory, or the average is refused with the id of that take.
    for (const auto* ear : {&loaded.left, &loaded.right})
        for (const core::AggregateSource& source : ear->sources)
            if (!usableTake(data, source.capture.capture_id))
                throw EvidenceDependencyError("Saved average source unavailable in verified inventory: " +
                                              source.capture.capture_id);
    if (job.retainedSave) {
        // Compared after the load, because the match needs the parsed average as well as the two
        // sets of evidence.
        if (!SaveCommitRegistry::matchesReopenEvidence(job.retainedSave, request, *job.inventory, *reopened, loaded))
            throw EvidenceDependencyError("Saved file does not match the retained receipt or original dependencies");
        if (c.metrics()) ++c.metrics()->receiptMatches;
        callHook(c.hooks.afterReopenMatch);
    }

    if (!reopenCheck(c, job, reopened, result)) return;
    callHook(c.hooks.afterReplay);
    if (!reopenCheck(c, job, reopened, result)) return;
    succeed(c, result, job.inventory, std::make_shared<const core::CaptureAggregate>(loaded),
            "Saved average and original source closure verified");
    // Set after succeed, so a result that was cancelled or found changed carries no reopened
    // snapshot.
    result.reopenedSnapshot = reopened;
}

// ---- derive a new average ----

bool deriveReplay(const Context& c, const AverageJob& job, AverageResult& result) {
    c.status("Replaying");
    const core::ReviewResult replay = job.inventory->revalidate(c.request.cancellation, c.evidenceProgress());
    return unchanged(replay.status, replay.message, result);
}

// Works on measurements already in memory, with no replay and no test of the root. The inventory
// is passed on as the job holds it, without a test for an empty pointer.
void deriveLoaded(const Context& c, const AverageJob& job, AverageResult& result) {
    c.throwIfCancelled();
    requireSelectedIds(c.request, job.selection);
    c.status("Averaging the selected measurements");
    // Called directly, because no DeriveReader is built on this path to run it at the first
    // response file.
    callHook(c.hooks.averageFitHook);
    core::CaptureAggregate average = core::CaptureAggregation::deriveLoaded(*job.loadedInputs, job.selection,
                                                                            c.request.aggregateId, job.createdUtc);
    callHook(c.hooks.afterReplay);
    succeed(c, result, job.inventory, std::make_shared<const core::CaptureAggregate>(std::move(average)),
            "Average calculated from the selected measurements; files are checked separately when saving");
}

// Follows the pattern of prepareSave: one replay before the takes are used, one after the
// calculation and one more after the hook, so a change during either is reported and no average is
// delivered.
void deriveVerified(const Context& c, const AverageJob& job, AverageResult& result) {
    const ReviewRequest& request = c.request;
    if (!boundTo(job.inventory, request)) throw EvidenceDependencyError("Verified inventory/root identity required");
    if (!deriveReplay(c, job, result)) return;
    c.status("Loading verified takes");
    const NativeInventoryData data = job.inventory->recover(request.cancellation, nullptr);
    requireSelectedIds(request, job.selection);

    const std::set<std::string> included = includedIds(job.selection);
    std::vector<core::CaptureRecord> records;
    for (const QualifiedCapture& take : data.captures) {
        // An unusable take stops the work only if the selection includes it. Excluded takes are
        // still added to the records, usable or not, and the selection passed to derive tells them
        // apart.
        if (included.count(take.record.capture_id) && take.status != 0)
            throw EvidenceDependencyError("Included take unavailable: " + take.record.capture_id + ": " +
                                          take.resolution.status);
        records.push_back(take.record);
    }
    c.status("Calculating");
    core::CaptureAggregate average = core::CaptureAggregation::derive(
        DeriveReader(job.inventory->snapshot, request.cancellation, c.hooks.averageFitHook), records, job.selection,
        request.aggregateId, job.createdUtc, true);

    if (!deriveReplay(c, job, result)) return;
    callHook(c.hooks.afterReplay);
    if (!deriveReplay(c, job, result)) return;
    succeed(c, result, job.inventory, std::make_shared<const core::CaptureAggregate>(std::move(average)),
            "Verified average preview; source bytes and membership unchanged at final replay");
}

void deriveAverage(const Context& c, const AverageJob& job, AverageResult& result) {
    if (c.request.aggregateId.empty()) throw EvidenceDependencyError("Average identity required");
    // Loaded measurements take precedence: when the job has them the verified path is not used,
    // even if the job also carries an inventory.
    if (job.loadedInputs)
        deriveLoaded(c, job, result);
    else
        deriveVerified(c, job, result);
}

// ---- the three kinds of request ----

void inventoryCheck(const Context& c) {
    NativeInventoryResult result = verifyNativeInventory(c.request, c.evidenceProgress(), c.inventoryProgress(), nullptr);
    c.deliver([&] {
        // The status text is chosen before the result is moved into the mailbox. A check that
        // ended in "Retry" or "Error" is delivered like a good one, with done set and the full
        // result beside it.
        c.mailbox.status = result.status == 0   ? "Ready"
                           : result.status == 1 ? "Cancelled"
                           : result.status == 2 ? "Retry"
                                                : "Error";
        c.mailbox.inventory = std::move(result);
    });
}

void averageWork(const Context& c, const std::optional<AverageJob>& job) {
    // Thrown outside the try block below, so a request without a job ends as a mailbox error and
    // not as an average result.
    if (!job) throw EvidenceDependencyError("Owned average job required");
    AverageResult result;
    result.request = c.request;
    try {
        // The order decides: a job with an aggregate is a save preparation even if reopen is set,
        // and deriving is what remains.
        if (job->aggregate)
            prepareSave(c, *job, result);
        else if (job->reopen)
            reopenAverage(c, *job, result);
        else
            deriveAverage(c, *job, result);
    } catch (const ReviewCancelled& e) {
        result.status = 1;
        result.message = e.what();
    } catch (const std::exception& e) {
        // A failure becomes a result with status 3, and the mailbox still says "Ready". Readers
        // therefore have to look at the status of the average itself to learn whether it worked.
        result.status = 3;
        result.message = e.what();
    }
    // When the flag is set this throws, so the cancelled result built above is dropped and the
    // mailbox ends as cancelled.
    c.deliver([&] {
        c.mailbox.average = std::move(result);
        c.mailbox.status = "Ready";
    });
}

void testReview(Context& c) {
    // The current profile fixes the identities the sealed closure must carry.
    ReviewRequest profileOnly = c.request;
    // The profile is captured on its own first, because its digest and current target have to be
    // known before the full review can be asked for.
    profileOnly.evidence = {{"profile.json", false, ""}};
    const core::ReviewResult captured = core::ReviewSnapshots::capture(std::move(profileOnly), c.evidenceProgress());
    if (captured.status == 3) throw ReviewCancelled();
    if (captured.status != 0 || !captured.snapshot) throw EvidenceDependencyError(captured.message);
    const core::CalibrationProfile profile = core::ProfilePersistence::fromJson(captured.snapshot->bytes("profile.json"));
    const core::CurrentAcceptedRun current = core::ProfileDomain::resolveCurrentAccepted(profile);
    // Pins the review to the profile just read: its digest and its target's id and version travel
    // with the request, so the review is held to this profile and not to one saved in the
    // meantime.
    c.request.expectedProfileSha256 = captured.snapshot->evidence.at("profile.json").sha256;
    c.request.expectedTargetId = current.target.target_id;
    c.request.expectedTargetVersion = current.target.target_version;

    core::VerifiedAggregateReview review =
        core::verifyAggregateReview(c.request, c.evidenceProgress(), c.aggregateProgress(), c.hooks.testFitHook);
    callHook(c.hooks.afterReplay);
    // Failures of this kind of review are not turned into a result as averageWork does; they leave
    // as exceptions and runReview marks the mailbox as failed.
    c.deliver([&] {
        c.mailbox.verified = std::move(review);
        c.mailbox.status = "Ready";
    });
}

}  // namespace

void performReview(ReviewExecutor::State& state, ReviewExecutor::Job& job) {
    // Holds references to the job's hooks and mailbox, so the job must outlive it; the worker
    // keeps the job until this call has returned.
    Context c{state, job.request, job.hooks, *job.mailbox};
    c.status("Reading current profile");
    // Loaded measurements may belong to a project that was never saved.
    if (!(job.average && job.average->loadedInputs)) c.request.root = std::filesystem::canonical(c.request.root);
    // Kind 0 checks the inventory and 1 works on an average; every other value is treated as a
    // TEST EQ review.
    if (c.request.kind == 0)
        inventoryCheck(c);
    else if (c.request.kind == 1)
        averageWork(c, job.average);
    else
        testReview(c);
}

}  // namespace velmora::app
