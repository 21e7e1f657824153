/*
 * Turns a chosen project into the state the window works with. Either openProject resolves the
 * choice to a folder and loads a NativeProject from it; reopenNativeProject then takes that by
 * value and moves its parts into a session, a workflow and the result, so the order of reads and
 * moves matters throughout. openFollowUp is a pure decision on what should happen next. For an
 * unpacked archive, the longer openProject also starts a thread that proves the measurement files,
 * and that thread and the returned LastProjectFolder share one FileNotes.
 */
#include "app/project/ProjectOpen.h"

#include "app/project/FilePaths.h"
#include "app/project/TavunoDocument.h"
#include "app/review/NativeProjectLoader.h"
#include "app/workflow/HeldRevision.h"
#include "core/parallel/OwnThread.h"
#include "core/profile/ProfileDomain.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::app {
namespace {

// The match is exact, and a text that fits none of the three is not refused but becomes the enum
// value 3. topologyFrom does the same with the value 2.
core::SensorMode sensorModeFrom(const std::string& text) {
    if (text == "plug-blocked-entrance") return core::SensorMode::PlugBlockedEntrance;
    if (text == "probe") return core::SensorMode::Probe;
    if (text == "tip") return core::SensorMode::Tip;
    return static_cast<core::SensorMode>(3);
}

core::MeasurementTopology topologyFrom(const std::string& text) {
    if (text == "mono-parallel-sequential") return core::MeasurementTopology::MonoParallelSequential;
    if (text == "stereo-independent-sequential") return core::MeasurementTopology::StereoIndependentSequential;
    return static_cast<core::MeasurementTopology>(2);
}

bool isProfileKind(std::int32_t kind) { return kind == 1 || kind == 2; }

// Each side counts at least as many attempts as its takes carry.
void countAttempts(core::CalibrationSession& s) {
    // Counts only ever rise here: an ear that starts at 1 and has takes with attempts 1, 4 and 2
    // ends at 4.
    for (const core::CaptureEvidence& take : s.captures) {
        core::ChannelCalibrationState& ear = take.side == core::ChannelSide::Left ? s.left : s.right;
        ear.attempts = std::max(ear.attempts, take.attempt);
    }
}

// Moves the measurement and the takes out of `p` but copies its profile, which reopenNativeProject
// still needs. A profile kind must come with its run and profile, as both are dereferenced
// unchecked here.
core::CalibrationSession sessionOf(NativeProject& p) {
    core::CalibrationSession s;
    s.measurement = std::move(p.measurement);
    s.source = p.root.string();
    // Read from the session, because p.measurement has just been moved from.
    s.provenance.created_utc = s.measurement.timestamp_utc;
    s.provenance.session_id = "loaded_" + s.measurement.timestamp_utc;
    if (isProfileKind(p.kind)) {
        const core::RunRecord& run = *p.acceptedRun;
        s.left = {3, 1};
        s.right = {3, 1};
        s.leftId = run.accepted_left_capture_id;
        s.rightId = run.accepted_right_capture_id;
        s.provenance.session_id = run.run_id;
        s.provenance.created_utc = run.created_utc;
        s.provenance.reference_plane = run.reference_plane;
        s.provenance.headphone_identity = p.profile->headphone_identity;
        s.provenance.sensor_mode = sensorModeFrom(run.sensor_mode);
        s.provenance.measurement_topology = topologyFrom(run.topology);
    } else if (!p.takes.empty() && p.takes.front().provenance) {
        const core::CaptureProvenance& first = *p.takes.front().provenance;
        s.provenance.reference_plane = first.referencePlane;
        s.provenance.sensor_mode = sensorModeFrom(first.sensorMode);
        s.provenance.headphone_identity = first.headphoneIdentity;
    }
    // Must follow the look at the first take above, and countAttempts must follow both this move
    // and the assignments to left and right, which would overwrite its result.
    s.captures = std::move(p.takes);
    countAttempts(s);
    if (p.profile) s.priorProfile = std::make_shared<core::CalibrationProfile>(*p.profile);
    return s;
}

}  // namespace

NativeProject openProject(const juce::File& chosen, const juce::File& workspaces) {
    return NativeProjectLoader::open(pathOf(projectFolderToOpen(chosen, workspaces)));
}

