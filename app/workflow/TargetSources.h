#pragma once
// The targets the user can select besides the embedded reference target:
// the built-in flat target and a target CSV file of their own.

#include "core/model/Target.h"

#include <string>

namespace velmora::app::targetsources
{

inline constexpr const char* referenceKey = "velmora-reference";
inline constexpr const char* flatKey = "tavuno-flat";

// 0 dB at 20 Hz and at 20 kHz.
core::TargetDefinition flatTarget();

// A target read from a user's CSV file: a header of exactly two comma-separated
// fields naming the value column, then rows of Hz and dB; CRLF or LF. The id is
// "loaded-target-" + `uuid`, the name the file name without extension, the
// provenance the file name. Throws std::runtime_error with the sentence for the
// user: "Use a two-column CSV with a header: frequency Hz, target dB.", the
// loader's errors, or the refusal of the target's own context check.
core::TargetDefinition loadedTarget(std::string text, const std::string& fileName, const std::string& uuid);

} // namespace velmora::app::targetsources
