#pragma once
// Reshaping a target curve by a drag on the graph.

#include "core/model/Target.h"

#include <cstddef>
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

// What one target's undo stack may take of a document (packedTargetBytes):
// the documents hold the active stack twice (as the target's and as its
// draft's), so two full stacks take half of their readers' 8 MiB and leave
// the rest for the targets themselves and the other drafts.
inline constexpr std::size_t undoBudgetBytes = std::size_t{2} << 20;

// Appends `step` to an undo stack (oldest first) and drops the oldest steps
// while the stack would take more than undoBudgetBytes; the newest step always
// stays, so one undo always works.
void pushUndo(std::vector<core::TargetDefinition>& undo, core::TargetDefinition step);

} // namespace velmora::app::targetediting
