/*
 * Opens projects by two routes, straight from the folder and through a sealed snapshot, and pins
 * where the two agree and where they part. From disk, a take that cannot be read keeps its record
 * and a reason in loadError while the rest of the project opens; sealed, such a fault fails the
 * whole open. A fault in the root measurement refuses the project on both routes. Messages are
 * compared in full. Each test builds its own folder and damages it in one place at a time, so the
 * message can be traced to that change.
 */
#include "app/review/NativeProjectLoader.h"

#include "core/evidence/CaptureFiles.h"
#include "core/evidence/Sha256.h"
#include "core/review/SnapshotEvidenceReader.h"

#include "InventoryTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace velmora::core;
using namespace testing;

// Seals the project, then opens it through a reader on that snapshot together with the membership
// from the same seal, so files and take list describe one state. An exception from the sealing
// reaches the caller just like one from the loader. The returned project outlives the reader and
// the local seal.
NativeProject openSealed(const EvidenceProject& project) {
    const auto seal = sealProject(project);
    const SnapshotEvidenceReader reader(seal->snapshot, nullptr, {});
    return NativeProjectLoader::open(reader, *seal->membership);
}

// Keeps the loader's order, so comparing the result checks the order of the takes as well as which
// ones are there.
std::vector<std::string> ids(const NativeProject& project) {
    std::vector<std::string> out;
    for (const CaptureEvidence& take : project.takes) out.push_back(take.id);
    return out;
}

TEST(NativeProjectLoader, TakesOnlyProjectFromDiskAndFromItsSeal) {
    EvidenceProject project;
    // Added out of order: the takes come back sorted by id whatever the listing order.
    project.addTake("R1", "right", -2.0, goodProvenance("R1", "right"));
    project.addTake("L2", "left", 1.0, goodProvenance("L2", "left"));
    project.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    project.writeRootMeasurement("L1", "R1");

    // One set of expectations for both routes: a difference between disk and seal fails in one of
    // the two turns.
    for (const NativeProject& p : {NativeProjectLoader::open(project.root()), openSealed(project)}) {
        EXPECT_EQ(p.kind, 0);
        EXPECT_TRUE(p.acquisitionMetricsUnavailable);
        // Joined by "or", so a single one of the five being set is enough to fail. A project of
        // kind 0 has none of them.
        EXPECT_FALSE(p.profile || p.acceptedRun || p.target || p.correction || p.render);
        ASSERT_EQ(ids(p), (std::vector<std::string>{"L1", "L2", "R1"}));
        // Index 2 is R1 only because the order was asserted just before; it was the first take
        // added.
        const CaptureEvidence& r1 = p.takes[2];
        EXPECT_EQ(r1.side, ChannelSide::Right);
        EXPECT_EQ(r1.loadError, "");
        // Both are dereferenced below, so the test must stop here if either is missing.
        ASSERT_TRUE(r1.stored && r1.provenance);
        // The stored files read back to the response the take proved at its start.
        EXPECT_EQ(sha256(captureResponseBytes(r1.measurement.response)), r1.provenance->responseSha256);
        EXPECT_EQ(r1.excitation.size(), 3u);
        // The root measurement was written from L1 and R1, so its right side must equal what R1's
        // own folder gives.
        EXPECT_EQ(p.measurement.right.response.magnitude_db, r1.measurement.response.magnitude_db);
    }
}

