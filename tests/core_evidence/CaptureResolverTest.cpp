/*
 * Tests how a stored take is judged against a target and a reference capture, and which status
 * comes out. The fixture stores one sound take, and inputs() returns copies in which record,
 * reference and target agree, so each edit creates a known disagreement. The resolver reads and
 * parses the response before it applies the evidence rules, and a qualified take with a bound
 * calibration also gets a corrected response. Later tests cover the relaxed modes, damaged
 * response files and strict readers, which throw where others report a status.
 */
#include "core/calibration/MicrophoneCalibration.h"
#include "core/evidence/CaptureResolver.h"

#include "EvidenceProjectFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::EvidenceProject;
using testing::goodProvenance;
using testing::readBytes;
using testing::targetFor;
using testing::writeBytes;

// Held by value, so a test can edit any of the three without touching the fixture. The reference
// is the provenance of the capture that the record has to be compatible with.
struct Inputs {
    CaptureRecord record;
    CaptureProvenance reference;
    TargetRecord target;
};

class CaptureResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = project_.addTake("take-1", "left", 0.0, goodProvenance("take-1", "left"));
        responsePath_ = project_.root() / record_.artifacts.canonical_frequency_response;
        // The original text is kept in memory because the tests overwrite the file itself.
        response_ = readBytes(responsePath_);
    }

    // The reference is a copy of the take's own provenance and the target is made from it too, so
    // the unedited inputs compare the take with itself.
    Inputs inputs() const { return {record_, *record_.provenance, targetFor(*record_.provenance)}; }

    // The filesystem reader is not strict, so a broken rule comes back as a status that the tables
    // can compare.
    CaptureResolution resolve(const Inputs& in, bool attested = false, bool userSelection = false) const {
        const FilesystemEvidenceReader reader(project_.root());
        return resolveCaptureImpl(reader, in.record, in.target, in.reference, attested, userSelection);
    }

    // The edit receives the original text and not what the file holds now, so successive rewrites
    // do not add up.
    void rewriteResponse(const std::function<std::string(std::string)>& edit) const {
        writeBytes(responsePath_, edit(response_));
    }

    EvidenceProject project_;
    CaptureRecord record_;
    fs::path responsePath_;
    std::string response_;
};

TEST_F(CaptureResolverTest, SoundTakeVerifiesAndLosesItsMicrophoneResponse) {
    const CaptureResolution r = resolve(inputs());
    EXPECT_TRUE(r.responseRead);
    EXPECT_TRUE(r.qualified);
    EXPECT_EQ(r.status, "verified-compatible");
    // The response is returned as stored; the correction appears only in calibratedResponse.
    EXPECT_EQ(r.response.magnitude_db, testing::canonicalResponse(0.0).magnitude_db);
    const auto calibration = MicrophoneCalibration::parse(testing::kCalibrationText, "7001.txt");
    EXPECT_EQ(r.calibratedResponse.magnitude_db, calibration.apply(r.response).magnitude_db);
    // The comparison above uses the same apply as the resolver and would hold even if its sign
    // were turned round. This line pins the direction: the first bin drops by 0.5 dB.
    EXPECT_NEAR(r.calibratedResponse.magnitude_db.front(), r.response.magnitude_db.front() - 0.5, 1e-12);

    // The attested status is reported even when the take would have passed without the
    // attestation.
    EXPECT_EQ(resolve(inputs(), true).status, "USER-ATTESTED CONTINUITY");
    EXPECT_EQ(resolveCapture(project_.root(), record_, inputs().target, *record_.provenance).status, "verified-compatible");
}

