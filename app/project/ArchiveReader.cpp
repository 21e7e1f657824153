/*
 * Reads ZIP and Zip64 archives through one file descriptor, with each read naming its own offset.
 * The constructor finds the central directory, forEachEntry walks it, locate checks an entry
 * against its own header and works out where its data starts, and read or readRaw then hands that
 * data on in blocks. Sizes and offsets from the file are checked against the bounds at hand before
 * they are used. Reading does not judge the content: read reports the count and CRC of what it
 * delivered, and comparing them is up to the caller.
 */
#include "app/project/ArchiveReader.h"

#include "core/files/RetriedCalls.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <vector>

namespace velmora::app {
namespace {

constexpr std::size_t blockBytes = 256 * 1024;
constexpr std::uint32_t maxU32 = 0xFFFFFFFFu;

// ZIP numbers are little-endian and lie at odd offsets, so they are put together byte by byte,
// whatever the host's byte order or alignment.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

bool readAt(int fd, std::uint64_t offset, unsigned char* into, std::size_t size) {
    return core::readAllAt(fd, into, size, offset);
}

// A span of the file read in order, through a buffer of whole records.
class SpanReader {
public:
    SpanReader(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), next_(offset), left_(size) {}

    // The next `size` bytes, valid until the next call; null past the span's end.
    const unsigned char* take(std::size_t size) {
        // Refills only when the unread rest is too short, moving that rest to the front first.
        // This is what invalidates the pointer handed out before.
        if (buffer_.size() - used_ < size) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ = 0;
            const std::size_t kept = buffer_.size();
            // `kept` is below `size` here, so the subtraction cannot wrap. With 20 bytes unread
            // and 46 asked for, up to 262144 - 20 = 262124 more are read, fewer when the span has
            // less left.
            const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(left_, std::max(size, blockBytes) - kept));
            buffer_.resize(kept + more);
            if (!readAt(fd_, next_, buffer_.data() + kept, more)) return nullptr;
            next_ += more;
            left_ -= more;
            if (buffer_.size() < size) return nullptr;
        }
        used_ += size;
        return buffer_.data() + used_ - size;
    }

private:
    int fd_;
    std::uint64_t next_;
    std::uint64_t left_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
};

