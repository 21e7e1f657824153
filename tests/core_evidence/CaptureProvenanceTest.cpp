/*
 * Tests a provenance snapshot from validation to use: its rules, its comparison with what the
 * engine reported, its conversion to a CaptureRecord and the decisions appended to it. Most tests
 * start from validProvenance and change only what they examine. finishProvenance writes its
 * findings into the snapshot it is given, so a test that calls it twice has to build a new one in
 * between.
 */
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/Sha256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace velmora::core {
namespace {

// Only the id, the side and the start time are set. Everything else relies on its default being
// valid, so a changed default in CaptureProvenance can make this snapshot fail.
CaptureProvenance validProvenance() {
    CaptureProvenance p;
    p.captureId = "cap-1";
    p.side = "left";
    p.startedUtc = "2026-12-17T10:00:05Z";
    return p;
}

// An empty result means the snapshot passed. With verify set, stored digests are also recomputed
// from the text they belong to.
std::string codeOf(const CaptureProvenance& p, bool verify) {
    try {
        validateProvenance(p, verify);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(ValidateProvenance, EachRuleFailsWithItsCode) {
    using Edit = std::function<void(CaptureProvenance&)>;
    // Supplies what version 2 asks for beyond version 1; without the session and target context it
    // fails with series-context-missing.
    const auto series = [](CaptureProvenance& p) {
        p.version = "capture-provenance-v2";
        p.sessionContinuityId = "session";
        p.targetContext = "target";
    };
    const auto attested = [series](CaptureProvenance& p) {
        series(p);
        SeriesContinuityAttestation a;
        a.version = "series-continuity-v1";
        a.requestId = "req";
        // Equal to the start time, which is the latest moment allowed: a request one second later,
        // 10:00:06 against a start at 10:00:05, is refused.
        a.requestedUtc = p.startedUtc;
        a.baselineManifest = "{\"manifest\":1}";
        // Taken over the manifest text itself, so changing the text alone breaks the attestation,
        // but only when digests are verified.
        a.baselineManifestSha256 = sha256(a.baselineManifest);
        a.scope = "same-headphones-pads-continuous-hardware-levels-no-adaptive-gain";
        p.continuityAttestation = a;
    };
    // In the gain rows kind 1 is an observed gain, which needs both a value and a source, and kind
    // 2 an attested one, which may lack a value but needs its flag. A value that is present must
    // be finite, and an unknown gain may not carry one at all.
    const struct {
        const char* name;
        Edit edit;
        // The two expected codes differ in just two rows, the wrong manifest digest and the wrong
        // calibration digest. Both pass while digests are not verified, and every other rule holds
        // either way.
        const char* withoutDigests;
        const char* withDigests;
    } cases[] = {
        {"valid v1", [](CaptureProvenance&) {}, "", ""},
        {"v1 ignores series members", [](CaptureProvenance& p) { p.seriesBaseline = true; }, "", ""},
        {"unknown version", [](CaptureProvenance& p) { p.version = "capture-provenance-v4"; },
         "unsupported-capture-provenance-version", "unsupported-capture-provenance-version"},
        {"v2 without context", [](CaptureProvenance& p) { p.version = "capture-provenance-v2"; }, "series-context-missing",
         "series-context-missing"},
        {"valid attestation", attested, "", ""},
        {"attested baseline", [attested](CaptureProvenance& p) { attested(p); p.seriesBaseline = true; },
         "series-attestation-invalid", "series-attestation-invalid"},
        {"requested a second late",
         [attested](CaptureProvenance& p) { attested(p); p.continuityAttestation->requestedUtc = "2026-12-17T10:00:06Z"; },
         "series-attestation-invalid", "series-attestation-invalid"},
        {"wrong manifest digest",
         [attested](CaptureProvenance& p) { attested(p); p.continuityAttestation->baselineManifestSha256 = sha256("x"); },
         "", "series-attestation-invalid"},
        {"side Left", [](CaptureProvenance& p) { p.side = "Left"; }, "provenance-side-invalid", "provenance-side-invalid"},
        {"no start", [](CaptureProvenance& p) { p.startedUtc.clear(); }, "provenance-start-missing", "provenance-start-missing"},
        {"placement -1", [](CaptureProvenance& p) { p.placementPurpose = -1; }, "placement-purpose-invalid",
         "placement-purpose-invalid"},
        {"gain kind 3", [](CaptureProvenance& p) { p.outputGain.kind = 3; }, "gain-kind-invalid", "gain-kind-invalid"},
        {"attested infinite",
         [](CaptureProvenance& p) { p.inputGain.kind = 2; p.inputGain.db = std::numeric_limits<double>::infinity(); },
         "gain-nonfinite", "gain-nonfinite"},
        {"unknown with value", [](CaptureProvenance& p) { p.inputGain.db = 1.0; }, "unknown-gain-has-value",
         "unknown-gain-has-value"},
        {"observed without value",
         [](CaptureProvenance& p) { p.softwarePlaybackGain = {1, std::nullopt, "os", "t", "", false}; },
         "observed-gain-missing-source", "observed-gain-missing-source"},
        {"observed without source", [](CaptureProvenance& p) { p.softwarePlaybackGain = {1, 0.0, "", "t", "", false}; },
         "observed-gain-missing-source", "observed-gain-missing-source"},
        {"attested without flag", [](CaptureProvenance& p) { p.inputGain = {2, std::nullopt, "user", "t", "c", false}; },
         "gain-attestation-invalid", "gain-attestation-invalid"},
        {"valid attested gain", [](CaptureProvenance& p) { p.inputGain = {2, std::nullopt, "user", "t", "c", true}; }, "", ""},
        {"repeated event id",
         [](CaptureProvenance& p) { p.inclusionHistory = {{"e", "t", "include", ""}, {"e", "t", "exclude", ""}}; },
         "inclusion-history-invalid", "inclusion-history-invalid"},
        {"action Include", [](CaptureProvenance& p) { p.inclusionHistory = {{"e", "t", "Include", ""}}; },
         "inclusion-history-invalid", "inclusion-history-invalid"},
        {"calibration digest wrong",
         [](CaptureProvenance& p) { p.calibration.calibrated = true; p.calibration.text = "20 0\n"; p.calibration.sha256 = "0"; },
         "", "calibration-checksum-mismatch"},
    };
    for (const auto& c : cases) {
        // Each row edits a new snapshot, so no change carries over to the next one.
        CaptureProvenance p = validProvenance();
        c.edit(p);
        EXPECT_EQ(codeOf(p, false), c.withoutDigests) << c.name;
        EXPECT_EQ(codeOf(p, true), c.withDigests) << c.name;
    }
}

// A result with only the left channel filled in. The right channel's ids stay empty, and the test
// of the side mismatch depends on that.
MeasurementSession engineResult() {
    MeasurementSession m;
    m.timestamp_utc = "2026-12-17T10:00:06Z";
    m.input_device = "in";
    m.output_device = "out";
    m.left_input_channel_id = "in-1";
    m.left_output_channel_id = "out-1";
    m.left_qmx_id = "7001";
    m.left.response.frequency_hz = {20, 40};
    m.left.response.complex_response = {{1, 0}, {0, 1}};
    m.left.response.magnitude_db = {0, 0};
    return m;
}

// Copies the left channel's ids, so finishProvenance finds no difference for "left". The sweep and
// the processing version are not copied and agree only because both types have matching defaults.
CaptureProvenance snapshotFor(const MeasurementSession& m) {
    CaptureProvenance p = validProvenance();
    p.inputDevice = m.input_device;
    p.outputDevice = m.output_device;
    p.inputChannel = m.left_input_channel_id;
    p.outputChannel = m.left_output_channel_id;
    p.qmxId = m.left_qmx_id;
    return p;
}

TEST(FinishProvenance, MatchesEngineAndRecordsTheResponseDigest) {
    const MeasurementSession m = engineResult();
    CaptureProvenance p = snapshotFor(m);
    // Text left from an earlier comparison has to be replaced, not extended, or a matching take
    // would keep an old complaint.
    p.engineMismatch = "old line; ";
    finishProvenance(p, m, "left");
    EXPECT_TRUE(p.engineMatched);
    EXPECT_EQ(p.engineMismatch, "");
    EXPECT_EQ(p.engineStartedUtc, m.timestamp_utc);
    // The digest covers the text that captureResponseBytes makes from the engine's result, so no
    // file is needed at this point.
    EXPECT_EQ(p.responseSha256, sha256(captureResponseBytes(m.left.response)));
}

TEST(FinishProvenance, ListsEveryMismatchInItsFixedForm) {
    MeasurementSession m = engineResult();
    CaptureProvenance p = snapshotFor(m);
    // One changed value is enough to report the whole observed sweep. The text then ends in "rolls
    // 0.5,2", where 2 is the changed post-roll and the other numbers are defaults.
    m.sweep.post_roll_seconds = 2;
    finishProvenance(p, m, "left");
    EXPECT_FALSE(p.engineMatched);
    EXPECT_EQ(p.engineMismatch, "sweep mismatch: observed 48000 Hz, 20-20000 Hz, 3 s, -12 dBFS, rolls 0.5,2; ");

    // Both objects are rebuilt, because the first comparison has already written its outcome into
    // the snapshot.
    m = engineResult();
    p = snapshotFor(m);
    m.left_qmx_id = "7009";
    m.processing_version = "other";
    // Asking for "right" compares the snapshot with the right channel's ids, which are empty. The
    // 7009 set on the left channel therefore never appears and qmxId is observed as [].
    finishProvenance(p, m, "right");
    EXPECT_FALSE(p.engineMatched);
    EXPECT_EQ(p.engineMismatch,
              "side: expected [left], observed [right]; inputChannel: expected [in-1], observed []; "
              "outputChannel: expected [out-1], observed []; qmxId: expected [7001], observed []; "
              "processingVersion: expected [ess-harmonic-isolation-v4], observed [other]; ");
}

TEST(FinishProvenance, MalformedResponseChangesOnlyTheStartTime) {
    MeasurementSession m = engineResult();
    m.left.response.magnitude_db.pop_back();
    CaptureProvenance p = snapshotFor(m);
    p.responseSha256 = "earlier";
    // Two frequencies against one magnitude make captureResponseBytes throw. The engine's start
    // time is stored before that call and the digest after it, so a caller that catches the error
    // holds a partly updated snapshot.
    EXPECT_THROW(finishProvenance(p, m, "left"), std::runtime_error);
    EXPECT_EQ(p.engineStartedUtc, m.timestamp_utc);
    EXPECT_EQ(p.responseSha256, "earlier");
}

TEST(CaptureRecordFromSnapshot, CopiesTheSnapshotAndJudgesAcceptanceByTheOneRule) {
    CaptureProvenance p = validProvenance();
    // validateProvenance would refuse this spelling, but the conversion does not validate and
    // still returns a record.
    p.side = "Left";
    p.qmxId = "7001";
    // The record's qmx_channel_id is taken from this member and not from qmxId, which is why the
    // two get different values here.
    p.microphoneChannel = "L";
    p.sweep.sample_rate = 44100;
    p.condition = "seated";
    ChannelMeasurement measured;
    measured.response.frequency_hz = {20.0, 1000.0, 20000.0};
    measured.response.magnitude_db = {-30.0, -20.0, -40.0};
    // Shares its response with the take that is accepted below, so the failed QC flag alone
    // explains the refusal.
    ChannelMeasurement failed = measured;
    failed.qc.harmonic_isolation_failed = true;
    failed.qc.message = "bad";
    const CaptureRecord r = captureRecordFromSnapshot(p, failed);
    EXPECT_EQ(r.side, CaptureSide::Right);  // only exactly "left" is the left ear
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.capture_id, "cap-1");
    EXPECT_EQ(r.qmx_channel_id, "L");
    EXPECT_EQ(r.sample_rate, 44100);
    EXPECT_EQ(r.measurement_condition, "seated");
    EXPECT_EQ(r.timestamp_utc, p.startedUtc);
    EXPECT_EQ(r.qc.message, "bad");
    ASSERT_TRUE(r.provenance);
    EXPECT_EQ(r.provenance->captureId, "cap-1");
    EXPECT_TRUE(captureRecordFromSnapshot(validProvenance(), measured).accepted);

    // Free of QC flags, a take is still not accepted when its response holds no data.
    ChannelMeasurement silent = measured;
    silent.response.magnitude_db = {-300.0, -300.0, -300.0};
    EXPECT_FALSE(captureRecordFromSnapshot(validProvenance(), silent).accepted);
    // A measurement without any bins is refused like the silent one; having no QC flag set is not
    // enough.
    EXPECT_FALSE(captureRecordFromSnapshot(validProvenance(), ChannelMeasurement{}).accepted);
}

TEST(AppendInclusionIntent, AddsOnlyValidDecisions) {
    CaptureProvenance p = validProvenance();
    appendInclusionIntent(p, {"e1", "t", "include", "why"});
    // The repeated id e1 is refused, and the history keeps its single entry, so a failed append
    // leaves nothing behind.
    EXPECT_THROW(appendInclusionIntent(p, {"e1", "t", "exclude", ""}), std::runtime_error);
    ASSERT_EQ(p.inclusionHistory.size(), 1u);
    // Reversing the decision on the same capture is allowed as long as the event has an id of its
    // own.
    appendInclusionIntent(p, {"e2", "t", "exclude", ""});
    EXPECT_EQ(p.inclusionHistory.back().action, "exclude");
}

}  // namespace
}  // namespace velmora::core