TEST_F(CaptureResolverTest, EachEvidenceRuleRefusesWithItsCode) {
    using Edit = std::function<void(Inputs&)>;
    // The return type has to be written out, since a deduced one would return a copy and the edits
    // would be lost. It reads the optional without a check, so the row that resets the provenance
    // does not use it.
    auto provenance = [](Inputs& in) -> CaptureProvenance& { return *in.record.provenance; };
    // Rows that need to get past the comparison of take and reference change both alike. The
    // identity rows show how a record id may differ from the provenance id: "R7-take-1" is
    // "take-1" with a prefix and a hyphen and passes, while "R7take-1" lacks the hyphen and fails.
    // An empty response digest counts as wrong, not as unchecked.
    const struct {
        const char* name;
        Edit edit;
        std::string status;
    } cases[] = {
        {"no provenance", [](Inputs& in) { in.record.provenance.reset(); }, "legacy-provenance-unknown"},
        {"reference invalid", [](Inputs& in) { in.reference.side = "both"; }, "provenance-side-invalid"},
        {"response digest", [&](Inputs& in) { provenance(in).responseSha256 = std::string(64, '0'); },
         "capture-response-checksum-mismatch"},
        {"empty response digest", [&](Inputs& in) { provenance(in).responseSha256.clear(); },
         "capture-response-checksum-mismatch"},
        {"prefixed identity", [](Inputs& in) { in.record.capture_id = "R7-take-1"; }, "verified-compatible"},
        {"identity without hyphen", [](Inputs& in) { in.record.capture_id = "R7take-1"; },
         "capture-record-provenance-mismatch"},
        {"record qmx", [](Inputs& in) { in.record.qmx_id = "7002"; }, "capture-record-provenance-mismatch"},
        {"record sweep", [](Inputs& in) { in.record.sweep.peak_dbfs = -13; }, "capture-record-provenance-mismatch"},
        {"not accepted", [](Inputs& in) { in.record.accepted = false; }, "capture-qc-failed"},
        {"qc flag", [](Inputs& in) { in.record.qc.clipped = true; }, "capture-qc-failed"},
        {"engine mismatch", [&](Inputs& in) { provenance(in).engineMismatch = "side: ...; "; },
         "engine-start-metadata-mismatch"},
        {"reference engine", [](Inputs& in) { in.reference.engineMatched = false; }, "engine-start-metadata-mismatch"},
        {"grid version", [&](Inputs& in) { provenance(in).gridVersion = "log-2048"; }, "grid-version-unsupported"},
        {"binding missing",
         [&](Inputs& in) { provenance(in).artifactSha256.erase(in.record.artifacts.linear_ir); }, "artifact-binding-missing"},
        {"binding wrong",
         [&](Inputs& in) { provenance(in).artifactSha256[in.record.artifacts.excitation] = std::string(64, 'f'); },
         "artifact-checksum-mismatch"},
        {"no headphone identity", [&](Inputs& in) { provenance(in).headphoneIdentity.clear(); }, "capture-condition-unknown"},
        {"no physical side",
         [&](Inputs& in) {
             // Cleared on both sides, so they still agree and the refusal is for an unknown
             // condition, not for a difference.
             provenance(in).physicalSide.clear();
             in.reference.physicalSide.clear();
         },
         "capture-condition-unknown"},
        {"no placement", [&](Inputs& in) { provenance(in).placementId.clear(); }, "capture-condition-unknown"},
        {"v3 needs no placement",
         [&](Inputs& in) {
             // The row above clears only the placement as well and is refused; here version 3 is
             // what makes the empty placement acceptable.
             for (CaptureProvenance* p : {&provenance(in), &in.reference}) {
                 p->version = "capture-provenance-v3";
                 p->placementId.clear();
             }
         },
         "verified-compatible"},
        {"target plane", [](Inputs& in) { in.target.reference_plane = "free-field"; },
         "target-incompatible: Target reference plane 'free-field' is incompatible with capture plane "
         "'blocked-ear-canal-entrance'."},
        {"chain", [](Inputs& in) { in.reference.inputDevice = "Other"; }, "capture-chain-incompatible"},
        {"native identity",
         [&](Inputs& in) {
             // Two empty device ids are equal, but equality of unknown ids does not prove that the
             // same device was used.
             provenance(in).nativeInputUid.clear();
             in.reference.nativeInputUid.clear();
         },
         "physical-device-identity-unverified"},
        {"unbound calibration", [&](Inputs& in) { provenance(in).calibration.calibrated = false; }, "calibration-unbound"},
        {"transform", [&](Inputs& in) { provenance(in).calibration.transformVersion = "v0"; },
         "calibration-binding-incompatible"},
        {"reference calibration", [](Inputs& in) { in.reference.calibration.text = "x"; in.reference.calibration.sha256 = sha256("x"); },
         "calibration-binding-incompatible"},
        {"selected other microphone", [&](Inputs& in) { provenance(in).calibration.selectedId = "7002"; },
         "calibration-binding-incompatible"},
        {"microphone side",
         [&](Inputs& in) {
             provenance(in).calibration.microphoneSide = "L";
             // Inside the take, microphone L now sits on side R. The reference follows on the next
             // line, so the physical sides of the two captures still agree.
             provenance(in).physicalSide = "R";
             in.reference.physicalSide = "R";
         },
         "calibration-binding-incompatible"},
        {"unparsable calibration",
         [&](Inputs& in) {
             for (BoundCalibration* c : {&provenance(in).calibration, &in.reference.calibration}) {
                 c->text = "20 0\n";
                 // The digest is renewed with the text, so the checksum passes and the parser is
                 // reached. A single point at 20 Hz does not reach 20 kHz, and the parser's own
                 // message becomes the status.
                 c->sha256 = sha256(c->text);
             }
         },
         "Calibration must cover 20 Hz to 20 kHz."},
        {"product id", [&](Inputs& in) { provenance(in).calibration.productId = "7009"; }, "calibration-identity-mismatch"},
        {"session", [](Inputs& in) { in.reference.sessionContinuityId = "session-2"; }, "session-continuity-unverified"},
        {"input gain", [](Inputs& in) { in.reference.inputGain.db = -7.0; }, "gain-continuity-unverified"},
        {"software gain source", [](Inputs& in) { in.reference.softwarePlaybackGain.source = "other"; },
         "gain-continuity-unverified"},
    };
    for (const auto& c : cases) {
        Inputs in = inputs();
        c.edit(in);
        const CaptureResolution r = resolve(in);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.qualified, c.status == "verified-compatible") << c.name;
        // Holds for the refused rows too, even without provenance, because the file on disk is
        // sound and is read before the rules are applied.
        EXPECT_TRUE(r.responseRead) << c.name;
    }
}

