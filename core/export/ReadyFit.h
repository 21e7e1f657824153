#pragma once

#include "core/model/PeqRecords.h"

#include <string_view>

namespace velmora::core {

// True for the fit versions of an EQ that is still being formed
// ("tavuno-quick-v1", "tavuno-optimising-v1").
bool isProvisionalFit(std::string_view fitVersion) noexcept;

// Every export describes a Ready EQ only: a provisional fit is refused with
// logic_error "EQ is provisional. Wait until Ready before exporting.".
void requireReadyFit(const PeqFitResult& fit);

}  // namespace velmora::core
