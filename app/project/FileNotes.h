#pragma once

// Notes of the files a save wrote from bytes it held, copied or linked reading
// every byte itself, or an open unpacked proving every byte: the digest of
// those bytes and the file as it stood then. The save's later steps (binding
// the takes, planning and packing the archive) and the next save take the
// digest from here instead of reading and hashing the file again, but only
// while the file has the same content (core::sameContent: these files are
// write-once and shared by hard links, so not the change time), and never
// through a link. The packer still reads every byte and proves the file's
// CRC-32 against the noted one, but for a file whose bytes were deflated as
// they were written: it takes that stream, made from the very bytes the
// note's digest and CRC-32 are of, while the file is still the one noted.

#include "app/project/DeflatedAhead.h"
#include "core/files/FileIdentity.h"
#include "core/review/EvidenceReader.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

struct FileNote {
    std::string sha256;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    core::FileIdentity file;  // as it stood once written

    // The file (lstat or fstat) still holds the bytes noted.
    bool holdsIn(const core::FileIdentity& now) const noexcept { return core::sameContent(file, now); }
};

// The CRC-32 a note keeps, of bytes in memory.
std::uint32_t crc32Of(std::string_view bytes);

// Safe to share between the save's threads.
class FileNotes {
public:
    // A save that packs its folder into an archive deflates the profile it
    // writes from its bytes in memory while it writes them (`packing`).
    explicit FileNotes(bool packing = false) : packing_(packing) {}
    bool packing() const { return packing_; }

    // Bytes just written at path: hashed here, and the file as it now stands
    // noted. A file that cannot be examined is left out, so it is hashed
    // where a digest is needed.
    void record(const std::filesystem::path& path, std::string_view bytes);
    // The same for a file whose bytes were hashed while they were written.
    void record(const std::filesystem::path& path, std::string sha256, std::uint64_t size, std::uint32_t crc32);
    // The note of path while the file there still holds the bytes noted.
    std::optional<FileNote> find(const std::filesystem::path& path) const;
    // The note of path as it was made, whatever stands there now.
    std::optional<FileNote> recorded(const std::filesystem::path& path) const;

    // The deflate stream of the bytes just recorded at path.
    void deflatedAhead(const std::filesystem::path& path, DeflatingAhead stream);
    // That stream; whether the file is still the one recorded is the
    // packer's to prove when it takes it.
    std::optional<DeflatingAhead> deflatedAhead(const std::filesystem::path& path) const;
    // Once the archive is written the streams are of no more use.
    void forgetDeflated();

private:
    const bool packing_;
    mutable std::mutex lock_;
    std::map<std::string, FileNote> files_;
    std::map<std::string, DeflatingAhead> deflated_;
};

// The project folder as the binder reads it, answering digests of files
// noted from their notes; every other file, and every read (whose bytes are
// hashed as read), goes to the folder on disk.
class NotedFolderReader : public core::FilesystemEvidenceReader {
public:
    NotedFolderReader(std::filesystem::path root, const FileNotes& notes);

    core::EvidenceDigest digest(const std::string& path) const override;
    // The note of a plain path inside the folder while its file is still the one noted.
    std::optional<FileNote> recorded(const std::string& path) const;

private:
    std::filesystem::path root_;
    const FileNotes& notes_;
};

}  // namespace velmora::app