TEST_F(CaptureResolverTest, RelaxationsDropOnlyTheirRules) {
    Inputs in = inputs();
    // Without the attestation this difference is refused as gain-continuity-unverified; with it, a
    // changed input gain is accepted.
    in.reference.inputGain.db = -7.0;
    EXPECT_EQ(resolve(in, true).status, "USER-ATTESTED CONTINUITY");
    // The attestation does not stretch to the software playback gain, so a difference there is
    // still refused.
    in.reference.softwarePlaybackGain.db = 1.0;
    EXPECT_EQ(resolve(in, true).status, "gain-continuity-unverified");

    // A user-selected take that failed QC and carries no calibration is still available.
    in = inputs();
    // The next three edits each break a rule that would refuse the take in normal use: QC, bound
    // calibration and an equal capture chain.
    in.record.accepted = false;
    in.record.provenance->calibration.calibrated = false;
    in.reference.inputDevice = "Other";
    const CaptureResolution selected = resolve(in, false, true);
    EXPECT_TRUE(selected.qualified);
    EXPECT_EQ(selected.status, "Available measurement (user selection)");
    // No calibration is bound, so there is nothing to subtract and both responses hold the same
    // magnitudes.
    EXPECT_EQ(selected.calibratedResponse.magnitude_db, selected.response.magnitude_db);
    // ...but its digests are still proved.
    in.record.provenance->artifactSha256.erase(in.record.artifacts.raw_recording);
    EXPECT_EQ(resolve(in, false, true).status, "artifact-binding-missing");
}

