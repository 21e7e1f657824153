#include "app/project/MeasurementCsvFile.h"

#include "app/project/FileStreams.h"
#include "core/export/MeasuredResponseCsv.h"

#include <stdexcept>

namespace velmora::app {

void writeMeasuredResponseCsv(const juce::File& target, const core::MeasurementSession& measurement) {
    const std::string text = core::measuredResponseCsv(measurement);
    if (!replaceFile(target, text)) throw std::runtime_error("Could not write the measurement CSV.");
}

}  // namespace velmora::app
