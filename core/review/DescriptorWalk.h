#pragma once

// Descriptor walks of the evidence readers: every folder from "/" down is
// opened directory-only without following a link, so a link anywhere on the way
// fails the walk instead of redirecting it. Internal to the review library.

#include "core/files/UniqueFd.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace velmora::core::walk {

// Opens name below an open folder: directory-only, no link followed, close-on-exec.
UniqueFd openDirectoryAt(int directory, const std::string& name);

// Opens "/" ("Cannot open filesystem root" when it fails) and then every
// component of root below it and every component of below, calling tick before
// each component. A component that cannot be opened as a folder without following
// a link throws runtime_error(componentFailure).
UniqueFd openFolderChain(const std::filesystem::path& root, const std::filesystem::path& below,
                   const std::function<void()>& tick, const char* componentFailure);

// The file an open descriptor reads is untouched since it was opened
// (core::untouched), whatever its kind.
bool sameFileState(const struct stat& a, const struct stat& b);

}  // namespace velmora::core::walk
