/*
 * Gives a regular file a second name, first by a hard link and then, where the terms allow it, by
 * copying its bytes. With bytes to match, the size is checked first, then the link is made and
 * read back through the new name, and no copy is tried. What a failed attempt made at the new name
 * is unlinked again.
 */
#include "core/files/FileSharing.h"

#include "core/files/CheckedFile.h"
#include "core/files/RetriedCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {
namespace {

bool link(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // linkat without AT_SYMLINK_FOLLOW links a link swapped in since as the
    // link itself, never its target; such a name is taken back at once.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return false;
    if (::lstat(to.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return true;
    ::unlink(to.c_str());
    // Set after the unlink, which may itself change errno.
    errno = ELOOP;
    return false;
}

bool holds(const std::filesystem::path& file, std::string_view bytes) noexcept {
    std::size_t compared = 0;
    const UniqueFd in = openRegularFile(file);
    try {
        return in && readToEnd(in.get(), [&](const char* data, std::size_t size) {
                   // compared never passes bytes.size(), so the subtraction cannot wrap. With 10
                   // bytes expected and 8 matched, a block of 3 is more than the 2 left and fails;
                   // a file that ends early fails the final equality.
                   if (size > bytes.size() - compared || bytes.substr(compared, size) != std::string_view(data, size))
                       return false;
                   compared += size;
                   return true;
               }) && compared == bytes.size();
    } catch (...) {  // no memory for the block
        return false;
    }
}

bool linkHolding(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view bytes) noexcept {
    struct stat status {};
    // A file of another size cannot hold them: no link is made for it.
    if (::lstat(from.c_str(), &status) != 0 || std::uint64_t(status.st_size) != bytes.size() || !link(from, to))
        return false;
    if (holds(to, bytes)) return true;
    ::unlink(to.c_str());
    return false;
}

bool copy(const std::filesystem::path& from, const std::filesystem::path& to, const ShareTerms& terms) noexcept {
    const UniqueFd in = openRegularFile(from);
    struct stat status {};
    if (!in || ::fstat(in.get(), &status) != 0) return false;
    UniqueFd out = createNewFile(to);
    if (!out) return false;
    bool copied = false;
    try {
        // The mode is set on the open descriptor, so a source of mode 0444 can be copied too:
        // writes go by how the descriptor was opened. A failed close fails the copy.
        copied = ::fchmod(out.get(), status.st_mode & 07777) == 0 &&
                 readToEnd(in.get(),
                           [&](const char* data, std::size_t size) {
                               // Runs before the block is written, so a hash built here counts
                               // only once the whole copy has succeeded.
                               if (terms.copied) terms.copied(data, size);
                               return writeAll(out.get(), data, size);
                           }) &&
                 out.close();
    } catch (...) {  // no memory for the block, or the observer failed
    }
    if (!copied) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
    }
    return copied;
}

}  // namespace

Shared shareFile(const std::filesystem::path& from, const std::filesystem::path& to, const ShareTerms& terms) noexcept {
    if (terms.holding) return linkHolding(from, to, *terms.holding) ? Shared::linked : Shared::none;
    if (link(from, to)) return Shared::linked;
    if (terms.copy && copy(from, to, terms)) return Shared::copied;
    return Shared::none;
}

}  // namespace velmora::core
