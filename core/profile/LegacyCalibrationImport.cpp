/*
 * Converts a "velmora-calibration-export-v1" document into a CalibrationProfile with one target,
 * one correction, one run and one revision. The records are built as locals, linked to each other
 * by ids derived from the session id, and moved into the profile at the end. The run is marked as
 * the accepted one but names no render, so ProfileDomain::resolveCurrentAccepted refuses a profile
 * fresh from this import. What could not be carried over is told to the caller as warnings beside
 * the profile.
 */
#include <stdexcept>

#include "core/profile/Json.h"
#include "core/profile/ProfilePersistence.h"

namespace velmora::core {

namespace {

// The id depends on the kind and the session id alone, so importing the same export twice gives
// the same ids: "run" and "s1" give "legacy-run-s1". With no session id the result is
// "legacy-run-unknown", which such exports share.
std::string legacyId(const std::string& kind, const std::string& sessionId) {
    return "legacy-" + kind + "-" + (sessionId.empty() ? std::string("unknown") : sessionId);
}

}  // namespace

LegacyProfileMigration ProfilePersistence::migrateLegacyCalibrationJson(const std::string& text) {
    Parser parser(text);
    const Json root = parser.parse();
    if (textField(root, "schema") != "velmora-calibration-export-v1")
        throw std::runtime_error("Unsupported legacy calibration schema");

    CalibrationProfile profile;
    profile.format_id = "velmora-calibration-profile";
    profile.schema_version = 1;
    const std::string sessionId = textField(root, "session_id");
    profile.profile_id = legacyId("profile", sessionId);
    profile.name = sessionId.empty() ? "Imported legacy calibration" : sessionId;
    profile.created_utc = textField(root, "created_utc");
    profile.updated_utc = textField(root, "exported_utc");
    // The whole export is kept word for word, so values that have no field in the new records can
    // still be looked up.
    profile.legacy_provenance = text;

    RunRecord run;
    run.run_id = legacyId("run", sessionId);
    run.profile_id = profile.profile_id;
    run.created_utc = profile.created_utc;
    run.completed_utc = profile.updated_utc;
    run.sensor_mode = textField(root, "sensor_mode");
    run.reference_plane = textField(root, "reference_plane");
    run.topology = textField(root, "measurement_topology");

    const Json& targetJson = get(root, "target");
    TargetRecord target;
    target.target_id = textField(targetJson, "id");
    target.target_version = textField(targetJson, "version");
    // These four values are fixed here rather than read from the export.
    target.kind = TargetKind::NumericalGeneric;
    target.population = TargetPopulation::Unspecified;
    target.origin = TargetOrigin::Unspecified;
    target.channel_applicability = TargetChannelApplicability::Stereo;
    // Taken from the run, not from the target's own JSON, so run and target agree on plane and
    // sensor mode.
    target.reference_plane = run.reference_plane;
    target.sensor_mode = run.sensor_mode;
    target.normalization = textField(targetJson, "normalization");
    target.provenance = textField(targetJson, "provenance");
    run.selected_target_id = target.target_id;
    run.selected_target_version = target.target_version;

    const Json& correctionJson = get(root, "correction");
    CorrectionRecord correction;
    correction.correction_id = legacyId("correction", sessionId);
    correction.correction_version = textField(correctionJson, "version");
    // The export's single version text serves as both version and policy id.
    correction.policy_id = correction.correction_version;
    correction.source_run_id = run.run_id;
    correction.target_id = target.target_id;
    correction.target_version = target.target_version;
    correction.created_utc = profile.updated_utc;

    run.correction_id = correction.correction_id;
    profile.current_accepted_run_id = run.run_id;

    ProfileRevision revision;
    revision.revision_id = legacyId("revision", sessionId);
    revision.created_utc = profile.updated_utc;
    revision.run_id = run.run_id;
    revision.target_id = target.target_id;
    revision.target_version = target.target_version;
    revision.correction_id = correction.correction_id;
    revision.reason = "legacy export import";

    // The moves come last because the run, correction and revision copy ids out of one another
    // above, and a moved-from string has no dependable value.
    profile.targets.push_back(std::move(target));
    profile.corrections.push_back(std::move(correction));
    profile.runs.push_back(std::move(run));
    profile.revisions.push_back(std::move(revision));

    LegacyProfileMigration result;
    result.profile = std::move(profile);
    result.warnings = {
        "Legacy export has no raw capture artifact references; captures were not fabricated.",
        "Legacy export does not materialize the complete target curve or correction intermediate arrays; imported "
        "records are incomplete.",
        "Legacy per-channel preamps cannot be converted to the frozen common-preamp Render contract without "
        "recomputation; no Render was fabricated.",
    };
    result.renderMigrated = false;
    return result;
}

}  // namespace velmora::core
