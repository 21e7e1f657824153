/*
 * Tests how bindCaptureArtifacts fills the path-to-digest map in a record's provenance, with and
 * without verification. The tests store a take through EvidenceProject, change one of its files
 * and bind the record again. With verification on, the response is proved against responseSha256
 * before its bytes are compared with a digest already recorded; with it off, the present bytes are
 * simply recorded.
 */
#include "core/evidence/ArtifactBinding.h"

#include "EvidenceProjectFixture.h"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

using testing::EvidenceProject;
using testing::goodProvenance;
using testing::readBytes;
using testing::refusal;
using testing::writeBytes;

TEST(ArtifactBinding, CrLfResponseProvesTheTakeButNotItsRecordedBytes) {
    EvidenceProject project;
    CaptureRecord record = project.addTake("t", "left", 0.0, goodProvenance("t", "left"));
    const auto path = project.root() / record.artifacts.canonical_frequency_response;
    std::string crlf;
    // The response digest still holds for this CR LF copy, while the digest of the raw bytes does
    // not.
    for (char c : readBytes(path)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeBytes(path, crlf);

    // With the earlier digest recorded, the changed bytes are refused after the response test passes.
    CaptureRecord bound = record;
    EXPECT_EQ(refusal([&] { bindCaptureArtifacts(project.root(), bound, true); }), "immutable-artifact-checksum-mismatch");
    // Without an earlier entry the new digest is recorded.
    bound.provenance->artifactSha256.erase(record.artifacts.canonical_frequency_response);
    bindCaptureArtifacts(project.root(), bound, true);
    EXPECT_EQ(bound.provenance->artifactSha256.at(record.artifacts.canonical_frequency_response), sha256(crlf));

    // A response file that no longer proves the response digest.
    CaptureRecord wrong = record;
    // The file is still the CR LF copy and its old digest is still recorded, so both checks would
    // fail; getting the response code shows which one runs first.
    wrong.provenance->responseSha256.clear();
    try {
        bindCaptureArtifacts(project.root(), wrong, true);
        FAIL();
    } catch (const ArtifactChecksumError& e) {
        EXPECT_STREQ(e.what(), "capture-response-checksum-mismatch");
        EXPECT_EQ(e.path(), record.artifacts.canonical_frequency_response);
    }
}

TEST(ArtifactBinding, WithoutVerificationRecordsWhateverIsThere) {
    EvidenceProject project;
    CaptureRecord record = project.addTake("t", "right", 0.0, goodProvenance("t", "right"));
    record.provenance->artifactSha256["captures/old/excitation.wav"] = "kept";
    writeBytes(project.root() / record.artifacts.linear_ir, "changed\n");
    // With verification off, the digest of the new linear_ir bytes is stored without comparing
    // them to the take that was recorded.
    bindCaptureArtifacts(project.root(), record, false);
    EXPECT_EQ(record.provenance->artifactSha256.at(record.artifacts.linear_ir), sha256("changed\n"));
    EXPECT_EQ(record.provenance->artifactSha256.at("captures/old/excitation.wav"), "kept");
    // Five entries belong to the take and the sixth is the old path, which binding neither removes
    // nor recomputes.
    EXPECT_EQ(record.provenance->artifactSha256.size(), 6u);

    // Without provenance nothing is read; empty paths fail as the reader refuses them.
    testing::MemoryReader reader;
    CaptureRecord legacy;
    bindCaptureArtifacts(reader, legacy, true);
    EXPECT_EQ(reader.checkpoints, 1);
    CaptureRecord empty;
    empty.provenance = CaptureProvenance{};
    EXPECT_EQ(refusal([&] { bindCaptureArtifacts(project.root(), empty, false); }), "artifact-path-invalid");
    // The refusal comes before any digest is stored, so the map is still empty.
    EXPECT_TRUE(empty.provenance->artifactSha256.empty());
}

}  // namespace
}  // namespace velmora::core
