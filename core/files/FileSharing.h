#pragma once

// Putting a write-once file at a second name without writing it again: a hard
// link where the file system allows one, else a byte copy. Neither ever
// follows a symbolic link, and neither replaces anything at the new name.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::core {

enum class Shared { linked, copied, none };

struct ShareTerms {
    // Only a file holding exactly these bytes is shared, and only by a link:
    // compared after linking, through the new name, so the proof is of the
    // file it names. A link whose bytes differ is taken back.
    std::optional<std::string_view> holding{};
    // Where no link can be made (another device, no links there, too many):
    // a byte copy with the file's permission bits.
    bool copy = true;
    // Each block of a copy as it passes (to hash it, say).
    std::function<void(const char*, std::size_t)> copied{};
};

// Puts the regular file `from` at the new path `to`, which must not exist.
// `none` (errno set) when neither was made, with `to` as it was.
Shared shareFile(const std::filesystem::path& from, const std::filesystem::path& to, const ShareTerms& terms = {}) noexcept;

}  // namespace velmora::core
