#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/model/Measurement.h"
#include "core/model/Target.h"
#include "core/profile/TargetCompatibility.h"

namespace velmora::core {

// Reads target curves from CSV and decides whether a target suits a stereo
// correction of a measurement.
class TargetLoader {
public:
    TargetLoader() = delete;

    // Header row, then rows; column 0 is the frequency in Hz and the value column
    // is the first header cell equal to `valueColumn`. Throws runtime_error
    // "Target is empty", "Target column not found: <name>", "Target frequencies
    // must increase", "Target contains insufficient data", and invalid_argument /
    // out_of_range naming the row for a cell that is not a number.
    static TargetDefinition loadCsvText(const std::string& text, const std::string& valueColumn, std::string id,
                                        std::string name, std::string version, std::string referencePlane,
                                        std::string sensorMode, std::string provenance,
                                        std::string normalization);

    // The same from a file; the provenance is the file's name.
    static TargetDefinition loadCsv(const std::filesystem::path& file, const std::string& valueColumn,
                                    std::string id, std::string name, std::string version,
                                    std::string referencePlane, std::string sensorMode,
                                    std::string normalization);

    // The farthest a target level may lie from 0 dB, either way: beyond every
    // real headphone target, and well inside what the graphs can draw and a
    // correction can work with. validateForContext refuses anything farther
    // with `levelsOutOfRange`.
    static constexpr double maximumLevelDb = 200.0;
    static constexpr const char* levelsOutOfRange = "Target levels must lie between -200 dB and +200 dB.";

    // True when every level is a number within maximumLevelDb of 0 dB.
    static bool levelsInRange(const std::vector<double>& db);

    static TargetCompatibility validate(const TargetDefinition& target, const std::string& referencePlane,
                                        const std::string& sensorMode);
    static TargetCompatibility validateForCorrection(const TargetDefinition& target,
                                                     const MeasurementSession& measurement,
                                                     const std::string& referencePlane,
                                                     const std::string& sensorMode);
    static TargetCompatibility validateForContext(const TargetDefinition& target,
                                                  const TargetCaptureContext& context);
};

// Target level at a frequency: end values held outside the range, linear in
// ln(frequency) between points. Throws invalid_argument "Empty target".
double interpolateTargetDb(const TargetDefinition& target, double frequencyHz);

}  // namespace velmora::core