// Where the directory lies and how many entries it lists.
struct DirectoryEnd {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The end record (the last one in the file's final 64 KiB and 22 bytes), or
// the Zip64 end record its locator names; empty for anything else, archives
// split over several disks included.
std::optional<DirectoryEnd> directoryEnd(int fd, std::uint64_t fileSize) {
    // The end record has 22 bytes and a comment of at most 0xFFFF; the 20 more make room for a
    // Zip64 locator in front of it, 65577 bytes in all.
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 22 + 0xFFFF + 20);
    std::vector<unsigned char> tail(tailSize);
    // The size test comes first because a tail under 22 bytes would make the subtraction below
    // wrap.
    if (tailSize < 22 || !readAt(fd, fileSize - tailSize, tail.data(), tail.size())) return std::nullopt;
    std::size_t at = tail.size() - 22;
    // Searches backwards from the last place where a whole record fits. The test sees `at` before
    // it is decremented, so position 0 is still tried and the wrapped value is never used as an
    // index.
    while (u32(&tail[at]) != 0x06054b50)
        if (at-- == 0) return std::nullopt;
    const unsigned char* e = &tail[at];
    // Where the record starts in the file; the directory has to end at or before it.
    std::uint64_t end = fileSize - tailSize + at;
    DirectoryEnd found{u32(e + 16), u32(e + 12), u16(e + 10)};
    bool oneDisk = u16(e + 4) == 0 && u16(e + 6) == 0 && u16(e + 8) == u16(e + 10);
    // A Zip64 locator stands directly before the end record. The test of `at` keeps the look back
    // inside the tail.
    if (at >= 20 && u32(e - 20) == 0x07064b50) {
        unsigned char z[56];
        const std::uint64_t record = u64(e - 20 + 8);
        if (!readAt(fd, record, z, sizeof z) || u32(z) != 0x06064b50) return std::nullopt;
        // The Zip64 record replaces all three values, not just those too large for the short
        // record.
        found = {u64(z + 48), u64(z + 40), u64(z + 32)};
        oneDisk = u32(e - 20 + 4) == 0 && u32(z + 16) == 0 && u32(z + 20) == 0 && u64(z + 24) == u64(z + 32);
        end = record;
    }
    // Testing the offset first keeps `end - found.offset` from wrapping; adding offset and size
    // instead could overflow with large Zip64 values.
    if (!oneDisk || found.offset > end || found.size > end - found.offset) return std::nullopt;
    return found;
}

// Takes the Zip64 values of the fields, in the order given, that a header
// marks as too large for their own (0xFFFFFFFF): the sizes and offset of a
// directory record, the sizes of an entry's own header. False when the extra
// field is malformed.
bool applyZip64(const unsigned char* extra, std::size_t length, std::initializer_list<std::uint64_t*> fields) {
    // Each block is a two-byte id, a two-byte length and its content. Fewer than four bytes left
    // over are ignored, and a marked field with no Zip64 block keeps its 0xFFFFFFFF.
    while (length >= 4) {
        const std::uint16_t id = u16(extra);
        const std::size_t size = u16(extra + 2);
        if (size > length - 4) return false;
        if (id == 0x0001) {
            const unsigned char* value = extra + 4;
            const unsigned char* const limit = value + size;
            for (std::uint64_t* field : fields) {
                // Only marked fields have a value in the block, packed without gaps, so the order
                // of `fields` matters. With size and offset marked and a compressed size of 500,
                // the first eight bytes go to the size, the next eight to the offset, and 500
                // stays.
                if (*field != maxU32) continue;
                if (limit - value < 8) return false;
                *field = u64(value);
                value += 8;
            }
        }
        extra += 4 + size;
        length -= 4 + size;
    }
    return true;
}

// Hands blocks on, counting and checking them, and never past the limit.
class Delivery {
public:
    Delivery(std::uint64_t limit, const std::function<bool(const unsigned char*, std::size_t)>& receive)
        : limit_(limit), receive_(receive) {
        // Called with a null buffer, zlib returns the starting value of the checksum.
        result.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    }

    // False once reading must stop; result.end then says why.
    bool give(const unsigned char* data, std::size_t size) {
        // The delivered count never exceeds the limit, so the difference cannot wrap. With a limit
        // of 100 and 90 delivered, a block of 30 passes on 10 bytes and ends as longer; data that
        // stops at exactly 100 does not.
        const bool past = size > limit_ - result.delivered;
        if (past) size = static_cast<std::size_t>(limit_ - result.delivered);
        if (size > 0) {
            result.crc = static_cast<std::uint32_t>(crc32_z(result.crc, data, size));
            result.delivered += size;
            if (!receive_(data, size)) return end(ZipReadEnd::refused);
        }
        return past ? end(ZipReadEnd::longer) : true;
    }
    bool end(ZipReadEnd how) {
        result.end = how;
        return false;
    }

    ZipReadResult result;

private:
    std::uint64_t limit_;
    // Held by reference: the callback must outlive the Delivery, as it does within
    // ZipArchiveReader::read.
    const std::function<bool(const unsigned char*, std::size_t)>& receive_;
};

// The entry's compressed bytes, block by block from its place in the file.
class RawData {
public:
    RawData(int fd, const ZipEntryData& data) : fd_(fd), offset_(data.offset), left_(data.compressedSize) {}

    bool exhausted() const { return left_ == 0; }
    // The next block; empty when the file ends early or cannot be read.
    std::size_t next(std::vector<unsigned char>& block) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, block.size()));
        const ssize_t n = core::readSomeAt(fd_, block.data(), want, offset_);
        // The readers below call this only while bytes are left, so 0 always means a failure to
        // them and never the regular end.
        if (n <= 0) return 0;
        // A read may return less than asked for; the position moves by what arrived and the next
        // call goes on from there.
        offset_ += static_cast<std::uint64_t>(n);
        left_ -= static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t left_;
};

