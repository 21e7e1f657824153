/*
 * Tracks saves of averages from preparation to outcome. A save is retained with its payload,
 * digest and byte cost, admitted once before publication, marked committed or failed, and
 * acknowledged to give its bytes back. One mutex guards the record map, the byte total, the
 * project epoch and the stop flag, and a project change or stop cancels what has not been
 * admitted. The two evidence checks at the end take no lock, because they read only record fields
 * that stay fixed after retention.
 */
#include "app/review/SaveCommitRegistry.h"

#include "app/review/NativeInventory.h"
#include "app/review/SealedNativeInventory.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/profile/ProfileHistory.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/Sha256.h"
#include "core/review/ReviewSnapshots.h"

#include <set>
#include <stdexcept>
#include <utility>

namespace velmora::app {
namespace {

// Merges both ears into one set, so a capture used by both counts once: left {a, b} and right {b,
// c} give {a, b, c}.
std::set<std::string> sourceIds(const core::CaptureAggregate& aggregate) {
    std::set<std::string> ids;
    for (const auto* ear : {&aggregate.left, &aggregate.right})
        for (const core::AggregateSource& source : ear->sources) ids.insert(source.capture.capture_id);
    return ids;
}

// One-way comparison: every expected path must exist in `actual` with equal facts, but extra paths
// in `actual` are ignored and an empty `expected` matches anything. Callers that need equality
// must also compare sizes.
bool sameEvidence(const std::map<std::string, core::ReviewEvidence>& expected,
                  const std::map<std::string, core::ReviewEvidence>& actual) {
    for (const auto& [path, facts] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) return false;
        const core::ReviewEvidence& other = found->second;
        if (other.present != facts.present || other.size != facts.size || other.sha256 != facts.sha256) return false;
    }
    return true;
}

// Map keys are unique, so equal sizes plus the one-way match prove that both sides hold the same
// paths.
bool sameSnapshotFacts(const core::ReviewSnapshot& a, const core::ReviewSnapshot& b) {
    return a.evidence.size() == b.evidence.size() && sameEvidence(a.evidence, b.evidence);
}

// Dereferences the snapshot, the membership and the membership's snapshot unchecked, so both
// inventories must have all three set.
bool sameInventory(const SealedNativeInventory& a, const SealedNativeInventory& b) {
    return sameSnapshotFacts(*a.snapshot, *b.snapshot) &&
           sameSnapshotFacts(*a.membership->snapshot, *b.membership->snapshot) &&
           a.membership->directories == b.membership->directories;
}

}  // namespace

SaveCommitRegistry::SaveCommitRegistry(std::uint64_t capacity, std::uint64_t byteBudget)
    : capacity_(capacity), byteBudget_(byteBudget) {}

std::uint64_t SaveCommitRegistry::epoch() const {
    std::lock_guard lock(mutex_);
    return projectEpoch_;
}

SaveCommitRegistry::Handle SaveCommitRegistry::retain(core::ReviewRequest request, core::CaptureAggregate aggregate,
                                                      std::shared_ptr<const SealedNativeInventory> inventory) {
    // The null test comes first because the root comparison dereferences the inventory. An empty
    // request id is refused since the id becomes the map key.
    if (!inventory || request.requestId.empty() || request.root != inventory->root() ||
        request.aggregateId != aggregate.aggregate_id ||
        request.selectionFingerprint != aggregate.selection_fingerprint)
        throw std::invalid_argument("Save candidate identity mismatch");
    // The size comparison rejects duplicates that the set hides: ids a, a, b collapse to two
    // entries, so a list of three fails even when the aggregate's sources are exactly a and b.
    const std::set<std::string> requested(request.captureIds.begin(), request.captureIds.end());
    if (requested != sourceIds(aggregate) || requested.size() != request.captureIds.size())
        throw std::invalid_argument("Save candidate source mismatch");

    // The save is cancelled only through this registry from now on.
    request.cancellation = std::make_shared<core::ReviewCancellation>();
    std::string payload = core::CaptureAggregatePersistence::json(aggregate);
    std::string digest = core::sha256(payload);
    std::uint64_t count = payload.size();
    // Subtracting from the budget avoids unsigned wrap-around in a sum, and the first test keeps
    // that subtraction from going below zero. With a budget of 100, a count of 70 and a file of
    // 40, 70 exceeds 60 and it throws. A payload that is too large on its own, with no evidence,
    // is caught by the later budget test.
    for (const auto& [path, facts] : inventory->snapshot->evidence) {
        if (facts.size > byteBudget_ || count > byteBudget_ - facts.size)
            throw std::length_error("Save receipt byte budget exhausted");
        count += facts.size;
    }
    Candidate candidate{std::move(request), std::move(aggregate), std::move(inventory), std::move(payload),
                        std::move(digest)};
    auto record = std::make_shared<Record>(Record{std::move(candidate.request), std::move(candidate.aggregate),
                                                  std::move(candidate.inventory), std::move(candidate.payload),
                                                  std::move(candidate.payloadSha256), Prepared, count});

    // Serializing and hashing are finished by now, so they do not hold up other users of the lock.
    // From here the request is read through the record, because the parameters have been moved
    // from.
    std::lock_guard lock(mutex_);
    if (stopped_ || record->request.projectEpoch != projectEpoch_) throw std::runtime_error("Save authority expired");
    // An exact fit is accepted: with a budget of 100 and 60 in use, a count of 40 passes and 41
    // throws.
    if (records_.size() >= capacity_ || bytesInUse_ > byteBudget_ || count > byteBudget_ - bytesInUse_)
        throw std::length_error("Save receipt registry full; acknowledge resolved saves");
    // Records in any state block a repeat, so a finished save of the same average in the same root
    // must be acknowledged before another can be retained.
    for (const auto& [key, other] : records_) {
        if (key == record->request.requestId ||
            (other->request.root == record->request.root && other->request.aggregateId == record->request.aggregateId))
            throw std::runtime_error("Save identity already retained");
    }
    // Insertion comes before the byte count, so a failed allocation leaves the total unchanged.
    records_.emplace(record->request.requestId, record);
    bytesInUse_ += count;
    return record;
}

