/*
 * Wraps the table's reads and writes in loops that hide interruptions and short transfers.
 * readAllAt builds on readSomeAt, while writeAll and writeAllAt share writeWhole and differ only
 * in the call they hand it. The table is fetched anew for each attempt.
 */
#include "core/files/RetriedCalls.h"

#include "core/files/PosixCalls.h"

#include <cerrno>

namespace velmora::core {

ssize_t readSome(int fd, void* into, std::size_t size) noexcept {
    for (;;) {
        const ssize_t n = posix::calls().read(fd, into, size);
        // errno means something only after a negative result, so n is tested first.
        if (n >= 0 || errno != EINTR) return n;
    }
}

ssize_t readSomeAt(int fd, void* into, std::size_t size, std::uint64_t offset) noexcept {
    for (;;) {
        const ssize_t n = posix::calls().pread(fd, into, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool readAllAt(int fd, void* into, std::size_t size, std::uint64_t offset) noexcept {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = readSomeAt(fd, bytes, size, offset);
        // An early end (0) leaves errno unset, and bytes read before it stay in the buffer.
        if (n <= 0) return false;
        bytes += n;
        // If 4 of 10 bytes arrive at offset 100, the next call asks for 6 at 104.
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Writes until every byte is stored; `write(bytes, size, done)` makes one call.
template <typename Write>
bool writeWhole(const void* data, std::size_t size, Write&& write) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(bytes + done, size - done, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero return sets no errno, and trying again could loop forever.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size) noexcept {
    return writeWhole(data, size, [&](const char* bytes, std::size_t left, std::size_t) {
        return posix::calls().write(fd, bytes, left);
    });
}

bool writeAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) noexcept {
    return writeWhole(data, size, [&](const char* bytes, std::size_t left, std::size_t done) {
        // The base offset stays fixed and done moves the position: from 100, with 4 stored, the
        // next write starts at 104.
        return posix::calls().pwrite(fd, bytes, left, static_cast<off_t>(offset + done));
    });
}

}  // namespace velmora::core
