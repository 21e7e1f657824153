#pragma once

// Helpers shared by the profile rules and the profile document codecs; not
// part of the public interface.

#include <string>
#include <vector>

#include "core/model/CaptureAggregate.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Correction.h"

namespace velmora::core::profilerules {

inline constexpr const char* notchTestPolicy = "qmx-notch-excess-k1-edge-hold-test-v2";
inline constexpr const char* userSelectedAlgorithm = "equal-weight-user-selected-db-mean-v2";

// Same count and every pair equal; a NaN never equals anything.
bool equalLists(const std::vector<double>& a, const std::vector<double>& b) noexcept;

// Accepted and free of every QC flag.
bool usableCapture(const CaptureRecord& capture) noexcept;

// Checks owned by the correction generator and the averaging; they raise their
// own exceptions.
void checkCorrectionSettings(const CorrectionSettings& settings);
void checkNotchAnalysis(const CorrectionCurve& curve);
void checkRollingDisc(const CorrectionCurve& curve);
void checkAggregate(const CaptureAggregate& aggregate);

}  // namespace velmora::core::profilerules
