/*
 * Supplies the default hashing of the reader interface and the reader that serves a project folder
 * from disk.
 */
#include "core/review/EvidenceReader.h"

#include "core/evidence/CaptureFiles.h"
#include "core/evidence/Sha256.h"

#include <utility>

namespace velmora::core {

// Goes through the virtual read, so a derived reader that overrides only read still gets a
// matching digest.
EvidenceDigest EvidenceReader::digest(const std::string& path) const {
    const std::string bytes = read(path);
    return {sha256(bytes), bytes.size()};
}

// The path is ignored here, as the bytes alone decide the digest.
std::string EvidenceReader::digestOfRead(const std::string&, std::string_view bytes) const { return sha256(bytes); }

FilesystemEvidenceReader::FilesystemEvidenceReader(std::filesystem::path root) : root_(std::move(root)) {}

std::string FilesystemEvidenceReader::read(const std::string& path) const { return readCaptureFile(root_, path); }

bool FilesystemEvidenceReader::exists(const std::string& path) const {
    if (path != "profile.json") throw EvidenceDependencyError("Unsupported legacy presence query");
    return std::filesystem::exists(root_ / "profile.json");
}

}  // namespace velmora::core