// The fit name decides the kind: the optimising and quick names give 2, the ready name gives 1,
// and so does "other", a name that belongs to neither group.
TEST(NativeProjectLoader, ProfileProjectsOfBothKinds) {
    for (const auto& [fit, kind] : std::vector<std::pair<std::string, int>>{
             {"tavuno-ready-v2", 1}, {"tavuno-optimising-v1", 2}, {"tavuno-quick-v1", 2}, {"other", 1}}) {
        EvidenceProject project;
        QCResult flagged;
        flagged.clipped = true;
        project.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
        // Only the right take is flagged as clipped. The two QC checks at the end of the loop can
        // therefore tell a flag that is lost from one that lands on the wrong side.
        project.addTake("R1", "right", -2.0, goodProvenance("R1", "right"), {flagged, false});
        const CalibrationProfile written = project.writeProfile("L1", "R1", fit);
        for (const NativeProject& p : {NativeProjectLoader::open(project.root()), openSealed(project)}) {
            EXPECT_EQ(p.kind, kind) << fit;
            // Where a project of kind 0 has none of these five, a profile must bring all of them,
            // for either kind.
            ASSERT_TRUE(p.profile && p.acceptedRun && p.target && p.correction && p.render) << fit;
            EXPECT_EQ(p.profile->profile_id, written.profile_id);
            EXPECT_EQ(p.acceptedRun->run_id, "run-1");
            EXPECT_EQ(p.target->id, "velmora-reference");
            EXPECT_EQ(p.target->name, "velmora-reference");
            EXPECT_EQ(p.target->version, "0.1");
            // The target's levels come from the first entry of the written profile's target list.
            EXPECT_EQ(p.target->db, written.targets[0].magnitude_db);
            EXPECT_EQ(p.correction->version, "qmx-correction-v1.0");
            EXPECT_EQ(p.render->render_id, "render-1");
            EXPECT_EQ(ids(p), (std::vector<std::string>{"L1", "R1"})) << "in profile order";
            EXPECT_TRUE(p.measurement.right.qc.clipped) << "the accepted take's QC";
            EXPECT_FALSE(p.measurement.left.qc.clipped);
        }
    }
}

// A profile made before any take had its own folder names the project's root
// measurement files for its takes, without provenance, as the project writer
// knows them ("legacy capture uses shared root artifacts"). From disk those takes
// load like any other: their five files lie together in the excitation file's
// folder, which here is the project folder itself.
TEST(NativeProjectLoader, ProfileTakesOnTheProjectsRootFilesLoadFromDisk) {
    EvidenceProject project;
    project.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    project.addTake("R1", "right", -2.0, goodProvenance("R1", "right"));
    CalibrationProfile profile = project.writeProfile("L1", "R1");
    // Rewrites both records to name root files. Clearing the provenance belongs to it, as it
    // described the files in the take folders.
    for (CaptureRecord& record : profile.captures) {
        const std::string side = toString(record.side);
        record.provenance.reset();
        // The values fill the fields in their declared order: excitation, raw recording, complete
        // deconvolution, linear impulse response, frequency response. The excitation has no side
        // in its name because both takes share it.
        record.artifacts = {"excitation.wav", side + "-raw.wav", side + "-complete-deconvolved.csv",
                            side + "-linear-ir.csv", side + "-frequency-response.csv"};
    }
    // With the take folders gone, whatever the takes load can only have come from the root files.
    fs::remove_all(project.root() / "captures");
    ProfilePersistence::save(profile, project.root() / "profile.json");

    const NativeProject p = NativeProjectLoader::open(project.root());
    ASSERT_EQ(ids(p), (std::vector<std::string>{"L1", "R1"}));
    for (const CaptureEvidence& take : p.takes) {
        SCOPED_TRACE(take.id);
        EXPECT_EQ(take.loadError, "");
        // Each take is compared with the root channel of its own side, so swapped sides would
        // show.
        const ChannelMeasurement& root = take.side == ChannelSide::Left ? p.measurement.left : p.measurement.right;
        EXPECT_EQ(take.measurement.response.magnitude_db, root.response.magnitude_db);
        EXPECT_EQ(take.measurement.raw_recording, root.raw_recording);
        EXPECT_EQ(take.excitation, p.measurement.excitation);
        // Two empty responses would pass the comparison above, so this makes sure that something
        // was read.
        EXPECT_FALSE(take.measurement.response.frequency_hz.empty());
    }

    // Reads stay inside the project: a root file that links out is refused.
    core::testing::TempFolder outside;
    // The link leads to an exact copy, so the content is right and only its place outside the
    // project can be the reason for the refusal.
    fs::copy_file(project.root() / "right-raw.wav", outside.path() / "right-raw.wav");
    fs::remove(project.root() / "right-raw.wav");
    fs::create_symlink(outside.path() / "right-raw.wav", project.root() / "right-raw.wav");
    // The root measurement itself needs this file, so the whole open fails instead of one take
    // getting a loadError.
    EXPECT_EQ(refusal([&] { NativeProjectLoader::open(project.root()); }),
              "Cannot reopen native measurement artifacts: artifact-path-escape");
}