// Needs the lock held. Comparing the pointer as well as the id refuses a stale handle whose
// request id has since been reused by a new record.
SaveCommitRegistry::Record& SaveCommitRegistry::owned(const Handle& handle) const {
    if (!handle) throw std::invalid_argument("Missing Save handle");
    const auto found = records_.find(handle->request.requestId);
    if (found == records_.end() || found->second.get() != handle.get())
        throw std::invalid_argument("Save handle is not retained by this registry");
    return *found->second;
}

void SaveCommitRegistry::cancelRecordLocked(Record& record) {
    record.state = Cancelled;
    record.request.cancellation->cancelled = true;
}

// Cancelling twice returns 0 and then 2, since the first call already made the record final.
std::int32_t SaveCommitRegistry::cancelLocked(const Handle& handle) {
    Record& record = owned(handle);
    if (record.state == Prepared) {
        cancelRecordLocked(record);
        return 0;
    }
    return record.state == Admitted ? 1 : 2;
}

std::int32_t SaveCommitRegistry::cancel(const Handle& handle) {
    std::lock_guard lock(mutex_);
    return cancelLocked(handle);
}

bool SaveCommitRegistry::admitLocked(const Handle& handle) {
    Record& record = owned(handle);
    if (record.state != Prepared) return false;
    // The flag is tested besides the state because it can be set through a handle's shared
    // cancellation object while the record still reads as prepared.
    if (stopped_ || record.request.projectEpoch != projectEpoch_ || record.request.cancellation->cancelled) {
        cancelRecordLocked(record);
        return false;
    }
    record.state = Admitted;
    return true;
}

bool SaveCommitRegistry::admit(const Handle& handle) {
    std::lock_guard lock(mutex_);
    return admitLocked(handle);
}

// Takes no lock itself, so the caller must hold the mutex. Locking here would deadlock the callers
// below, as std::mutex is not recursive.
void SaveCommitRegistry::cancelPrepared() {
    for (auto& [key, record] : records_)
        if (record->state == Prepared) cancelRecordLocked(*record);
}

// Requests stamped with the old epoch can no longer be retained: after a change from 1 to 2, an
// epoch of 1 is refused. Admitted records are left alone and can still be committed.
void SaveCommitRegistry::projectChangedLocked() {
    ++projectEpoch_;
    cancelPrepared();
}

void SaveCommitRegistry::projectChanged() {
    std::lock_guard lock(mutex_);
    projectChangedLocked();
}

// The flag is never cleared, so later retains throw, while a save already admitted can still
// report its outcome.
void SaveCommitRegistry::stopLocked() {
    stopped_ = true;
    cancelPrepared();
}

void SaveCommitRegistry::stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

void SaveCommitRegistry::committed(const Handle& handle) {
    std::lock_guard lock(mutex_);
    Record& record = owned(handle);
    if (record.state != Admitted) throw std::logic_error("Save was not admitted");
    record.state = Committed;
}

// A failure reported after a final state is ignored, so it cannot overturn a commit. A prepared
// record that fails does not get its cancel flag set.
void SaveCommitRegistry::failed(const Handle& handle) {
    std::lock_guard lock(mutex_);
    Record& record = owned(handle);
    if (record.state == Prepared || record.state == Admitted) record.state = Failed;
}

std::int32_t SaveCommitRegistry::state(const Handle& handle) const {
    std::lock_guard lock(mutex_);
    return stateLocked(handle);
}

