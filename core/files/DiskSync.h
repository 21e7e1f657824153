#pragma once

// Syncing what a writer made, so that it survives a power cut: a file's
// bytes, and a folder's names (a file created, linked or renamed in it is
// lost with the folder's unsynced entry even when its own bytes are synced).

#include <filesystem>

namespace velmora::core {

// fsync of the regular file at path, opened never through a link.
bool syncFile(const std::filesystem::path& path) noexcept;

// fsync of the folder at path, opened never through a link.
bool syncFolder(const std::filesystem::path& path) noexcept;

// Every regular file and folder below `folder`, and the folder itself,
// synced on every core; false when any sync failed or a link or special file
// stands below it.
bool syncTree(const std::filesystem::path& folder) noexcept;

}  // namespace velmora::core
