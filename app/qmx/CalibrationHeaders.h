#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::app {

// How many header lines of a calibration file name `key` right after their
// comment character: lines whose first non-blank character is '*', '#' or ';',
// followed by blanks (spaces or tabs) and the key, compared ignoring the case
// of ASCII letters. Counted by hand in one pass, so a file of any length and
// any line length costs linear time.
std::size_t countHeaderKeys(std::string_view text, std::string_view key);

} // namespace velmora::app
