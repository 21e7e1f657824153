/*
 * Writes a ZIP front to back through one buffer, going back only to fill in each entry's header.
 * Each entry runs open, write as often as needed, then finish, and close ends the archive with the
 * central directory built from the remembered entries. The bytes given to write must already be a
 * raw deflate stream, since nothing here compresses. The next position in the archive is always
 * flushed_ plus the buffer's size, and once failed_ is set no later call succeeds.
 */
#include "app/project/ZipContainer.h"

#include "core/files/CheckedFile.h"
#include "core/files/RetriedCalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <utility>

namespace velmora::app {
namespace {

constexpr std::size_t bufferBytes = 1u << 20;
constexpr std::uint64_t max32 = 0xFFFFFFFFu;
constexpr std::uint64_t max16 = 0xFFFFu;
constexpr std::uint16_t utf8Names = 1u << 11;
constexpr std::uint16_t deflated = 8;
constexpr std::uint16_t plainVersion = 20;
constexpr std::uint16_t zip64Version = 45;
constexpr std::size_t localHeaderBytes = 30;
// The device starts on each written stretch of this size, so the sync at the
// end waits only for the last of it.
constexpr std::uint64_t writebackBytes = 8u << 20;

// Little-endian fields, appended to a record.
struct Record {
    std::string bytes;
    Record& u16(std::uint64_t v) { return put(v, 2); }
    Record& u32(std::uint64_t v) { return put(v, 4); }
    Record& u64(std::uint64_t v) { return put(v, 8); }
    Record& text(const std::string& s) {
        bytes += s;
        return *this;
    }
    // Lowest byte first, so put(0x0304, 2) appends 04 03. Bits above n bytes are dropped silently,
    // so callers must clamp or check the value beforehand.
    Record& put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
        return *this;
    }
};

// The all-ones value itself marks "see the Zip64 field", which is why the limit tests here use >=
// and not >.
std::uint64_t clamp32(std::uint64_t v) { return v >= max32 ? max32 : v; }

}  // namespace

ZipContainer::ZipContainer(const std::filesystem::path& path) : ZipContainer(core::createNewFile(path)) {}

ZipContainer::ZipContainer(core::UniqueFd file) : fd_(std::move(file)) { buffer_.reserve(bufferBytes); }

// The buffer never outgrows its reserved 1 MiB. With 600 KiB waiting, a 500 KiB block first
// flushes the 600 and is then buffered alone; flushing first keeps the bytes in order.
bool ZipContainer::append(const void* data, std::size_t size) {
    if (failed_) return false;
    if (buffer_.size() + size > bufferBytes) {
        if (!flush()) return false;
        // Large blocks go to the file as they are.
        if (size >= bufferBytes) {
            if (!core::writeAll(fd_.get(), data, size)) return writeFailed();
            flushed_ += size;
            startWriteback();
            return true;
        }
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

// Reads errno, so it must directly follow the call that failed. The first error is kept, and later
// failures do not replace it.
bool ZipContainer::writeFailed() {
    if (!failed_) writeError_ = errno != 0 ? errno : EIO;
    failed_ = true;
    return false;
}

bool ZipContainer::flush() {
    if (failed_) return false;
    if (!core::writeAll(fd_.get(), buffer_.data(), buffer_.size())) return writeFailed();
    flushed_ += buffer_.size();
    buffer_.clear();
    startWriteback();
    return true;
}

void ZipContainer::startWriteback() {
    if (flushed_ - writingBack_ < writebackBytes) return;
    // Only a hint: when it is refused the sync of the publishing replacement does all the work.
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(writingBack_), static_cast<off_t>(flushed_ - writingBack_),
                            SYNC_FILE_RANGE_WRITE);
    // The mark moves even when the hint was refused, so no stretch is asked for twice.
    writingBack_ = flushed_;
}

// Overwrites bytes already appended, wherever they are now, and never extends the archive. With
// flushed_ at 1000, 20 bytes at offset 990 go 10 to the file and 10 to the front of the buffer.
bool ZipContainer::patch(std::uint64_t offset, const std::string& bytes) {
    if (failed_) return false;
    if (offset >= flushed_) {
        std::memcpy(buffer_.data() + (offset - flushed_), bytes.data(), bytes.size());
        return true;
    }
    // A header on disk, perhaps running on into the buffer.
    const std::size_t onDisk = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), flushed_ - offset));
    if (!core::writeAllAt(fd_.get(), bytes.data(), onDisk, offset)) return writeFailed();
    std::memcpy(buffer_.data(), bytes.data() + onDisk, bytes.size() - onDisk);
    return true;
}

