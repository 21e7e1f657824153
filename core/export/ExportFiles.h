#pragma once

#include "core/model/PeqRecords.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::core {

// True for the fit versions of an EQ that is still being formed
// ("tavuno-quick-v1", "tavuno-optimising-v1").
bool isProvisionalFit(std::string_view fitVersion) noexcept;

// Every export describes a Ready EQ only: a provisional fit is refused with
// logic_error "EQ is provisional. Wait until Ready before exporting.".
void requireReadyFit(const PeqFitResult& fit);

// Replaces the file a person chose to export to as a whole
// (FileReplacement), so a failed export never leaves a truncated file looking
// exported, nor writes through a link into another file. A new file that
// cannot be created fails with runtime_error "Cannot create <path>"; a write,
// sync or rename that fails (a full disk) with "Cannot write <path>", the
// file there then as it was.
void replaceExportFile(const std::filesystem::path& path, std::string_view bytes);

// Writes an export file a project folder carries, as a new file (never an
// existing name), with the same sentences; a file that could not be written
// whole is removed.
void writeNewExportFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora::core
