#pragma once

#include "core/model/Measurement.h"

#include <string>

namespace velmora::core {

// One-line status of a finished measurement: code 0 when a usable response was
// recorded, 4 when not.
struct QcStatus {
    int code = 0;
    std::string text;
};

// Diagnostic text on the raw recording level and near-full-scale samples, split
// into pre-roll, sweep window and post-roll; "Raw sample level unavailable."
// without a recording. Never throws beyond allocation failure.
std::string recordingLevelDetails(const ChannelMeasurement& measurement, const SweepSpec& sweep);

// "Measurement recorded." (code 0) when the capture is usable
// (isUsableMeasurement), else code 4 with the reason a failed capture gives in
// its QC message, or "No response data was recorded. Check the audio
// connection and try again." (a silent capture among others); each prefixed by
// "<label>: " when a label is given.
QcStatus userFacingQcStatus(const ChannelMeasurement& measurement, const std::string& label);

// Both ears: the first unusable ear's status (labels "Left", "Right"), else
// code 0 with "Measurements recorded.".
QcStatus userFacingQcStatus(const MeasurementSession& session);

}  // namespace velmora::core