NativeProject openProject(const juce::File& chosen, const juce::File& workspaces,
                          std::optional<LastProjectFolder>& unpacked, std::optional<SourceArchive>& read) {
    auto notes = std::make_shared<FileNotes>();
    std::optional<SourceArchive> archive;
    const juce::File folder = projectFolderToOpen(chosen, workspaces, *notes, archive);
    NativeProject project = NativeProjectLoader::open(pathOf(folder));
    // Both results are touched only after the load succeeded, so a throw above leaves the caller's
    // earlier values in place.
    unpacked.reset();
    read = std::move(archive);
    // A different folder means an archive was unpacked; a folder opened in place comes back as
    // itself.
    if (folder != chosen) {
        // Empty when no thread could be started for it: the save then makes the files again.
        auto proving = core::startOnOwnThread([measurement = project.measurement, root = project.root, notes] {
                           return heldMeasurementFiles(measurement, root, *notes);
                       }).share();
        unpacked = LastProjectFolder{project.root.string(), std::move(notes), std::move(proving)};
    }
    return project;
}

ReopenedProject reopenNativeProject(NativeProject p) {
    // Checked before sessionOf, which dereferences the run and the profile.
    if (isProfileKind(p.kind) && !(p.profile && p.acceptedRun && p.target && p.correction && p.render))
        throw std::runtime_error("The native project is missing a validated calibration object.");

    ReopenedProject r;
    r.workflow = core::CalibrationWorkflow(sessionOf(p));
    r.kind = p.kind;
    r.profileSaved = p.kind != 0;
    // Asks the session for its takes, since sessionOf has emptied p.takes.
    r.storedMeasurementOpen = p.kind == 0 && r.workflow.session().captures.empty();
    r.acquisitionMetricsAbsent = p.acquisitionMetricsUnavailable;
    // Needs the profile still in `p`; it is moved into the result further down.
    if (p.profile) r.average = core::ProfileDomain::resolveCurrentAccepted(*p.profile).correction.aggregate_evidence;
    if (!isProfileKind(p.kind)) return r;

    core::PeqFitResult fit = renderedFit(*p.render);
    r.workflow.selectTarget(p.target->id, p.target->version);
    r.workflow.markCorrectionReady(p.correction->version);
    r.workflow.markFiltersReady(fit.capability_profile.id);
    core::CalibrationSession& s = r.workflow.session();
    // The session gets shared copies of its own, made before the originals are moved into the
    // result below.
    s.target = std::make_shared<core::TargetDefinition>(*p.target);
    s.correction = std::make_shared<core::ContinuousCorrection>(*p.correction);
    s.fit = std::make_shared<core::PeqFitResult>(fit);
    r.profile = std::move(p.profile);
    r.target = std::move(p.target);
    r.correction = std::move(p.correction);
    r.fit = std::move(fit);
    return r;
}

OpenFollowUp openFollowUp(std::int32_t kind, bool hasTarget, bool storedMeasurementOpen,
                          const std::optional<core::ContinuousCorrection>& correction, bool targetChanged) {
    OpenFollowUp f;
    // The update takes precedence over refinement: kind 2 with a target, stored takes and no
    // correction asks for the update only. With the current correction version and an unchanged
    // target, the same project resumes refinement instead.
    f.rollingDiscUpdate = hasTarget && !storedMeasurementOpen &&
                          (!correction || correction->version != "qmx-rolling-disc-envelope-radius6-test-v3");
    f.resumeRefinement = !f.rollingDiscUpdate && kind == 2 && !targetChanged;
    if (f.rollingDiscUpdate)
        f.status = "Updating this workspace to rolling-disc TEST correction. Saved measurements and previous correction are "
                   "preserved.";
    else if (kind == 2)
        f.status = "Unfinished EQ restored. Optimisation resumes; export is unavailable until Ready.";
    else if (kind == 1)
        f.status = "Completed native Velmora profile reopened exactly. Stored measurement, target, correction, and final "
                   "Render were not recalculated.";
    else
        f.status = "Measurements reopened. Select the takes to use, then Update EQ.";
    return f;
}

}  // namespace velmora::app