void readStored(RawData& raw, Delivery& delivery) {
    std::vector<unsigned char> block(blockBytes);
    while (!raw.exhausted()) {
        const std::size_t n = raw.next(block);
        if (n == 0) {
            delivery.end(ZipReadEnd::broken);
            return;
        }
        if (!delivery.give(block.data(), n)) return;
    }
    delivery.end(ZipReadEnd::complete);
}

void readDeflated(RawData& raw, Delivery& delivery) {
    z_stream z{};
    // Negative window bits select raw deflate, since ZIP stores the stream without a zlib header
    // or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        delivery.end(ZipReadEnd::broken);
        return;
    }
    std::vector<unsigned char> in(blockBytes), out(blockBytes);
    for (;;) {
        // New input is loaded only when the old is used up, because next_in points into the buffer
        // that the read overwrites.
        if (z.avail_in == 0 && !raw.exhausted()) {
            z.avail_in = static_cast<uInt>(raw.next(in));
            z.next_in = in.data();
            if (z.avail_in == 0) {
                delivery.end(ZipReadEnd::broken);
                break;
            }
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        // The output goes out before the result is looked at, as the call that reports the end of
        // the stream can also produce its last bytes.
        if (!delivery.give(out.data(), out.size() - z.avail_out)) break;
        if (result == Z_STREAM_END) {
            delivery.end(ZipReadEnd::complete);
            break;
        }
        // No progress with all the data given, or not a deflate stream.
        const bool stuck = result == Z_BUF_ERROR && z.avail_in == 0 && raw.exhausted();
        // Lack of progress is fatal only when no input is left. A stream cut short thus ends as
        // broken here instead of looping forever.
        if (stuck || (result != Z_OK && result != Z_BUF_ERROR)) {
            delivery.end(ZipReadEnd::broken);
            break;
        }
    }
    // Every break leads here, so zlib's state is released however the reading ended.
    inflateEnd(&z);
}

}  // namespace

ZipArchiveReader::ZipArchiveReader(const std::filesystem::path& archive)
    : ZipArchiveReader(core::UniqueFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC))) {}

