/*
 * Builds one richly filled recovery snapshot and turns capture records into text that tests can
 * compare. fullSnapshot starts from the session of a Workspace, changes it part by part, then adds
 * target, undo, drafts, roster and average around it. Tests write the result, read it back and
 * match it against these same values, some of them repeated there as literals, so a change here
 * can break an expectation there.
 */
#pragma once

#include "app/project/RecoveryReader.h"
#include "app/project/RecoverySnapshot.h"
#include "core/evidence/CaptureAggregatePersistence.h"

#include "WorkspaceFixture.h"
#include "tests/core_evidence/AggregationTestSupport.h"

namespace velmora::app::testing {

// A whole workspace in a snapshot: takes (one stored), mapping, states,
// targets with undo and drafts, roster, a selected average and a prior
// profile whose accepted target is the current one.
inline RecoverySnapshot fullSnapshot(const juce::File& root) {
    Workspace w;
    RecoverySnapshot s;
    s.root = root;
    // Each call takes a new folder that is already on disk, so several fixtures can share one root
    // and a test can place files in the folder before the snapshot is written.
    s.folder = newSnapshotFolder(root);
    s.session = w.value.session;
    core::CalibrationSession& session = s.session;
    session.captures[0].stored = std::make_shared<core::CaptureRecord>(takeRecord(session.captures[0]));
    session.captures[0].source = "/projects/document-1";
    session.captures[1].reseat = "reseat-2";
    session.captures[1].replaces = "L1";
    // The second flag is signal_too_low. It is set here on the take alone, so a test can tell that
    // the recovered side measurement came from the take.
    session.captures[2].measurement.qc = {false, true, false, false, false, false, false, "Signal too low"};
    session.provenance.session_id = "session-7";
    session.provenance.created_utc = "2026-12-18T08:00:00Z";
    session.provenance.headphone_identity = "HD 800 S";
    session.provenance.sensor_mode = core::SensorMode::Probe;
    session.provenance.measurement_topology = core::MeasurementTopology::StereoIndependentSequential;
    session.provenance.reference_plane = "blocked-ear-plug";
    core::ProductionAcquisitionMapping mapping;
    // The quotes have to be escaped in the JSON and come back unchanged.
    mapping.interfaceName = "Interface \"2x2\"";
    mapping.sampleRate = 44100.0;
    mapping.leftInput = {0, "In 1"};
    mapping.rightInput = {1, "In 2"};
    mapping.leftOutput = {2, "Out 3"};
    mapping.rightOutput = {3, "Out 4"};
    mapping.leftQmxId = "7001";
    mapping.rightQmxId = "7002";
    mapping.powering = core::QmxPoweringMode::NativePlugInPower;
    mapping.qmxIdentityVerified = true;  // never stored
    session.provenance.mapping = std::make_shared<const core::ProductionAcquisitionMapping>(mapping);
    session.left = {3, 2};
    session.right = {2, 1};
    session.leftId = "L1";
    session.rightId = "R1";
    session.source = "/projects/document-1";
    session.priorProfile = std::make_shared<core::CalibrationProfile>(core::testing::fixtureProfile());

    s.target = referenceTarget();
    s.original = referenceTarget();
    // One third has no finite decimal form, so it reads back equal only if enough digits are
    // written. It also makes the original differ from the current target.
    s.original->db[0] = 1.0 / 3.0;
    s.undo = {*s.original, referenceTarget()};
    s.drafts = {{"velmora-reference", {*s.original, *s.target, s.undo, true}},
                {"other", {referenceTarget(), referenceTarget(), {}, false}}};
    s.active = "velmora-reference";
    s.captureHeadphone = "Phones \"α\"";
    s.captureCondition = "seated\nquiet";
    auto* roster = new juce::DynamicObject();
    roster->setProperty("version", 2);
    roster->setProperty("hidden", juce::Array<juce::var>{juce::var("L2")});
    s.roster = juce::var(roster);
    s.selectedAverage = std::make_shared<const core::CaptureAggregate>(core::testing::threeTakeAverage());
    return s;
}

inline std::string manifestOf(const core::CaptureRecord& r) { return core::ProfilePersistence::captureEvidenceJson(r); }

// An empty text stands for a take without provenance, so one that is lost or added on the way
// shows up as a difference.
inline std::string provenanceText(const core::CaptureEvidence& take) {
    return take.provenance ? manifestOf(core::captureRecordFromSnapshot(*take.provenance, take.measurement)) : "";
}

}  // namespace velmora::app::testing
