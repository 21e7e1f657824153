#include "core/evidence/CheckedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {
namespace {

void writeChecked(const std::filesystem::path& path, std::string_view bytes, const std::string& openMessage, int flags) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw CheckedWriteError(CheckedWriteStage::open, openMessage);
    // Only a regular file we are writing is ever removed after a failure, never a
    // device or anything else the path might name.
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    auto discard = [&] {
        if (regular) ::unlink(path.c_str());
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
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

}  // namespace

void writeFileChecked(const std::filesystem::path& path, std::string_view bytes, const std::string& openMessage) {
    writeChecked(path, bytes, openMessage, O_CREAT | O_TRUNC);
}

void writeNewFileChecked(const std::filesystem::path& path, std::string_view bytes, const std::string& openMessage) {
    writeChecked(path, bytes, openMessage, O_CREAT | O_EXCL);
}

}  // namespace velmora::core