// Whether the entry is Zip64 must be settled here, before its sizes are known: the 20 bytes of
// extra field are reserved in the header, and finish can fill them but not insert them.
bool ZipContainer::open(const std::string& name, std::uint32_t dosDateTime, bool zip64) {
    if (!fd_ || entryOpen_ || name.size() > max16 || entries_.size() == std::numeric_limits<std::size_t>::max())
        return false;
    // The header's position is taken before append, which may flush; that moves bytes from the
    // buffer to the file but leaves the sum unchanged.
    Entry entry{name, dosDateTime, zip64, flushed_ + buffer_.size()};
    Record header;
    header.u32(0x04034b50).u16(zip64 ? zip64Version : plainVersion).u16(utf8Names).u16(deflated).u32(dosDateTime);
    // CRC-32 and sizes follow at finish; a Zip64 entry keeps its sizes in its extra field.
    header.u32(0).u32(zip64 ? max32 : 0).u32(zip64 ? max32 : 0).u16(name.size()).u16(zip64 ? 20 : 0).text(name);
    if (zip64) header.u16(0x0001).u16(16).u64(0).u64(0);
    if (!append(header.bytes.data(), header.bytes.size())) return false;
    entries_.push_back(std::move(entry));
    entryOpen_ = true;
    return true;
}

bool ZipContainer::write(const unsigned char* data, std::size_t size) {
    if (!entryOpen_ || !append(data, size)) return false;
    entries_.back().compressed += size;
    return true;
}

// Takes the uncompressed size and the CRC-32 from the caller; the compressed size is what write
// has counted.
bool ZipContainer::finish(std::uint64_t size, std::uint32_t crc32) {
    if (!entryOpen_) return false;
    entryOpen_ = false;
    Entry& entry = entries_.back();
    entry.size = size;
    entry.crc32 = crc32;
    // A plain entry has no room for such sizes, so the whole container fails, with no system error
    // recorded.
    if (!entry.zip64 && (size >= max32 || entry.compressed >= max32)) {
        failed_ = true;
        return false;
    }
    Record crc;
    crc.u32(crc32);
    if (!patch(entry.offset + 14, crc.bytes)) return false;
    Record sizes;
    // Skips the fixed header, the name and the extra field's 4 bytes of tag and length: for a
    // 10-byte name, offset 44. The uncompressed size comes first here, the reverse of the plain
    // header.
    if (entry.zip64) return patch(entry.offset + localHeaderBytes + entry.name.size() + 4, sizes.u64(size).u64(entry.compressed).bytes);
    return patch(entry.offset + 18, sizes.u32(entry.compressed).u32(size).bytes);
}

std::string ZipContainer::directory() const {
    Record all;
    for (const Entry& e : entries_) {
        // Zip64 fields only for the values that do not fit their own.
        Record extra;
        if (e.size >= max32) extra.u64(e.size);
        if (e.compressed >= max32) extra.u64(e.compressed);
        if (e.offset >= max32) extra.u64(e.offset);
        const bool zip64 = e.zip64 || !extra.bytes.empty();
        const std::size_t extraBytes = extra.bytes.empty() ? 0 : 4 + extra.bytes.size();
        all.u32(0x02014b50).u16(plainVersion).u16(zip64 ? zip64Version : plainVersion).u16(utf8Names).u16(deflated);
        all.u32(e.dosDateTime).u32(e.crc32).u32(clamp32(e.compressed)).u32(clamp32(e.size));
        all.u16(e.name.size()).u16(extraBytes).u16(0).u16(0).u16(0).u32(0).u32(clamp32(e.offset)).text(e.name);
        if (!extra.bytes.empty()) all.u16(0x0001).u16(extra.bytes.size()).text(extra.bytes);
    }
    return all.bytes;
}

// The Zip64 records stand directly behind the directory, hence zip64End is offset plus size. The
// 44 counts that record's bytes after its signature and this length field.
std::string ZipContainer::directoryEnd(std::uint64_t offset, std::uint64_t size) const {
    const std::uint64_t count = entries_.size();
    Record end;
    if (count >= max16 || offset >= max32 || size >= max32) {
        const std::uint64_t zip64End = offset + size;
        end.u32(0x06064b50).u64(44).u16(zip64Version).u16(zip64Version).u32(0).u32(0);
        end.u64(count).u64(count).u64(size).u64(offset);
        end.u32(0x07064b50).u32(0).u64(zip64End).u32(1);
    }
    const std::uint64_t count16 = count >= max16 ? max16 : count;
    end.u32(0x06054b50).u16(0).u16(0).u16(count16).u16(count16).u32(clamp32(size)).u32(clamp32(offset)).u16(0);
    return end.bytes;
}

// Refused while an entry is open, because its header would still hold a zero CRC-32.
bool ZipContainer::close() {
    if (!fd_ || entryOpen_ || failed_) return false;
    // Taken before the directory is appended, as this is where the directory starts.
    const std::uint64_t offset = flushed_ + buffer_.size();
    const std::string central = directory();
    const std::string end = directoryEnd(offset, central.size());
    const bool written = append(central.data(), central.size()) && append(end.data(), end.size()) && flush();
    // Some file systems report a full disk only when the file is closed.
    if (!fd_.close()) return writeFailed();
    return written;
}

}  // namespace velmora::app
