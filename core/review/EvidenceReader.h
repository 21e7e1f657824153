#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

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

// What a reader proves of one file without handing out its bytes.
struct EvidenceDigest {
    std::string sha256;     // 64 lower-case hex characters
    std::uint64_t size = 0;  // bytes
};

// Read access to the stored files of one project, addressed by a path relative to
// the project folder ("profile.json", "captures/<take>/capture-evidence.json").
// The takes of a project are read on several threads, so the const calls of a
// reader given to the project loader may overlap.
class EvidenceReader {
public:
    virtual ~EvidenceReader() = default;
    virtual std::string read(const std::string& path) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    // The SHA-256 of the bytes read(path) gives, failing as read does. By default
    // they are read and hashed; a reader whose bytes were hashed as they were
    // sealed answers with that digest instead of hashing them again.
    virtual EvidenceDigest digest(const std::string& path) const;
    // The SHA-256 of bytes this reader gave for path, handed back by the caller.
    virtual std::string digestOfRead(const std::string& path, std::string_view bytes) const;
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
