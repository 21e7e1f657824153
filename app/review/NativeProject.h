#pragma once

#include "core/model/CalibrationProfile.h"
#include "core/model/CalibrationSession.h"
#include "core/model/Correction.h"
#include "core/model/Measurement.h"
#include "core/model/Target.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velmora::app {

// An opened native project folder.
struct NativeProject {
    std::filesystem::path root;
    std::int32_t kind = 0;  // 0 takes only, 1 completed profile, 2 unfinished EQ
    core::MeasurementSession measurement;
    std::vector<core::CaptureEvidence> takes;  // in the loader's order
    std::optional<core::CalibrationProfile> profile;
    std::optional<core::RunRecord> acceptedRun;
    std::optional<core::TargetDefinition> target;
    std::optional<core::ContinuousCorrection> correction;
    std::optional<core::RenderRecord> render;
    // The project format keeps no acquisition metrics (peak, RMS, headroom, ESS
    // confidence, arrival, artifact margin), so they are reported unavailable
    // instead of showing zeros; true for every project read back.
    bool acquisitionMetricsUnavailable = true;
};

}  // namespace velmora::app
