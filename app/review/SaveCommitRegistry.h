#pragma once

#include "core/model/CaptureAggregate.h"
#include "core/model/Review.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::core {
struct ReviewSnapshot;
}

namespace velmora::app {

class SealedNativeInventory;
struct VerificationReadMetrics;

// The in-memory receipts of saves of averages, one per save attempt: the exact
// document bytes to publish, their digest, the sealed inventory the save was
// prepared from, and a state that lets a publication start at most once, only
// while its project epoch is current and never after shutdown. Receipts are
// never written to disk.
//
// The registry's mutex is also the review worker's lock: operations named
// ...Locked expect the caller to hold it; the others take it themselves.
class SaveCommitRegistry {
public:
    // Record states.
    static constexpr std::int32_t Prepared = 0;   // retained, nothing published, may be cancelled
    static constexpr std::int32_t Admitted = 1;   // publication started, no longer cancellable
    static constexpr std::int32_t Committed = 2;  // published by this request (final)
    static constexpr std::int32_t Failed = 3;     // failed before or during publication (final)
    static constexpr std::int32_t Cancelled = 4;  // stopped before admission (final)

    struct Candidate {
        core::ReviewRequest request;
        core::CaptureAggregate aggregate;
        std::shared_ptr<const SealedNativeInventory> inventory;
        std::string payload;        // the aggregate document
        std::string payloadSha256;  // 64 lower-case hex digits
    };

    // Everything but `state` is fixed at retention; `state` changes only under
    // the registry's mutex. Outside the registry a record is held as a handle.
    struct Record {
        core::ReviewRequest request;
        core::CaptureAggregate aggregate;
        std::shared_ptr<const SealedNativeInventory> inventory;
        std::string payload;
        std::string payloadSha256;
        std::int32_t state = Prepared;
        std::uint64_t accountedBytes = 0;
    };
    using Handle = std::shared_ptr<const Record>;

    SaveCommitRegistry(std::uint64_t capacity, std::uint64_t byteBudget);
    SaveCommitRegistry(const SaveCommitRegistry&) = delete;
    SaveCommitRegistry& operator=(const SaveCommitRegistry&) = delete;

    // The one lock of the registry and of the review worker that owns it.
    std::mutex& mutex() const { return mutex_; }

    std::uint64_t epoch() const;
    std::uint64_t epochLocked() const { return projectEpoch_; }

    // Creates a prepared record: checks identity and sources against the
    // inventory, gives the request a cancel flag of its own, builds the payload and
    // counts its bytes before locking; epoch, stop, capacity, budget and
    // uniqueness are tested under the lock. Nothing is retained when it throws.
    Handle retain(core::ReviewRequest request, core::CaptureAggregate aggregate,
                  std::shared_ptr<const SealedNativeInventory> inventory);

    // The registry's own mutable record behind a handle; invalid_argument
    // "Missing Save handle" / "Save handle is not retained by this registry".
    Record& owned(const Handle& handle) const;

    // 0 prepared -> cancelled (its flag set); 1 admitted, unchanged; 2 final, unchanged.
    std::int32_t cancelLocked(const Handle& handle);
    std::int32_t cancel(const Handle& handle);
    // prepared -> admitted while not stopped, in the current epoch and not
    // cancelled; otherwise a prepared record becomes cancelled. False unless admitted.
    bool admitLocked(const Handle& handle);
    bool admit(const Handle& handle);
    // Every prepared record -> cancelled, its flag set.
    void cancelPrepared();
    void projectChangedLocked();
    void projectChanged();
    void stopLocked();
    void stop();
    // admitted -> committed; any other state: logic_error "Save was not admitted".
    void committed(const Handle& handle);
    // prepared or admitted -> failed; final states stay.
    void failed(const Handle& handle);
    std::int32_t state(const Handle& handle) const;
    std::int32_t stateLocked(const Handle& handle) const;
    // Forgets a final record and frees its bytes; false (and no change) otherwise.
    bool acknowledgeLocked(const Handle& handle);
    bool acknowledge(const Handle& handle);
    std::uint64_t size() const;
    // The records of one project folder (compared as paths), in request-id order.
    std::vector<Handle> forProject(const std::filesystem::path& projectFolder) const;

    // Re-verifies a published receipt against the disk; any failure is false.
    static bool reconciles(const Handle& handle, VerificationReadMetrics* metrics);
    // Whether a reopened saved average is byte for byte the one the receipt
    // published, under the same project inventory. An invalid aggregate id or a
    // path the snapshot did not capture throws that operation's error.
    static bool matchesReopenEvidence(const Handle& handle, const core::ReviewRequest& request,
                                      const SealedNativeInventory& inventory, const core::ReviewSnapshot& snapshot,
                                      const core::CaptureAggregate& aggregate);

private:
    void cancelRecordLocked(Record& record);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Record>> records_;  // by request id
    std::uint64_t capacity_;
    std::uint64_t byteBudget_;
    std::uint64_t bytesInUse_ = 0;
    std::uint64_t projectEpoch_ = 1;
    bool stopped_ = false;
};

}  // namespace velmora::app
