#pragma once

#include "core/model/CalibrationProfile.h"

#include <filesystem>
#include <string>

namespace velmora::core {

// The Equalizer APO configuration ("eapo-peq-v1.1") of an accepted render: a
// preamp line and, per ear, a channel line and one filter line per filter,
// under comment lines that identify where the EQ came from. The file
// configures another program, so nothing it writes may start a line of its own.
class EapoExport {
public:
    EapoExport() = delete;

    // Refuses a provisional fit (logic_error, see requireReadyFit), a render
    // without render or correction id (invalid_argument "EAPO export requires
    // an identified final Render"), a CR or LF in any text written
    // (invalid_argument "EAPO export text contains a line break") and a
    // non-finite number (invalid_argument "EAPO export requires finite filter
    // values").
    static std::string text(const RenderRecord& render, const EapoExportMetadata& metadata);

    // The text first, so a refused export creates no file; then the file is
    // replaced whole (core::replaceFile: a failed export never leaves a
    // truncated file looking exported; through a link, the file it names),
    // failing with the file's name and the system's reason ("Cannot create
    // <path>: Read-only file system", "Cannot write <path>: No space left on
    // device").
    static void save(const std::filesystem::path& path, const RenderRecord& render,
                     const EapoExportMetadata& metadata);

    // The header facts of the profile's current accepted run, stamped with
    // createdUtc; the revision is the newest one of that run and render, else
    // runtime_error "Current accepted Render has no matching profile
    // revision.". Resolution failures keep their own messages.
    static EapoExportMetadata metadataFor(const CalibrationProfile& profile, const std::string& createdUtc);

    // The Q written for a shelf of slope S at a gain: the slope is held to
    // 0.1..2, then Q = 1 / sqrt((A + 1/A) * (1/S - 1) + 2), A = 10^(gain / 40).
    static double shelfQ(double gainDb, double slope);
};

}  // namespace velmora::core
