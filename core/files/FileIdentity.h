#pragma once

// Which file stands at a name, and whether it is still the one seen before.
//
// Two checks, for two kinds of file:
// - sameContent: the same device, inode, size and modification time. For the
//   write-once files this program shares through hard links between saves,
//   snapshots and opened folders (the notes of what a save wrote or an open
//   unpacked): every name added or removed moves a file's change time, so the
//   change time would call every shared file changed; a write moves the
//   modification time anyway.
// - untouched: sameContent and the same change time. For files another
//   program may write into or put at the name (the archive a save copies from,
//   evidence being read, a digest's file while it is read): a write with the
//   modification time put back still moves the change time, and no tool can
//   set that back.
//
// The replace (FileReplacement) asks whether the file at the name still holds
// the bytes seen: untouched is the fast answer (one lstat, no read); when
// only the change time moved (a chmod, an attribute, a new hard link) the
// digest of its bytes decides (FileContent), or, where no digest was taken,
// sameContent. At the instant of the rename, what the exchange took from the
// name must be the file checked by inode, size and modification time only:
// the exchange itself moves its change time.

#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace velmora::core {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    static FileIdentity of(const struct stat& status) noexcept;
};

// The regular file at path (never through a link), or of an open descriptor;
// empty for anything else or when it cannot be examined.
std::optional<FileIdentity> regularFileAt(const std::filesystem::path& path) noexcept;
std::optional<FileIdentity> regularFileOf(int fd) noexcept;

bool sameInode(const FileIdentity& a, const FileIdentity& b) noexcept;
bool sameContent(const FileIdentity& a, const FileIdentity& b) noexcept;
bool untouched(const FileIdentity& a, const FileIdentity& b) noexcept;

}  // namespace velmora::core