ZipArchiveReader::ZipArchiveReader(core::UniqueFd archive) : fd_(std::move(archive)) {
    struct stat info {};
    // Failures return early instead of throwing; opened_ is set at the very end, once the
    // directory has been found.
    if (!fd_ || ::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    openedAs_ = core::FileIdentity::of(info);
    fileSize_ = static_cast<std::uint64_t>(info.st_size);
    const std::optional<DirectoryEnd> end = directoryEnd(fd_.get(), fileSize_);
    if (!end) return;
    directoryOffset_ = end->offset;
    directorySize_ = end->size;
    entries_ = end->entries;
    opened_ = true;
}

bool ZipArchiveReader::forEachEntry(const std::function<void(std::string_view, const Entry&)>& visit) const {
    SpanReader directory(fd_.get(), directoryOffset_, directorySize_);
    for (std::uint64_t i = 0; i < entries_; ++i) {
        // The fixed part of a directory record. The next take may move the buffer under `h`, so
        // all fields and the three lengths are copied out before the variable part is taken.
        const unsigned char* h = directory.take(46);
        if (!h || u32(h) != 0x02014b50) return false;
        Entry entry;
        entry.flags = u16(h + 8);
        entry.method = u16(h + 10);
        entry.crc = u32(h + 16);
        entry.compressedSize = u32(h + 20);
        entry.size = u32(h + 24);
        entry.localHeader = u32(h + 42);
        const std::size_t nameLength = u16(h + 28), extraLength = u16(h + 30), commentLength = u16(h + 32);
        const unsigned char* rest = directory.take(nameLength + extraLength + commentLength);
        // The order in which Zip64 packs the values: size, compressed size, then the header's
        // offset.
        if (!rest || !applyZip64(rest + nameLength, extraLength, {&entry.size, &entry.compressedSize, &entry.localHeader}))
            return false;
        // The name points into the directory buffer and is valid only during the call, so a
        // visitor that keeps it must copy it. Entries are handed out before later ones are
        // checked, and a false return can therefore follow some visits.
        visit(std::string_view(reinterpret_cast<const char*>(rest), nameLength), entry);
    }
    return true;
}

std::optional<ZipEntryData> ZipArchiveReader::locate(const Entry& entry, std::string_view name) const {
    const bool encrypted = (entry.flags & 1u) != 0;
    // Flag bit 0 marks an encrypted entry; apart from deflate, only method 0, stored data, can be
    // read.
    if (encrypted || (entry.method != 0 && entry.method != Z_DEFLATED)) return std::nullopt;
    unsigned char h[30];
    // The entry's own header must agree with the directory on the method and the name's length;
    // the equal length also keeps the name comparison below within the buffer.
    if (!readAt(fd_.get(), entry.localHeader, h, sizeof h) || u32(h) != 0x04034b50 || u16(h + 8) != entry.method ||
        u16(h + 26) != name.size())
        return std::nullopt;
    const std::size_t extraLength = u16(h + 28);
    std::vector<unsigned char> rest(name.size() + extraLength);
    if (!readAt(fd_.get(), entry.localHeader + sizeof h, rest.data(), rest.size()) ||
        !std::equal(name.begin(), name.end(), rest.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
        return std::nullopt;
    // Without a trailing descriptor the entry's own header states what the
    // directory does, a size too large for its field in its Zip64 extra
    // field: a reader that streams the archive takes them from there.
    const bool described = (u16(h + 6) & 8u) == 0;
    std::uint64_t compressed = u32(h + 18), size = u32(h + 22);
    if (described && (!applyZip64(rest.data() + name.size(), extraLength, {&size, &compressed}) ||
                      u32(h + 14) != entry.crc || compressed != entry.compressedSize || size != entry.size))
        return std::nullopt;
    ZipEntryData data;
    // Computed from the entry's own header, whose extra field may differ in length from the
    // directory's. A header at 1000 with the name "tavuno.json" and no extra field puts the data
    // at 1000 + 30 + 11 = 1041.
    data.offset = entry.localHeader + sizeof h + rest.size();
    // Taken from the directory, which has the real values even when a trailing descriptor leaves
    // the entry's own header without them.
    data.compressedSize = entry.compressedSize;
    data.size = entry.size;
    data.crc = entry.crc;
    data.deflated = entry.method == Z_DEFLATED;
    data.headerStated = described;
    return data;
}

// An end of complete says only that the data ran to its end; whether it is the right data shows
// when the caller compares count and CRC with the entry, as readManifest does.
ZipReadResult ZipArchiveReader::read(const ZipEntryData& data, std::uint64_t limit,
                                     const std::function<bool(const unsigned char*, std::size_t)>& receive) const {
    Delivery delivery(limit, receive);
    RawData raw(fd_.get(), data);
    if (data.deflated) readDeflated(raw, delivery);
    else readStored(raw, delivery);
    return delivery.result;
}

// Hands on the bytes as they are stored, still compressed and with no CRC taken. True means that
// all compressedSize bytes were delivered; false does not tell a failed read from a refusal by the
// receiver.
bool ZipArchiveReader::readRaw(const ZipEntryData& data,
                               const std::function<bool(const unsigned char*, std::size_t)>& receive) const {
    RawData raw(fd_.get(), data);
    std::vector<unsigned char> block(blockBytes);
    while (!raw.exhausted()) {
        const std::size_t n = raw.next(block);
        if (n == 0 || !receive(block.data(), n)) return false;
    }
    return true;
}

}  // namespace velmora::app
