/*
 * Turns a session, its target, a correction and its fit into one linked set of profile records.
 * Everything is tied together by ids made from the session id: the run names its captures, target,
 * correction and render, and the revision entry names the run. The run is therefore filled in
 * stages and moved into the profile only after the later records have given it their ids. The
 * schema version rises along the way with what the profile has to hold. When the session carries a
 * prior profile, the finished set is merged into a copy of it as the last step.
 */
#include "app/workflow/ProfileAssembly.h"

#include "core/acquisition/AcquisitionPreflight.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/model/CaptureUsability.h"
#include "core/profile/CalibrationWorkflow.h"
#include "core/profile/ProfileDomain.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::app
{
namespace
{

// Compared as whole strings with the version of the correction to choose the schema version, so a
// correction whose version text changes no longer matches and falls back to a lower schema.
constexpr const char* rollingDiscPolicy = "qmx-rolling-disc-envelope-radius6-test-v3";
constexpr const char* notchPolicy = "qmx-notch-excess-k1-edge-hold-test-v2";

std::string sideText(core::CaptureSide side)
{
    return core::toString(side);
}

// Everything that is not Left becomes Right.
core::CaptureSide captureSide(core::ChannelSide side)
{
    return side == core::ChannelSide::Left ? core::CaptureSide::Left : core::CaptureSide::Right;
}

// The five files of a take, inside `folder` ("" or "captures/<id>/").
void nameArtifacts(core::CaptureRecord& record, const std::string& folder)
{
    // The excitation name carries no side, so both sides of one folder share that file. With
    // folder "captures/t1/" and a side text of "left", the raw recording is
    // "captures/t1/left-raw.wav" and the excitation "captures/t1/excitation.wav".
    const std::string stem = folder + sideText(record.side);
    record.artifacts.excitation = folder + "excitation.wav";
    record.artifacts.raw_recording = stem + "-raw.wav";
    record.artifacts.complete_deconvolution = stem + "-complete-deconvolved.csv";
    record.artifacts.linear_ir = stem + "-linear-ir.csv";
    record.artifacts.canonical_frequency_response = stem + "-frequency-response.csv";
}

// What differs between one record and the next, while buildRecord takes the rest from the session
// and mapping. makeProfile fills it by position, so the order of the fields matters.
struct RecordFacts
{
    std::string captureId;
    core::CaptureSide side = core::CaptureSide::Left;
    // Borrowed, not owned: it must be set and stay alive until buildRecord has read the quality
    // result through it.
    const core::ChannelMeasurement* measurement = nullptr;
    std::uint32_t attempt = 0;
    std::uint32_t repetition = 0;
    std::string reseatId;
    std::string replacesId;
    bool accepted = false;
};

// A capture record from the session's mapping and measurement, its files named
// relative to the project folder.
core::CaptureRecord buildRecord(const RecordFacts& facts, const core::ProductionAcquisitionMapping& mapping,
                                const core::CalibrationSession& session)
{
    const bool left = facts.side == core::CaptureSide::Left;
    const auto& input = left ? mapping.leftInput : mapping.rightInput;
    const auto& output = left ? mapping.leftOutput : mapping.rightOutput;
    const auto& measurement = session.measurement;

    core::CaptureRecord record;
    record.capture_id = facts.captureId;
    record.side = facts.side;
    record.qmx_id = left ? mapping.leftQmxId : mapping.rightQmxId;
    // The id and the input name joined by a colon, for example "Q1:Input 3" for id "Q1" and input
    // "Input 3".
    record.qmx_channel_id = record.qmx_id + ":" + input.name;
    record.input_device = measurement.input_device;
    record.output_device = measurement.output_device;
    record.input_channel_id = input.name;
    record.output_channel_id = output.name;
    record.sample_rate = measurement.sweep.sample_rate;
    record.sweep = measurement.sweep;
    record.timestamp_utc = measurement.timestamp_utc;
    record.sensor_mode = core::toString(session.provenance.sensor_mode);
    record.reference_plane = session.provenance.reference_plane;
    record.measurement_condition = "blocked headphone measurement";
    record.attempt_index = facts.attempt;
    record.repetition_index = facts.repetition;
    record.reseat_id = facts.reseatId;
    record.replaces_capture_id = facts.replacesId;
    record.accepted = facts.accepted;
    record.qc = facts.measurement->qc;
    record.processing_version = measurement.processing_version;
    // Names without a folder suit a session that has no separate takes; takeRecord overwrites them
    // with names in the folder of the take.
    nameArtifacts(record, "");
    return record;
}

// The capture id under which a take is stored: its stored record's, else its own.
std::string storedRecordId(const core::CalibrationSession& session, const std::string& takeId)
{
    for (const auto& take : session.captures)
        if (take.id == takeId && take.stored)
            return take.stored->capture_id;
    // An unknown id or a take without a stored record comes back unchanged, which for a new take
    // is the same id takeRecord gives its record.
    return takeId;
}

// Works in two layers: buildRecord first fills the record from the present session and mapping,
// then the take's own provenance, if it has one, overrides the fields it knows. Side, attempt,
// quality result and acceptance are not touched by the second layer.
core::CaptureRecord takeRecord(const core::CaptureEvidence& take, const core::ProductionAcquisitionMapping& mapping,
                               const core::CalibrationSession& session)
{
    RecordFacts facts;
    facts.captureId = take.id;
    facts.side = captureSide(take.side);
    facts.measurement = &take.measurement;
    facts.attempt = take.attempt;
    facts.repetition = take.repeat;
    facts.reseatId = take.reseat;
    // The replaced take may be stored under another capture id than its take id, so the link is
    // translated to the id its record really has.
    facts.replacesId = take.replaces.empty() ? std::string() : storedRecordId(session, take.replaces);
    // Accepted here means that the measurement is usable. Which two captures the run relies on is
    // recorded separately in its accepted left and right ids.
    facts.accepted = core::isUsableMeasurement(take.measurement);
    auto record = buildRecord(facts, mapping, session);
    nameArtifacts(record, "captures/" + take.id + "/");

    // A take keeps the devices, channels, sweep and start time it was made with, even where the
    // session now holds other values.
    if (take.provenance)
    {
        const auto& p = *take.provenance;
        record.provenance = p;
        record.qmx_id = p.qmxId;
        // Taken over as recorded, not joined from the id and input name as buildRecord does.
        record.qmx_channel_id = p.microphoneChannel;
        record.input_device = p.inputDevice;
        record.output_device = p.outputDevice;
        record.input_channel_id = p.inputChannel;
        record.output_channel_id = p.outputChannel;
        record.sample_rate = p.sweep.sample_rate;
        record.sweep = p.sweep;
        record.timestamp_utc = p.startedUtc;
        record.sensor_mode = p.sensorMode;
        record.reference_plane = p.referencePlane;
        record.measurement_condition = p.condition;
        record.processing_version = p.processingVersion;
    }
    return record;
}

// Copies the definition field by field, the whole curve included, so the profile can be read
// without the definition it came from.
core::TargetRecord targetRecord(const core::TargetDefinition& target)
{
    core::TargetRecord record;
    record.target_id = target.id;
    record.target_version = target.version;
    record.kind = target.kind;
    record.population = target.population;
    record.origin = target.origin;
    record.channel_applicability = target.channelApplicability;
    record.reference_plane = target.referencePlane;
    record.sensor_mode = target.sensorMode;
    record.left_microphone_channel_id = target.leftMicrophoneChannelId;
    record.right_microphone_channel_id = target.rightMicrophoneChannelId;
    record.left_measurement_chain_id = target.leftMeasurementChainId;
    record.right_measurement_chain_id = target.rightMeasurementChainId;
    record.normalization = target.normalization;
    record.provenance = target.provenance;
    record.frequency_data_reference = target.frequencyDataReference;
    record.frequency_hz = target.hz;
    record.magnitude_db = target.db;
    return record;
}

bool hasCapture(const std::vector<core::CaptureRecord>& captures, const std::string& id)
{
    return std::any_of(captures.begin(), captures.end(), [&](const auto& c) { return c.capture_id == id; });
}

// Starts from a copy of the base, so its profile id, name and creation time stay. Captures and
// targets are added only when the base lacks them, while runs, corrections, renders and revision
// entries are appended without such a check and rely on a session id the base has not used.
core::CalibrationProfile appendedToBase(const core::CalibrationProfile& base, core::CalibrationProfile revision)
{
    core::CalibrationProfile result = base;
    // The version never drops below that of the base, whose records are still inside: base 5 with
    // revision 4 stays 5, base 4 with revision 6 becomes 6.
    result.schema_version = std::max(base.schema_version, revision.schema_version);
    // For a capture id that both hold, the record of the base wins and the one from the revision
    // is dropped.
    for (auto& capture : revision.captures)
        if (!hasCapture(base.captures, capture.capture_id))
            result.captures.push_back(std::move(capture));
    for (auto& target : revision.targets)
    {
        // A target is the same only when id and version both match, so a new version of a known
        // target is added beside the old one.
        const bool known = std::any_of(base.targets.begin(), base.targets.end(), [&](const auto& t) {
            return t.target_id == target.target_id && t.target_version == target.target_version;
        });
        if (!known)
            result.targets.push_back(std::move(target));
    }
    for (auto run : revision.runs)
    {
        // The run was built under the revision's own "profile-" id and has to point to the profile
        // it now joins.
        run.profile_id = base.profile_id;
        result.runs.push_back(std::move(run));
    }
    for (auto& correction : revision.corrections)
        result.corrections.push_back(std::move(correction));
    for (auto& render : revision.renders)
        result.renders.push_back(std::move(render));
    for (auto& entry : revision.revisions)
        result.revisions.push_back(std::move(entry));
    result.current_accepted_run_id = revision.current_accepted_run_id;
    result.updated_utc = revision.updated_utc;
    return result;
}

} // namespace

core::CalibrationProfile makeProfile(const core::CalibrationSession& session, const core::TargetDefinition& target,
                                     const core::ContinuousCorrection& correction, const core::PeqFitResult& fit,
                                     std::shared_ptr<const core::CaptureAggregate> average)
{
    const auto& provenance = session.provenance;
    // An optional that may be empty; it is dereferenced below only where a new record has to be
    // built.
    const auto mapping = provenance.mapping;
    // The check for an empty list is needed because all_of is true for an empty range, and a
    // session without takes does need the mapping.
    const bool everyTakeStored = !session.captures.empty()
                                 && std::all_of(session.captures.begin(), session.captures.end(),
                                                [](const auto& take) { return take.stored != nullptr; });
    // Past this point a missing mapping implies that every take has a stored record, which is what
    // makes the later uses of *mapping valid.
    if (!mapping && !everyTakeStored)
        throw std::invalid_argument("Cannot save a production profile without its validated acquisition mapping.");

    // The common suffix of the ids: session "s1" gives "profile-s1", "run-s1", "correction-s1",
    // "render-s1" and "revision-s1".
    const std::string sid = provenance.session_id.empty() ? std::string("session-unspecified") : provenance.session_id;
    const std::string& now = session.exportedUtc;

    core::CalibrationProfile profile;
    profile.format_id = "velmora-calibration-profile";
    // The lowest version, raised below by content: 3 for a take with provenance, 4 or 6 for the
    // two named correction policies, 5 for an average unless the rolling disc policy keeps it at
    // 6.
    profile.schema_version = 1;
    profile.profile_id = "profile-" + sid;
    profile.name = provenance.headphone_identity.empty() ? std::string("Velmora headphone profile")
                                                         : provenance.headphone_identity;
    profile.headphone_identity = provenance.headphone_identity;
    profile.created_utc = provenance.created_utc;
    profile.updated_utc = now;

    std::string acceptedLeft;
    std::string acceptedRight;
    // Without separate takes, the session's one measurement supplies a left and a right record,
    // both entered as accepted and as repetition 0.
    if (session.captures.empty())
    {
        acceptedLeft = "capture-" + sid + "-left";
        acceptedRight = "capture-" + sid + "-right";
        RecordFacts left{acceptedLeft, core::CaptureSide::Left, &session.measurement.left, session.left.attempts, 0, {}, {}, true};
        RecordFacts right{acceptedRight, core::CaptureSide::Right, &session.measurement.right, session.right.attempts, 0, {}, {}, true};
        profile.captures.push_back(buildRecord(left, *mapping, session));
        profile.captures.push_back(buildRecord(right, *mapping, session));
    }
    else
    {
        for (const auto& take : session.captures)
        {
            // A stored record is taken over as it is, so saving again does not rebuild it from the
            // present session; only takes without one are built here.
            profile.captures.push_back(take.stored ? *take.stored : takeRecord(take, *mapping, session));
            if (take.provenance)
                profile.schema_version = 3;
        }
        // The session selects by take id, but the run must name capture records, so both
        // selections go through the stored ids.
        acceptedLeft = storedRecordId(session, session.leftId);
        acceptedRight = storedRecordId(session, session.rightId);
    }

    // Has to follow the loop over the takes, since it replaces the 3 set there. Any other
    // correction version leaves the value as it is.
    if (correction.version == rollingDiscPolicy)
        profile.schema_version = 6;
    else if (correction.version == notchPolicy)
        profile.schema_version = 4;

    profile.targets.push_back(targetRecord(target));

    // Stays a local until the revision entry has been written, because its correction and render
    // ids are set further down.
    core::RunRecord run;
    run.run_id = "run-" + sid;
    run.profile_id = profile.profile_id;
    run.created_utc = provenance.created_utc;
    run.completed_utc = now;
    run.sensor_mode = core::toString(provenance.sensor_mode);
    run.topology = core::toString(provenance.measurement_topology);
    run.reference_plane = provenance.reference_plane;
    // The mapping is described if there is one. Otherwise the text of the prior profile's current
    // accepted run is carried on, and without a prior profile a fixed sentence refers to the
    // takes.
    if (mapping)
        run.interface_mapping = core::describe(*mapping);
    else if (session.priorProfile)
        run.interface_mapping = core::ProfileDomain::resolveCurrentAccepted(*session.priorProfile).run.interface_mapping;
    else
        run.interface_mapping = "Captured device/channel mapping retained in each source take";
    // Lists every capture of the session, not just the accepted pair. Sources of an average that
    // are not among them are added below.
    for (const auto& capture : profile.captures)
        run.capture_ids.push_back(capture.capture_id);
    run.accepted_left_capture_id = acceptedLeft;
    run.accepted_right_capture_id = acceptedRight;
    run.selected_target_id = target.id;
    run.selected_target_version = target.version;

    core::CorrectionRecord record;
    record.correction_id = "correction-" + sid;
    record.correction_version = correction.version;
    record.source_run_id = run.run_id;
    // Holds for a correction made from the accepted pair; an average replaces this list with its
    // own sources.
    record.source_capture_ids = {acceptedLeft, acceptedRight};
    record.target_id = target.id;
    record.target_version = target.version;
    // The policy id is the version of the settings, a different value from the version of the
    // correction itself.
    record.policy_id = correction.settings.version;
    record.normalization_semantics = session.measurement.normalization.version;
    record.created_utc = now;
    record.materialized = correction;

    if (average)
    {
        // Runs before anything of the average is recorded, so an average that fails ends the whole
        // build with its exception.
        core::CaptureAggregation::validate(*average);
        profile.schema_version = correction.version == rollingDiscPolicy ? 6 : 5;
        record.aggregate_evidence = average;
        // The average's sources take the place of the accepted pair. With session captures a and b
        // and sources a, c on the left and b, d on the right, the correction lists a, c, b, d and
        // the run a, b, c, d.
        record.source_capture_ids.clear();
        for (const auto* ear : {&average->left, &average->right})
            for (const auto& source : ear->sources)
            {
                const auto& id = source.capture.capture_id;
                record.source_capture_ids.push_back(id);
                // A source may come from outside this session, and its record must be in the
                // profile for the id in the correction to resolve. If the base already has it,
                // appendedToBase drops this copy again.
                if (!hasCapture(profile.captures, id))
                    profile.captures.push_back(source.capture);
                if (std::find(run.capture_ids.begin(), run.capture_ids.end(), id) == run.capture_ids.end())
                    run.capture_ids.push_back(id);
            }
    }

    // Read before the record is moved away in the next step; the render and the revision then take
    // the id from the run.
    run.correction_id = record.correction_id;
    profile.corrections.push_back(std::move(record));

    core::RenderRecord render;
    render.render_id = "render-" + sid;
    render.render_version = fit.version;
    render.correction_id = run.correction_id;
    render.created_utc = now;
    render.export_adapter_version = "eapo-peq-v1.1";
    render.common_preamp_db = fit.common_preamp_db;
    render.headroom_db = fit.headroom_db;
    render.materialized = fit;
    render.predicted_left_db = fit.predicted_left_db;
    render.predicted_right_db = fit.predicted_right_db;
    // Also has to be read before the move that follows.
    run.render_id = render.render_id;
    profile.renders.push_back(std::move(render));

    profile.current_accepted_run_id = run.run_id;

    // Ties together the run, target, correction and render that this revision puts in force. Its
    // ids are read from the run, so the run is moved into the profile after it.
    core::ProfileRevision revision;
    revision.revision_id = "revision-" + sid;
    revision.created_utc = now;
    revision.run_id = run.run_id;
    revision.target_id = target.id;
    revision.target_version = target.version;
    revision.correction_id = run.correction_id;
    revision.render_id = run.render_id;
    revision.reason = average ? "EQ from selected takes: " + average->aggregate_id : std::string("initial completed calibration");
    profile.runs.push_back(std::move(run));
    profile.revisions.push_back(std::move(revision));

    // The prior profile is only read; the result is a new profile that holds its records followed
    // by these.
    if (session.priorProfile)
        return appendedToBase(*session.priorProfile, std::move(profile));
    return profile;
}

} // namespace velmora::app
