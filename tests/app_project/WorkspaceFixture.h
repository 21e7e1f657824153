/*
 * Builds a three-take workspace in memory and the callbacks a project save is given, so tests can
 * save it and compare the result with known values. The takes come first, then optionally a
 * target, correction and fit; the callbacks turn that session and fit into a profile, and the
 * saved result can be fed back to act as the next starting state. The ids L1 and R1 tie the pieces
 * together: the profile names them as the accepted captures whatever the session holds.
 */
#pragma once

// A measured workspace as the window holds it: Left and Right takes with a
// repeat, their provenance and measurements, a target, correction and fit,
// and stand-ins for the documents the window writes itself.

#include "app/project/ProjectFolderWriter.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/CaptureProvenanceChecks.h"

#include "ProjectTestSupport.h"
#include "tests/core_evidence/EvidenceProjectFixture.h"
#include "tests/core_profile/ProfileFixtures.h"

namespace velmora::app::testing {

// Offset and mark make takes distinguishable in their data. With mark 3.5 the recording starts
// with 3.5 and its other 95 samples are 0.035.
inline core::ChannelMeasurement earMeasurement(double offset, float mark) {
    core::ChannelMeasurement m;
    m.raw_recording.assign(96, 0.01f * mark);
    m.raw_recording[0] = mark;
    m.complete_deconvolution = {1.0, offset, -0.5};
    m.linear_ir = {0.5, offset};
    m.response = core::testing::canonicalResponse(offset);
    return m;
}

inline core::CaptureEvidence measuredTake(const std::string& id, core::ChannelSide side, std::uint32_t repeat,
                                          double offset) {
    const std::string sideText = side == core::ChannelSide::Left ? "left" : "right";
    core::CaptureEvidence take;
    take.id = id;
    take.side = side;
    take.attempt = 1;
    take.repeat = repeat;
    // The mark is the offset plus 2, so L1 (offset 0) gets 2 and L2 (offset 1.5) gets 3.5.
    take.measurement = earMeasurement(offset, static_cast<float>(offset + 2.0));
    take.excitation = {0.25f, -0.25f, static_cast<float>(offset)};
    core::CaptureProvenance p = core::testing::goodProvenance(id, sideText);
    p.sensorMode = "plug-blocked-entrance";
    p.referencePlane = "blocked-ear-plug";
    // Hashes the response set above, so it has to follow the measurement. Changing the response
    // later without renewing this digest leaves the provenance describing other data.
    p.responseSha256 = core::sha256(core::captureResponseBytes(take.measurement.response));
    take.provenance = p;
    return take;
}

// The take must already have its provenance, which is dereferenced without a check.
inline core::CaptureRecord takeRecord(const core::CaptureEvidence& take) {
    core::CaptureRecord r = core::captureRecordFromSnapshot(*take.provenance, take.measurement);
    r.attempt_index = take.attempt;
    r.repetition_index = take.repeat;
    // For L1, side becomes "captures/L1/left", giving "captures/L1/left-raw.wav"; the excitation
    // file carries no side in its name.
    const std::string folder = "captures/" + take.id, side = folder + "/" + take.provenance->side;
    r.artifacts = {folder + "/excitation.wav", side + "-raw.wav", side + "-complete-deconvolved.csv",
                   side + "-linear-ir.csv", side + "-frequency-response.csv"};
    return r;
}

// The profile the workflow would build: the fixture's run over these takes.
inline core::CalibrationProfile builtProfile(const core::CalibrationSession& session, const core::PeqFitResult& fit) {
    core::CalibrationProfile p = core::testing::fixtureProfile();
    // The fixture's own captures are dropped so that the profile records exactly the session's
    // takes, in session order.
    p.captures.clear();
    std::vector<std::string> ids;
    for (const core::CaptureEvidence& take : session.captures) {
        p.captures.push_back(takeRecord(take));
        ids.push_back(take.id);
    }
    p.runs[0].capture_ids = ids;
    p.runs[0].accepted_left_capture_id = "L1";
    p.runs[0].accepted_right_capture_id = "R1";
    p.corrections[0].source_capture_ids = {"L1", "R1"};
    p.renders[0].materialized = fit;
    // Copied from the fit so the render and the fit it holds state the same version.
    p.renders[0].render_version = fit.version;
    return p;
}

// The target the fixture profile's run accepted, as the target editor holds it.
inline core::TargetDefinition referenceTarget() {
    core::TargetDefinition t;
    t.id = "velmora-reference";
    t.name = "Velmora reference";
    t.version = "0.1";
    t.referencePlane = "blocked-ear-plug";
    t.sensorMode = "plug-blocked-entrance";
    t.normalization = "0 dB at 1 kHz";
    t.provenance = "Velmora_Reference_Target_v0.1.csv";
    t.frequencyDataReference = t.provenance;
    t.population = core::TargetPopulation::Population;
    t.origin = core::TargetOrigin::Derived;
    t.hz = {20.0, 1000.0, 20000.0};
    // Pairs with the frequencies above by index: 1000 Hz has 0 dB, as the normalization text says.
    t.db = {3.97, 0.0, -6.98};
    return t;
}

struct Workspace {
    ProjectWorkspace value;
    int makeProfileCalls = 0;

