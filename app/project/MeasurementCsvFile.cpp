#include "app/project/MeasurementCsvFile.h"

#include "app/project/FileStreams.h"
#include "core/export/MeasuredResponseCsv.h"
#include "core/files/FileReplacement.h"

#include <stdexcept>

namespace velmora::app {

void writeMeasuredResponseCsv(const juce::File& target, const core::MeasurementSession& measurement) {
    const std::string text = core::measuredResponseCsv(measurement);
    if (!core::replaceFileDurably(pathOf(target), text)) throw std::runtime_error("Could not write the measurement CSV.");
}

}  // namespace velmora::app
