#pragma once
// The provenance recorded immediately before a sweep capture is launched.

#include "app/workflow/CaptureIntent.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/model/AcquisitionMapping.h"
#include "core/model/CalibrationProfile.h"
#include "core/model/CalibrationSession.h"
#include "core/model/CaptureProvenance.h"
#include "core/model/CaptureRecord.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace velmora::app
{

// What the window knows besides the capture itself. References stay valid for
// the call only.
struct CaptureStartContext
{
    const std::string& seriesId;
    const std::optional<CaptureIntent>& intent;
    const core::CalibrationSession& session;
    int qmxSetupChoice = 1; // 1 normal pair, 2 two mono QMXs, 3 one mono QMX
    const std::optional<core::MicrophoneCalibration>& leftCalibration;
    const std::optional<core::MicrophoneCalibration>& rightCalibration;
    const std::optional<core::CalibrationProfile>& profile;
    std::function<std::pair<std::string, std::string>(const core::AudioDeviceCapabilities&)> deviceUids;
    std::function<std::pair<core::GainEvidence, core::GainEvidence>(const core::CaptureProvenance&)> gains;
    std::string startedUtc;
    std::string placementId;    // a fresh UUID text
    std::string inclusionEventId; // a fresh UUID text
};

// The start snapshot of one capture: series, devices and their native
// identities, channels, microphone and its calibration, sweep, the three gain
// stages and the first (undecided) inclusion entry. Changes nothing.
core::CaptureProvenance makeCaptureStartSnapshot(core::ChannelSide side, const core::SweepSpec& sweep,
                                                 const core::ProductionAcquisitionMapping& mapping,
                                                 const core::AudioDeviceCapabilities& capabilities,
                                                 const CaptureStartContext& context);

} // namespace velmora::app
