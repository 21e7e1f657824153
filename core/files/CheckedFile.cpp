/*
 * Creates and reads whole files through raw descriptors and reports how each step ended. Writing
 * throws FileError with the stage and errno, while reading returns a status and leaves the
 * decision to the caller. writeNewFileChecked makes the file and hands its descriptor to
 * writeCreatedFile, which removes the name again if a write or the close fails. Readers open first
 * and then examine the descriptor, so the checks apply to the file actually read, even if the name
 * is pointed elsewhere meanwhile.
 */
#include "core/files/CheckedFile.h"

#include "core/files/RetriedCalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {

FileError::FileError(FileStage stage, const std::string& what, int code, const std::string& reason)
    : std::runtime_error(what), stage_(stage), code_(code), reason_(reason) {}

FileError::FileError(FileStage stage, const std::string& message, int code)
    : FileError(stage, message + ": " + std::strerror(code), code, std::strerror(code)) {}

FileError::FileError(FileStage stage, const std::string& message, const std::string& reason)
    : FileError(stage, message + ": " + reason, 0, reason) {}

// The sentence is not extended with the reason, so a caller who wants the cause must ask code() or
// reason().
FileError FileError::worded(FileStage stage, const std::string& sentence, int code) {
    return FileError(stage, sentence, code, std::strerror(code));
}

UniqueFd createNewFile(const std::filesystem::path& path, mode_t mode) noexcept {
    return UniqueFd(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
}

void writeNewFileChecked(const std::filesystem::path& path, std::string_view bytes, const std::string& openMessage) {
    UniqueFd fd = createNewFile(path);
    if (!fd) {
        const int error = errno;
        if (!openMessage.empty()) throw FileError::worded(FileStage::create, openMessage, error);
        throw FileError(FileStage::create, "Cannot create " + path.string(), error);
    }
    writeCreatedFile(std::move(fd), path, bytes);
}

void writeCreatedFile(UniqueFd fd, const std::filesystem::path& path, std::string_view bytes) {
    if (!writeAll(fd.get(), bytes.data(), bytes.size())) {
        // Kept before the close and unlink below, either of which can overwrite errno.
        const int error = errno;
        fd = UniqueFd();
        ::unlink(path.c_str());
        throw FileError(FileStage::write, "Cannot write " + path.string(), error);
    }
    // A delayed write error (some file systems report a full disk only here) must not
    // leave a file that looks complete.
    if (!fd.close()) {
        const int error = errno;
        ::unlink(path.c_str());
        throw FileError(FileStage::close, "Cannot close " + path.string(), error);
    }
}

CheckedRead readFileChecked(const std::filesystem::path& path, std::uint64_t byteLimit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // ENOTDIR means a parent on the path is no folder, so nothing can stand there; ELOOP is
        // how O_NOFOLLOW refuses a link.
        if (errno == ENOENT || errno == ENOTDIR) return {CheckedReadStatus::absent, {}};
        if (errno == ELOOP) return {CheckedReadStatus::link, {}};
        return {CheckedReadStatus::failed, {}};
    }
    CheckedRead result;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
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
        const bool read = readToEnd(fd.get(), [&](const char* data, std::size_t size) {
            // Compared by subtraction because a sum could overflow at the default limit, the
            // largest 64-bit value. With a limit of 10 and 8 bytes held, a piece of 3 exceeds the
            // remaining 2 and ends the read.
            if (size > byteLimit - result.bytes.size()) {
                result.status = CheckedReadStatus::tooLarge;
                return false;
            }
            result.bytes.append(data, size);
            return true;
        });
        // A stop at the limit has already set tooLarge, which must not become failed.
        if (!read && result.status == CheckedReadStatus::read) result.status = CheckedReadStatus::failed;
        if (result.status != CheckedReadStatus::read) result.bytes = std::string();
    }
    return result;
}

UniqueFd openRegularFile(const std::filesystem::path& path) noexcept {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // Each failure gives the same empty result; a caller who must tell a missing file from a
    // folder needs readFileChecked.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return fd;
}

}  // namespace velmora::core
