#include "app/project/ArchiveReader.h"

#include "app/project/ZipFileFunctions.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace velmora::app {
namespace {

constexpr std::size_t blockBytes = 256 * 1024;

unz64_file_pos positionOf(const ZipArchiveReader::Entry& entry) {
    return {entry.directoryPosition, entry.number};
}

// Hands blocks on, counting and checking them, and never past the limit.
class Delivery {
public:
    Delivery(std::uint64_t limit, const std::function<bool(const unsigned char*, std::size_t)>& receive)
        : limit_(limit), receive_(receive) {
        result.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    }

    // False once reading must stop; result.end then says why.
    bool give(const unsigned char* data, std::size_t size) {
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
    const std::function<bool(const unsigned char*, std::size_t)>& receive_;
};

// The entry's compressed bytes, block by block from its place in the file.
class RawData {
public:
    RawData(int fd, const ZipEntryData& data) : fd_(fd), offset_(data.offset), left_(data.compressedSize) {}

    bool exhausted() const { return left_ == 0; }
    // The next block; empty when the file ends early or cannot be read.
    std::size_t next(std::vector<unsigned char>& block) {
        for (;;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, block.size()));
            const ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(offset_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            offset_ += static_cast<std::uint64_t>(n);
            left_ -= static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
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
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        delivery.end(ZipReadEnd::broken);
        return;
    }
    std::vector<unsigned char> in(blockBytes), out(blockBytes);
    for (;;) {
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
        if (!delivery.give(out.data(), out.size() - z.avail_out)) break;
        if (result == Z_STREAM_END) {
            delivery.end(ZipReadEnd::complete);
            break;
        }
        // No progress with all the data given, or not a deflate stream.
        const bool stuck = result == Z_BUF_ERROR && z.avail_in == 0 && raw.exhausted();
        if (stuck || (result != Z_OK && result != Z_BUF_ERROR)) {
            delivery.end(ZipReadEnd::broken);
            break;
        }
    }
    inflateEnd(&z);
}

}  // namespace

ZipArchiveReader::ZipArchiveReader(const std::filesystem::path& archive)
    : fd_(::open(archive.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (!fd_ || ::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // The directory is read through its own descriptor of the same file.
    FILE* stream = ::fdopen(::dup(fd_.get()), "rb");
    if (!stream) return;
    zlib_filefunc64_def functions = zipFileFunctions();
    zip_ = unzOpen2_64(stream, &functions);  // closes the stream when it fails
}

ZipArchiveReader::~ZipArchiveReader() {
    if (zip_) unzClose(zip_);
}

bool ZipArchiveReader::forEachEntry(const std::function<void(std::string_view, const Entry&)>& visit) {
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK) return false;
    if (global.number_entry == 0) return true;
    char name[512];
    for (int status = unzGoToFirstFile(zip_); status != UNZ_END_OF_LIST_OF_FILE; status = unzGoToNextFile(zip_)) {
        unz_file_info64 info{};
        unz64_file_pos position{};
        if (status != UNZ_OK ||
            unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzGetFilePos64(zip_, &position) != UNZ_OK)
            return false;
        // A longer name is cut short here; it can be none the archive's reader looks for.
        const std::size_t length = std::min<std::size_t>(info.size_filename, sizeof name - 1);
        visit(std::string_view(name, length), {info.uncompressed_size, position.pos_in_zip_directory, position.num_of_file});
    }
    return true;
}

std::optional<ZipEntryData> ZipArchiveReader::locate(const Entry& entry) {
    const unz64_file_pos position = positionOf(entry);
    unz_file_info64 info{};
    if (unzGoToFilePos64(zip_, &position) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    const bool encrypted = (info.flag & 1u) != 0;
    if (encrypted || (info.compression_method != 0 && info.compression_method != Z_DEFLATED)) return std::nullopt;
    int method = 0;
    // Opening raw checks the entry's own header against the directory.
    if (unzOpenCurrentFile2(zip_, &method, nullptr, 1) != UNZ_OK) return std::nullopt;
    ZipEntryData data;
    data.offset = unzGetCurrentFileZStreamPos64(zip_);
    unzCloseCurrentFile(zip_);
    data.compressedSize = info.compressed_size;
    data.size = info.uncompressed_size;
    data.crc = static_cast<std::uint32_t>(info.crc);
    data.deflated = info.compression_method == Z_DEFLATED;
    return data;
}

ZipReadResult ZipArchiveReader::read(const ZipEntryData& data, std::uint64_t limit,
                                     const std::function<bool(const unsigned char*, std::size_t)>& receive) const {
    Delivery delivery(limit, receive);
    RawData raw(fd_.get(), data);
    if (data.deflated) readDeflated(raw, delivery);
    else readStored(raw, delivery);
    return delivery.result;
}

}  // namespace velmora::app