    Workspace() {
        core::CalibrationSession& s = value.session;
        s.provenance.session_id = "session-1";
        s.captures = {measuredTake("L1", core::ChannelSide::Left, 0, 0.0), measuredTake("L2", core::ChannelSide::Left, 1, 1.5),
                      measuredTake("R1", core::ChannelSide::Right, 0, -2.0)};
        // The session's left and right measurements are copies of L1 and R1. Index 1 is the left
        // repeat, so reordering the takes means changing these indexes too.
        s.measurement.left = s.captures[0].measurement;
        s.measurement.right = s.captures[2].measurement;
        s.measurement.excitation = {0.5f, -0.5f};
    }

    // A target, correction and fit: Ready, or still optimising.
    void withEq(bool ready) {
        const core::CalibrationProfile fixture = core::testing::fixtureProfile();
        value.target = referenceTarget();
        value.correction = fixture.corrections[0].materialized;
        value.fit = fixture.renders[0].materialized;
        // The version text and the ready flag are set from the same argument to keep them in step.
        // The fit has to be assigned first, since this writes into it.
        value.fit->version = ready ? "tavuno-ready-v2" : "tavuno-optimising-v1";
        value.eqReady = ready;
    }

    // What a save leaves behind and the workflow does next: the takes the saved
    // profile records become stored, with the saved folder as their source.
    void markSaved(const SavedProject& saved) {
        // Replaces the whole workspace before the loop, which reads the profile from the saved
        // one; that workspace must therefore hold a profile.
        value = saved.workspace;
        for (core::CaptureEvidence& take : value.session.captures) {
            for (const core::CaptureRecord& r : value.profile->captures)
                if (r.capture_id == take.id) take.stored = std::make_shared<core::CaptureRecord>(r);
            // Applies to every take, whereas only a take with a matching record gets a new stored
            // copy.
            take.source = saved.folder.getFullPathName().toStdString();
        }
    }

    // The profile callback captures this object, so the workspace must outlive the returned
    // writers. The documents use CRLF line ends, and the time is a fixed text so repeated saves
    // get the same one.
    ProjectWriters writers() {
        return {[](const juce::File& f) { writeBytes(pathOf(f) / "qmx-calibration.json", "{\r\n  \"version\": 1\r\n}"); },
                [](const juce::File& f) {
                    writeBytes(pathOf(f) / "measurement-roster.json", "{\r\n  \"version\": 2\r\n}");
                    writeBytes(pathOf(f) / "target-editor.json", "{\r\n  \"active\": \"\"\r\n}");
                },
                [this](const core::CalibrationSession& s, const core::TargetDefinition&, const core::ContinuousCorrection&,
                       const core::PeqFitResult& fit, std::shared_ptr<const core::CaptureAggregate>) {
                    // Lets a test tell how often a save built a profile. Only the session and fit
                    // shape the result; the target, correction and aggregate are ignored.
                    ++makeProfileCalls;
                    return builtProfile(s, fit);
                },
                [] { return std::string("2026-12-18T09:30:00Z"); }};
    }
};

// The ten files of a measurement folder, below a prefix.
inline std::set<std::string> measurementFolderFiles(const std::string& prefix) {
    // Two shared files plus four for each of two sides make ten. The prefix is joined as it
    // stands, so a folder needs its trailing slash.
    std::set<std::string> files{prefix + "metadata.json", prefix + "excitation.wav"};
    for (const std::string side : {"left", "right"})
        for (const std::string suffix : {"-raw.wav", "-complete-deconvolved.csv", "-linear-ir.csv", "-frequency-response.csv"})
            files.insert(prefix + side + suffix);
    return files;
}

// Reduces a tree of names and contents to its names, for comparison with a set such as the one
// above.
inline std::set<std::string> namesIn(const std::map<std::string, std::string>& tree) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : tree) names.insert(name);
    return names;
}

}  // namespace velmora::app::testing
