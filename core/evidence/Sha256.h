#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

// Lower-case hexadecimal SHA-256 (64 characters) of any byte string, zero bytes included.
// The one digest of capture evidence, artifact files, profile snapshots and saved averages.
std::string sha256(std::string_view bytes);

}  // namespace velmora::core
