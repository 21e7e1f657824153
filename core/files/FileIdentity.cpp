/*
 * Reduces a stat result to the five fields that tell one regular file from another, and compares
 * them at three strengths. Each comparison builds on the weaker one, so untouched implies
 * sameContent, which implies sameInode.
 */
#include "core/files/FileIdentity.h"

#include <sys/stat.h>

namespace velmora::core {
namespace {

// One integer lets times be compared with ==: 2 s and 5 ns become 2000000005.
std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

std::optional<FileIdentity> regular(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity::of(status);
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& status) noexcept {
    return {.device = static_cast<std::uint64_t>(status.st_dev),
            .inode = static_cast<std::uint64_t>(status.st_ino),
            .size = static_cast<std::uint64_t>(status.st_size),
            .modifiedNs = nanoseconds(status.st_mtim),
            .changedNs = nanoseconds(status.st_ctim)};
}

std::optional<FileIdentity> regularFileAt(const std::filesystem::path& path) noexcept {
    struct stat status {};
    // lstat examines a link itself, which then fails the regular-file test; stat would report the
    // file it points to.
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return regular(status);
}

std::optional<FileIdentity> regularFileOf(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return regular(status);
}

bool sameInode(const FileIdentity& a, const FileIdentity& b) noexcept {
    // Inode numbers are unique only within one file system, hence the device.
    return a.device == b.device && a.inode == b.inode;
}

bool sameContent(const FileIdentity& a, const FileIdentity& b) noexcept {
    return sameInode(a, b) && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

bool untouched(const FileIdentity& a, const FileIdentity& b) noexcept {
    return sameContent(a, b) && a.changedNs == b.changedNs;
}

}  // namespace velmora::core
