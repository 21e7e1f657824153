#pragma once
// Turning a finished correction and fit into the next profile revision, and
// the EQ stage shown for the current one. No window state: the callers pass
// copies and commit the result only when everything succeeded.

#include "core/model/CaptureAggregate.h"
#include "core/model/CalibrationProfile.h"
#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"
#include "core/model/Target.h"
#include "app/workflow/ProfileContinuation.h"
#include "core/profile/CalibrationWorkflow.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora::app
{

// Links every take of the session to the saved profile's capture record of the
// same take: a record whose id equals the take's id, else a record whose id
// ends with "-" and the take's id, the last of several such. A linked take
// shares a copy of the record and takes the session's source text.
void linkTakesToSavedRecords(core::CalibrationSession& session, const core::CalibrationProfile& saved);

// What makes up a revision besides the workflow it is built on.
struct RevisionInputs
{
    const core::TargetDefinition& target;
    const core::ContinuousCorrection& correction;
    const core::PeqFitResult& fit;
    std::shared_ptr<const core::CaptureAggregate> average;
    std::string sessionId;  // "eq-revision-" + a fresh UUID
    std::string exportedUtc; // now
};

struct Revision
{
    core::CalibrationWorkflow workflow;
    core::CalibrationProfile profile;
};

// A preview result as a revision, built on `workflow` (a copy of the window's):
// the current profile becomes its base (linked to the saved one's records when
// it is saved), the average's first sources become the measured ears, the
// target, correction and filters are selected in the workflow, and the profile
// is assembled and validated. Throws at the first failure ("Selected
// measurement is not loaded.", a stage error, the mapping gate, a rule).
Revision previewRevision(core::CalibrationWorkflow workflow, const std::optional<core::CalibrationProfile>& current,
                         bool currentSaved, const RevisionInputs& inputs);

// An update that makes again what `current` holds, as a revision: the workflow
// steps of previewRevision with the held run's correction and final fit
// (`inputs.fit`, its render's), and a profile that only gains a revision
// accepting the run `runId` again. Throws like previewRevision.
Revision reacceptedRevision(core::CalibrationWorkflow workflow, const core::CalibrationProfile& current,
                            bool currentSaved, const RevisionInputs& inputs, const std::string& runId);

// What "Update EQ" makes of a preview result (`inputs` with the preview's
// correction and fit and the average used).
struct AppliedUpdate
{
    Revision revision;
    core::PeqFitResult fit;                                // the EQ now in use
    std::shared_ptr<const core::CaptureAggregate> average; // the average behind it
    bool reaccepted = false;                               // a held run, already refined
    std::optional<ArchivedProfile> archived;               // the document the profile now continues
};

// The update as a revision: when `current` holds a run with the same target,
// average and correction and a final render, that run accepted again
// (reacceptedRevision) and nothing copied; otherwise previewRevision, made on
// a continuation of `current` instead when its document would pass
// continuationThresholdBytes. Throws like previewRevision.
AppliedUpdate appliedUpdate(const core::CalibrationWorkflow& workflow, const std::optional<core::CalibrationProfile>& current,
                            bool currentSaved, const RevisionInputs& inputs);

// A refined fit as a revision on the same base as the revision it refines.
Revision refinedRevision(core::CalibrationWorkflow workflow, const RevisionInputs& inputs);

// The facts the EQ stage is read from.
struct EqFacts
{
    bool outdated = false;
    bool optimising = false;
    bool targetSet = false;
    bool correctionSet = false;
    std::optional<std::string> fitVersion; // empty without a fit
    bool profileSet = false;
    bool dragging = false;
    bool previewRunning = false;
    bool refinementPending = false;
    bool liveSwitchPending = false;
    bool applied = false;
};

// "Target changed", "Optimising", "Ready", "EQ applied" or "No EQ", first match.
std::string eqStage(const EqFacts& facts);
// The current EQ is final: its stage is "Ready".
bool eqReady(const EqFacts& facts);

} // namespace velmora::app
