/*
 * Writes new files and reads whole files through POSIX descriptors, so that each step's outcome is
 * known. The writer throws an error naming the stage that failed, while the reader returns a
 * status and leaves the reaction to its caller. Both work on one open descriptor from start to end
 * and close it on each path out.
 */
#include "core/evidence/CheckedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {

void writeNewFileChecked(const std::filesystem::path& path, std::string_view bytes, const std::string& openMessage) {
    // O_EXCL: the file is always one made here, never an existing name nor a link.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw CheckedWriteError(CheckedWriteStage::open, openMessage);
    auto discard = [&] { ::unlink(path.c_str()); };

    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: if 4 of 10 are taken, the next call offers the
        // remaining 6 from offset 4. Empty input skips the loop and leaves an empty file.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close and unlink can overwrite it. A return of zero sets no
            // errno, so it is reported as a full disk instead of being retried forever.
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            discard();
            throw CheckedWriteError(CheckedWriteStage::write,
                                    "Cannot write " + path.string() + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // A delayed write error (some file systems report a full disk only here) must not
    // leave a file that looks complete.
    if (::close(fd) != 0) {
        const int error = errno;
        discard();
        throw CheckedWriteError(CheckedWriteStage::close, "Cannot close " + path.string() + ": " + std::strerror(error));
    }
}

CheckedRead readFileChecked(const std::filesystem::path& path, std::uint64_t byteLimit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {CheckedReadStatus::absent, {}};
        if (errno == ELOOP) return {CheckedReadStatus::link, {}};
        return {CheckedReadStatus::failed, {}};
    }
    CheckedRead result;
    struct stat info {};
    // Asking the descriptor, not the path, describes the file that was really opened, even if the
    // name now points elsewhere.
    if (::fstat(fd, &info) != 0) {
        result.status = CheckedReadStatus::failed;
    } else if (S_ISDIR(info.st_mode)) {
        result.status = CheckedReadStatus::folder;
    } else if (!S_ISREG(info.st_mode)) {
        result.status = CheckedReadStatus::special;
    } else if (static_cast<std::uint64_t>(info.st_size) > byteLimit) {
        result.status = CheckedReadStatus::tooLarge;
    } else {
        result.status = CheckedReadStatus::read;
        if (info.st_size > 0) result.bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.status = CheckedReadStatus::failed;
                break;
            }
            if (n == 0) break;
            // The bytes held never exceed the limit, so the subtraction cannot wrap, whereas
            // adding n could overflow with the default limit. With a limit of 10 and 8 bytes held,
            // a read of 3 is over the remaining 2.
            if (static_cast<std::uint64_t>(n) > byteLimit - result.bytes.size()) {
                result.status = CheckedReadStatus::tooLarge;
                break;
            }
            result.bytes.append(buffer, static_cast<std::size_t>(n));
        }
        if (result.status != CheckedReadStatus::read) result.bytes = std::string();
    }
    ::close(fd);
    return result;
}

}  // namespace velmora::core