TEST(NativeProjectLoader, FoldersThatAreNotNativeProjects) {
    struct Case {
        std::vector<std::string> files;
        std::string message;
    };
    // Which of the two names are present picks the message: both of them, the profile alone, or
    // neither.
    const std::vector<Case> cases = {
        {{"calibration.json", "profile.json"},
         "This folder is an export-only or legacy calibration, not a native Velmora project. External import is not "
         "supported by Open."},
        {{"profile.json"}, "This Velmora profile has no native measurement artifacts and cannot be reopened for review."},
        {{}, "The selected folder is not a native Velmora measurement project. External import is not supported by "
             "Open."},
    };
    for (const Case& c : cases) {
        core::testing::TempFolder folder;
        // The content is a bare "{}", which no real profile would be. The expected messages speak
        // of the kind of folder and not of bad content, so presence is judged first.
        for (const std::string& f : c.files) writeBytes(folder.path() / f, "{}");
        EXPECT_EQ(refusal([&] { NativeProjectLoader::open(folder.path()); }), c.message);
    }
    core::testing::TempFolder folder;
    // A path that does not exist gets its own sentence, apart from the one for an empty folder.
    EXPECT_EQ(refusal([&] { NativeProjectLoader::open(folder.path() / "missing"); }),
              "The selected project folder does not exist.");

    // Sealed, the presence tests go through the reader: an unlisted path is its error.
    ReviewRequest request;
    // Made canonical because a temporary folder's path can itself lead through a link.
    request.root = fs::canonical(folder.path());
    request.requestId = "r";
    const InventoryMembershipResult membership = InventoryMemberships::capture(request, {}, {});
    ASSERT_EQ(membership.status, 0) << membership.message;
    // Lists one path and leaves out calibration.json. The folder is empty, so metadata.json does
    // not exist either, and the capture is still expected to succeed.
    request.evidence = {{"metadata.json", true, ""}};
    const ReviewResult snapshot = ReviewSnapshots::capture(request, {});
    ASSERT_EQ(snapshot.status, 0) << snapshot.message;
    const SnapshotEvidenceReader reader(snapshot.snapshot, nullptr, {});
    // The message names calibration.json, the first unlisted path the loader asks for. A path
    // outside the list is an error here, where on disk a file that is not there merely counts as
    // absent.
    EXPECT_EQ(refusal([&] { NativeProjectLoader::open(reader, *membership.membership); }),
              "Unlisted snapshot dependency: calibration.json");
}

TEST(NativeProjectLoader, RootMeasurementChecks) {
    EvidenceProject project;
    project.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    project.addTake("R1", "right", -2.0, goodProvenance("R1", "right"));
    project.writeRootMeasurement("L1", "R1");
    const fs::path root = project.root();
    // An empty left response at the root: the takes-only mode does not examine it.
    writeBytes(root / "left-frequency-response.csv", captureResponseBytes(FrequencyResponse{}));
    // The emptied root response does no harm as long as there are takes and no profile: both takes
    // still load from their own folders.
    EXPECT_EQ(NativeProjectLoader::open(root).takes.size(), 2u);
    EXPECT_EQ(openSealed(project).takes.size(), 2u);

    // Without takes (or with a profile) the full session checks apply.
    fs::remove_all(root / "captures");
    EXPECT_EQ(refusal([&] { NativeProjectLoader::open(root); }),
              "Cannot reopen native measurement artifacts: Left stored frequency response is empty.");
    EXPECT_EQ(refusal([&] { openSealed(project); }),
              "Cannot reopen native measurement artifacts: Left stored frequency response is empty.");
    // A second project, because the first one's left response has been overwritten and could not
    // open without takes.
    EvidenceProject complete;
    complete.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    complete.addTake("R1", "right", -2.0, goodProvenance("R1", "right"));
    complete.writeRootMeasurement("L1", "R1");
    fs::remove_all(complete.root() / "captures");
    // The root measurement alone, with neither takes nor profile, is still a project of kind 0,
    // with an empty take list.
    const NativeProject bare = NativeProjectLoader::open(complete.root());
    EXPECT_EQ(bare.kind, 0);
    EXPECT_TRUE(bare.takes.empty());
    // Zero bytes, without even a header line. The message names the impulse response but not the
    // side.
    writeBytes(complete.root() / "right-linear-ir.csv", "");
    EXPECT_EQ(refusal([&] { NativeProjectLoader::open(complete.root()); }),
              "Cannot reopen native measurement artifacts: Stored isolated linear impulse response is incomplete.");
}

