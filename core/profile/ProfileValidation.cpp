/*
 * Checks a whole calibration profile and throws at the first broken rule, without changing the
 * profile. Identities are settled first, because the later steps follow references between
 * captures, runs, targets, corrections, renders and revisions by ID and take the first match. Each
 * kind of record then has its own pass, with corrections the most involved: they may carry a saved
 * average, notch evidence or rolling-disc evidence, each tied to the schema versions that allow
 * it. Numeric checks owned by other classes are reached through the shared rule helpers.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/model/CaptureAggregate.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfileRules.h"
#include "core/profile/TargetLoader.h"

namespace velmora::core {

namespace {

using profilerules::equalLists;

// Never returns, so code after a null check that ends here may use the pointer without a further
// test.
[[noreturn]] void refuse(const std::string& message) { throw std::invalid_argument(message); }

// Version is part of the key: the same ID with another version is not a match. The result points
// into profile.targets and holds only while that vector is unchanged; null means not found.
const TargetRecord* findTarget(const CalibrationProfile& profile, const std::string& id, const std::string& version) {
    for (const TargetRecord& target : profile.targets)
        if (target.target_id == id && target.target_version == version) return &target;
    return nullptr;
}

// Searches from the start on each call and returns a pointer into profile.captures, or null.
// Capture IDs have been proved unique before the reference checks use it, so the first match is
// the only one.
const CaptureRecord* findCapture(const CalibrationProfile& profile, const std::string& id) {
    for (const CaptureRecord& capture : profile.captures)
        if (capture.capture_id == id) return &capture;
    return nullptr;
}

bool hasRun(const CalibrationProfile& profile, const std::string& id) {
    return std::any_of(profile.runs.begin(), profile.runs.end(), [&](const RunRecord& r) { return r.run_id == id; });
}

bool hasCorrection(const CalibrationProfile& profile, const std::string& id) {
    return std::any_of(profile.corrections.begin(), profile.corrections.end(),
                       [&](const CorrectionRecord& c) { return c.correction_id == id; });
}

bool hasRender(const CalibrationProfile& profile, const std::string& id) {
    return std::any_of(profile.renders.begin(), profile.renders.end(),
                       [&](const RenderRecord& r) { return r.render_id == id; });
}

// Refuses empty and repeated IDs within one list. The set lives for a single call, so a capture
// and a render may share an ID. The identity function returns a reference, which avoids copying
// each ID before it goes into the set.
template <typename Records, typename Identity>
void checkIdentities(const Records& records, const std::string& kind, Identity identity) {
    std::unordered_set<std::string> seen;
    for (const auto& record : records) {
        const std::string& id = identity(record);
        if (id.empty()) refuse(kind + " ID is empty");
        if (!seen.insert(id).second) refuse("Duplicate " + kind + " ID: " + id);
    }
}

void checkHeaderAndIdentities(const CalibrationProfile& profile) {
    if (profile.format_id != "velmora-calibration-profile")
        refuse("Unsupported calibration profile format: " + profile.format_id);
    // Later checks compare against this number to decide which evidence a profile may hold, so it
    // is bounded to 1 through 6 before any of them run.
    if (profile.schema_version < 1 || profile.schema_version > 6)
        refuse("Unsupported calibration profile schema version: " +
               std::to_string(static_cast<std::uint32_t>(profile.schema_version)));
    if (profile.profile_id.empty()) refuse("Profile ID is empty");

    checkIdentities(profile.captures, "capture", [](const CaptureRecord& r) -> const std::string& { return r.capture_id; });
    std::unordered_set<std::string> targets;
    for (const TargetRecord& target : profile.targets) {
        if (target.target_id.empty() || target.target_version.empty()) refuse("Target ID/version is empty");
        if (target.provenance.empty() || target.normalization.empty())
            refuse("Target lacks provenance or normalization: " + target.target_id);
        // Frequencies and levels are paired by index, so the two lists must have the same length.
        if (target.frequency_hz.size() != target.magnitude_db.size())
            refuse("Target frequency/magnitude lengths differ: " + target.target_id);
        if (!TargetLoader::levelsInRange(target.magnitude_db)) refuse(TargetLoader::levelsOutOfRange);
        // Targets are keyed by ID and version together, so two versions of one target can coexist.
        // The newline keeps the parts apart: "a" with "11" and "a1" with "1" would otherwise both
        // give "a11".
        if (!targets.insert(target.target_id + "\n" + target.target_version).second)
            refuse("Duplicate target ID/version: " + target.target_id + " / " + target.target_version);
    }
    checkIdentities(profile.corrections, "correction",
                    [](const CorrectionRecord& r) -> const std::string& { return r.correction_id; });
    checkIdentities(profile.renders, "render", [](const RenderRecord& r) -> const std::string& { return r.render_id; });
    checkIdentities(profile.runs, "run", [](const RunRecord& r) -> const std::string& { return r.run_id; });
    checkIdentities(profile.revisions, "revision",
                    [](const ProfileRevision& r) -> const std::string& { return r.revision_id; });
}

// Checks one capture on its own, apart from the link to the capture it replaces. It does not ask
// whether the capture was accepted: rejected captures may stay in a profile, and usability matters
// only where a correction draws on them.
void checkCapture(const CalibrationProfile& profile, const CaptureRecord& capture) {
    if (capture.provenance) {
        if (profile.schema_version < 3) refuse("Capture provenance requires schema 3 or newer");
        validateProvenance(*capture.provenance, false);
    }
    const std::string& id = capture.capture_id;
    if (capture.qmx_channel_id.empty()) refuse("Capture lacks QMX/channel identity: " + id);
    if (capture.input_device.empty() || capture.output_device.empty()) refuse("Capture lacks device identity: " + id);
    if (capture.input_channel_id.empty() || capture.output_channel_id.empty())
        refuse("Capture lacks exact input/output mapping: " + id);
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(capture.sample_rate > 0.0)) refuse("Capture has invalid sample rate: " + id);
    if (capture.sensor_mode.empty() || capture.reference_plane.empty())
        refuse("Capture lacks measurement reference metadata: " + id);
    if (capture.processing_version.empty()) refuse("Capture lacks processing version: " + id);
    if (!capture.replaces_capture_id.empty()) {
        if (capture.replaces_capture_id == id) refuse("Capture cannot replace itself: " + id);
        // The replaced capture must still be in the profile, but it may stand before or after this
        // one in the list.
        if (findCapture(profile, capture.replaces_capture_id) == nullptr)
            refuse("Capture references unknown prior capture: " + capture.replaces_capture_id);
    }
}

void checkRun(const CalibrationProfile& profile, const RunRecord& run) {
    if (run.profile_id != profile.profile_id) refuse("Run belongs to a different profile: " + run.run_id);
    // Establishes that each listed capture exists, so the accepted IDs below need only be looked
    // for in the run's own list.
    for (const std::string& id : run.capture_ids)
        if (findCapture(profile, id) == nullptr) refuse("Run references unknown capture: " + id);
    const auto inRun = [&](const std::string& id) {
        return std::find(run.capture_ids.begin(), run.capture_ids.end(), id) != run.capture_ids.end();
    };
    // An empty accepted ID means that side has no choice yet and passes. An ID that exists in the
    // profile but is not listed by this run is refused.
    if (!run.accepted_left_capture_id.empty() && !inRun(run.accepted_left_capture_id))
        refuse("Accepted capture is not part of run: " + run.accepted_left_capture_id);
    if (!run.accepted_right_capture_id.empty() && !inRun(run.accepted_right_capture_id))
        refuse("Accepted capture is not part of run: " + run.accepted_right_capture_id);
    // Without a selected target ID the version is not looked at and no compatibility test is made.
    if (!run.selected_target_id.empty()) {
        const TargetRecord* target = findTarget(profile, run.selected_target_id, run.selected_target_version);
        if (target == nullptr) refuse("Run references unknown target/version");
        // Both accepted captures are known to exist by now, so a refusal here is about plane,
        // sensor mode, channel or measurement chain, and its message is passed on as it is.
        const TargetCompatibility verdict = ProfileDomain::validateTargetForRun(profile, *target, run);
        if (!verdict.compatible) refuse(verdict.message);
    }
    if (!run.correction_id.empty() && !hasCorrection(profile, run.correction_id))
        refuse("Run references unknown correction");
    if (!run.render_id.empty() && !hasRender(profile, run.render_id)) refuse("Run references unknown render");
}

// Rules for a correction made from a saved average.
void checkAttachedAverage(const CalibrationProfile& profile, const CorrectionRecord& correction,
                          const TargetRecord& target) {
    // The caller has tested that the average is present; reading it without that test would be
    // undefined.
    const CaptureAggregate& aggregate = *correction.aggregate_evidence;
    if (profile.schema_version != 5 && profile.schema_version != 6) refuse("Aggregate correction requires schema 5");
    profilerules::checkAggregate(aggregate);
    // This algorithm relaxes three rules below: the source profile may be blank, sources need not
    // be usable, and their fit with the target is not tested. Existence of each source, the ID
    // order, the grid and the averaged levels are checked for it just the same.
    const bool userSelected = aggregate.algorithm == profilerules::userSelectedAlgorithm;
    if (aggregate.source_profile_id != profile.profile_id && !(userSelected && aggregate.source_profile_id.empty()))
        refuse("Aggregate belongs to another profile");
    std::vector<std::string> sourceIds;
    for (const AggregateEar* ear : {&aggregate.left, &aggregate.right}) {
        for (const AggregateSource& source : ear->sources) {
            if (!userSelected && !profilerules::usableCapture(source.capture))
                refuse("Aggregate contains rejected capture");
            // The average carries its own copy of each capture. The copy and the profile's record
            // are both tested, so a capture that is rejected in either place cannot support an
            // average that was not user selected.
            const CaptureRecord* stored = findCapture(profile, source.capture.capture_id);
            if (stored == nullptr || (!userSelected && !profilerules::usableCapture(*stored)))
                refuse("Aggregate source missing or rejected");
            if (!userSelected && !ProfileDomain::validateTargetForCapture(target, source.capture).compatible)
                refuse("Aggregate target incompatible with source");
            sourceIds.push_back(source.capture.capture_id);
        }
    }
    // Order counts as well as content: left sources come first, then right. With L1 and L2 on the
    // left and R1 on the right, the correction must list L1, L2, R1; R1, L1, L2 is refused.
    if (sourceIds != correction.source_capture_ids) refuse("Aggregate correction source IDs differ");
    const ContinuousCorrection& m = correction.materialized;
    // Grid and levels are compared for exact equality, with no tolerance, which ties the
    // correction to this very average. A value altered by rounding when stored or recomputed would
    // make the profile invalid.
    if (!equalLists(m.left.frequency_hz, aggregate.frequencies_hz) ||
        !equalLists(m.right.frequency_hz, aggregate.frequencies_hz))
        refuse("Aggregate correction grid differs");
    if (!equalLists(m.left.measured_relative_db, aggregate.normalization.left_magnitude_db) ||
        !equalLists(m.right.measured_relative_db, aggregate.normalization.right_magnitude_db))
        refuse("Correction does not use its recorded average");
}

void checkNotchCurve(const CorrectionCurve& curve) {
    if (!curve.notch_analysis) refuse("Notch correction lacks detector evidence");
    // The two comparisons together force all three lists to one length: 480 frequencies need 480
    // corrections and 480 predictions.
    if (curve.desired_correction_db.size() != curve.frequency_hz.size() ||
        curve.predicted_corrected_db.size() != curve.desired_correction_db.size())
        refuse("Notch correction is not materialized");
    // Matching lengths say nothing about the values, so infinities and NaN are looked for
    // separately.
    for (double v : curve.desired_correction_db)
        if (!std::isfinite(v)) refuse("Nonfinite notch correction");
    for (double v : curve.predicted_corrected_db)
        if (!std::isfinite(v)) refuse("Nonfinite notch prediction");
}

void compareRollingDiscSources(const AggregateEar& ear, const CorrectionCurve& curve) {
    // This runs before the rolling-disc curve check, so it needs its own presence test before the
    // analysis is dereferenced.
    if (!curve.rolling_disc_analysis) refuse("Missing rolling-disc evidence");
    const auto& sources = curve.rolling_disc_analysis->sources;
    if (ear.sources.size() != sources.size()) refuse("Rolling-disc take count differs");
    // Takes are matched by position, so the same takes in another order are refused. The length
    // test above keeps both indexes in range.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].capture_id != ear.sources[i].capture.capture_id ||
            !equalLists(sources[i].original_db, ear.sources[i].calibrated_db))
            refuse("Rolling-disc source provenance differs");
    }
}

void checkRollingDiscCurve(const std::string& policy, const CorrectionCurve& curve) {
    if (!curve.rolling_disc_analysis) refuse("Missing rolling-disc evidence");
    const RollingDiscAnalysis& analysis = *curve.rolling_disc_analysis;
    const bool envelopePolicy = policy == "qmx-rolling-disc-envelope-radius6-test-v3";
    const bool envelopeFormula = analysis.version == "rolling-disc-envelope-gaussian-db-radius6-v3";
    // Policy and formula must name the envelope version together or not at all: the envelope
    // policy with an older formula fails, and so does an older policy with the envelope formula.
    if (envelopePolicy != envelopeFormula) refuse("Rolling-disc formula/policy mismatch");
    // The one-sided v1 policy needs a diameter of exactly 3.0 dB; any other rolling-disc policy
    // that gets here needs 12.0 dB. The value recorded in the analysis is compared with it, not
    // replaced by it.
    const double diameter = policy == "qmx-rolling-disc-one-sided-test-v1" ? 3.0 : 12.0;
    if (!(analysis.diameter_db == diameter)) refuse("Rolling-disc policy/radius mismatch");
    profilerules::checkRollingDisc(curve);
}

// Resolves the references first, since the attached average is tested against the target found
// here. The later sections depend on what the correction carries, so one correction can pass
// through several of them, and the last section applies to each correction.
void checkCorrection(const CalibrationProfile& profile, const CorrectionRecord& correction) {
    // A. References and policy.
    if (!hasRun(profile, correction.source_run_id)) refuse("Correction references unknown source run");
    for (const std::string& id : correction.source_capture_ids)
        if (findCapture(profile, id) == nullptr) refuse("Correction references unknown source capture: " + id);
    const TargetRecord* target = findTarget(profile, correction.target_id, correction.target_version);
    if (target == nullptr) refuse("Correction references unknown target/version");
    // Tested before the policy sections, which choose their rules by comparing this name.
    if (correction.policy_id.empty()) refuse("Correction lacks policy identity");

    // B. Attached average.
    if (correction.aggregate_evidence) checkAttachedAverage(profile, correction, *target);

    const ContinuousCorrection& m = correction.materialized;
    const std::int32_t schema = profile.schema_version;
    // C. Notch analyses exist from schema 2.
    if ((m.left.notch_analysis || m.right.notch_analysis) && schema < 2)
        refuse("Notch analysis requires profile schema 2");

    // D. Active notch policy.
    const std::string notch = profilerules::notchTestPolicy;
    // Any one of these three names brings in the full notch rules, and then all four identity
    // fields must agree. A correction whose settings alone name the policy is therefore refused
    // instead of passing as an ordinary one.
    if (correction.policy_id == notch || m.version == notch || m.settings.version == notch) {
        if (schema < 4) refuse("Active notch policy requires schema 4");
        if (correction.policy_id != notch || correction.correction_version != notch || m.version != notch ||
            m.settings.version != notch)
            refuse("Notch policy identity mismatch");
        // Settings are checked before the curves, and each ear must carry detector evidence; a
        // notch correction with evidence for only one ear is refused.
        profilerules::checkCorrectionSettings(m.settings);
        checkNotchCurve(m.left);
        checkNotchCurve(m.right);
    }

    // E. Rolling-disc TEST.
    if (isRollingDiscPolicy(correction.policy_id) || isRollingDiscPolicy(m.version) || m.left.rolling_disc_analysis ||
        m.right.rolling_disc_analysis) {
        // Exactly schema 6 is accepted. Evidence on a single ear is enough to get here, even when
        // the policy name is an ordinary one, and the identity test that follows then refuses it.
        if (schema != 6) refuse("Rolling-disc TEST requires schema 6");
        if (!isRollingDiscPolicy(correction.policy_id) || correction.correction_version != correction.policy_id ||
            m.version != correction.policy_id || m.settings.version != correction.policy_id)
            refuse("Rolling-disc policy identity mismatch");
        // The average is optional for a rolling-disc correction. When present, its takes must
        // match the takes recorded in each ear's analysis; without it only the curves themselves
        // are checked.
        if (correction.aggregate_evidence) {
            compareRollingDiscSources(correction.aggregate_evidence->left, m.left);
            compareRollingDiscSources(correction.aggregate_evidence->right, m.right);
        }
        profilerules::checkCorrectionSettings(m.settings);
        checkRollingDiscCurve(correction.policy_id, m.left);
        checkRollingDiscCurve(correction.policy_id, m.right);
    }

    // F. Notch analyses agree with their curves.
    profilerules::checkNotchAnalysis(m.left);
    // Called for both ears whatever the policy, so notch evidence kept beside another kind of
    // correction is checked too.
    profilerules::checkNotchAnalysis(m.right);
}

}  // namespace

// Returns normally only when no rule is broken. Failures found here are std::invalid_argument,
// while the delegated checks may raise exceptions of their own, so a caller should not count on a
// single type.
void ProfileDomain::validate(const CalibrationProfile& profile) {
    // Has to run first: without unique IDs, a reference could resolve to the first of several
    // records and the others would go unnoticed.
    checkHeaderAndIdentities(profile);
    for (const CaptureRecord& capture : profile.captures) checkCapture(profile, capture);
    for (const RunRecord& run : profile.runs) checkRun(profile, run);
    for (const CorrectionRecord& correction : profile.corrections) checkCorrection(profile, correction);
    for (const RenderRecord& render : profile.renders) {
        // A render has to name a correction; unlike the optional links in runs and revisions, an
        // empty ID is not excused, because no correction has one.
        if (!hasCorrection(profile, render.correction_id)) refuse("Render references unknown correction");
        if (render.render_version.empty()) refuse("Render lacks render version");
    }
    for (const ProfileRevision& revision : profile.revisions) {
        // The run is mandatory for a revision. Target, correction and render may each be left
        // empty, but a filled one must resolve.
        if (!hasRun(profile, revision.run_id)) refuse("Revision references unknown run");
        if (!revision.target_id.empty() && findTarget(profile, revision.target_id, revision.target_version) == nullptr)
            refuse("Revision references unknown target/version");
        if (!revision.correction_id.empty() && !hasCorrection(profile, revision.correction_id))
            refuse("Revision references unknown correction");
        if (!revision.render_id.empty() && !hasRender(profile, revision.render_id))
            refuse("Revision references unknown render");
    }
    // Empty means that no run has been accepted yet, which is valid for a new profile.
    if (!profile.current_accepted_run_id.empty() && !hasRun(profile, profile.current_accepted_run_id))
        refuse("Current accepted run is unknown");
}

}  // namespace velmora::core
