/*
 * Exercises the sealing of a measurement project: which files are listed, which digests they are
 * held to and how a refusal reads. Sealing starts from a seed of take manifests and a profile
 * slot, builds the dependency list from it and reports Listed, then reads and hashes the files and
 * reports Sealed. The tests build projects on disk and lean on that order: they spoil a manifest
 * beforehand, change a file or set the cancel flag from a callback, or compare the finished seal
 * with the disk. Some also count open descriptors, since neither a finished nor a refused seal may
 * keep a file open.
 */
#include "app/review/SealedNativeInventory.h"

#include "core/evidence/Sha256.h"

#include "InventoryTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace velmora::core;
using namespace testing;

// Names the six files of one measurement. The folder must end in a slash, or be empty for the
// project root, because it is put straight before each name. Two of the names carry no side, so
// both sides of one folder share them: left and right at the root give 2 + 2 x 4 = 10 files, not
// 12.
std::vector<std::string> measurementFiles(const std::string& folder, const std::string& side) {
    return {folder + "metadata.json",
            folder + "excitation.wav",
            folder + side + "-raw.wav",
            folder + side + "-complete-deconvolved.csv",
            folder + side + "-linear-ir.csv",
            folder + side + "-frequency-response.csv"};
}

TEST(SealedNativeInventory, SealsEveryFileTheTakesDependOnWithTheirBoundDigests) {
    EvidenceProject project;
    addStereoTakes(project);
    std::vector<InventoryStage> stages;
    const int descriptors = openDescriptors();
    const auto seal = SealedNativeInventory::seal(inspectRequest(project), {},
                                                  [&](InventoryStage s) { stages.push_back(s); });
    // The seal is still alive here, so equal counts show that it keeps no file open, not just that
    // it closes them when destroyed.
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(stages, (std::vector<InventoryStage>{InventoryStage::Listed, InventoryStage::Sealed}));

    // A set folds the root files that both sides name into one entry each.
    std::set<std::string> expected = {"profile.json"};
    for (const std::string side : {"left", "right"})
        for (const std::string& f : measurementFiles("", side)) expected.insert(f);
    for (const CaptureRecord& r : project.records()) {
        const std::string folder = "captures/" + r.capture_id + "/";
        for (const std::string& f : measurementFiles(folder, toString(r.side))) expected.insert(f);
        // The manifest is not one of the six measurement files, so a take brings seven entries in
        // all.
        expected.insert(folder + "capture-evidence.json");
    }
    const ReviewSnapshot& s = *seal->snapshot;
    std::set<std::string> listed;
    for (const ReviewEvidenceSpec& e : s.request.evidence) {
        listed.insert(e.path);
        // Absence is tolerated for the profile slot alone, which is also why the hash comparison
        // below passes over it.
        EXPECT_EQ(e.mayBeAbsent, e.path == "profile.json") << e.path;
        // Every byte in the seal is the file's on disk, and every bound artifact carries its digest.
        if (e.path != "profile.json") {
            EXPECT_EQ(s.evidence.at(e.path).sha256, sha256(readBytes(project.root() / e.path)));
        }
    }
    EXPECT_EQ(listed, expected);
    for (const CaptureRecord& r : project.records())
        for (const auto& [path, digest] : r.provenance->artifactSha256) {
            const auto spec = std::find_if(s.request.evidence.begin(), s.request.evidence.end(),
                                           [&](const ReviewEvidenceSpec& e) { return e.path == path; });
            // Ends the test when the path is not listed, since the next line would otherwise
            // dereference the end iterator.
            ASSERT_NE(spec, s.request.evidence.end()) << path;
            EXPECT_EQ(spec->expectedSha256, digest) << path;
        }
    // The seed manifests carry the digests the membership read.
    EXPECT_EQ(s.evidence.at("captures/L1/capture-evidence.json").sha256,
              seal->membership->snapshot->evidence.at("captures/L1/capture-evidence.json").sha256);

    // Nothing on disk has changed since sealing, so this is the passing result: status 1 goes with
    // the "unchanged" message.
    EXPECT_EQ(seal->revalidate(nullptr, {}).status, 1);
    EXPECT_EQ(seal->revalidate(nullptr, {}).message,
              "Membership and all manifest/profile bytes unchanged at replay; later writes are not excluded");
}

