/*
 * Gives the project benchmarks plain yardsticks: raw compression and extraction on all cores, the
 * size of folders on disk, shell commands and the peak of heap use. Both parallel jobs hand file
 * or entry numbers to a shared set of worker threads and gather results in atomics, read after the
 * workers have joined. PeakMemory works apart from them, with a sampling thread that lives as long
 * as the object.
 */
#include "PlainArchiveTools.h"

#include "core/evidence/Sha256.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <set>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace velmora::bench {
namespace {

namespace fs = std::filesystem;

// Threads take the next free index from one counter, so a large file holds up one thread and not
// the rest. All are joined before the return, which lets tasks capture the caller's locals by
// reference. A task must not throw, since an exception leaving a thread ends the program.
void onEveryCore(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    // hardware_concurrency() may return 0 when the count is unknown; one thread then does the
    // work.
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) task(i);
        });
    for (std::thread& thread : threads) thread.join();
}

// Compresses in memory and counts the output without keeping it, so no disk writes enter the
// measurement.
std::uint64_t deflateFile(const fs::path& path) {
    z_stream z{};
    // Level 6; the negative window size asks for raw deflate with no zlib header or trailer, as
    // ZIP entries hold it.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> in(1 << 18), out(1 << 18);
    std::ifstream file(path, std::ios::binary);
    std::uint64_t produced = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        file.read(reinterpret_cast<char*>(in.data()), static_cast<std::streamsize>(in.size()));
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(file.gcount());
        // A short read marks the end. A file of exactly 262144 bytes fills the first block, so a
        // second, empty read finishes the stream.
        flush = file ? Z_NO_FLUSH : Z_FINISH;
        // A full output buffer may mean more is waiting, so deflate runs again before the next
        // input is read.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            produced += out.size() - z.avail_out;
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return produced;
}

// Bytes the heap has handed out and not taken back (freed memory the
// allocator keeps for reuse does not count, unlike the resident size).
std::uint64_t heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

std::uint64_t parallelDeflate(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::atomic<std::uint64_t> total{0};
    onEveryCore(files.size(), [&](std::size_t i) { total += deflateFile(files[i]); });
    return total;
}

// One thread first records where each entry stands; workers then jump straight to theirs without
// walking the directory again.
std::size_t parallelUnzipAndHash(const fs::path& archive, const fs::path& into) {
    std::vector<unz64_file_pos> entries;
    {
        unzFile zip = unzOpen64(archive.c_str());
        if (!zip) throw std::runtime_error("not a ZIP archive");
        for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
            unz64_file_pos position{};
            unzGetFilePos64(zip, &position);
            entries.push_back(position);
        }
        unzClose(zip);
    }
    fs::create_directories(into);
    std::atomic<bool> failed{false};
    onEveryCore(entries.size(), [&](std::size_t i) {
        // One reader per thread, as each thread of a parallel unzip has its own.
        thread_local const std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(archive.c_str()), unzClose);
        std::vector<char> block(1 << 18);
        core::Sha256Stream hash;
        // Files are named by index, so paths inside the archive play no part. O_EXCL makes a
        // second run into the same folder fail.
        const int out = ::open((into / ("entry-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (unzGoToFilePos64(zip.get(), &entries[i]) != UNZ_OK || unzOpenCurrentFile(zip.get()) != UNZ_OK || out < 0) {
            failed = true;
            return;
        }
        for (int n; (n = unzReadCurrentFile(zip.get(), block.data(), static_cast<unsigned>(block.size()))) > 0;) {
            hash.update(block.data(), static_cast<std::size_t>(n));
            if (::write(out, block.data(), static_cast<std::size_t>(n)) != n) failed = true;
        }
        // Closing a fully read entry also checks its CRC, so damaged data shows up here.
        if (unzCloseCurrentFile(zip.get()) != UNZ_OK) failed = true;
        ::close(out);
        if (hash.hexDigest().size() != 64) failed = true;
    });
    if (failed) throw std::runtime_error("the archive did not unzip");
    return entries.size();
}

std::uint64_t diskBytes(const fs::path& folder) { return diskBytes(std::vector{folder}); }

// Counts each inode once across all the folders: a 10 MB file hard-linked into two snapshots adds
// 10 MB, not 20. Summing separate calls would lose that. Sizes are file lengths, not allocated
// blocks.
std::uint64_t diskBytes(const std::vector<fs::path>& folders) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t total = 0;
    for (const fs::path& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                seen.insert({info.st_dev, info.st_ino}).second)
                total += static_cast<std::uint64_t>(info.st_size);
        }
    return total;
}

bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

// The heap in use now is the baseline, and peak_ copies it, so start_ must be initialised first.
// Sampling about every millisecond can miss a shorter spike.
PeakMemory::PeakMemory() : start_(heapInUse()), peak_(start_) {
    sampler_ = std::thread([this] {
        while (!stop_) {
            const std::uint64_t now = heapInUse();
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

// The thread must be joined here, because destroying a joinable std::thread ends the program.
PeakMemory::~PeakMemory() {
    stop_ = true;
    sampler_.join();
}

// Takes a fresh reading too, for growth since the last sample. The peak never falls below the
// baseline, so the unsigned difference cannot wrap: 340 MB over a start of 100 MB gives 240.
double PeakMemory::peakMegabytes() const {
    const std::uint64_t now = heapInUse();
    const std::uint64_t peak = std::max<std::uint64_t>(peak_, now);
    return static_cast<double>(peak - start_) / 1e6;
}

}  // namespace velmora::bench
