#pragma once

// The files one save wrote from bytes it held, or copied or linked reading
// every byte itself, or that an open unpacked proving every byte, with the
// digest of those bytes. The save's later steps (binding the takes, planning
// and packing the archive) and the next save take the digest from here instead
// of reading and hashing the file again, but only while the file is still the
// one written: the same device, inode, size and modification time, and never
// through a link. Not the change time: these files are write-once and shared by
// hard links between saves, snapshots and opened folders, every name added or
// removed changes it, and every write moves the modification time anyway. The
// packer still reads every byte and proves the file's CRC-32 against the one
// of the bytes written, but for a file whose bytes were deflated as they were
// written: it takes that stream, made from the very bytes the note's digest
// and CRC-32 are of, while the file is still the one written.

#include "app/project/DeflatedAhead.h"
#include "core/review/EvidenceReader.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace velmora::app {

struct WrittenFile {
    std::string sha256;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    // The file as it stood once written.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;
};

// The CRC-32 a note keeps, of bytes in memory.
std::uint32_t crc32Of(std::string_view bytes);

// True when a file's status (lstat or fstat) is the one recorded.
bool isWrittenFile(const WrittenFile& file, const struct stat& status);

// Safe to share between the save's threads.
class WrittenFiles {
public:
    // A save that packs its folder into an archive deflates the profile it
    // writes from its bytes in memory while it writes them (`packing`).
    explicit WrittenFiles(bool packing = false) : packing_(packing) {}
    bool packing() const { return packing_; }

    // Bytes this save has just written at path: hashed here, and the file as it
    // now stands noted. A file that cannot be examined is left out, so it is
    // hashed where a digest is needed.
    void record(const std::filesystem::path& path, std::string_view bytes);
    // The same for a file whose bytes this save hashed while writing them.
    void record(const std::filesystem::path& path, std::string sha256, std::uint64_t size, std::uint32_t crc32);
    // The record of path while the file there is still the one recorded.
    std::optional<WrittenFile> find(const std::filesystem::path& path) const;
    // The record of path as it was made, whatever stands there now.
    std::optional<WrittenFile> recorded(const std::filesystem::path& path) const;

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
    std::map<std::string, WrittenFile> files_;
    std::map<std::string, DeflatingAhead> deflated_;
};

// The project folder as the binder reads it, answering digests of files the
// save wrote from their records; every other file, and every read (whose bytes
// are hashed as read), goes to the folder on disk.
class WrittenFilesReader : public core::FilesystemEvidenceReader {
public:
    WrittenFilesReader(std::filesystem::path root, const WrittenFiles& written);

    core::EvidenceDigest digest(const std::string& path) const override;
    // The note of a plain path inside the folder while its file is still the one noted.
    std::optional<WrittenFile> recorded(const std::string& path) const;

private:
    std::filesystem::path root_;
    const WrittenFiles& written_;
};

}  // namespace velmora::app
