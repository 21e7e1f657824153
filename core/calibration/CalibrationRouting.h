#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model/AcquisitionMapping.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Measurement.h"

// Checks of the fixed calibration-file rig: reference microphone or Left QMX on
// physical input 1 (Tip), Right QMX on input 2 (Ring), stimulus on the Left output of
// a "KT USB Audio" interface. Each check sets `error` (when given) to a sentence on
// failure and clears it on success.
namespace velmora::core::qmx {

// {0, 1}, or an empty list when no device is open or it has fewer than two inputs.
std::vector<std::int32_t> calibrationInputActivationIndices(const AudioDeviceCapabilities& capabilities,
                                                            std::string* error);

// The input index that captures `side` (1 for Right, 0 otherwise), or -1.
int calibrationInputIndex(ChannelSide side, const AudioDeviceCapabilities& capabilities, std::string* error);

// 0, or -1 when the open output is not the KT USB Audio Left output.
int calibrationStimulusOutputIndex(const AudioDeviceCapabilities& capabilities, std::string* error);

// Whether a processed capture can be used at all: no device error and a well-formed
// finite response with strictly increasing positive frequencies.
bool calibrationCaptureTechnicallyUsable(const ChannelMeasurement& measurement, const std::string& deviceError);

}  // namespace velmora::core::qmx