// Edits one take's manifest (the evidence of a takes-only project) before sealing.
struct ManifestCase {
    const char* name;
    // Gets the project as well as the record, because some edits need a folder on disk or another
    // take's data. The record is a copy, so its changes reach the disk only through
    // rewriteManifest.
    std::function<void(EvidenceProject&, CaptureRecord&)> edit;
    std::string message;
};

TEST(SealedNativeInventory, DependencyListRefusals) {
    // Returns a reference into the digest map, so that pop_back shortens the stored value in
    // place, from 64 characters to 63.
    auto artifactDigest = [](CaptureRecord& r) -> std::string& {
        return r.provenance->artifactSha256.at(r.artifacts.raw_recording);
    };
    const std::vector<ManifestCase> cases = {
        {"a digest of 63 characters", [&](EvidenceProject&, CaptureRecord& r) { artifactDigest(r).pop_back(); },
         "Missing native artifact binding"},
        {"a sixth digest",
         [](EvidenceProject&, CaptureRecord& r) { r.provenance->artifactSha256["captures/L2/extra"] = sha256("x"); },
         "Unknown native artifact binding"},
        {"the raw file of the other side",
         [](EvidenceProject&, CaptureRecord& r) { r.artifacts.raw_recording = "captures/L2/right-raw.wav"; },
         "Capture artifact layout conflict"},
        {"two folders below captures",
         [](EvidenceProject& p, CaptureRecord& r) {
             // The folder really exists, so the refusal is about where the path points and not
             // about a missing directory.
             fs::create_directories(p.root() / "captures/L2/inner");
             r.artifacts.excitation = "captures/L2/inner/excitation.wav";
         },
         "Capture dependency outside inventoried take directory"},
        {"a folder outside captures", [](EvidenceProject&, CaptureRecord& r) { r.artifacts.excitation = "x/excitation.wav"; },
         "Capture dependency outside inventoried take directory"},
        {"another take's identity", [](EvidenceProject&, CaptureRecord& r) { r.capture_id = "L1"; },
         "Duplicate/empty native capture identity"},
        {"a file of another take with another digest",
         [](EvidenceProject& p, CaptureRecord& r) {
             // L2 claims L1's raw recording under a digest of its own.
             r.artifacts = p.records()[0].artifacts;
             // The digests stay those of L2 while the artifacts are now L1's. The capture identity
             // is left at L2, as a second L1 would run into the duplicate identity refusal of the
             // case above.
             r.provenance->artifactSha256 = p.records()[1].provenance->artifactSha256;
             // Map keys cannot be edited in place, so the digests move to a second map:
             // captures/L2/excitation.wav becomes captures/L1/excitation.wav and keeps L2's
             // digest.
             std::map<std::string, std::string> moved;
             for (const auto& [path, digest] : r.provenance->artifactSha256) {
                 std::string renamed = path;
                 renamed.replace(renamed.find("L2"), 2, "L1");
                 moved[renamed] = digest;
             }
             r.provenance->artifactSha256 = moved;
         },
         "Conflicting native dependency hash: captures/L1/excitation.wav"},
    };
    for (const ManifestCase& c : cases) {
        // A new project for each case keeps one edit from leaking into the next.
        EvidenceProject project;
        addStereoTakes(project);
        CaptureRecord r = project.records()[1];
        c.edit(project, r);
        // The folder is spelled out and not derived from the record, because one case sets the
        // identity to L1 while the manifest to replace is still the one in L2.
        rewriteManifest(project, "captures/L2", r);
        const int descriptors = openDescriptors();
        EXPECT_EQ(refusal([&] { sealProject(project); }), c.message) << c.name;
        EXPECT_EQ(openDescriptors(), descriptors) << c.name;
    }

    // These refusals come from the request itself, on a project whose takes are left as they were
    // built: once for evidence brought by the caller, once for another kind.
    EvidenceProject project;
    addStereoTakes(project);
    ReviewRequest withEvidence = inspectRequest(project);
    withEvidence.evidence = {{"profile.json", true, ""}};
    ReviewRequest averageKind = inspectRequest(project);
    averageKind.kind = 1;
    for (const ReviewRequest& r : {withEvidence, averageKind})
        EXPECT_EQ(refusal([&] { SealedNativeInventory::seal(r, {}, {}); }),
                  "Native inventory requires an owned inspect request without caller evidence");
}

