#include "app/project/ArchiveWriter.h"

#include "app/project/FileDescriptor.h"
#include "app/review/ParallelTasks.h"
#include "core/evidence/Sha256.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

const char* const notWritten = "Could not write Tavuno project.";
const char* const notFinished = "Could not finish Tavuno project.";

constexpr std::size_t blockBytes = 256 * 1024;

// The compressed bytes that may wait in memory, over all entries together.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : left_(bytes) {}
    bool take(std::uint64_t bytes) {
        std::uint64_t left = left_.load();
        while (left >= bytes)
            if (left_.compare_exchange_weak(left, left - bytes)) return true;
        return false;
    }
    void give(std::uint64_t bytes) { left_ += bytes; }

private:
    std::atomic<std::uint64_t> left_;
};

// An unnamed file in the folder: removed by the system once closed, also
// when the process dies.
UniqueFd unnamedFileIn(const fs::path& folder) {
    std::string name = (folder / ".tavuno-deflate-XXXXXX").string();
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd) ::unlink(name.c_str());
    return fd;
}

// One entry's raw deflate stream while it waits for the container: in
// memory blocks within the budget, else in an unnamed file.
class DeflatedEntry {
public:
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    const char* failure = nullptr;
    bool ready = false;  // guarded by the writer's lock

    bool append(const unsigned char* data, std::size_t bytes, MemoryBudget& budget, const fs::path& folder) {
        compressedSize += bytes;
        while (bytes > 0) {
            if (spill_) return writeAll(spill_.get(), data, bytes);
            if (blocks_.empty() || blocks_.back().size() == blockBytes) {
                if (!budget.take(blockBytes)) {
                    if (!spill(budget, folder)) return false;
                    continue;
                }
                blocks_.emplace_back().reserve(blockBytes);
            }
            std::vector<unsigned char>& block = blocks_.back();
            const std::size_t take = std::min(bytes, blockBytes - block.size());
            block.insert(block.end(), data, data + take);
            data += take;
            bytes -= take;
        }
        return true;
    }

    // Hands the stream over block by block, giving memory back as it goes.
    bool drain(const std::function<bool(const unsigned char*, std::size_t)>& write, MemoryBudget& budget) {
        for (std::vector<unsigned char>& block : blocks_) {
            const bool written = write(block.data(), block.size());
            std::vector<unsigned char>().swap(block);
            budget.give(blockBytes);
            if (!written) return false;
        }
        blocks_.clear();
        if (!spill_) return true;
        std::vector<unsigned char> block(blockBytes);
        for (std::uint64_t offset = 0; offset < compressedSize;) {
            const ssize_t n = ::pread(spill_.get(), block.data(), block.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !write(block.data(), static_cast<std::size_t>(n))) return false;
            offset += static_cast<std::uint64_t>(n);
        }
        spill_ = UniqueFd();
        return true;
    }

    void release(MemoryBudget& budget) {
        for (const std::vector<unsigned char>& block : blocks_)
            if (block.capacity() > 0) budget.give(blockBytes);  // a block already handed over gave its share back
        blocks_.clear();
        spill_ = UniqueFd();
    }

private:
    bool spill(MemoryBudget& budget, const fs::path& folder) {
        spill_ = unnamedFileIn(folder);
        if (!spill_) return false;
        for (const std::vector<unsigned char>& block : blocks_)
            if (!writeAll(spill_.get(), block.data(), block.size())) return false;
        budget.give(blocks_.size() * blockBytes);
        blocks_.clear();
        return true;
    }

    std::vector<std::vector<unsigned char>> blocks_;
    UniqueFd spill_;
};

// A zlib deflate stream at level 6 with the parameters of the framework's
// ZIP writer, so each entry's bytes are the ones it wrote.
class Deflater {
public:
    Deflater() { ready_ = deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ready_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool reset() { return ready_ && deflateReset(&z_) == Z_OK; }

    // Compresses the bytes (all of them with last), handing the output to sink.
    bool feed(const unsigned char* data, std::size_t size, bool last,
              const std::function<bool(const unsigned char*, std::size_t)>& sink) {
        z_.next_in = const_cast<unsigned char*>(data);
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            z_.next_out = out_.data();
            z_.avail_out = static_cast<uInt>(out_.size());
            const int result = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) return false;
            const std::size_t produced = out_.size() - z_.avail_out;
            if (produced > 0 && !sink(out_.data(), produced)) return false;
            if (last ? result == Z_STREAM_END : z_.avail_out != 0) return true;
        }
    }

