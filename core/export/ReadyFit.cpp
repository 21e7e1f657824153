/*
 * Tells provisional EQ fits from ready ones by exact version string, so any other version, unknown
 * ones included, passes requireReadyFit.
 */
#include "core/export/ReadyFit.h"

#include <stdexcept>

namespace velmora::core {

bool isProvisionalFit(std::string_view fitVersion) noexcept {
    return fitVersion == "tavuno-quick-v1" || fitVersion == "tavuno-optimising-v1";
}

void requireReadyFit(const PeqFitResult& fit) {
    if (isProvisionalFit(fit.version)) throw std::logic_error("EQ is provisional. Wait until Ready before exporting.");
}

}  // namespace velmora::core