TEST(NativeProjectLoader, TwoManifestsOfOneTakeAreRefused) {
    EvidenceProject project;
    addStereoTakes(project);
    rewriteManifest(project, "captures/L2", project.records()[0]);  // L2's folder claims to be L1
    // Unlike an unreadable take, this refuses the whole project even from disk: two folders
    // claiming L1 leave no way to tell which one is that take.
    EXPECT_EQ(refusal([&] { NativeProjectLoader::open(project.root()); }),
              "Missing provenance or duplicate capture manifest.");
}

TEST(NativeProjectLoader, FromDiskAnUnreadableTakeKeepsItsRecordAndItsReason) {
    EvidenceProject project;
    addStereoTakes(project);
    const fs::path root = project.root();
    core::testing::TempFolder outside;
    writeBytes(outside.path() / "secret", "outside the project");

    fs::remove(root / "captures/L2/left-frequency-response.csv");
    // A right take whose raw recording is stored under the left name.
    CaptureRecord swapped = project.records()[2];
    swapped.artifacts.raw_recording = "captures/R1/left-raw.wav";
    rewriteManifest(project, "captures/R1", swapped);
    const NativeProject p = NativeProjectLoader::open(root);
    ASSERT_EQ(ids(p), (std::vector<std::string>{"L1", "L2", "R1"}));
    EXPECT_EQ(p.takes[0].loadError, "");
    // The two damaged takes get different reasons. No file was put at the path R1 now names, yet
    // its reason is the layout and not a missing artifact, so names are checked against the side
    // before files are looked for.
    EXPECT_EQ(p.takes[1].loadError, "artifact-missing");
    EXPECT_TRUE(p.takes[1].measurement.response.frequency_hz.empty());
    // The record survives the failed load, so the take can still be listed by its id although its
    // response is empty.
    ASSERT_TRUE(p.takes[1].stored);
    EXPECT_EQ(p.takes[1].stored->capture_id, "L2");
    EXPECT_EQ(p.takes[2].loadError, "Capture artifact layout does not match its recorded side.");
    // Sealed, the same project fails as a whole.
    EXPECT_THROW(openSealed(project), EvidenceDependencyError);
}

