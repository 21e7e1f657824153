#pragma once

// JSON form of the per-ear correction curves and fitted filter sets held in a
// profile's corrections and renders.

#include <ostream>
#include <string>

#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"
#include "core/profile/Json.h"

namespace velmora::core {

void correctionCurveJson(std::ostream& os, const CorrectionCurve& curve);
// Reads a curve and proves its analyses against it (the correction
// generator's checks); a curve without analyses passes unexamined.
CorrectionCurve readCurve(const Json& json);
void peqChannelJson(std::ostream& os, const PeqFitChannel& channel);
PeqFitChannel readPeqChannel(const Json& json);
// "peaking", "low_shelf" or "high_shelf"; anything else is runtime_error
// "Unknown filter type: <text>".
FilterType filterType(const std::string& text);

}  // namespace velmora::core
