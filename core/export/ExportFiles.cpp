/*
 * Writes finished export bytes to disk and decides which EQ fits count as provisional. Both public
 * writers share writeNew, which takes the path to write and the path to name in errors, since a
 * replacement is first written under another name. Neither writer looks at the fit, so
 * requireReadyFit has to be called before them.
 */
#include "core/export/ExportFiles.h"

#include "core/evidence/CheckedFile.h"
#include "core/files/FileReplacement.h"

#include <stdexcept>

namespace velmora::core {

bool isProvisionalFit(std::string_view fitVersion) noexcept {
    return fitVersion == "tavuno-quick-v1" || fitVersion == "tavuno-optimising-v1";
}

void requireReadyFit(const PeqFitResult& fit) {
    if (isProvisionalFit(fit.version)) throw std::logic_error("EQ is provisional. Wait until Ready before exporting.");
}

namespace {

void writeNew(const std::filesystem::path& path, const std::filesystem::path& named, std::string_view bytes) {
    try {
        writeNewFileChecked(path, bytes, "Cannot create " + named.string());
    } catch (const CheckedWriteError& e) {
        // An open failure passes its message on; any other stage is worded anew, so that it names
        // the chosen path and not the one written.
        if (e.stage() == CheckedWriteStage::open) throw std::runtime_error(e.what());
        throw std::runtime_error("Cannot write " + named.string());
    }
}

}  // namespace

void replaceExportFile(const std::filesystem::path& path, std::string_view bytes) {
    // A device or folder chosen is never written to, nor replaced by a file.
    if (!isReplaceableFile(path)) throw std::runtime_error("Cannot write " + path.string());
    FileReplacement replacement(path);
    writeNew(replacement.path(), path, bytes);
    if (!replacement.commit()) throw std::runtime_error("Cannot write " + path.string());
}

void writeNewExportFile(const std::filesystem::path& path, std::string_view bytes) { writeNew(path, path, bytes); }

}  // namespace velmora::core
