#pragma once
// An update that would make again what the profile already holds. Each
// correction carries its whole average and both ears' analyses, and each render
// its filters, so copying them per update grows the profile by megabytes
// without a change. Such an update instead accepts the held run again.

#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"
#include "core/model/Target.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora::app
{

// The same takes averaged the same way: the same sources of each ear, bound by
// the same record and curve digests, on the same grid with the same
// normalisation. Identities, times and the profile snapshot the selection was
// made against do not count.
bool sameSelection(const core::CaptureAggregate& a, const core::CaptureAggregate& b);

// The same version, settings and per-ear curves with their analyses, as the
// profile document writes them.
bool sameCorrection(const core::ContinuousCorrection& a, const core::ContinuousCorrection& b);

// A run the profile holds, with what an update reuses from it.
struct HeldRun
{
    std::string runId;
    std::shared_ptr<const core::CaptureAggregate> average; // its correction's, null for none
    core::PeqFitResult fit;                                // its render's (renderedFit)
};

// The latest run of `profile` whose target is `target` (same identity and
// version), whose correction equals `correction` and came from the same
// selection as `average` (or from none when `average` is null), and whose
// render is final. Empty when there is none.
std::optional<HeldRun> heldRun(const core::CalibrationProfile& profile, const core::TargetDefinition& target,
                               const core::ContinuousCorrection& correction, const core::CaptureAggregate* average);

// The fit a render holds, with the preamp, headroom and predictions its record
// keeps beside it.
core::PeqFitResult renderedFit(const core::RenderRecord& render);

// `profile` with one more revision, "revision-" + `sid` at `now`, that accepts
// the held run `runId` again with its target, correction and render; nothing
// else is added. Throws std::invalid_argument when the run is unknown.
core::CalibrationProfile reaccepted(const core::CalibrationProfile& profile, const std::string& runId,
                                    const std::string& sid, const std::string& now);

} // namespace velmora::app