private:
    z_stream z_{};
    bool ready_ = false;
    std::vector<unsigned char> out_ = std::vector<unsigned char>(blockBytes);
};

// The entries' deflate work, spread over worker threads that take entries in
// order; the container waits for each in turn.
class DeflateWork {
public:
    DeflateWork(const std::vector<ArchiveEntrySource>& entries, std::uint64_t bufferedBytes, fs::path folder)
        : entries_(entries), results_(entries.size()), budget_(bufferedBytes), folder_(std::move(folder)) {
        const std::size_t threads = std::min<std::size_t>(parallelThreads(), entries.size());
        for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    }
    ~DeflateWork() {
        cancelled_ = true;
        for (std::thread& thread : threads_) thread.join();
        for (DeflatedEntry& result : results_) result.release(budget_);
    }

    DeflatedEntry& await(std::size_t i) {
        std::unique_lock lock(lock_);
        done_.wait(lock, [&] { return results_[i].ready; });
        return results_[i];
    }
    MemoryBudget& budget() { return budget_; }

private:
    void work() {
        Deflater deflater;
        std::vector<unsigned char> block(blockBytes);
        for (std::size_t i = next_++; i < entries_.size() && !cancelled_; i = next_++) {
            DeflatedEntry& result = results_[i];
            try {
                deflateEntry(entries_[i], result, deflater, block);
            } catch (...) {  // out of memory: the save fails, the process goes on
                result.failure = notWritten;
            }
            const std::lock_guard lock(lock_);
            result.ready = true;
            done_.notify_all();
        }
    }

    void deflateEntry(const ArchiveEntrySource& source, DeflatedEntry& out, Deflater& deflater,
                      std::vector<unsigned char>& block) {
        bool sinkFailed = false;
        const auto sink = [&](const unsigned char* data, std::size_t size) {
            sinkFailed = !out.append(data, size, budget_, folder_);
            return !sinkFailed && !cancelled_;
        };
        const auto fail = [&] { out.failure = sinkFailed ? notFinished : notWritten; };
        if (!deflater.reset()) return fail();
        if (source.file.empty()) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(source.bytes.data());
            out.size = source.bytes.size();
            out.crc = static_cast<std::uint32_t>(crc32_z(0, bytes, source.bytes.size()));
            if (!deflater.feed(bytes, source.bytes.size(), true, sink)) fail();
            return;
        }
        const UniqueFd in(::open(source.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in) return fail();
        // A file the save wrote is hashed no more: it must still be that file,
        // before and after its bytes are read, and give the CRC-32 noted of them.
        const auto stillWritten = [&] {
            struct stat status {};
            return ::fstat(in.get(), &status) == 0 && isWrittenFile(*source.written, status);
        };
        if (source.written && !stillWritten()) return fail();
        std::optional<core::Sha256Stream> hash;
        if (!source.written) hash.emplace();
        std::uint64_t size = 0;
        uLong crc = crc32_z(0, nullptr, 0);
        for (bool last = false; !last;) {
            const ssize_t n = ::read(in.get(), block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail();
            last = n == 0;
            if (hash) hash->update(block.data(), static_cast<std::size_t>(n));
            size += static_cast<std::uint64_t>(n);
            crc = crc32_z(crc, block.data(), static_cast<std::size_t>(n));
            if (!deflater.feed(block.data(), static_cast<std::size_t>(n), last, sink)) return fail();
        }
        out.size = size;
        out.crc = static_cast<std::uint32_t>(crc);
        // A file that changed since it was planned would not match its manifest.
        const bool proved = hash ? hash->hexDigest() == source.sha256 : out.crc == source.written->crc32 && stillWritten();
        if (out.size != source.size || !proved) fail();
    }

    const std::vector<ArchiveEntrySource>& entries_;
    std::vector<DeflatedEntry> results_;
    MemoryBudget budget_;
    const fs::path folder_;
    std::mutex lock_;
    std::condition_variable done_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> cancelled_{false};
    std::vector<std::thread> threads_;  // last: they start once everything above exists
};

// minizip's file access over the stream this writer opened itself (minizip's
// own would open the path again, following links). The stream is synced
// when it is closed, unless *syncOnClose was cleared: an abandoned archive
// needs no sync.
voidpf ZCALLBACK givenStream(voidpf, const void* stream, int) { return const_cast<void*>(stream); }

int ZCALLBACK closeStream(voidpf syncOnClose, voidpf stream) {
    FILE* file = static_cast<FILE*>(stream);
    const bool synced = !*static_cast<const bool*>(syncOnClose) || (std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0);
    // Some file systems report a full disk only when the file is closed.
    const bool closed = std::fclose(file) == 0;
    return synced && closed ? 0 : EOF;
}

zlib_filefunc64_def streamFunctions(bool* syncOnClose) {
    zlib_filefunc64_def functions{};
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = givenStream;
    functions.zclose_file = closeStream;
    functions.opaque = syncOnClose;
    return functions;
}

// The ZIP container over a new file, through minizip.
class ZipContainer {
public:
    explicit ZipContainer(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return;
        FILE* stream = ::fdopen(fd, "wb");
        if (!stream) {
            ::close(fd);
            return;
        }
        std::setvbuf(stream, nullptr, _IOFBF, 1 << 20);
        zlib_filefunc64_def functions = streamFunctions(&sync_);
        zip_ = zipOpen2_64(stream, APPEND_STATUS_CREATE, nullptr, &functions);  // closes the stream when it fails
    }
    ~ZipContainer() {
        sync_ = false;  // abandoned: the caller removes the file
        if (zip_) zipClose(zip_, nullptr);
    }
    ZipContainer(const ZipContainer&) = delete;
    ZipContainer& operator=(const ZipContainer&) = delete;

