#pragma once

// What a regular file holds, told by a digest of its bytes: the check that a
// file still holds what a person saw, when its metadata moved (a chmod, an
// extended attribute, a new hard link, the same bytes renamed over it).
//
// The digest is SHA-256 over the concatenated raw SHA-256 digests of the
// file's 4 MiB blocks, so the blocks are read and hashed on every core; it is
// the same on one thread. It names bytes only for this check: it is not the
// SHA-256 of the file, and is never stored as evidence.

#include "core/files/FileIdentity.h"
#include "core/parallel/ParallelTasks.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::core {

struct FileContent {
    FileIdentity file;
    std::string digest;  // lower-case hexadecimal
};

// Of the regular file open at fd, its blocks read on up to `threads` threads;
// empty when it cannot be read whole, or was touched while it was read (its
// identity before and after not `untouched`).
std::optional<FileContent> contentOf(int fd, unsigned threads = parallelThreads());
// As contentOf, of a new file only this process writes, while a rename puts
// it at its name (which moves its change time): valid while its inode, size
// and modification time stay.
std::optional<FileContent> contentOfOwnNewFile(int fd);
// Of the regular file at path, never through a link; empty as above, or when
// no regular file is there.
std::optional<FileContent> contentAt(const std::filesystem::path& path);

}  // namespace velmora::core
