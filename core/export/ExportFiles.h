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

// Writes an export file in place (created or truncated). A file that cannot be
// opened fails with runtime_error "Cannot create <path>"; a write or close that
// fails (a full disk) with "Cannot write <path>", and the partial file is
// removed, so a truncated file is never left looking exported.
void writeExportFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora::core