TEST(NativeProjectLoader, FromDiskNoTakeReadsOutsideTheProject) {
    core::testing::TempFolder outside;
    struct Case {
        const char* name;
        // Receives the project and a copy of L2's record, so a case can alter the files, the paths
        // in the record or both.
        std::function<void(EvidenceProject&, CaptureRecord&)> tamper;
        std::string loadError;
    };
    // Points all five artifact paths at another folder and keeps their file names. The names still
    // fit the side, so only the folder can be at fault.
    auto moveTo = [](CaptureRecord& r, const std::string& folder) {
        for (std::string* a : {&r.artifacts.excitation, &r.artifacts.raw_recording, &r.artifacts.complete_deconvolution,
                               &r.artifacts.linear_ir, &r.artifacts.canonical_frequency_response})
            *a = folder + "/" + fs::path(*a).filename().string();
    };
    // Where a case moves paths, it first puts real copies at the new place. The files would load
    // if the path were followed, so the expected reason must come from the path rule and not from
    // a missing file.
    const std::vector<Case> cases = {
        {"absolute paths", [&](EvidenceProject& p, CaptureRecord& r) {
             fs::copy(p.root() / "captures/L2", outside.path() / "abs", fs::copy_options::recursive);
             moveTo(r, (outside.path() / "abs").string());
         }, "artifact-path-invalid"},
        {"dot-dot paths", [&](EvidenceProject& p, CaptureRecord& r) {
             fs::copy(p.root() / "captures/L2", outside.path() / "dots", fs::copy_options::recursive);
             // "captures/.." leads back to the project root, and the relative path goes on from
             // there to the copy outside. The path thus starts in the right folder by its text but
             // ends outside the project.
             moveTo(r, "captures/../" + fs::relative(outside.path() / "dots", p.root()).generic_string());
         }, "artifact-path-traversal"},
        {"a linked file", [&](EvidenceProject& p, CaptureRecord&) {
             // metadata.json is none of the five paths in the record, so the record stays as it
             // is. The link is refused all the same, which shows that the rule covers this file
             // too.
             fs::copy_file(p.root() / "captures/L2/metadata.json", outside.path() / "metadata.json",
                           fs::copy_options::overwrite_existing);
             fs::remove(p.root() / "captures/L2/metadata.json");
             fs::create_symlink(outside.path() / "metadata.json", p.root() / "captures/L2/metadata.json");
         }, "artifact-path-escape"},
        {"a nested take folder", [&](EvidenceProject& p, CaptureRecord& r) {
             // Copied to the root first and then moved in, because a recursive copy of a folder
             // into itself could meet its own output.
             fs::copy(p.root() / "captures/L2", p.root() / "deeper", fs::copy_options::recursive);
             fs::rename(p.root() / "deeper", p.root() / "captures/L2/deeper");
             moveTo(r, "captures/L2/deeper");
         }, "artifact-path-invalid"},
        {"a folder outside captures", [&](EvidenceProject& p, CaptureRecord& r) {
             // This copy stays inside the project, so leaving the project is not the only ground
             // for refusal: a take's files have to lie in the captures folder.
             fs::copy(p.root() / "captures/L2", p.root() / "elsewhere", fs::copy_options::recursive);
             moveTo(r, "elsewhere");
         }, "artifact-path-invalid"},
    };
    for (const Case& c : cases) {
        EvidenceProject project;
        addStereoTakes(project);
        CaptureRecord record = project.records()[1];
        c.tamper(project, record);
        // Written after the tampering, so the manifest carries the changed paths. For the linked
        // file it is written with the record unchanged.
        rewriteManifest(project, "captures/L2", record);
        const NativeProject p = NativeProjectLoader::open(project.root());
        ASSERT_EQ(ids(p), (std::vector<std::string>{"L1", "L2", "R1"})) << c.name;
        EXPECT_EQ(p.takes[1].loadError, c.loadError) << c.name;
        // Nothing from the refused place may be kept, not even from files that could have been
        // read before the fault was found.
        EXPECT_TRUE(p.takes[1].measurement.raw_recording.empty()) << c.name;
        // The neighbouring take loads as usual: the fault stays with L2.
        EXPECT_EQ(p.takes[0].loadError, "") << c.name;
    }

    // The project's own files are read the same way.
    EvidenceProject project;
    addStereoTakes(project);
    fs::copy_file(project.root() / "left-raw.wav", outside.path() / "left-raw.wav");
    fs::remove(project.root() / "left-raw.wav");
    fs::create_symlink(outside.path() / "left-raw.wav", project.root() / "left-raw.wav");
    EXPECT_EQ(refusal([&] { NativeProjectLoader::open(project.root()); }),
              "Cannot reopen native measurement artifacts: artifact-path-escape");
}

