// Publication of a saved average: a deferred save becomes a retained receipt,
// the evidence is proven again, the destination checked, the one-time admission
// taken and the file written once.

#include "app/review/NativeInventory.h"
#include "app/review/ReviewExecutor.h"
#include "app/review/ReviewExecutorState.h"
#include "app/review/SealedNativeInventory.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/review/Checkpoint.h"
#include "core/review/EvidenceReader.h"
#include "core/review/SnapshotEvidenceReader.h"

#include <cerrno>
#include <sys/stat.h>

namespace velmora::app {
namespace {

// A status other than 1, cancellation included, becomes an exception, so runSave has a single
// failure path for it.
void replayOrThrow(const SaveCommitRegistry::Record& record) {
    const core::ReviewResult replay = record.inventory->revalidate(record.request.cancellation, {});
    if (replay.status != 1) throw core::EvidenceDependencyError("Save evidence replay failed: " + replay.message);
}

// Recovers the project from the record's sealed inventory, not from the folder. The first
// requested id that is not a usable take ends the save.
void requireUsableSources(const SaveCommitRegistry::Record& record) {
    const NativeInventoryData data = record.inventory->recover(record.request.cancellation, nullptr);
    for (const std::string& id : record.request.captureIds)
        if (!usableTake(data, id)) throw core::EvidenceDependencyError("Save source unavailable: " + id);
}

// lstat looks at the entry itself, so a symbolic link does not count as a regular file even when
// it points at one. A failing lstat counts as no file.
bool isRegularFile(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The receipt claims a commit only for a file that is really there.
void commitIfPublished(SaveCommitRegistry& registry, const SaveCommitRegistry::Handle& record) {
    const std::filesystem::path file =
        record->request.root / core::CaptureAggregatePersistence::evidencePath(record->request.aggregateId);
    if (isRegularFile(file))
        registry.committed(record);
    else
        registry.failed(record);
}

}  // namespace

// Walks from root down to the aggregate's file and creates nothing. For a relative path a/b.json,
// root/a may be missing or a real directory, and root/a/b.json must not exist. The root itself is
// not examined.
void ReviewExecutor::verifySaveDestination(const std::filesystem::path& root, const std::string& aggregateId) {
    const std::filesystem::path relative = core::CaptureAggregatePersistence::evidencePath(aggregateId);
    const std::filesystem::path destination = root / relative;
    std::filesystem::path current = root;
    for (const std::filesystem::path& component : relative) {
        current /= component;
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT) return;  // the rest of the way is free
            throw core::EvidenceDependencyError("Save destination unavailable");
        }
        if (S_ISLNK(status.st_mode)) throw core::EvidenceDependencyError("Save destination symlink refused");
        if (current == destination)
            throw core::EvidenceDependencyError("Save destination already exists; never overwrite");
        if (!S_ISDIR(status.st_mode))
            throw core::EvidenceDependencyError("Save destination parent is not a directory");
    }
}

// A job with a submission first has its record retained here; a job that already carries a record
// goes straight to runSave.
void ReviewExecutor::runSaveJob(State& state, Job& job) {
    if (job.submission) {
        const core::ReviewRequest& request = job.request;
        // The flag, not the exception's type, decides between Cancelled and Failed. It locks
        // state.mutex itself, which the handlers below can afford because the guard inside the try
        // is released before they run.
        const auto refuse = [&](const std::string& message) {
            std::lock_guard lock(state.mutex);
            job.submission->state =
                request.cancellation->cancelled ? SaveCommitRegistry::Cancelled : SaveCommitRegistry::Failed;
            job.submission->message = message;
        };
        try {
            core::cancelOnly(*request.cancellation);
            callHook(job.saveHooks.onSaveTakenUp);
            core::cancelOnly(*request.cancellation);
            auto record = state.registry.retain(request, *job.aggregate, job.inventory);
            std::lock_guard lock(state.mutex);
            // The record was retained before the lock was taken, so a cancel, a stop or a project
            // change since then is looked for again under it. The record is stored either way, and
            // admission decides later.
            if (request.cancellation->cancelled || state.stopping ||
                request.projectEpoch != state.registry.epochLocked())
                state.registry.cancelLocked(record);
            job.submission->record = record;
            job.record = record;
            state.runningRecord = record;
        } catch (const std::exception& e) {
            refuse(e.what());
        } catch (...) {
            refuse("Unknown save failure");
        }
    }
    if (job.record) runSave(state, job);
    if (job.submission) {
        std::lock_guard lock(state.mutex);
        // The state and the finished flag change under one lock, so a reader holding it who sees
        // finished also sees the outcome.
        if (job.record) job.submission->state = state.registry.stateLocked(job.record);
        job.submission->finished = true;
    }
}

// The two try blocks separate two kinds of failure: up to the return of save an exception fails
// the receipt, while afterwards the file on disk is consulted. No exception leaves either block.
void ReviewExecutor::runSave(State& state, const Job& job) {
    const SaveCommitRegistry::Handle& handle = job.record;
    const SaveCommitRegistry::Record& record = *handle;
    const SaveHooks& hooks = job.saveHooks;
    try {
        callHook(hooks.beforePublication);
        replayOrThrow(record);
        requireUsableSources(record);
        const core::SnapshotEvidenceReader reader(record.inventory->snapshot, record.request.cancellation, {});
        core::CaptureAggregation::verifySources(record.aggregate, reader);
        callHook(hooks.afterSourceReplay);
        // The source check read sealed bytes, which tells nothing about the folder since the first
        // replay, so the disk is compared once more before the destination is examined.
        replayOrThrow(record);
        verifySaveDestination(record.request.root, record.request.aggregateId);
        callHook(hooks.afterDestinationCheck);
        bool admitted = false;
        {
            std::lock_guard lock(state.mutex);
            admitted = state.registry.admitLocked(handle);
        }
        if (!admitted) return;  // cancelled meanwhile, epoch moved or stopping: nothing written
        callHook(hooks.afterAdmission);
        core::CaptureAggregatePersistence::save(record.aggregate, record.request.root);
    } catch (...) {
        // A cancelled receipt stays cancelled; prepared or admitted becomes failed.
        try {
            state.registry.failed(handle);
        } catch (...) {
        }
        return;
    }
    try {
        callHook(hooks.afterPublish);
        commitIfPublished(state.registry, handle);
        callHook(hooks.afterCommit);
    } catch (...) {
        try {
            // Still Admitted means that the exception came before the receipt was settled, for
            // instance from afterPublish, so the file on disk decides.
            if (state.registry.state(handle) == SaveCommitRegistry::Admitted)
                commitIfPublished(state.registry, handle);
            else
                state.registry.failed(handle);
        } catch (...) {
        }
    }
}

}  // namespace velmora::app
