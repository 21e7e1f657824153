#pragma once

// The ZIP container of a project archive over a new file: entries of raw
// deflate data given in order, each with its CRC-32 and sizes once complete,
// then the central directory. Zip64 fields are written where an entry's sizes
// or offset, the directory's size or offset, or the number of entries need
// them. Written here rather than through a library's entry writer, which
// copies data already compressed byte by byte: a save copies most of its
// archive from the one before.

#include "core/files/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::app {

class ZipContainer {
public:
    // Creates the file; nothing may be there yet, and never through a link.
    explicit ZipContainer(const std::filesystem::path& path);
    // Over a new file already created for writing (FileReplacement::create);
    // not opened() when file is empty.
    explicit ZipContainer(core::UniqueFd file);
    // An archive not closed is abandoned unsynced: the caller removes it.
    ~ZipContainer() = default;
    ZipContainer(const ZipContainer&) = delete;
    ZipContainer& operator=(const ZipContainer&) = delete;

    bool opened() const { return static_cast<bool>(fd_); }
    // The system's reason (errno) a write to the file failed with; 0 when none did.
    int writeError() const { return writeError_; }

    // Starts a deflated entry stamped `dosDateTime` (date high, time low).
    // `zip64` reserves Zip64 sizes in its local header, which an entry of 4 GiB
    // or more (either size) needs; without it such an entry fails at finish.
    bool open(const std::string& name, std::uint32_t dosDateTime, bool zip64);
    // Appends raw deflate data to the open entry.
    bool write(const unsigned char* data, std::size_t size);
    // Ends the open entry: `size` bytes before deflating, with this CRC-32.
    bool finish(std::uint64_t size, std::uint32_t crc32);
    // Writes the central directory and closes the file; the replacement it
    // is written for syncs it.
    bool close();

private:
    struct Entry {
        std::string name;
        std::uint32_t dosDateTime = 0;
        bool zip64 = false;
        std::uint64_t offset = 0;  // of its local header
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint32_t crc32 = 0;
    };

    bool append(const void* data, std::size_t size);
    bool writeFailed();
    bool flush();
    void startWriteback();
    // Puts bytes over ones already appended at `offset`, in the buffer or on disk.
    bool patch(std::uint64_t offset, const std::string& bytes);
    std::string directory() const;
    std::string directoryEnd(std::uint64_t directoryOffset, std::uint64_t directorySize) const;

    core::UniqueFd fd_;
    std::vector<unsigned char> buffer_;
    std::uint64_t flushed_ = 0;  // bytes on disk; the buffer follows them
    std::uint64_t writingBack_ = 0;  // bytes the device has been asked to start writing
    std::vector<Entry> entries_;
    bool entryOpen_ = false;
    bool failed_ = false;
    int writeError_ = 0;
};

}  // namespace velmora::app
