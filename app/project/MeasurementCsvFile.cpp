/*
 * Makes the whole CSV text in memory before the target is touched, so a measurement that cannot be
 * rendered fails with its own message and leaves the file alone.
 */
#include "app/project/MeasurementCsvFile.h"

#include "app/project/FilePaths.h"
#include "core/export/MeasuredResponseCsv.h"
#include "core/files/FileReplacement.h"

#include <stdexcept>

namespace velmora::app {

void writeMeasuredResponseCsv(const juce::File& target, const core::MeasurementSession& measurement) {
    const std::string text = core::measuredResponseCsv(measurement);
    try {
        core::replaceFile(pathOf(target), text);
    } catch (const core::FileError& e) {
        throw std::runtime_error("Could not write the measurement CSV. " + std::string(e.what()) + ".");
    }
}

}  // namespace velmora::app