TEST(SealedNativeInventory, TheDependencyBudgetIsTestedBeforeEachRecord) {
    EvidenceProject project;
    project.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    project.addTake("R1", "right", -2.0, goodProvenance("R1", "right"));
    project.writeRootMeasurement("L1", "R1");
    // The seed (two manifests and the profile slot) and the ten root files make 13
    // entries before the first record; each take adds six.
    auto seal = [&](std::uint64_t maxFiles) {
        ReviewRequest r = inspectRequest(project);
        r.maxFiles = maxFiles;
        return refusal([&] { SealedNativeInventory::seal(r, {}, {}); });
    };
    // A count equal to the limit passes. With 12, the 13 entries are over before L1. With 13, L1
    // is let in and makes 19, so the test before R1 refuses. With 19, R1 is let in too and makes
    // 25; no record follows to run the test again, so the snapshot's own limit refuses, with its
    // own text.
    EXPECT_EQ(seal(12), "Native dependency budget exceeded");
    EXPECT_EQ(seal(13), "Native dependency budget exceeded") << "19 before the second record";
    EXPECT_EQ(seal(19), "Too many evidence files (profile slot required)") << "25 files after the last record";
    EXPECT_EQ(seal(24), "Too many evidence files (profile slot required)");
    EXPECT_EQ(seal(25), "");

    // Without capture records the test never runs; the snapshot's own budget applies.
    fs::remove_all(project.root() / "captures");
    // The two manifests went with the folder, which leaves the profile slot and the ten root
    // files: 11 entries, too many for 5 and just enough for 11.
    EXPECT_EQ(seal(5), "Too many evidence files (profile slot required)");
    EXPECT_EQ(seal(11), "");
}

TEST(SealedNativeInventory, SeedChangesBetweenMembershipAndSealing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string message;
    };
    // Each kind of change has its own refusal. A manifest is bound to the digest the membership
    // read, so an edit shows as a checksum mismatch; the profile was allowed to be absent, so its
    // appearance is caught as a changed seed.
    const std::vector<Case> cases = {
        {"profile created", [](const fs::path& root) { writeBytes(root / "profile.json", "{}"); },
         "Native seed changed during dependency sealing"},
        {"manifest changed",
         [](const fs::path& root) { writeBytes(root / "captures/L1/capture-evidence.json", "{}"); },
         "Evidence checksum mismatch: captures/L1/capture-evidence.json"},
        {"manifest removed", [](const fs::path& root) { fs::remove(root / "captures/L1/capture-evidence.json"); },
         "Evidence missing, unreadable or symlink: captures/L1/capture-evidence.json"},
    };
    for (const Case& c : cases) {
        EvidenceProject project;
        addStereoTakes(project);
        // The dependency list is built from what the membership read; the change
        // lands before the sealing read.
        auto changeOnce = [&](InventoryStage s) {
            // Acts at the first stage only. By the time Sealed is reported the files have been
            // read, and a change would come too late for this test.
            if (s == InventoryStage::Listed) c.change(project.root());
        };
        EXPECT_EQ(refusal([&] { SealedNativeInventory::seal(inspectRequest(project), {}, changeOnce); }), c.message)
            << c.name;
    }
}

TEST(SealedNativeInventory, CancellationAtEachStep) {
    EvidenceProject project;
    addStereoTakes(project);
    // Cancelling in the Sealed callback must still throw, so the flag has to be looked at once
    // more after the last stage is reported.
    for (const InventoryStage stop : {InventoryStage::Listed, InventoryStage::Sealed}) {
        ReviewRequest r = inspectRequest(project);
        EXPECT_THROW(SealedNativeInventory::seal(r, {},
                                                 [&](InventoryStage s) {
                                                     if (s == stop) r.cancellation->cancelled = true;
                                                 }),
                     ReviewCancelled);
    }
    // Cancels from the progress callback instead of the stage callback, so the request stops while
    // file contents are being hashed.
    ReviewRequest reading = inspectRequest(project);
    EXPECT_THROW(SealedNativeInventory::seal(reading,
                                             [&](ReviewStage s, const std::string&, std::uint64_t) {
                                                 if (s == ReviewStage::Hashing) reading.cancellation->cancelled = true;
                                             },
                                             {}),
                 ReviewCancelled);
}

}  // namespace
}  // namespace velmora::app
