/*
 * Looks in a profile for a run that already holds what an update would produce, and writes a new
 * revision accepting such a run. heldRun filters runs by target, then by their correction and
 * render records, and compares average and correction last. The comparisons are exact, with no
 * tolerance, so a small difference in a compared value means the run is not reused. reaccepted
 * takes the run's id and returns a changed copy of the profile.
 */
#include "app/workflow/HeldRevision.h"

#include "core/profile/CorrectionRecordJson.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace velmora::app
{
namespace
{

// The order of the sources counts: the same takes listed the other way round do not match. Sizes
// are compared first, so indexing b by a's length stays in range.
bool sameSources(const core::AggregateEar& a, const core::AggregateEar& b)
{
    if (a.sources.size() != b.sources.size() || a.curve_sha256 != b.curve_sha256)
        return false;
    for (std::size_t i = 0; i < a.sources.size(); ++i)
    {
        const auto& x = a.sources[i];
        const auto& y = b.sources[i];
        if (x.capture.capture_id != y.capture.capture_id || x.capture_record_sha256 != y.capture_record_sha256
            || x.calibrated_curve_sha256 != y.calibrated_curve_sha256 || x.calibrated_db != y.calibrated_db)
            return false;
    }
    return true;
}

bool sameSettings(const core::CorrectionSettings& a, const core::CorrectionSettings& b)
{
    return a.version == b.version && a.minimum_hz == b.minimum_hz && a.maximum_hz == b.maximum_hz
           && a.regularization_octave_fraction == b.regularization_octave_fraction
           && a.maximum_boost_db == b.maximum_boost_db && a.maximum_cut_db == b.maximum_cut_db
           && a.hf_start_hz == b.hf_start_hz && a.hf_end_hz == b.hf_end_hz && a.hf_fraction == b.hf_fraction
           && a.notch_strength == b.notch_strength && a.edge_policy == b.edge_policy;
}

// The curve as the document holds it: 17 significant digits, so equal texts are equal values.
std::string curveText(const core::CorrectionCurve& curve)
{
    std::ostringstream out;
    core::correctionCurveJson(out, curve);
    return out.str();
}

// Any version but these two counts as final. eqStage tests the same two labels, so a new
// provisional label has to be added in both places.
bool finalRender(const core::RenderRecord& render)
{
    return render.render_version != "tavuno-quick-v1" && render.render_version != "tavuno-optimising-v1";
}

// The pointer refers into records and holds only while that container is unchanged.
template <typename Records, typename Match>
const auto* findRecord(const Records& records, Match match)
{
    const auto found = std::find_if(records.begin(), records.end(), match);
    return found == records.end() ? nullptr : &*found;
}

bool sameAverage(const core::CorrectionRecord& correction, const core::CaptureAggregate* average)
{
    // Two missing averages agree; one missing and one present do not.
    if (average == nullptr || !correction.aggregate_evidence)
        return average == nullptr && !correction.aggregate_evidence;
    return correction.aggregate_evidence.get() == average || sameSelection(*correction.aggregate_evidence, *average);
}

} // namespace

bool sameSelection(const core::CaptureAggregate& a, const core::CaptureAggregate& b)
{
    return a.format_id == b.format_id && a.schema_version == b.schema_version && a.algorithm == b.algorithm
           && a.source_profile_id == b.source_profile_id && a.frequencies_hz == b.frequencies_hz
           && sameSources(a.left, b.left) && sameSources(a.right, b.right)
           && a.normalization.version == b.normalization.version
           && a.normalization.left_magnitude_db == b.normalization.left_magnitude_db
           && a.normalization.right_magnitude_db == b.normalization.right_magnitude_db;
}

bool sameCorrection(const core::ContinuousCorrection& a, const core::ContinuousCorrection& b)
{
    // The cheap fields come first, because each curve is written out as text to be compared.
    return a.version == b.version && sameSettings(a.settings, b.settings) && curveText(a.left) == curveText(b.left)
           && curveText(a.right) == curveText(b.right);
}

std::optional<HeldRun> heldRun(const core::CalibrationProfile& profile, const core::TargetDefinition& target,
                               const core::ContinuousCorrection& correction, const core::CaptureAggregate* average)
{
    // Goes from the back, so of several matching runs the one listed last is returned.
    for (auto run = profile.runs.rbegin(); run != profile.runs.rend(); ++run)
    {
        if (run->selected_target_id != target.id || run->selected_target_version != target.version)
            continue;
        const auto* held = findRecord(profile.corrections, [&](const auto& c) { return c.correction_id == run->correction_id; });
        const auto* render = findRecord(profile.renders, [&](const auto& r) { return r.render_id == run->render_id; });
        // The records must point back at each other: a correction naming another run, or a render
        // naming another correction, rules the run out, as does a provisional render.
        if (held == nullptr || render == nullptr || held->source_run_id != run->run_id
            || render->correction_id != held->correction_id || !finalRender(*render))
            continue;
        if (held->correction_version == correction.version && sameAverage(*held, average)
            && sameCorrection(held->materialized, correction))
            return HeldRun { run->run_id, held->aggregate_evidence, renderedFit(*render) };
    }
    return std::nullopt;
}

core::PeqFitResult renderedFit(const core::RenderRecord& render)
{
    // The record's own preamp, headroom and predicted curves win over whatever the stored fit
    // carries.
    auto fit = render.materialized;
    fit.common_preamp_db = render.common_preamp_db;
    fit.headroom_db = render.headroom_db;
    fit.predicted_left_db = render.predicted_left_db;
    fit.predicted_right_db = render.predicted_right_db;
    return fit;
}

core::CalibrationProfile reaccepted(const core::CalibrationProfile& profile, const std::string& runId,
                                    const std::string& sid, const std::string& now)
{
    const auto* run = findRecord(profile.runs, [&](const auto& r) { return r.run_id == runId; });
    // Only a run of this same profile can be accepted; an id that heldRun returned for it meets
    // this.
    if (run == nullptr)
        throw std::invalid_argument("Revision references an unknown run");
    // The reason the run was first accepted for still holds: the same takes and target.
    const auto* first = findRecord(profile.revisions, [&](const auto& r) { return r.run_id == runId; });

    core::ProfileRevision revision;
    // Derived from sid alone, so sid must be new for each call or two revisions would share an id.
    revision.revision_id = "revision-" + sid;
    revision.created_utc = now;
    revision.run_id = run->run_id;
    revision.target_id = run->selected_target_id;
    revision.target_version = run->selected_target_version;
    revision.correction_id = run->correction_id;
    revision.render_id = run->render_id;
    revision.reason = first != nullptr ? first->reason : std::string("initial completed calibration");

    // run and first point into profile, not into this copy, so adding to its revisions leaves them
    // valid.
    auto result = profile;
    result.revisions.push_back(std::move(revision));
    // With runs A and B and B current, accepting A makes A current again, adds one revision and
    // leaves two runs.
    result.current_accepted_run_id = run->run_id;
    result.updated_utc = now;
    return result;
}

} // namespace velmora::app
