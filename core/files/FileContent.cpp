/*
 * Computes the two-level digest of an open file and vouches for it only if the file's identity
 * held still. contentWhile takes the identity, hashes the blocks in parallel into one string of
 * raw digests, takes the identity again and then hashes that string. The public functions differ
 * in how they get the descriptor and in which comparison must hold.
 */
#include "core/files/FileContent.h"

#include "core/evidence/Sha256.h"
#include "core/files/CheckedFile.h"
#include "core/files/RetriedCalls.h"
#include "core/parallel/ParallelTasks.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace velmora::core {
namespace {

// Part of the digest's definition: another block size gives other digests for the same bytes,
// whereas pieceBytes affects only memory and the number of reads.
constexpr std::uint64_t blockBytes = std::uint64_t{4} << 20;
// Each block is read in pieces of this size, so a thread holds no whole block.
constexpr std::size_t pieceBytes = std::size_t{256} << 10;
constexpr std::size_t rawDigestBytes = 32;

// Expects lower-case digits only: 'a' gives 10, while 'A' would give a negative number.
int hexValue(char digit) { return digit <= '9' ? digit - '0' : digit - 'a' + 10; }

// The raw SHA-256 of a block, appended at its place in `into`.
bool hashBlock(int fd, std::uint64_t offset, std::uint64_t length, char* into) {
    const std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(pieceBytes);
    Sha256Stream block;
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes, length - done));
        // Reads at an explicit offset, since the tasks share one descriptor.
        if (!readAllAt(fd, piece.get(), size, offset + done)) return false;
        block.update(piece.get(), size);
        done += size;
    }
    const std::string hex = block.hexDigest();
    for (std::size_t i = 0; i < rawDigestBytes; ++i)
        into[i] = static_cast<char>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    return true;
}

// Of the file at fd, while `unchanged` holds of its identity before and after the reads.
std::optional<FileContent> contentWhile(int fd, bool (*unchanged)(const FileIdentity&, const FileIdentity&),
                                        unsigned threads = parallelThreads()) {
    const std::optional<FileIdentity> before = regularFileOf(fd);
    if (!before) return std::nullopt;
    // Rounds up: 9 MiB gives 3 blocks, the last of 1 MiB, and an empty file gives none.
    const std::uint64_t blocks = (before->size + blockBytes - 1) / blockBytes;
    // Each block has its own 32 bytes, so tasks write without a lock and the order in which they
    // finish does not matter.
    std::string digests(static_cast<std::size_t>(blocks) * rawDigestBytes, '\0');
    std::atomic<bool> read{true};
    const auto hash = [&](std::size_t i) {
        const std::uint64_t offset = i * blockBytes;
        if (read && !hashBlock(fd, offset, std::min(blockBytes, before->size - offset), &digests[i * rawDigestBytes]))
            read = false;
    };
    runInParallel(static_cast<std::size_t>(blocks), hash, threads);
    const std::optional<FileIdentity> after = regularFileOf(fd);
    if (!read || !after || !unchanged(*before, *after)) return std::nullopt;
    return FileContent{.file = *before, .digest = sha256(digests)};
}

}  // namespace

std::optional<FileContent> contentOf(int fd, unsigned threads) { return contentWhile(fd, untouched, threads); }

std::optional<FileContent> contentOfOwnNewFile(int fd) { return contentWhile(fd, sameContent); }

std::optional<FileContent> contentAt(const std::filesystem::path& path) {
    const UniqueFd fd = openRegularFile(path);
    if (!fd) return std::nullopt;
    return contentOf(fd.get());
}

}  // namespace velmora::core