std::int32_t SaveCommitRegistry::stateLocked(const Handle& handle) const { return owned(handle).state; }

// The amount given back is the one stored at retention, which keeps the total balanced. Handles
// still held keep the record's memory alive, but `owned` refuses them afterwards.
bool SaveCommitRegistry::acknowledgeLocked(const Handle& handle) {
    Record& record = owned(handle);
    if (record.state == Prepared || record.state == Admitted) return false;
    bytesInUse_ -= record.accountedBytes;
    records_.erase(record.request.requestId);
    return true;
}

bool SaveCommitRegistry::acknowledge(const Handle& handle) {
    std::lock_guard lock(mutex_);
    return acknowledgeLocked(handle);
}

std::uint64_t SaveCommitRegistry::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

// Path equality is lexical, so two spellings of one folder do not match. The returned handles stay
// readable after the lock is released, even if a record is acknowledged meanwhile.
std::vector<SaveCommitRegistry::Handle> SaveCommitRegistry::forProject(const std::filesystem::path& projectFolder) const {
    std::lock_guard lock(mutex_);
    std::vector<Handle> found;
    for (const auto& [key, record] : records_)
        if (record->request.root == projectFolder) found.push_back(record);
    return found;
}

bool SaveCommitRegistry::reconciles(const Handle& handle, VerificationReadMetrics* metrics) {
    try {
        if (!handle) return false;
        const Record& record = *handle;
        core::ReviewRequest request;
        request.root = record.request.root;
        request.requestId = "save-reconcile";
        // The retained inventory must still hold before a fresh one is built. Success is 1 for
        // `revalidate` but 0 for `verifyNativeInventory`.
        if (record.inventory->revalidate(request.cancellation, {}).status != 1) return false;
        const NativeInventoryResult current = verifyNativeInventory(request, {}, {}, metrics);
        if (current.status != 0 || !current.inventory) return false;

        const std::string path = core::CaptureAggregatePersistence::evidencePath(record.request.aggregateId);
        const std::string bytes = core::readCaptureFile(request.root, path);
        if (metrics) ++metrics->savedAverageReads;  // a read that does not match was still made
        if (bytes != record.payload || core::sha256(bytes) != record.payloadSha256) return false;
        const core::CaptureAggregate loaded =
            core::CaptureAggregatePersistence::load(request.root, record.request.aggregateId);
        // Beyond equal bytes, the document must load and serialize back to the same text.
        if (core::CaptureAggregatePersistence::json(loaded) != record.payload) return false;

        // Both inventories are checked again after the reads, so a change they detect that
        // happened in between turns the result to false.
        return current.inventory->revalidate(request.cancellation, {}).status == 1 &&
               record.inventory->revalidate(request.cancellation, {}).status == 1;
    } catch (...) {
        return false;
    }
}

bool SaveCommitRegistry::matchesReopenEvidence(const Handle& handle, const core::ReviewRequest& request,
                                               const SealedNativeInventory& inventory,
                                               const core::ReviewSnapshot& snapshot,
                                               const core::CaptureAggregate& aggregate) {
    if (!handle) return false;
    const Record& record = *handle;
    if (record.request.root != request.root || record.request.aggregateId != request.aggregateId) return false;
    if (inventory.root() != request.root || snapshot.request.root != request.root) return false;
    // Ties the snapshot to this very reopen request. The receipt's own request id and epochs are
    // not compared, so a save retained in an earlier epoch can still match.
    if (snapshot.request.requestId != request.requestId || snapshot.request.projectEpoch != request.projectEpoch ||
        snapshot.request.selectionEpoch != request.selectionEpoch)
        return false;
    if (aggregate.aggregate_id != request.aggregateId ||
        aggregate.selection_fingerprint != record.request.selectionFingerprint)
        return false;
    if (!record.inventory || !sameInventory(*record.inventory, inventory)) return false;
    // One-way on purpose, because the snapshot also holds the saved average. The loop below limits
    // what else may be extra.
    if (!sameEvidence(inventory.snapshot->evidence, snapshot.evidence)) return false;

    const std::string path = core::CaptureAggregatePersistence::evidencePath(request.aggregateId);
    // Beside the inventory: the saved average, and the earlier profile documents it needed.
    if (snapshot.evidence.count(path) == 0) return false;
    for (const auto& entry : snapshot.evidence)
        if (inventory.snapshot->evidence.count(entry.first) == 0 && entry.first != path &&
            !core::isArchivedProfilePath(entry.first))
            return false;
    // The captured bytes and the aggregate passed in are each compared with the payload, so
    // neither can differ from what was retained.
    const std::string& bytes = snapshot.bytes(path);
    return bytes == record.payload && core::sha256(bytes) == record.payloadSha256 &&
           core::CaptureAggregatePersistence::json(aggregate) == record.payload;
}

}  // namespace velmora::app
