#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmora::core {

// Evidence a step depends on is missing, unlisted, absent, out of place or in
// conflict with the request.
class EvidenceDependencyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown at a checkpoint of cancelled work; loaders let it pass unchanged so the
// worker can tell a cancellation from a failure.
class ReviewCancelled : public std::runtime_error {
public:
    ReviewCancelled() : std::runtime_error("Review cancelled") {}
};

// Read access to the stored files of one project, addressed by a path relative to
// the project folder ("profile.json", "captures/<take>/capture-evidence.json").
class EvidenceReader {
public:
    virtual ~EvidenceReader() = default;
    virtual std::string read(const std::string& path) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    // Returns, or throws ReviewCancelled once the owning work was cancelled.
    virtual void checkpoint() const {}
    // A checkpoint between steps of an EQ fit; by default the ordinary checkpoint.
    virtual void fitCheckpoint() const { checkpoint(); }
    // True when the bytes come from a sealed, budgeted source and failures must
    // propagate instead of being reported in a result.
    virtual bool strict() const { return false; }
};

// Reads straight from a project folder on disk through the contained read, so no
// path can reach a file outside the folder.
class FilesystemEvidenceReader : public EvidenceReader {
public:
    explicit FilesystemEvidenceReader(std::filesystem::path root);

    std::string read(const std::string& path) const override;
    // Answers only for "profile.json"; any other path throws EvidenceDependencyError
    // "Unsupported legacy presence query".
    bool exists(const std::string& path) const override;

private:
    std::filesystem::path root_;
};

}  // namespace velmora::core