TEST_F(CaptureResolverTest, ResponseFileIsReadStrictly) {
    // Offset of the second data row: the first line feed ends the header and the second ends the
    // first data row. In the table, secondRow - 1 is therefore the end of the first data row, and
    // secondRow - firstRow.size() is its start, because firstRow includes its line feed.
    const std::size_t secondRow = response_.find('\n', response_.find('\n') + 1) + 1;
    const std::string firstRow = response_.substr(response_.find('\n') + 1, secondRow - response_.find('\n') - 1);
    // The frequency has to match the grid within a small tolerance: 20.0001 in place of 20 is off
    // the grid, while 20.000000001 parses and is stopped only by the response digest. A surplus
    // row is refused by the grid test, a lacking one by the row count. The CR LF copy passes the
    // response digest as well and fails on the digest of its raw bytes.
    const struct {
        const char* name;
        std::function<std::string(std::string)> edit;
        std::string status;
        // Becomes true once the whole file has parsed, even if a digest is refused afterwards, so
        // it separates unreadable text from readable text that is not the recorded one.
        bool responseRead;
    } cases[] = {
        {"header", [](std::string s) { return "freq" + s.substr(s.find(',')); }, "fr-header-invalid", false},
        {"empty file", [](std::string) { return std::string(); }, "fr-header-invalid", false},
        {"header alone", [](std::string s) { return s.substr(0, s.find('\n') + 1); }, "fr-row-count", false},
        {"4095 rows", [](std::string s) { s.pop_back(); return s.substr(0, s.rfind('\n') + 1); }, "fr-row-count", false},
        {"4097 rows", [&](std::string s) { return s + firstRow; }, "fr-grid-noncanonical", false},
        {"blank line", [&](std::string s) { return s.insert(secondRow, "\n"); }, "fr-row-malformed", false},
        {"extra line feed", [](std::string s) { return s + "\n"; }, "fr-row-malformed", false},
        {"three fields", [&](std::string s) { return s.insert(s.rfind(',', secondRow - 1), "\n"); },
         "fr-row-malformed", false},
        {"trailing comma", [&](std::string s) { return s.insert(secondRow - 1, ","); }, "fr-row-malformed", false},
        {"fifth field", [&](std::string s) { return s.insert(secondRow - 1, ",1"); }, "fr-row-malformed", false},
        {"letter", [&](std::string s) { return s.insert(secondRow - 1, "x"); }, "fr-value-invalid", false},
        {"blank after number", [&](std::string s) { return s.insert(secondRow - 1, " "); }, "fr-value-invalid", false},
        {"NUL after number", [&](std::string s) { return s.insert(secondRow - 1, std::string("\0x", 2)); },
         "fr-value-invalid", false},
        {"empty field", [&](std::string s) { return s.replace(s.find(',', secondRow - firstRow.size()), 0, ","), s; },
         "fr-value-invalid", false},
        {"off grid", [&](std::string s) { return s.replace(secondRow - firstRow.size(), 2, "20.0001"); },
         "fr-grid-noncanonical", false},
        {"hexadecimal", [&](std::string s) { return s.replace(secondRow - firstRow.size(), 2, "0x14"); },
         "fr-value-invalid", false},
        {"within tolerance", [&](std::string s) { return s.replace(secondRow - firstRow.size(), 2, "20.000000001"); },
         "capture-response-checksum-mismatch", true},
        {"blank before number", [&](std::string s) { return s.insert(secondRow - firstRow.size(), " "); },
         "capture-response-checksum-mismatch", true},
        {"no final line feed", [](std::string s) { s.pop_back(); return s; }, "capture-response-checksum-mismatch", true},
        {"CR LF copy",
         [](std::string s) {
             std::string out;
             for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         },
         "artifact-checksum-mismatch", true},
    };
    for (const auto& c : cases) {
        rewriteResponse(c.edit);
        // The record still carries the digests of the original file, so even a change the parser
        // tolerates cannot qualify.
        const CaptureResolution r = resolve(inputs());
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.responseRead, c.responseRead) << c.name;
        EXPECT_FALSE(r.qualified) << c.name;
    }
}

TEST_F(CaptureResolverTest, StrictReaderThrowsWhatTheFilesystemReaderReports) {
    testing::MemoryReader strict(true);
    // Every artifact of the take is copied into memory, which leaves the QC decision below as the
    // only reason to fail.
    for (const std::string& path : captureArtifacts(record_)) strict.files[path] = readBytes(project_.root() / path);
    Inputs in = inputs();
    in.record.accepted = false;
    try {
        resolveCaptureImpl(strict, in.record, in.target, in.reference, false, false);
        FAIL() << "a strict reader must throw";
    } catch (const std::runtime_error& e) {
        // The same text that the filesystem reader returns as a status for a take that is not
        // accepted.
        EXPECT_STREQ(e.what(), "capture-qc-failed");
    }
    // Missing evidence and cancellation always propagate.
    strict.files.erase(record_.artifacts.linear_ir);
    // The inputs are sound again, so the erased file is the only thing wrong.
    EXPECT_THROW(resolveCaptureImpl(strict, inputs().record, inputs().target, inputs().reference, false, false),
                 EvidenceDependencyError);
    // The erased file is still absent, so getting ReviewCancelled shows that cancellation is
    // noticed before that file is asked for.
    strict.cancelAfter = 0;
    EXPECT_THROW(resolveCaptureImpl(strict, inputs().record, inputs().target, inputs().reference, false, false),
                 ReviewCancelled);
}

}  // namespace
}  // namespace velmora::core
