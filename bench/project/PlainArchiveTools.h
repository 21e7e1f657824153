#pragma once

// Plain references for the project archive's speed, measured beside it on the
// same folder and archive: what the disk and the cores allow without any of
// the project's own rules.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace velmora::bench {

// Deflates every regular file below the folder (duplicates included) at level
// 6 into raw streams on one thread per core; returns the compressed bytes.
std::uint64_t parallelDeflate(const std::filesystem::path& folder);

// Inflates every entry of a ZIP archive into its own file of a new folder on
// one thread per core, hashing (SHA-256) the bytes as they are written;
// returns the number of entries.
std::size_t parallelUnzipAndHash(const std::filesystem::path& archive, const std::filesystem::path& into);

// Bytes of the regular files below a folder, a file with several links once
// (counted by device and inode).
std::uint64_t diskBytes(const std::filesystem::path& folder);
// The same for several folders together, a file linked into more than one counted once.
std::uint64_t diskBytes(const std::vector<std::filesystem::path>& folders);

// Runs a shell command line; false when it did not exit with 0.
bool runCommand(const std::string& command);

// The peak of the process's heap in use above its level at construction,
// sampled every millisecond while alive.
class PeakMemory {
public:
    PeakMemory();
    ~PeakMemory();
    double peakMegabytes() const;

private:
    std::uint64_t start_;
    std::atomic<std::uint64_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

}  // namespace velmora::bench
