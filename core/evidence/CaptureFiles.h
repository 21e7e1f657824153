#pragma once

#include "core/model/Measurement.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::core {

// Reads one stored file by a path relative to the project folder and refuses every
// path that could reach a file outside it. Failures are runtime_error codes:
// "artifact-path-invalid", "artifact-path-traversal", "artifact-missing",
// "artifact-path-escape", "artifact-unreadable".
std::string readCaptureFile(const std::filesystem::path& root, const std::string& relative);

// The one byte form of a response: header "frequency_hz,real,imaginary,magnitude_db"
// and one row per bin, 17 significant digits, line feeds. Throws "fr-dimensions-invalid"
// unless the three lists have one length.
std::string captureResponseBytes(const FrequencyResponse& response);

// Drops every carriage return that directly precedes a line feed, so a CR LF copy of a
// response file proves the same take.
std::string normalizeResponseLineEnds(std::string_view bytes);

}  // namespace velmora::core
