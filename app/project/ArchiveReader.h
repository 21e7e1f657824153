#pragma once

// Reading a project archive on many threads: the ZIP directory is read once
// (Zip64 counts, sizes and offsets included), and each entry's data is then
// read and inflated from its place in the file, which any thread may do at
// the same time. The directory is read here rather than by minizip: the
// reader of Debian's minizip 1.1 compares Zip64 fields with a 64-bit
// (unsigned long)-1 and so never applies them, and cannot open an entry that
// lies past 4 GiB in the archive (its writer writes them correctly).

#include "core/files/FileContent.h"
#include "core/files/FileIdentity.h"
#include "core/files/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::app {

// Where one entry's data lies and what it must give, as the directory and
// the entry's own header agree.
struct ZipEntryData {
    std::uint64_t offset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool deflated = true;  // else stored as it is
    bool headerStated = true;  // the entry's own header states its CRC and sizes (no trailing descriptor)
};

// How reading an entry's data ended.
enum class ZipReadEnd {
    complete,  // the data ended where its stream ends
    longer,    // the data goes on past the limit
    broken,    // the data stops early or is no valid deflate stream (or could not be read)
    refused,   // the receiver refused a block
};

struct ZipReadResult {
    ZipReadEnd end = ZipReadEnd::broken;
    std::uint64_t delivered = 0;  // bytes handed to the receiver, at most the limit
    std::uint32_t crc = 0;        // CRC-32 of those bytes
};

class ZipArchiveReader {
public:
    // An entry as the directory lists it.
    struct Entry {
        std::uint64_t size = 0;  // uncompressed
        std::uint64_t compressedSize = 0;
        std::uint64_t localHeader = 0;  // offset of the entry's own header
        std::uint32_t crc = 0;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
    };

    // Opens a regular file (a link to one is followed: the user chose it);
    // opened() is false for anything that is not a readable ZIP archive.
    explicit ZipArchiveReader(const std::filesystem::path& archive);
    // The same over a file already open.
    explicit ZipArchiveReader(core::UniqueFd archive);
    // The file read, as it stood when opened (before anything of it was read),
    // and as it stands now.
    const std::optional<core::FileIdentity>& openedAs() const noexcept { return openedAs_; }
    std::optional<core::FileIdentity> file() const { return core::regularFileOf(fd_.get()); }
    // The bytes of the file read, as a digest (core/files/FileContent.h), on
    // up to `threads` threads; safe beside reads of its entries.
    std::optional<core::FileContent> content(unsigned threads = core::parallelThreads()) const
    {
        return core::contentOf(fd_.get(), threads);
    }

    bool opened() const noexcept { return opened_; }

    // Calls visit(name, entry) for every entry in directory order; false when
    // the directory cannot be read to its end.
    bool forEachEntry(const std::function<void(std::string_view name, const Entry& entry)>& visit) const;

    // The data of the entry the directory lists as `name`, from its own
    // header; empty when that header disagrees with the directory (name,
    // method, CRC or sizes, the Zip64 sizes of its extra field included), or
    // the entry is encrypted or stored with a method other than "stored" or
    // "deflate".
    std::optional<ZipEntryData> locate(const Entry& entry, std::string_view name) const;

    // Reads the entry's data, inflated, handing it to receive in blocks and
    // never more than `limit` bytes in all. Safe on several threads at once.
    ZipReadResult read(const ZipEntryData& data, std::uint64_t limit,
                       const std::function<bool(const unsigned char*, std::size_t)>& receive) const;

    // Hands the entry's data over as it is stored (still compressed), in
    // blocks; false when the file ends early, cannot be read or receive refused.
    bool readRaw(const ZipEntryData& data, const std::function<bool(const unsigned char*, std::size_t)>& receive) const;

private:
    core::UniqueFd fd_;
    std::optional<core::FileIdentity> openedAs_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t directoryOffset_ = 0;
    std::uint64_t directorySize_ = 0;
    std::uint64_t entries_ = 0;
    bool opened_ = false;
};

}  // namespace velmora::app
