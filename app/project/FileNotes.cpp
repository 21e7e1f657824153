/*
 * Remembers digests and CRC-32s by path, along with the identity the file had when noted, so later
 * readers can skip hashing it. record() stores a note, recorded() returns it unchecked, and find()
 * returns it only while the file on disk still matches. Deflate streams sit in a second map under
 * the same keys, and one mutex guards both maps. NotedFolderReader answers digests through find()
 * and falls back to reading the file.
 */
#include "app/project/FileNotes.h"

#include "core/evidence/Sha256.h"
#include "core/parallel/ParallelTasks.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// Normalising is purely lexical: "a/./b" and "a/b" share one note, while a link and its target do
// not.
std::string keyOf(const fs::path& path) { return path.lexically_normal().string(); }

// A plain path inside the folder: no root, no "." or ".." and no empty step,
// so it names the file read() would read and no other.
bool isPlainRelative(const std::string& path) {
    const fs::path p(path);
    if (path.empty() || p.is_absolute()) return false;
    for (const fs::path& step : p)
        if (step.empty() || step == "." || step == "..") return false;
    return true;
}

}  // namespace

std::uint32_t crc32Of(std::string_view bytes) {
    const auto crcOf = [](std::string_view part) {
        return crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const unsigned char*>(part.data()), part.size());
    };
    // A profile's text is tens of megabytes: its parts are summed on every
    // core and their CRCs combined.
    constexpr std::size_t partBytes = std::size_t{4} << 20;
    // Each part gets at least 4 MiB: 7 MiB is summed in one go, and 20 MiB on eight threads makes
    // five parts.
    const std::size_t parts = std::min<std::size_t>(core::parallelThreads(), bytes.size() / partBytes);
    if (parts < 2) return static_cast<std::uint32_t>(crcOf(bytes));
    const std::size_t each = bytes.size() / parts;
    std::vector<uLong> crcs(parts);
    core::runInParallel(parts, [&](std::size_t i) {
        // The last part also takes the division's remainder, so the combining below must use its
        // real length.
        crcs[i] = crcOf(bytes.substr(i * each, i + 1 == parts ? std::string_view::npos : each));
    });
    uLong crc = crcs[0];
    for (std::size_t i = 1; i < parts; ++i)
        crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(i + 1 == parts ? bytes.size() - i * each : each));
    return static_cast<std::uint32_t>(crc);
}

void FileNotes::record(const fs::path& path, std::string_view bytes) {
    record(path, core::sha256(bytes), bytes.size(), crc32Of(bytes));
}

void FileNotes::record(const fs::path& path, std::string sha256, std::uint64_t size, std::uint32_t crc32) {
    const std::optional<core::FileIdentity> now = core::regularFileAt(path);
    // A size that differs from the bytes hashed means the file is not what was written, so no note
    // is made.
    if (!now || now->size != size) return;
    FileNote file{std::move(sha256), size, crc32, *now};
    const std::lock_guard lock(lock_);
    files_.insert_or_assign(keyOf(path), std::move(file));
}

std::optional<FileNote> FileNotes::recorded(const fs::path& path) const {
    const std::lock_guard lock(lock_);
    const auto known = files_.find(keyOf(path));
    if (known == files_.end()) return std::nullopt;
    return known->second;
}

std::optional<FileNote> FileNotes::find(const fs::path& path) const {
    std::optional<FileNote> file = recorded(path);
    if (!file) return std::nullopt;
    // The file is examined on a copy of the note, after recorded() has released the lock.
    const std::optional<core::FileIdentity> now = core::regularFileAt(path);
    if (!now || !file->holdsIn(*now)) return std::nullopt;
    return file;
}

void FileNotes::deflatedAhead(const fs::path& path, DeflatingAhead stream) {
    const std::lock_guard lock(lock_);
    deflated_.insert_or_assign(keyOf(path), std::move(stream));
}

std::optional<DeflatingAhead> FileNotes::deflatedAhead(const fs::path& path) const {
    const std::lock_guard lock(lock_);
    const auto stream = deflated_.find(keyOf(path));
    if (stream == deflated_.end()) return std::nullopt;
    return stream->second;
}

void FileNotes::forgetDeflated() {
    std::map<std::string, DeflatingAhead> streams;
    {
        const std::lock_guard lock(lock_);
        // Swapping the map out lets the futures, and any streams they alone hold, be destroyed
        // after the lock is released.
        streams.swap(deflated_);
    }
}

NotedFolderReader::NotedFolderReader(fs::path root, const FileNotes& notes)
    : FilesystemEvidenceReader(root), root_(std::move(root)), notes_(notes) {}

std::optional<FileNote> NotedFolderReader::recorded(const std::string& path) const {
    if (!isPlainRelative(path)) return std::nullopt;
    return notes_.find(root_ / path);
}

core::EvidenceDigest NotedFolderReader::digest(const std::string& path) const {
    if (const auto file = recorded(path)) return {file->sha256, file->size};
    return FilesystemEvidenceReader::digest(path);
}

}  // namespace velmora::app
