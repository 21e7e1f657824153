#pragma once

#include "core/model/CalibrationSession.h"

#include <filesystem>
#include <string>

namespace velmora::core {

// The calibration export a saved project carries beside its profile while the
// EQ is Ready: "calibration.json" (schema "velmora-calibration-export-v1"), a
// machine-readable summary, and "calibration.txt", a short filter list. Both
// are written by hand, one key per line; nothing in the program reads them.
class CalibrationExport {
public:
    CalibrationExport() = delete;

    // Strings escape '"', '\' and LF ("\n"), every other control byte as
    // \u00xx; numbers have 10 significant digits, and a non-finite one fails
    // with runtime_error "Cannot write a non-finite number to a document".
    static std::string json(const CalibrationSession& session, const TargetDefinition& target,
                            const ContinuousCorrection& correction, const PeqFitResult& fit);
    // Texts as they are, numbers with two decimals.
    static std::string text(const CalibrationSession& session, const TargetDefinition& target,
                            const PeqFitResult& fit);

    // Writes the path with its extension replaced by ".json" and by ".txt", each
    // a new file.
    // Both texts are built before either file is opened, so a refused export
    // writes nothing; file failures are those of writeNewFileChecked ("Cannot
    // create <path>: <reason>", "Cannot write <path>: <reason>"), and a file
    // not written whole is removed.
    static void save(const std::filesystem::path& path, const CalibrationSession& session,
                     const TargetDefinition& target, const ContinuousCorrection& correction,
                     const PeqFitResult& fit);
};

}  // namespace velmora::core
