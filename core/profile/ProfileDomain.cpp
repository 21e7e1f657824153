/*
 * Looks up and extends the records of a calibration profile while keeping their links whole.
 * Records refer to each other by id, so resolveCurrentAccepted follows the ids from the accepted
 * run to its target, correction and render and checks that these also agree among themselves. The
 * two append functions do their checks first and change the profile in their last statement, which
 * is what leaves it untouched on failure.
 */
#include "core/profile/ProfileDomain.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::core {

CurrentAcceptedRun ProfileDomain::resolveCurrentAccepted(const CalibrationProfile& profile) {
    // The general rules are checked first; the tests below add what is needed to use the accepted
    // run, such as a render, which an imported legacy run does not have.
    validate(profile);
    if (profile.current_accepted_run_id.empty())
        throw std::invalid_argument("Calibration profile has no current accepted run");
    const auto run = std::find_if(profile.runs.begin(), profile.runs.end(), [&](const RunRecord& r) {
        return r.run_id == profile.current_accepted_run_id;
    });
    if (run == profile.runs.end())
        throw std::invalid_argument("Current accepted run is missing: " + profile.current_accepted_run_id);
    // Empty ids are refused before the searches, so a choice that was not made is reported
    // differently from an id that leads nowhere.
    if (run->selected_target_id.empty() || run->selected_target_version.empty())
        throw std::invalid_argument("Current accepted run has no selected target/version: " + run->run_id);
    if (run->correction_id.empty())
        throw std::invalid_argument("Current accepted run has no correction: " + run->run_id);
    if (run->render_id.empty()) throw std::invalid_argument("Current accepted run has no render: " + run->run_id);

    // A target is identified by id and version together: a run that selected "a" version "2" does
    // not match a stored "a" version "1".
    const auto target = std::find_if(profile.targets.begin(), profile.targets.end(), [&](const TargetRecord& t) {
        return t.target_id == run->selected_target_id && t.target_version == run->selected_target_version;
    });
    const auto correction = std::find_if(profile.corrections.begin(), profile.corrections.end(),
                                         [&](const CorrectionRecord& c) { return c.correction_id == run->correction_id; });
    const auto render = std::find_if(profile.renders.begin(), profile.renders.end(),
                                     [&](const RenderRecord& r) { return r.render_id == run->render_id; });
    // The three results are tested here because the checks below dereference them, and an end
    // iterator must not be dereferenced.
    if (target == profile.targets.end())
        throw std::invalid_argument("Current accepted run references missing target/version");
    if (correction == profile.corrections.end())
        throw std::invalid_argument("Current accepted run references missing correction: " + run->correction_id);
    if (render == profile.renders.end())
        throw std::invalid_argument("Current accepted run references missing render: " + run->render_id);
    // Finding the records is not enough. The correction must have been derived from this run and
    // for this target version, and the render must have been made from this correction, or the
    // four would describe different results.
    if (correction->source_run_id != run->run_id)
        throw std::invalid_argument("Current accepted run references a correction derived from a different run: " +
                                    correction->correction_id);
    if (correction->target_id != target->target_id || correction->target_version != target->target_version)
        throw std::invalid_argument("Current accepted run target and correction target/version are inconsistent");
    if (render->correction_id != correction->correction_id)
        throw std::invalid_argument("Current accepted run render and correction are inconsistent: " +
                                    render->render_id);
    // The members are references to elements of the profile's vectors, so an append that makes a
    // vector reallocate leaves them dangling. Resolve again after a change.
    return CurrentAcceptedRun{*run, *target, *correction, *render};
}

void ProfileDomain::appendCapture(CalibrationProfile& profile, CaptureRecord record) {
    if (record.capture_id.empty()) throw std::invalid_argument("Capture ID is empty");
    // The id alone decides: a second record with a known id is refused even if its contents are
    // equal.
    for (const CaptureRecord& capture : profile.captures)
        if (capture.capture_id == record.capture_id)
            throw std::invalid_argument("Capture is immutable and already exists: " + record.capture_id);
    profile.captures.push_back(std::move(record));
}

void ProfileDomain::appendRevision(CalibrationProfile& profile, ProfileRevision revision) {
    if (revision.revision_id.empty()) throw std::invalid_argument("Revision ID is empty");
    for (const ProfileRevision& existing : profile.revisions)
        if (existing.revision_id == revision.revision_id)
            throw std::invalid_argument("Revision is immutable and already exists: " + revision.revision_id);
    const auto has = [](const auto& list, auto predicate) { return std::any_of(list.begin(), list.end(), predicate); };
    // The run is the one link a revision must have. An empty run id is looked up like any other,
    // while an empty target, correction or render id means the revision names none and skips that
    // search.
    if (!has(profile.runs, [&](const RunRecord& r) { return r.run_id == revision.run_id; }))
        throw std::invalid_argument("Revision references an unknown run");
    if (!revision.target_id.empty() && !has(profile.targets, [&](const TargetRecord& t) {
            return t.target_id == revision.target_id && t.target_version == revision.target_version;
        }))
        throw std::invalid_argument("Revision references an unknown target/version");
    if (!revision.correction_id.empty() &&
        !has(profile.corrections, [&](const CorrectionRecord& c) { return c.correction_id == revision.correction_id; }))
        throw std::invalid_argument("Revision references an unknown correction");
    if (!revision.render_id.empty() &&
        !has(profile.renders, [&](const RenderRecord& r) { return r.render_id == revision.render_id; }))
        throw std::invalid_argument("Revision references an unknown render");
    profile.revisions.push_back(std::move(revision));
}

}  // namespace velmora::core
