#pragma once

#include "core/model/Review.h"
#include "core/review/EvidenceReader.h"
#include "core/review/ReviewSnapshots.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora::core {

// Serves the bytes of a sealed snapshot and never touches the disk: reading a
// path twice gives the same bytes whatever happened to the folder meanwhile.
class SnapshotEvidenceReader : public EvidenceReader {
public:
    // An empty snapshot throws EvidenceDependencyError "Snapshot required"; an
    // empty cancellation falls back to the flag of the snapshot's request, so a
    // reader always answers to some cancellation.
    SnapshotEvidenceReader(std::shared_ptr<const ReviewSnapshot> snapshot,
                           std::shared_ptr<ReviewCancellation> cancellation, std::function<void()> fitHook);

    // "Unlisted snapshot dependency: <path>" / "Absent snapshot dependency: <path>".
    std::string read(const std::string& path) const override;
    // The digest the snapshot recorded while it read the bytes; nothing is hashed.
    EvidenceDigest digest(const std::string& path) const override;
    std::string digestOfRead(const std::string& path, std::string_view bytes) const override;
    bool exists(const std::string& path) const override;
    void checkpoint() const override;
    // Tests the flag, runs the fit hook, tests the flag again.
    void fitCheckpoint() const override;
    bool strict() const override { return true; }

    const std::shared_ptr<const ReviewSnapshot>& snapshot() const { return snapshot_; }

private:
    std::shared_ptr<const ReviewSnapshot> snapshot_;
    std::shared_ptr<ReviewCancellation> cancellation_;
    std::function<void()> fitHook_;
};

}  // namespace velmora::core
