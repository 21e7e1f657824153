/*
 * Parks a text in an unnamed file, reads it back by offset and gives it a name through /proc, all
 * over one descriptor.
 */
#include "app/project/ParkedText.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>

namespace velmora::app {

std::shared_ptr<const ParkedText> ParkedText::park(const std::filesystem::path& folder, std::string_view bytes) noexcept {
    try {
        // Not checked here: without the folder, the open below fails and gives null.
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // O_TMPFILE without O_EXCL: the one kind of unnamed file that may be linked later.
        UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
        if (!fd || !writeAll(fd.get(), bytes.data(), bytes.size())) return nullptr;
        return std::make_shared<const ParkedText>(std::move(fd), bytes.size());
    } catch (...) {  // no memory for the path or the holder
        return nullptr;
    }
}

std::string ParkedText::read() const {
    std::string bytes(size_, '\0');
    std::uint64_t done = 0;
    while (done < size_) {
        // pread leaves the descriptor's own offset alone, so holders sharing it can read without
        // disturbing each other.
        const ssize_t n = ::pread(fd_.get(), bytes.data() + done, size_ - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ends before size_ bytes; that throws too, rather than returning
        // padded text.
        if (n <= 0) throw std::runtime_error("Could not read a kept profile document back.");
        done += static_cast<std::uint64_t>(n);
    }
    return bytes;
}

bool ParkedText::linkTo(const std::filesystem::path& to) const noexcept {
    try {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        // AT_SYMLINK_FOLLOW links the file behind the /proc entry, not the entry itself.
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace velmora::app