TEST(NativeProjectLoader, SealedTakesMustAgreeWithTheirStartEvidence) {
    // The record's id may end with "-" and the provenance's id, with or without
    // text before the hyphen; nothing else.
    EvidenceProject project;
    project.addTake("x-L1", "left", 0.0, goodProvenance("L1", "left"));
    project.addTake("-L2", "left", 1.0, goodProvenance("L2", "left"));
    project.addTake("R1", "right", -2.0, goodProvenance("R1", "right"));
    project.writeRootMeasurement("x-L1", "R1");
    // Sorted by character code: "-" comes before "R", and "R" before "x". The ids "x-L1" and "-L2"
    // are accepted for the provenance ids L1 and L2 because a hyphen stands before them.
    EXPECT_EQ(ids(openSealed(project)), (std::vector<std::string>{"-L2", "R1", "x-L1"}));
    EvidenceProject glued;
    // Ends with L1 as well, but without the hyphen, so it counts as another identity.
    glued.addTake("xL1", "left", 0.0, goodProvenance("L1", "left"));
    glued.writeRootMeasurement("xL1", "xL1");
    // The capture verification compares the identities first.
    EXPECT_EQ(refusal([&] { openSealed(glued); }), "Capture record disagrees with bound provenance.");
    // The same folder opens from disk without a loadError: the match between record and provenance
    // is checked on the sealed route only.
    EXPECT_EQ(NativeProjectLoader::open(glued.root()).takes.at(0).loadError, "") << "not judged from disk";

    // A record that disagrees with its own provenance.
    EvidenceProject moved;
    moved.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    moved.writeRootMeasurement("L1", "L1");
    CaptureRecord r = moved.records()[0];
    // Changes the device in the record while its provenance still names the old one, so the
    // manifest contradicts itself.
    r.input_device = "Other interface";
    rewriteManifest(moved, "captures/L1", r);
    EXPECT_EQ(refusal([&] { openSealed(moved); }), "Capture record disagrees with bound provenance.");

    // Stored metadata that no longer matches the start evidence.
    EvidenceProject rerouted;
    rerouted.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    rerouted.writeRootMeasurement("L1", "L1");
    const fs::path metadata = rerouted.root() / "captures/L1/metadata.json";
    std::string text = readBytes(metadata);
    const std::string from = "\"input_device\": \"Interface\"";
    // The search text depends on how the metadata is written, down to the space after the colon.
    // If that changes, the test stops here with the file's text, instead of replace() throwing
    // std::out_of_range.
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), "\"input_device\": \"Elsewhere\"");
    writeBytes(metadata, text);
    // Manifest and record are untouched here; the stored metadata alone has moved away from them.
    // It was edited before the sealing, so the seal holds the edited text and it falls to the
    // loader to object.
    EXPECT_EQ(refusal([&] { openSealed(rerouted); }), "Capture metadata disagrees with start evidence.");
}

TEST(NativeProjectLoader, SealedHeaderOnlyResponseNeedsAQcFlag) {
    QCResult flagged;
    flagged.signal_too_low = true;
    EvidenceProject withFlag;
    // The second value in the braces gives the take a stored response without data rows, the first
    // its QC result. With a flag set, such a take is accepted and its response stays empty.
    withFlag.addTake("L1", "left", 0.0, goodProvenance("L1", "left"), {flagged, true});
    withFlag.writeRootMeasurement("L1", "L1");
    const NativeProject p = openSealed(withFlag);
    ASSERT_EQ(p.takes.size(), 1u);
    EXPECT_TRUE(p.takes[0].measurement.response.frequency_hz.empty());
    EXPECT_TRUE(p.takes[0].measurement.qc.signal_too_low);

    // The same file with carriage returns is the same take.
    const fs::path response = withFlag.root() / "captures/L1/left-frequency-response.csv";
    writeBytes(response, "frequency_hz,real,imaginary,magnitude_db\r\n");
    CaptureRecord r = withFlag.records()[0];
    // The provenance holds a hash for each artifact path. It has to follow the new bytes, or the
    // take would fail its checksum before the line ending could matter.
    r.provenance->artifactSha256[r.artifacts.canonical_frequency_response] = sha256(readBytes(response));
    rewriteManifest(withFlag, "captures/L1", r);
    EXPECT_EQ(openSealed(withFlag).takes.size(), 1u);

    EvidenceProject withoutFlag;
    // The same empty response with no QC flag to account for it. The row count is then an error
    // and the take is refused as malformed.
    withoutFlag.addTake("L1", "left", 0.0, goodProvenance("L1", "left"), {QCResult{}, true});
    withoutFlag.writeRootMeasurement("L1", "L1");
    EXPECT_EQ(refusal([&] { openSealed(withoutFlag); }), "Capture source response is malformed: fr-row-count");
}

}  // namespace
}  // namespace velmora::app
