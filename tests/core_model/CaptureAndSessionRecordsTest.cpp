/*
 * Pins down the capture, session and acquisition records: the values they start with, the texts of
 * their enumerations, and what a copy owns or shares with its source. Expected values are written
 * out as literals, so a changed default or text fails here even where everything still compiles.
 * The tests keep no state between them. The copy tests take their provenance from one helper,
 * whose literals they check again, so the helper and those expectations must change together.
 */
#include "core/model/AcquisitionMapping.h"
#include "core/model/CalibrationSession.h"
#include "core/model/CaptureProvenance.h"
#include "core/model/CaptureRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::core {
namespace {

// Casts without a range check, so the tests can make values that no enumerator has. That is well
// defined for a scoped enumeration, or one with a fixed underlying type, as long as the type can
// hold the number.
template <typename E>
E as(std::int32_t v) {
    return static_cast<E>(v);
}

// The fallback is not the same for each enumeration. A side outside 0 and 1 reads as "right", so 7
// and -1 both do, while the other four types fall back to "unspecified". For the powering mode
// that is also the text of 0, so 0, 4 and -1 cannot be told apart by text.
TEST(CaptureRecords, EnumerationTextsIncludingOutOfRange) {
    // The first member is a std::string, so the check below compares characters and not the
    // addresses of two literals.
    const std::vector<std::pair<std::string, const char*>> cases{
        {toString(as<CaptureSide>(0)), "left"},
        {toString(as<CaptureSide>(1)), "right"},
        {toString(as<CaptureSide>(7)), "right"},
        {toString(as<CaptureSide>(-1)), "right"},
        {toString(as<MeasurementTopology>(0)), "mono-parallel-sequential"},
        {toString(as<MeasurementTopology>(1)), "stereo-independent-sequential"},
        {toString(as<MeasurementTopology>(2)), "unspecified"},
        {toString(as<MeasurementTopology>(-1)), "unspecified"},
        {toString(as<SensorMode>(0)), "plug-blocked-entrance"},
        {toString(as<SensorMode>(1)), "probe"},
        {toString(as<SensorMode>(2)), "tip"},
        {toString(as<SensorMode>(3)), "unspecified"},
        {toString(as<SensorMode>(-1)), "unspecified"},
        {toString(as<ProductionInputTopology>(0)), "independent-stereo"},
        {toString(as<ProductionInputTopology>(1)), "mono-parallel"},
        {toString(as<ProductionInputTopology>(2)), "unspecified"},
        {toString(as<ProductionInputTopology>(3)), "unspecified"},
        {toString(as<ProductionInputTopology>(-1)), "unspecified"},
        {toString(as<QmxPoweringMode>(0)), "unspecified"},
        {toString(as<QmxPoweringMode>(1)), "native-plug-in-power"},
        {toString(as<QmxPoweringMode>(2)), "protected-phantom-adapter"},
        {toString(as<QmxPoweringMode>(3)), "direct-48v-phantom-prohibited"},
        {toString(as<QmxPoweringMode>(4)), "unspecified"},
        {toString(as<QmxPoweringMode>(-1)), "unspecified"},
    };
    // The index goes into the message because many cases share a text, and "unspecified" alone
    // would not show which one failed.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

// A record that nobody has filled in must claim nothing: no calibration, no attestation, no
// digests, and indexes of -1. The version texts and the sweep are the exception, being set from
// the start.
TEST(CaptureProvenanceRecords, DefaultsOtherSubsystemsRelyOn) {
    const CaptureProvenance p;
    EXPECT_EQ(p.version, "capture-provenance-v1");
    EXPECT_EQ(p.inputIndex, -1);
    EXPECT_EQ(p.outputIndex, -1);
    // Compares with a fresh sweep, so the provenance may not override any sweep default that
    // sameSweep looks at. The rate is then checked as a number, because this comparison would
    // still hold if both sides changed together.
    EXPECT_TRUE(sameSweep(p.sweep, SweepSpec{}));
    EXPECT_EQ(p.sweep.sample_rate, 48000.0);
    EXPECT_EQ(p.processingVersion, "ess-harmonic-isolation-v4");
    EXPECT_EQ(p.gridVersion, "log-4096-20-20000-v1");
    EXPECT_EQ(p.calibration.transformVersion, "microphone-log-interpolation-subtract-db-v1");
    EXPECT_FALSE(p.calibration.calibrated);
    EXPECT_EQ(p.placementPurpose, 0);
    EXPECT_FALSE(p.seriesBaseline);
    EXPECT_FALSE(p.engineMatched);
    EXPECT_FALSE(p.continuityAttestation.has_value());
    EXPECT_TRUE(p.inclusionHistory.empty());
    EXPECT_TRUE(p.artifactSha256.empty());
    // The three gains are visited by pointer, so the record's own members are checked and all must
    // start alike. An absent db is different from a gain of 0 dB.
    for (const GainEvidence* g : {&p.inputGain, &p.softwarePlaybackGain, &p.outputGain}) {
        EXPECT_EQ(g->kind, 0);
        EXPECT_FALSE(g->db.has_value());
        EXPECT_TRUE(g->source.empty() && g->timestampUtc.empty() && g->continuityId.empty());
        EXPECT_FALSE(g->userAttested);
    }
}

// Fills the members that are easiest to lose in a copy: the optional attestation, the history
// list, the digest map and an optional gain. Fields not set here keep their defaults. The short
// texts such as "abc" and "11" are only markers to recognise later, not real digests.
CaptureProvenance filledProvenance() {
    CaptureProvenance p;
    p.version = "capture-provenance-v3";
    p.captureId = "left-attempt-2";
    // The values are matched to fields by position: the fifth is read back as
    // baselineManifestSha256 and the last as scope. Reordering fields of the same type would still
    // compile but put the texts in the wrong places.
    p.continuityAttestation = SeriesContinuityAttestation{"series-continuity-v1", "req", "t", "manifest", "abc",
                                                          "scope"};
    // The third text of each entry is its action, so the actions are "undecided" and then
    // "include".
    p.inclusionHistory = {{"e1", "t1", "undecided", "No aggregation selection has been made"},
                          {"e2", "t2", "include", "Explicit take selection"}};
    p.artifactSha256 = {{"captures/a/left-raw.wav", "11"}, {"captures/a/excitation.wav", "22"}};
    p.inputGain.kind = 1;
    p.inputGain.db = -3.5;
    return p;
}

TEST(CaptureProvenanceRecords, CopyCarriesAttestationHistoryAndDigests) {
    const CaptureProvenance source = filledProvenance();
    CaptureProvenance copy = source;
    // An ASSERT, because the next line reads through the optional, which is undefined when it is
    // empty. The size check below guards the index 1 in the same way.
    ASSERT_TRUE(copy.continuityAttestation.has_value());
    EXPECT_EQ(copy.continuityAttestation->baselineManifestSha256, "abc");
    ASSERT_EQ(copy.inclusionHistory.size(), 2u);
    EXPECT_EQ(copy.inclusionHistory[1].action, "include");
    EXPECT_EQ(copy.artifactSha256, source.artifactSha256);
    // This also proves that the gain is present, since an empty optional never equals a number.
    // The value -3.5 is exact in binary, so plain equality is enough.
    EXPECT_EQ(copy.inputGain.db, -3.5);

    // Changes the copy and looks at the source. If the history or the map were shared, the source
    // would now read "exclude" and hold no digests.
    copy.inclusionHistory[0].action = "exclude";
    copy.artifactSha256.clear();
    EXPECT_EQ(source.inclusionHistory[0].action, "undecided");
    EXPECT_EQ(source.artifactSha256.size(), 2u);

    // Assigning a provenance without attestation removes it; the reverse copies it.
    CaptureProvenance target = source;
    // The target held an attestation until here, so this shows that assignment clears an optional
    // and does not merely skip an absent one.
    target = CaptureProvenance{};
    EXPECT_FALSE(target.continuityAttestation.has_value());
    target = source;
    EXPECT_EQ(target.continuityAttestation->scope, "scope");

    // After the move the contents of target are unspecified, so it is not read again until the
    // assignment has given it a full value.
    CaptureProvenance moved = std::move(target);
    target = source;  // a moved-from record may be assigned again
    EXPECT_EQ(target.captureId, "left-attempt-2");
}

// The keys go in out of order, so the expected list can only come from the map's own ordering and
// not from the order of insertion.
TEST(CaptureProvenanceRecords, DigestMapIteratesInAscendingByteOrder) {
    CaptureProvenance p;
    // Upper case sorts before lower case and a high byte after both in byte order.
    for (const char* key : {"captures/b/x", "captures/\xC3\xA9", "captures/B/x", "captures/a/x", "captures/a"})
        p.artifactSha256[key] = "d";
    std::vector<std::string> keys;
    for (const auto& [key, digest] : p.artifactSha256) keys.push_back(key);
    // A key that is a prefix of another comes first, so "captures/a" precedes "captures/a/x". The
    // byte 0xC3 counts as 195 and lands last; compared as a signed char it would be -61 and come
    // before "B", which is 66.
    EXPECT_EQ(keys, (std::vector<std::string>{"captures/B/x", "captures/a", "captures/a/x", "captures/b/x",
                                              "captures/\xC3\xA9"}));
}

// The record's own rate starts at 0 while its sweep already has 48000, so the two must not be
// taken for each other in a record that was never filled.
TEST(CaptureRecords, DefaultRecordAndCopySemanticsOfProvenance) {
    const CaptureRecord r;
    EXPECT_EQ(r.sample_rate, 0.0);
    EXPECT_EQ(r.sweep.sample_rate, 48000.0);
    EXPECT_EQ(r.side, CaptureSide::Left);
    EXPECT_FALSE(r.platform_input_gain_db.has_value());
    EXPECT_FALSE(r.platform_output_level_db.has_value());
    EXPECT_FALSE(r.accepted);
    EXPECT_FALSE(r.provenance.has_value());
    EXPECT_EQ(r.attempt_index, 0u);
    EXPECT_EQ(r.repetition_index, 0u);

    CaptureRecord withProvenance;
    withProvenance.provenance = filledProvenance();
    CaptureRecord copy = withProvenance;
    ASSERT_TRUE(copy.provenance.has_value());
    EXPECT_EQ(copy.provenance->captureId, "left-attempt-2");
    EXPECT_EQ(copy.provenance->artifactSha256, withProvenance.provenance->artifactSha256);

    // Assigning a default record must drop the provenance as well, or a reused record would keep
    // the identity of an earlier capture.
    copy = CaptureRecord{};
    EXPECT_FALSE(copy.provenance.has_value());
}

// The reference plane, topology and sensor mode have definite values from the start, so reading
// one of them does not show that somebody chose it. The mapping, by contrast, is a null pointer
// until it is set and must be checked before use.
TEST(CalibrationSessionRecords, DefaultSessionHoldsOnlyDefaults) {
    const CalibrationSession s;
    EXPECT_EQ(s.provenance.reference_plane, "blocked-ear-plug");
    EXPECT_EQ(s.provenance.measurement_topology, MeasurementTopology::MonoParallelSequential);
    EXPECT_EQ(s.provenance.sensor_mode, SensorMode::PlugBlockedEntrance);
    EXPECT_EQ(s.provenance.mapping, nullptr);
    EXPECT_EQ(s.left.state, 0);
    EXPECT_EQ(s.left.attempts, 0u);
    EXPECT_EQ(s.right.state, 0);
    EXPECT_EQ(s.right.attempts, 0u);
    EXPECT_TRUE(s.captures.empty());
    EXPECT_TRUE(s.leftId.empty() && s.rightId.empty() && s.source.empty() && s.exportedUtc.empty());
    EXPECT_EQ(s.measurement.processing_version, "ess-harmonic-isolation-v4");
    EXPECT_FALSE(s.priorProfile || s.target || s.correction || s.fit);
}

// Copying a session is shallow for what it holds by pointer and deep for its list of takes. Within
// a take the same split applies: the stored record is shared, the measurement samples are not. A
// change made through a shared pointer is therefore seen by both sessions.
TEST(CalibrationSessionRecords, CopiesShareObjectsBehindPointersAndCopyTakes) {
    CalibrationSession s;
    s.priorProfile = std::make_shared<CalibrationProfile>();
    s.target = std::make_shared<TargetDefinition>();
    s.correction = std::make_shared<ContinuousCorrection>();
    s.fit = std::make_shared<PeqFitResult>();
    s.provenance.mapping = std::make_shared<const ProductionAcquisitionMapping>();
    CaptureEvidence take;
    take.id = "left-attempt-1";
    take.measurement.raw_recording = {0.5f};
    take.stored = std::make_shared<CaptureRecord>();
    s.captures.push_back(take);

    CalibrationSession copy = s;
    EXPECT_EQ(copy.priorProfile.get(), s.priorProfile.get());
    EXPECT_EQ(copy.target.get(), s.target.get());
    EXPECT_EQ(copy.correction.get(), s.correction.get());
    EXPECT_EQ(copy.fit.get(), s.fit.get());
    EXPECT_EQ(copy.provenance.mapping.get(), s.provenance.mapping.get());
    EXPECT_EQ(copy.captures[0].stored.get(), s.captures[0].stored.get());

    // Edits the copy in two ways, one sample inside a take and one extra take. The source must
    // still have one take with 0.5 in it, while the copy now has two.
    copy.captures[0].measurement.raw_recording[0] = 0.0f;
    copy.captures.emplace_back();
    EXPECT_EQ(s.captures.size(), 1u);
    EXPECT_EQ(s.captures[0].measurement.raw_recording[0], 0.5f);

    CalibrationSession moved = std::move(copy);
    EXPECT_EQ(moved.captures.size(), 2u);
    // Reading copy after the move is deliberate. Moved-from shared pointers are null and a vector
    // that was moved from is empty, so these checks fail if the session loses its move constructor
    // and the move falls back to copying.
    EXPECT_FALSE(copy.priorProfile || copy.target || copy.correction || copy.fit);
    EXPECT_TRUE(copy.captures.empty());
}

// A take whose data could not be read still has to say which take it is, so the identity fields
// and the error must travel together while the samples stay empty.
TEST(CalibrationSessionRecords, TakeWithLoadErrorKeepsItsStoredIdentity) {
    CaptureEvidence take;
    take.id = "right-attempt-3";
    take.side = ChannelSide::Right;
    take.attempt = 3;
    take.repeat = 1;
    take.reseat = "reseat-1";
    take.replaces = "right-attempt-2";
    take.provenance = filledProvenance();
    take.stored = std::make_shared<CaptureRecord>();
    take.source = "/projects/p";
    take.loadError = "Capture data unreadable";

    const CaptureEvidence copy = take;
    EXPECT_EQ(copy.id, "right-attempt-3");
    EXPECT_EQ(copy.side, ChannelSide::Right);
    EXPECT_EQ(copy.attempt, 3u);
    EXPECT_EQ(copy.repeat, 1u);
    EXPECT_EQ(copy.reseat, "reseat-1");
    EXPECT_EQ(copy.replaces, "right-attempt-2");
    EXPECT_TRUE(copy.provenance.has_value());
    EXPECT_EQ(copy.stored.get(), take.stored.get());
    EXPECT_EQ(copy.source, "/projects/p");
    EXPECT_EQ(copy.loadError, "Capture data unreadable");
    // Nothing was put into the measurement, so it must still be in its default state: no samples,
    // and a second harmonic position of -1 and not 0.
    EXPECT_TRUE(copy.measurement.raw_recording.empty());
    EXPECT_EQ(copy.measurement.harmonic2_position, -1);
    EXPECT_TRUE(copy.excitation.empty());
}

TEST(AcquisitionRecords, Defaults) {
    const ProductionAcquisitionMapping m;
    // This default differs from that of a session, whose topology starts as mono parallel.
    EXPECT_EQ(m.topology, ProductionInputTopology::IndependentStereo);
    EXPECT_EQ(m.sampleRate, 48000.0);
    for (const AudioChannelMapping* c : {&m.leftInput, &m.rightInput, &m.leftOutput, &m.rightOutput}) {
        EXPECT_EQ(c->index, -1);
        EXPECT_TRUE(c->name.empty());
    }
    EXPECT_TRUE(m.interfaceName.empty() && m.leftQmxId.empty() && m.rightQmxId.empty());
    // One flag set by default would fail this, so no identity, playback or clock counts as
    // confirmed until something sets it.
    EXPECT_FALSE(m.qmxIdentityVerified || m.leftPlaybackConfirmed || m.rightPlaybackConfirmed ||
                 m.oneClockConfirmed);
    EXPECT_EQ(m.powering, QmxPoweringMode::Unspecified);

    const AudioDeviceCapabilities caps;
    EXPECT_FALSE(caps.open);
    // The one flag here that starts true. The rate below starts at 0, unlike the 48000 of the
    // mapping.
    EXPECT_TRUE(caps.physical);
    EXPECT_FALSE(caps.synchronised);
    EXPECT_EQ(caps.sampleRate, 0.0);
    EXPECT_TRUE(caps.inputChannelNames.empty() && caps.outputChannelNames.empty() &&
                caps.activeInputs.empty() && caps.activeOutputs.empty());
    EXPECT_TRUE(caps.inputDevice.empty() && caps.outputDevice.empty());
}

// Issues are joined with a line break between them and none at the end, so "First." and "Second."
// give "First.\nSecond.". Not ready without an issue gives an empty text, so the message alone
// cannot stand in for the ready flag.
TEST(AcquisitionRecords, PreflightMessage) {
    struct Case {
        bool ready;
        std::vector<std::string> issues;
        const char* expected;
    };
    const std::vector<Case> cases{
        {true, {}, "Ready to measure."},
        {false, {}, ""},
        {false, {"Set the interface to exactly 48 kHz."}, "Set the interface to exactly 48 kHz."},
        {false, {"First.", "Second."}, "First.\nSecond."},
        {false, {"A.", "B.", "C."}, "A.\nB.\nC."},
    };
    for (const auto& c : cases) {
        AcquisitionPreflightResult r;
        r.ready = c.ready;
        r.issues = c.issues;
        EXPECT_EQ(r.message(), c.expected);
    }
    // A result that no check has filled in must not let a measurement start.
    EXPECT_FALSE(AcquisitionPreflightResult{}.ready);
}

}  // namespace
}  // namespace velmora::core
