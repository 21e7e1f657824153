#include "core/export/ExportFiles.h"

#include "core/evidence/CheckedFile.h"

#include <stdexcept>

namespace velmora::core {

bool isProvisionalFit(std::string_view fitVersion) noexcept {
    return fitVersion == "tavuno-quick-v1" || fitVersion == "tavuno-optimising-v1";
}

void requireReadyFit(const PeqFitResult& fit) {
    if (isProvisionalFit(fit.version)) throw std::logic_error("EQ is provisional. Wait until Ready before exporting.");
}

void writeExportFile(const std::filesystem::path& path, std::string_view bytes) {
    try {
        writeFileChecked(path, bytes, "Cannot create " + path.string());
    } catch (const CheckedWriteError& e) {
        if (e.stage() == CheckedWriteStage::open) throw std::runtime_error(e.what());
        throw std::runtime_error("Cannot write " + path.string());
    }
}

}  // namespace velmora::core
