#pragma once
// The identity a passed setup check is bound to: devices, channels, routes,
// microphone setup, Product IDs and the microphone calibrations by digest.

#include "core/calibration/MicrophoneCalibration.h"
#include "core/model/AcquisitionMapping.h"

#include <optional>
#include <string>

namespace velmora::app
{

std::string setupCheckIdentity(const core::AudioDeviceCapabilities& capabilities,
                               const core::ProductionAcquisitionMapping& mapping, int qmxSetupChoice,
                               const std::optional<core::MicrophoneCalibration>& leftCalibration,
                               const std::optional<core::MicrophoneCalibration>& rightCalibration);

} // namespace velmora::app
