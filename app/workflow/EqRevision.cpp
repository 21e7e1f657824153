/*
 * Applies a finished correction and fit to a copy of the workflow and produces the matching
 * profile. appliedUpdate first tries to accept a held run again, then builds a new revision, and
 * builds it once more on a continuation if the document grew too large. Both kinds of update set
 * up the session in prepareUpdate; stamped then closes a new revision, while a refined fit goes
 * through stamped alone. Workflows come in by value or const reference, so an exception leaves the
 * caller's own unchanged.
 */
#include "app/workflow/EqRevision.h"

#include "app/workflow/HeldRevision.h"
#include "app/workflow/ProfileAssembly.h"
#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "live/CorrectionResolution.h"

#include <stdexcept>

namespace velmora::app
{
namespace
{

// The hyphen keeps partial ids apart: "run-12" matches take "12" but not take "2". The length is
// tested first because the subtraction would wrap for a shorter id.
bool endsWithHyphenated(const std::string& id, const std::string& takeId)
{
    const std::string suffix = "-" + takeId;
    return id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The take of `session` an ear of the average stands for.
const core::CaptureEvidence& sourceTake(const core::CalibrationSession& session, const core::AggregateEar& ear)
{
    if (!ear.sources.empty())
    {
        // Only the first source stands for the ear. The average may name a take by its own id or
        // by that of its saved record, so both are tried.
        const auto& id = ear.sources.front().capture.capture_id;
        for (const auto& take : session.captures)
            if (take.id == id || (take.stored && take.stored->capture_id == id))
                return take;
    }
    throw std::runtime_error("Selected measurement is not loaded.");
}

// The last steps of every revision: the session keeps the fit under a fresh
// session id and export time, and the profile is assembled and validated.
Revision stamped(core::CalibrationWorkflow workflow, const RevisionInputs& inputs)
{
    // A reference into the local workflow, so the stamps travel with it when it is moved out.
    // makeProfile is given this session and therefore runs after they are set.
    auto& session = workflow.session();
    session.fit = std::make_shared<core::PeqFitResult>(inputs.fit);
    session.provenance.session_id = inputs.sessionId;
    session.exportedUtc = inputs.exportedUtc;
    auto profile = makeProfile(session, inputs.target, inputs.correction, inputs.fit, inputs.average);
    core::ProfileDomain::validate(profile);
    return { std::move(workflow), std::move(profile) };
}

} // namespace

void linkTakesToSavedRecords(core::CalibrationSession& session, const core::CalibrationProfile& saved)
{
    for (auto& take : session.captures)
    {
        const core::CaptureRecord* exact = nullptr;
        const core::CaptureRecord* suffix = nullptr;
        for (const auto& record : saved.captures)
        {
            if (record.capture_id == take.id)
                exact = &record;
            else if (endsWithHyphenated(record.capture_id, take.id))
                suffix = &record;
        }
        const core::CaptureRecord* chosen = exact != nullptr ? exact : suffix;
        // A take with no match keeps the stored record and source it already had.
        if (chosen == nullptr)
            continue;
        take.stored = std::make_shared<core::CaptureRecord>(*chosen);
        take.source = session.source;
    }
}

namespace
{

// The workflow steps of an applied update: the current profile becomes the
// base, the average's first sources become the measured ears, and the target,
// correction and filters are selected.
void prepareUpdate(core::CalibrationWorkflow& workflow, const std::optional<core::CalibrationProfile>& current,
                   bool currentSaved, const RevisionInputs& inputs)
{
    auto& session = workflow.session();
    if (current)
    {
        session.priorProfile = std::make_shared<core::CalibrationProfile>(*current);
        // Comes before the ears are looked up, since sourceTake also matches through the stored
        // record set here.
        if (currentSaved)
            linkTakesToSavedRecords(session, *current);
    }

    if (inputs.average)
    {
        const auto& left = sourceTake(session, inputs.average->left);
        session.measurement.left = left.measurement;
        session.leftId = left.id;
        const auto& right = sourceTake(session, inputs.average->right);
        session.measurement.right = right.measurement;
        session.rightId = right.id;
        // Derived from both responses, so it waits until the second ear has been replaced too.
        session.measurement.normalization = core::RelativeLevelNormalizer::derive(
            session.measurement.left.response, session.measurement.right.response, core::RelativeLevelConfig { 800.0, 1250.0 });
        workflow.selectAggregateTarget(inputs.target.id, inputs.target.version, *inputs.average);
    }
    else
    {
        workflow.selectTarget(inputs.target.id, inputs.target.version);
    }
    workflow.markCorrectionReady(inputs.correction.version);
    workflow.markFiltersReady(inputs.fit.capability_profile.id);

    session.correction = std::make_shared<core::ContinuousCorrection>(inputs.correction);
}

} // namespace

Revision previewRevision(core::CalibrationWorkflow workflow, const std::optional<core::CalibrationProfile>& current,
                         bool currentSaved, const RevisionInputs& inputs)
{
    prepareUpdate(workflow, current, currentSaved, inputs);
    return stamped(std::move(workflow), inputs);
}

Revision reacceptedRevision(core::CalibrationWorkflow workflow, const core::CalibrationProfile& current,
                            bool currentSaved, const RevisionInputs& inputs, const std::string& runId)
{
    prepareUpdate(workflow, current, currentSaved, inputs);
    auto& session = workflow.session();
    // The same session id and time go into the session and the profile's new revision, so the two
    // can be matched. makeProfile is not called: the run and its records are already in current.
    session.fit = std::make_shared<core::PeqFitResult>(inputs.fit);
    session.provenance.session_id = inputs.sessionId;
    session.exportedUtc = inputs.exportedUtc;
    auto profile = reaccepted(current, runId, inputs.sessionId, inputs.exportedUtc);
    core::ProfileDomain::validate(profile);
    return { std::move(workflow), std::move(profile) };
}

namespace
{

// The held run accepted again, when live playback can play it as it stands;
// otherwise empty, and the update builds a new run as usual.
std::optional<AppliedUpdate> reacceptedUpdate(const core::CalibrationWorkflow& workflow,
                                              const core::CalibrationProfile& current, bool currentSaved,
                                              const RevisionInputs& inputs, const HeldRun& held)
{
    // Takes fit and average from the held run but the correction from the request, which heldRun
    // found equal. reused refers to held.fit without copying it, so held must outlive it.
    const RevisionInputs reused { inputs.target, inputs.correction, held.fit, held.average, inputs.sessionId,
                                  inputs.exportedUtc };
    try
    {
        auto revision = reacceptedRevision(workflow, current, currentSaved, reused, held.runId);
        // Called for its exception alone: a profile that live playback cannot resolve lands in the
        // catch below.
        live::resolveForApply(revision.profile);
        return AppliedUpdate { std::move(revision), held.fit, held.average, true, std::nullopt };
    }
    catch (const std::exception&)
    {
        // A failure here is not reported; appliedUpdate goes on to build a new run, and errors
        // there do reach its caller.
        return std::nullopt;
    }
}

} // namespace

AppliedUpdate appliedUpdate(const core::CalibrationWorkflow& workflow, const std::optional<core::CalibrationProfile>& current,
                            bool currentSaved, const RevisionInputs& inputs)
{
    // Nothing changed since a run the profile holds: accept it again rather than copy it.
    if (current)
        if (auto held = heldRun(*current, inputs.target, inputs.correction, inputs.average.get()))
            if (auto update = reacceptedUpdate(workflow, *current, currentSaved, inputs, *held))
                return std::move(*update);
    AppliedUpdate update { previewRevision(workflow, current, currentSaved, inputs), inputs.fit, inputs.average, false,
                           std::nullopt };
    // A revision that would take the document past what the review reads is
    // made on a continuation of the profile instead.
    if (current && needsContinuation(core::ProfilePersistence::jsonSize(update.revision.profile)))
    {
        update.archived = archiveOf(*current);
        const auto continued = continuationOf(*current, *update.archived, inputs.sessionId, inputs.exportedUtc);
        // Starts again from the untouched workflow, since previewRevision worked on a copy, so no
        // step of the first build is carried over.
        update.revision = previewRevision(workflow, continued, currentSaved, inputs);
    }
    return update;
}

Revision refinedRevision(core::CalibrationWorkflow workflow, const RevisionInputs& inputs)
{
    // No prepareUpdate here: ears, target and prior profile must already be in the workflow passed
    // in.
    return stamped(std::move(workflow), inputs);
}

std::string eqStage(const EqFacts& facts)
{
    if (facts.outdated)
        return "Target changed";
    if (facts.optimising)
        return "Optimising";
    // Without a fit this is false and the version is not read. An applied quick fit therefore ends
    // at "EQ applied", and so does an applied final one while dragging is set.
    const bool final = facts.fitVersion && *facts.fitVersion != "tavuno-quick-v1"
                       && *facts.fitVersion != "tavuno-optimising-v1";
    if (facts.targetSet && facts.correctionSet && facts.profileSet && final && !facts.dragging
        && !facts.previewRunning && !facts.refinementPending && !facts.liveSwitchPending)
        return "Ready";
    if (facts.fitVersion && facts.applied)
        return "EQ applied";
    return "No EQ";
}

bool eqReady(const EqFacts& facts)
{
    // Compares the stage's text, so a new wording for "Ready" has to change in both places.
    return eqStage(facts) == "Ready";
}

} // namespace velmora::app
