/*
 * Writes new files through a buffer with a byte limit, and reads regular files to hash them.
 * write() fills the buffer and drain() empties it to the descriptor; the first failure sticks, so
 * later writes are refused and finish() reports it. A caller must end with finish(), because the
 * destructor closes the descriptor without writing what is still buffered. digestFile() relies on
 * openRegularFile() to turn away links and special files.
 */
#include "app/project/FileStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::app {

std::filesystem::path pathOf(const juce::File& file) { return file.getFullPathName().toStdString(); }

juce::File fileOf(const std::filesystem::path& path) { return juce::File(juce::String::fromUTF8(path.c_str())); }

NewFileOutputStream::NewFileOutputStream(const std::filesystem::path& path, std::uint64_t byteLimit)
    : limit_(byteLimit) {
    // O_EXCL makes the open fail if the name already exists, so nothing is overwritten.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    buffer_.reserve(16384);
}

NewFileOutputStream::~NewFileOutputStream() {
    if (fd_ >= 0) ::close(fd_);
}

void NewFileOutputStream::drain() {
    std::size_t done = 0;
    while (!ioFailed_ && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ioFailed_ = true;
        else done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

bool NewFileOutputStream::write(const void* data, size_t size) {
    if (failed() || fd_ < 0) return false;
    // Subtracting cannot wrap, since position_ never passes limit_, whereas adding size could.
    // With limit 100 and position 90, a write of 11 is refused whole and nothing is buffered.
    if (size > limit_ - position_) {
        limitExceeded_ = true;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0 && !ioFailed_) {
        // The reserved capacity is the buffer's size: inserting no more than the free room never
        // reallocates, and clear() in drain() keeps it.
        const std::size_t take = std::min(size, buffer_.capacity() - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        position_ += take;
        if (buffer_.size() == buffer_.capacity()) drain();
    }
    return !ioFailed_;
}

void NewFileOutputStream::flush() {
    if (fd_ >= 0 && !ioFailed_) drain();
}

bool NewFileOutputStream::finish(bool sync) {
    if (fd_ < 0) return false;
    flush();
    if (sync && !ioFailed_ && ::fsync(fd_) != 0) ioFailed_ = true;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd_) != 0) ioFailed_ = true;
    fd_ = -1;
    // opened() stays true through this flag once fd_ is gone; otherwise failed() would report
    // every finished stream as failed.
    closed_ = true;
    return !failed();
}

UniqueFd openRegularFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // The check uses the open descriptor, so it is about the very file that will be read, even if
    // the path is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return fd;
}

std::optional<FileDigest> digestFile(const std::filesystem::path& path) {
    const UniqueFd fd = openRegularFile(path);
    if (!fd) return std::nullopt;
    core::Sha256Stream hash;
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hash.update(block.data(), static_cast<std::size_t>(n));
    }
    // The size is the count of bytes hashed, so it matches the digest even if the file changes
    // length during reading.
    const std::uint64_t size = hash.bytesHashed();
    return FileDigest{hash.hexDigest(), size};
}

}  // namespace velmora::app
