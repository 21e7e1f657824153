#pragma once

// Files with no name: read and written through their descriptor only, and
// removed by the system once the last descriptor closes, also when the
// process dies, so nothing is left to tidy.

#include "core/files/UniqueFd.h"

#include <filesystem>

namespace velmora::core {

enum class Naming {
    never,    // scratch space, which no name may ever reach
    allowed,  // may be given a name later (a hard link), and is read-only then
};

// A new unnamed file in `folder`, open for reading and writing; empty with
// errno set when the file system cannot make one (a file that may be named
// needs O_TMPFILE; scratch space falls back to a name removed at once).
UniqueFd unnamedFileIn(const std::filesystem::path& folder, Naming naming = Naming::never) noexcept;

}  // namespace velmora::core