    bool opened() const { return zip_ != nullptr; }

    // One entry of raw deflate data, handed over by drain.
    bool add(const ArchiveEntrySource& source, DeflatedEntry& entry, MemoryBudget& budget) {
        zip_fileinfo info{};
        info.dosDate = dosDateTime(source.modified);
        const int zip64 = entry.size >= 0xFFFFFFFFu || entry.compressedSize >= 0xFFFFFFFFu;
        if (zipOpenNewFileInZip4_64(zip_, source.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6,
                                    1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 20, 1u << 11, zip64) != ZIP_OK)
            return false;
        const bool written = entry.drain(
            [&](const unsigned char* data, std::size_t size) {
                return zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size)) == ZIP_OK;
            },
            budget);
        return zipCloseFileInZipRaw64(zip_, entry.size, entry.crc) == ZIP_OK && written;
    }

    // Writes the central directory, syncs and closes the file.
    bool close() {
        const int result = zipClose(std::exchange(zip_, nullptr), nullptr);
        return result == ZIP_OK;
    }

private:
    bool sync_ = true;
    zipFile zip_ = nullptr;
};

}  // namespace

void writeArchive(const fs::path& path, const std::vector<ArchiveEntrySource>& entries, std::uint64_t bufferedBytes) {
    ZipContainer zip(path);
    if (!zip.opened()) throw std::runtime_error(notWritten);
    DeflateWork work(entries, bufferedBytes, path.parent_path());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        DeflatedEntry& entry = work.await(i);
        if (entry.failure) throw std::runtime_error(entry.failure);
        if (!zip.add(entries[i], entry, work.budget())) throw std::runtime_error(notFinished);
    }
    if (!zip.close()) throw std::runtime_error(notFinished);
}

std::uint32_t dosDateTime(std::time_t moment) {
    std::tm t{};
    if (!::localtime_r(&moment, &t) || t.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    if (t.tm_year > 207) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    const auto date = static_cast<std::uint32_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    const auto time = static_cast<std::uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | std::min(t.tm_sec, 59) / 2);
    return date << 16 | time;
}

}  // namespace velmora::app
