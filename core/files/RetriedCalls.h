#pragma once

// Reads and writes as the file layer makes them: a call that a signal
// interrupted (EINTR) is made again, and a write goes on until every byte is
// stored. All go through the table of PosixCalls.h.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <memory>

namespace velmora::core {

// Up to `size` bytes: their count, 0 at the end, -1 with errno on failure.
ssize_t readSome(int fd, void* into, std::size_t size) noexcept;
// The same at `offset`, leaving the file position alone.
ssize_t readSomeAt(int fd, void* into, std::size_t size, std::uint64_t offset) noexcept;
// Exactly `size` bytes at `offset`; false at an early end or on failure.
bool readAllAt(int fd, void* into, std::size_t size, std::uint64_t offset) noexcept;
// Every byte, or false with errno telling why (ENOSPC for a write that stored nothing).
bool writeAll(int fd, const void* data, std::size_t size) noexcept;
// The same at `offset`, leaving the file position alone.
bool writeAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) noexcept;

// Reads fd to its end in blocks, handing each to take(data, size); false on
// a read error (errno tells) or when take refuses a block.
template <typename Take>
bool readToEnd(int fd, Take&& take) {
    constexpr std::size_t blockBytes = std::size_t{1} << 18;
    // Not cleared first: most files read are small, and every byte is read into before it is taken.
    const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(blockBytes);
    for (;;) {
        const ssize_t n = readSome(fd, block.get(), blockBytes);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!take(block.get(), static_cast<std::size_t>(n))) return false;
    }
}

}  // namespace velmora::core
