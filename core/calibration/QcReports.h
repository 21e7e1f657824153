#pragma once

#include <filesystem>
#include <string>

#include "core/calibration/PairAssignment.h"
#include "core/calibration/ProductionQc.h"

namespace velmora::core::qmx {

// The pair manifest "velmora-qmx-pair-manifest-v1".
std::string assignmentJson(const PairAssignment& assignment);

// The finished-product QC record "velmora-qmx-finished-qc-v1".
std::string finishedJson(const FinishedRecord& record);

// The fixture repeatability table: frequency, median and envelope per row.
std::string fixtureCsv(const FixtureRepeatability& record);

// Writes the plain-text pair report, creating or replacing the file. Throws
// std::runtime_error "cannot write QMX report" when the file cannot be opened, or
// when writing or closing it fails (the file may then be incomplete).
void saveReport(const std::filesystem::path& path, const PairAssignment& assignment);

}  // namespace velmora::core::qmx
