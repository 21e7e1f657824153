#pragma once
// Reshaping a target curve by a drag on the graph.

#include "core/model/Target.h"

#include <vector>

namespace velmora::app::targetediting
{

// Same count and every value equal; a NaN counts as a difference. Whether an
// edit changed a curve is decided on its levels alone.
bool sameLevels(const std::vector<double>& a, const std::vector<double>& b);

// The target raised by `dB` around `hz` with a raised-cosine bump two octaves
// wide each way, the neighbourhood smoothed more the larger the drag. The first
// edit of a coarse target adds a 160-per-decade grid (and `hz`) inside its
// range; 0 dB returns the target unchanged. No level of the result lies
// beyond TargetLoader::maximumLevelDb. Needs at least one point.
core::TargetDefinition dragged(const core::TargetDefinition& target, double hz, double dB);

} // namespace velmora::app::targetediting
