#include "core/review/SnapshotEvidenceReader.h"

#include <utility>

namespace velmora::core {

SnapshotEvidenceReader::SnapshotEvidenceReader(std::shared_ptr<const ReviewSnapshot> snapshot,
                                               std::shared_ptr<ReviewCancellation> cancellation,
                                               std::function<void()> fitHook)
    : snapshot_(std::move(snapshot)), cancellation_(std::move(cancellation)), fitHook_(std::move(fitHook)) {
    if (!snapshot_) throw EvidenceDependencyError("Snapshot required");
    if (!cancellation_) cancellation_ = snapshot_->request.cancellation;
    // A snapshot always holds a validated request, whose flag is set; this only
    // guards a hand-made snapshot.
    if (!cancellation_) cancellation_ = std::make_shared<ReviewCancellation>();
}

void SnapshotEvidenceReader::checkpoint() const {
    if (cancellation_->cancelled.load()) throw ReviewCancelled();
}

void SnapshotEvidenceReader::fitCheckpoint() const {
    checkpoint();
    if (fitHook_) fitHook_();
    checkpoint();  // the hook may cancel, or a cancel may arrive while it runs
}

bool SnapshotEvidenceReader::exists(const std::string& path) const {
    checkpoint();
    const auto found = snapshot_->evidence.find(path);
    if (found == snapshot_->evidence.end()) throw EvidenceDependencyError("Unlisted snapshot dependency: " + path);
    return found->second.present;
}

EvidenceDigest SnapshotEvidenceReader::digest(const std::string& path) const {
    if (!exists(path)) throw EvidenceDependencyError("Absent snapshot dependency: " + path);
    const ReviewEvidence& evidence = snapshot_->evidence.at(path);
    return {evidence.sha256, evidence.size};
}

// The bytes handed back are the snapshot's own unless a caller changed its copy;
// a copy that differs is hashed as it is.
std::string SnapshotEvidenceReader::digestOfRead(const std::string& path, std::string_view bytes) const {
    const auto found = snapshot_->contents.find(path);
    if (found != snapshot_->contents.end() && found->second == bytes) return snapshot_->evidence.at(path).sha256;
    return EvidenceReader::digestOfRead(path, bytes);
}

std::string SnapshotEvidenceReader::read(const std::string& path) const {
    if (!exists(path)) throw EvidenceDependencyError("Absent snapshot dependency: " + path);
    return snapshot_->bytes(path);
}

}  // namespace velmora::core
