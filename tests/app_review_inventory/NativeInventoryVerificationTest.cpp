/*
 * Builds measurement projects on disk, runs the inventory verification over them and checks the
 * status, message, stages and data that come back. Many tests go through verify(), whose hooks let
 * a test change the project at a chosen stage or in the middle of a file's read. The expected
 * statuses are 0 for ready, 1 for cancelled, 2 for a change found by the final replays and 3 for
 * evidence that cannot be sealed or records that disagree. Messages are compared word for word.
 * The last test covers the counting reader on its own, with files held in memory.
 */
#include "app/review/SealedNativeInventory.h"

#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/Sha256.h"
#include "core/review/SnapshotEvidenceReader.h"

#include "InventoryTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace velmora::core;
using namespace testing;

// Compared whole, so new wording in the job needs the same edit here. The sentence claims no more
// than the state at the final replay; a write after that is outside it.
const char* kVerified =
    "Native inventory and qualification verified; evidence unchanged at final replay, not immune to later external "
    "writes";

// Keeps the stages next to the result, in the order of the callbacks, so that a test can check the
// path taken as well as the outcome.
struct JobRun {
    NativeInventoryResult result;
    std::vector<InventoryStage> stages;
};

// Makes its own request on each call and does not hand it out, so a test that needs the request's
// cancellation flag has to call verifyNativeInventory itself.
JobRun verify(const EvidenceProject& project, const std::function<void(InventoryStage)>& atStage = {},
           const ReviewProgress& progress = {}, VerificationReadMetrics* metrics = nullptr) {
    JobRun run;
    run.result = verifyNativeInventory(inspectRequest(project), progress,
                                       [&](InventoryStage s) {
                                           // Recorded before the caller's hook runs, so a stage is
                                           // in the list even when the hook then changes the
                                           // project and the job fails.
                                           run.stages.push_back(s);
                                           // The test is needed because calling an empty
                                           // std::function throws std::bad_function_call, and the
                                           // default hook is empty.
                                           if (atStage) atStage(s);
                                       },
                                       metrics);
    return run;
}

// The averaging source of each usable take, checked against the files themselves.
void expectSourcesOf(const EvidenceProject& project, const NativeInventoryData& data) {
    // The loop uses one index for both lists, so unequal sizes must stop it here. This makes the
    // helper fit only for projects in which each take qualifies. A failed ASSERT leaves this
    // helper alone; the calling test goes on.
    ASSERT_EQ(data.inputs.sources.size(), data.captures.size());
    for (std::size_t i = 0; i < data.captures.size(); ++i) {
        const QualifiedCapture& take = data.captures[i];
        EXPECT_EQ(take.status, 0) << take.resolution.status;
        EXPECT_TRUE(take.resolution.qualified);
        const AggregateSource& s = data.inputs.sources[i];
        EXPECT_EQ(s.capture.capture_id, take.record.capture_id);
        EXPECT_EQ(s.manifest_path, "captures/" + take.record.capture_id + "/capture-evidence.json");
        // Two hashes of different things: this one is over the manifest's bytes as they lie on
        // disk, the next over the record serialised again. A manifest with other spacing but equal
        // content would change only the first.
        EXPECT_EQ(s.manifest_sha256, sha256(readBytes(project.root() / s.manifest_path)));
        EXPECT_EQ(s.capture_record_sha256, sha256(ProfilePersistence::captureEvidenceJson(take.record)));
        EXPECT_EQ(s.calibrated_db.size(), 4096u);
        // The hash covers frequencies and levels together. The frequencies are taken from the
        // take's own resolution, so the check also ties the source's levels to that grid.
        EXPECT_EQ(s.calibrated_curve_sha256,
                  CaptureAggregation::magnitudeHash(take.resolution.calibratedResponse.frequency_hz, s.calibrated_db));
    }
}

TEST(NativeInventoryVerification, TakesOnlyProjectIsReady) {
    EvidenceProject project;
    addStereoTakes(project);
    VerificationReadMetrics metrics;
    // Taken before the job and compared while the result is still alive, so it shows that neither
    // the job nor the sealed inventory it returns keeps a descriptor open.
    const int descriptors = openDescriptors();
    const JobRun run = verify(project, {}, {}, &metrics);
    EXPECT_EQ(openDescriptors(), descriptors);
    ASSERT_EQ(run.result.status, 0) << run.result.message;
    EXPECT_EQ(run.result.message, kVerified);
    using S = InventoryStage;
    // Compares the whole list: a stage that is missing, repeated or out of order fails here.
    EXPECT_EQ(run.stages, (std::vector<S>{S::Listed, S::Sealed, S::Qualified, S::Replaying}));
    // An ASSERT, because the lines below dereference both pointers.
    ASSERT_TRUE(run.result.inventory && run.result.data);
    const ReviewRequest& sealed = run.result.inventory->snapshot->request;
    EXPECT_EQ(sealed.root, project.canonicalRoot());
    // The values 3 and 5 are the ones inspectRequest sets. The sealed request must carry the
    // caller's epochs unchanged.
    EXPECT_EQ(sealed.projectEpoch, 3u);
    EXPECT_EQ(sealed.selectionEpoch, 5u);

    const NativeInventoryData& data = *run.result.data;
    EXPECT_EQ(data.project.kind, 0);
    ASSERT_EQ(data.captures.size(), 3u);
    EXPECT_EQ(data.captures[0].record.capture_id, "L1");
    expectSourcesOf(project, data);
    // Without a profile there is nothing to name as the source, so id, hash and runs stay empty.
    // The next test has a profile and expects all three filled.
    EXPECT_TRUE(data.inputs.sourceProfileId.empty());
    EXPECT_TRUE(data.inputs.sourceProfileSnapshotSha256.empty());
    EXPECT_TRUE(data.inputs.runs.empty());

    // The inputs average as the takes do when read from the folder itself.
    std::vector<AggregateSelectionEvent> events;
    // Includes each of the three takes by id. Both derivations below get the same events, id and
    // time, so a difference in the curves can only come from how the takes were loaded.
    for (const char* id : {"L1", "L2", "R1"})
        events.push_back({std::string("e-") + id, id, "2026-12-17T10:20:00Z", "include", "Explicit take selection",
                          "Tavuno measurement takes"});
    const CaptureAggregate fromSeal = CaptureAggregation::deriveLoaded(data.inputs, events, "a", "2026-12-17T11:00:00Z");
    const CaptureAggregate fromDisk =
        CaptureAggregation::derive(project.root(), project.records(), events, "a", "2026-12-17T11:00:00Z", true);
    EXPECT_EQ(fromSeal.left.curve_sha256, fromDisk.left.curve_sha256);
    EXPECT_EQ(fromSeal.right.curve_sha256, fromDisk.right.curve_sha256);

    // One recovery serves the whole job, and the three takes need more than three reads. The sum
    // below checks five counters at once: counts cannot cancel each other out, so a total of 0
    // means none of them moved.
    EXPECT_EQ(metrics.recoveries, 1u);
    EXPECT_GT(metrics.inventoryReads, 3u);
    EXPECT_GT(metrics.inventoryBytes, 0u);
    EXPECT_EQ(metrics.countedReads + metrics.countedBytes + metrics.savedAverageReads + metrics.receiptMatches +
                  metrics.receiptReplays,
              0u);
}

TEST(NativeInventoryVerification, ProfileProjectWithASavedAverageIsReady) {
    EvidenceProject project;
    addStereoTakes(project);
    const CalibrationProfile profile = project.writeProfile("L1", "R1");
    // A saved average in the folder must neither stop the job from ending ready nor turn up as a
    // take: three takes are still expected below.
    project.saveAverage("average-1", {"L1", "L2", "R1"});
    const JobRun run = verify(project);
    ASSERT_EQ(run.result.status, 0) << run.result.message;
    const NativeInventoryData& data = *run.result.data;
    EXPECT_EQ(data.project.kind, 1);
    EXPECT_EQ(data.project.takes.size(), 3u);
    expectSourcesOf(project, data);
    EXPECT_EQ(data.inputs.sourceProfileId, "profile-1");
    // The hash is over the bytes of profile.json, so writing the same profile with another layout
    // would give another value.
    EXPECT_EQ(data.inputs.sourceProfileSnapshotSha256, sha256(readBytes(project.root() / "profile.json")));
    ASSERT_EQ(data.inputs.runs.size(), 1u);
    EXPECT_EQ(data.inputs.runs[0].run_id, "run-1");
}

// A take that cannot be averaged gets status 1 and a reason of its own, while the job as a whole
// still ends with status 0.
TEST(NativeInventoryVerification, TakesThatDoNotQualifyForATolerableReasonStayListed) {
    EvidenceProject project;
    addStereoTakes(project);
    CaptureProvenance otherGrid = goodProvenance("L3", "left");
    // Only the grid version differs from a good take, so the reason expected for L3 cannot come
    // from anything else.
    otherGrid.gridVersion = "log-2048-20-20000-v1";
    project.addTake("L3", "left", 2.0, otherGrid);
    CaptureRecord legacy = project.addTake("L4", "left", 3.0, goodProvenance("L4", "left"));
    // A copy: the edit below reaches the profile that is written from it, not the project's own
    // records. The last entry is L4, the take added last.
    std::vector<CaptureRecord> records = project.records();
    records.back().provenance.reset();  // a take from before provenance existed
    ProfilePersistence::save(EvidenceProject::acceptedRunProfile(records, "L1", "R1", "tavuno-ready-v2"),
                             project.root() / "profile.json");
    const JobRun run = verify(project);
    ASSERT_EQ(run.result.status, 0) << run.result.message;
    const NativeInventoryData& data = *run.result.data;
    // Five takes against three sources: once a take fails to qualify, the two lists can no longer
    // be matched by index. L3 and L4 sit at 3 and 4 in the order they were added.
    ASSERT_EQ(data.captures.size(), 5u);
    EXPECT_EQ(data.captures[3].status, 1);
    EXPECT_EQ(data.captures[3].resolution.status, "aggregate: grid-version-unsupported");
    EXPECT_EQ(data.captures[4].status, 1);
    EXPECT_EQ(data.captures[4].resolution.status, "aggregate: legacy provenance unknown");
    EXPECT_EQ(data.inputs.sources.size(), 3u) << "no source of a take that does not qualify";
}

// Edits one record in the profile and leaves the manifest in the take's folder as it was, so the
// two disagree on a single point in each case.
TEST(NativeInventoryVerification, RecordsMustAgreeWithTheirManifests) {
    struct Case {
        const char* name;
        std::function<void(CaptureRecord&)> edit;
        std::string message;
    };
    // The first case changes the id in the record and in its provenance together. The record then
    // still agrees with itself, and the fault is left for the comparison with the manifest to
    // find.
    const std::vector<Case> cases = {
        {"another identity", [](CaptureRecord& r) { r.capture_id = "x_L2"; r.provenance->captureId = "x_L2"; },
         "Manifest identity mismatch"},
        {"a predecessor the manifest lacks", [](CaptureRecord& r) { r.replaces_capture_id = "L1"; },
         "Manifest predecessor mismatch"},
        {"another condition", [](CaptureRecord& r) { r.measurement_condition = "standing"; },
         "Manifest differs from recovered capture"},
    };
    for (const Case& c : cases) {
        EvidenceProject project;
        addStereoTakes(project);
        std::vector<CaptureRecord> records = project.records();
        // Index 1 is L2. The accepted run is built from L1 and R1, so the edit leaves the takes it
        // rests on alone.
        c.edit(records[1]);
        ProfilePersistence::save(EvidenceProject::acceptedRunProfile(records, "L1", "R1", "tavuno-ready-v2"),
                                 project.root() / "profile.json");
        const JobRun run = verify(project);
        EXPECT_EQ(run.result.status, 3) << c.name;
        EXPECT_EQ(run.result.message, c.message) << c.name;
        EXPECT_FALSE(run.result.inventory || run.result.data) << c.name;
    }
}

// Takes are read, hashed and qualified on several threads; whichever thread meets
// a fault first, the failure reported is the one of the first file or take in
// order, as when they are checked in turn.
TEST(NativeInventoryVerification, TheFirstFaultInOrderIsTheOneReported) {
    const std::string early = "captures/L2/left-raw.wav";
    const std::string late = "captures/R1/right-raw.wav";
    // Flips one bit in the middle and keeps the length, so the content hash is what tells. The
    // file must not be empty, as there would be no byte to flip.
    const auto flipByte = [](const fs::path& file) {
        std::string bytes = readBytes(file);
        bytes[bytes.size() / 2] ^= 1;
        writeBytes(file, bytes);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string message;
    };
    // Mixes two kinds of fault in both orders, so neither kind can win by its nature. The third
    // case damages the later file first, which rules out the order of the edits as the cause.
    const std::vector<Case> files = {
        {"a changed file before a missing one",
         [&](const fs::path& root) {
             flipByte(root / early);
             fs::remove(root / late);
         },
         "Evidence checksum mismatch: " + early},
        {"a missing file before a changed one",
         [&](const fs::path& root) {
             fs::remove(root / early);
             flipByte(root / late);
         },
         "Evidence missing, unreadable or symlink: " + early},
        {"two changed files",
         [&](const fs::path& root) {
             flipByte(root / late);
             flipByte(root / early);
         },
         "Evidence checksum mismatch: " + early},
    };
    for (const Case& c : files) {
        EvidenceProject project;
        addStereoTakes(project);
        c.change(project.root());
        const JobRun run = verify(project);
        EXPECT_EQ(run.result.status, 3) << c.name;
        EXPECT_EQ(run.result.message, c.message) << c.name;
    }

    // Eight takes, three of whose records disagree with their manifests, each in
    // its own way: the earliest take's sentence, run after run.
    EvidenceProject project;
    // Left and right alternate, so the records run L1, R1, L2, R2, L3, R3, L4, R4.
    for (int i = 1; i <= 4; ++i) {
        const std::string l = "L" + std::to_string(i), r = "R" + std::to_string(i);
        project.addTake(l, "left", 0.1 * i, goodProvenance(l, "left"));
        project.addTake(r, "right", -0.1 * i, goodProvenance(r, "right"));
    }
    project.writeRootMeasurement("L1", "R1");
    // Index 3 is R2, 5 is R3 and 7 is R4. R2 comes first of the three both in this order and by
    // id, so its message is the one expected.
    std::vector<CaptureRecord> records = project.records();
    records[7].replaces_capture_id = "L1";        // "Manifest predecessor mismatch"
    records[3].measurement_condition = "standing";  // "Manifest differs from recovered capture"
    records[5].replaces_capture_id = "L2";
    ProfilePersistence::save(EvidenceProject::acceptedRunProfile(records, "L1", "R1", "tavuno-ready-v2"),
                             project.root() / "profile.json");
    // Run five times because thread timing varies: a single run could give the right sentence by
    // chance.
    for (int run = 0; run < 5; ++run)
        EXPECT_EQ(verify(project).result.message, "Manifest differs from recovered capture") << "run " << run;
}

// Changes made while the job runs, each at the point that shows it: during a
// file's own read, between sealing and the replays, or in the second replay pass.
TEST(NativeInventoryVerification, TamperingIsCaughtWithItsOwnMessageAndStatus) {
    const std::string raw = "captures/L1/left-raw.wav";
    // A case says where its change goes in: into the hashing of the raw file, or at the start of
    // the replays. The first kind ends with status 3, the second with status 2.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool duringRead;  // else once the final replays begin
        int status;
        std::string message;
    };
    // Overwrites one byte in place, so the size stays the same as long as the file has more than
    // 50 bytes. Both times are then set to second 1 of the epoch, so the modification time differs
    // even if the write falls within one clock tick of the file's creation.
    auto rewriteByteOf = [](const fs::path& file) {
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "Z", 1, 50), 1);
        const timespec times[2] = {{1, 0}, {1, 0}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    };
    auto rewriteByte = [&](const fs::path& root) { rewriteByteOf(root / raw); };
    // The first two cases make the same edit but expect different sentences: metadata.json is
    // reported as changed, the raw recording as failing its checksum.
    const std::vector<Case> cases = {
        {"a byte changed before the replay", [&](const fs::path& root) { rewriteByteOf(root / "captures/L1/metadata.json"); },
         false, 2, "Evidence changed: captures/L1/metadata.json"},
        {"a bound artifact changed before the replay", rewriteByte, false, 2, "Evidence checksum mismatch: " + raw},
        {"a file grown during its read",
         [raw](const fs::path& root) {
             std::ofstream out(root / raw, std::ios::binary | std::ios::app);
             // The stream is closed when the lambda returns, which writes the bytes out. The file
             // has therefore grown before the interrupted read goes on.
             out << "more";
         },
         true, 3, "Evidence changed during read"},
        {"a file rewritten during its read", rewriteByte, true, 3, "Evidence changed during read"},
        {"a take folder swapped for a link",
         [](const fs::path& root) {
             // The content can still be reached through the link with the same names and bytes, so
             // only a check of the folder itself can notice.
             fs::rename(root / "captures/L1", root / "L1-moved");
             fs::create_directory_symlink(root / "L1-moved", root / "captures/L1");
         },
         false, 2, "Evidence directory unavailable or symlink"},
        {"a take folder replaced by a copy",
         [](const fs::path& root) {
             // The copy has the same names and contents as the old folder but is a new directory,
             // so comparing files alone would not show the swap.
             fs::rename(root / "captures/L1", root / "L1-old");
             fs::copy(root / "L1-old", root / "captures/L1", fs::copy_options::recursive);
         },
         false, 2, "Capture membership or directory identity changed"},
        {"a take folder added", [](const fs::path& root) { fs::create_directories(root / "captures/L9"); }, false, 2,
         "Capture membership or directory identity changed"},
    };
    for (const Case& c : cases) {
        EvidenceProject project;
        addStereoTakes(project);
        bool done = false;
        // A hook can fire more than once, and a second rename of the same folder would act on an
        // already changed project. The flag limits the change to one.
        auto once = [&] {
            if (!done) c.change(project.root());
            done = true;
        };
        const int descriptors = openDescriptors();
        const JobRun run = verify(
            project, [&](InventoryStage s) { if (!c.duringRead && s == InventoryStage::Replaying) once(); },
            [&](ReviewStage s, const std::string& path, std::uint64_t) {
                // Both stage and path must match, so the change falls into the read of this one
                // file and not into that of another.
                if (c.duringRead && s == ReviewStage::Hashing && path == raw) once();
            });
        // Without this, a hook that never fired would leave the project untouched and hide why the
        // expected status is missing.
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(openDescriptors(), descriptors) << c.name;
        EXPECT_EQ(run.result.status, c.status) << c.name;
        EXPECT_EQ(run.result.message, c.message) << c.name;
        EXPECT_FALSE(run.result.inventory || run.result.data) << c.name;
    }

    // A folder added during the second pass only: the last membership replay tells.
    EvidenceProject project;
    addStereoTakes(project);
    // The count is tied to how many snapshot replays the job makes: 3 for sealing and 2 for the
    // first pass, so number 6 opens the second. If the job gains or loses a replay, work the
    // number out again, or the folder appears in another pass.
    int replays = 0;
    const JobRun run = verify(project, {}, [&](ReviewStage s, const std::string& path, std::uint64_t) {
        // Sealing replays three snapshots (the seed twice, the seal once); the first
        // pass two more (the seal, the membership's manifests); the sixth begins the
        // second pass.
        if (s == ReviewStage::Replaying && path.empty() && ++replays == 6)
            fs::create_directories(project.root() / "captures/L9");
    });
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.message, "Capture membership or directory identity changed");
}

TEST(NativeInventoryVerification, CancellingEndsWithStatusOne) {
    EvidenceProject project;
    addStereoTakes(project);
    for (const InventoryStage stop : {InventoryStage::Listed, InventoryStage::Qualified, InventoryStage::Replaying}) {
        // A new request for each turn, because a flag once set stays set and would cancel the next
        // run from its start.
        ReviewRequest r = inspectRequest(project);
        const NativeInventoryResult result = verifyNativeInventory(r, {}, [&](InventoryStage s) {
            if (s == stop) r.cancellation->cancelled = true;
        }, nullptr);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.message, "Review cancelled");
        EXPECT_FALSE(result.inventory || result.data);
    }
    ReviewRequest reading = inspectRequest(project);
    const NativeInventoryResult result = verifyNativeInventory(
        reading,
        [&](ReviewStage s, const std::string&, std::uint64_t) {
            // Sets the flag while a file is being hashed. The broken-off read must surface as
            // status 1, not as the status 3 that a file changed during its read gives.
            if (s == ReviewStage::Hashing) reading.cancellation->cancelled = true;
        },
        {}, nullptr);
    EXPECT_EQ(result.status, 1) << "a cancel inside a read is a cancel, never a failure";

    // A seal recovered after a cancel stops at once, whichever flag it answers to.
    const auto seal = sealProject(project);
    auto flag = std::make_shared<ReviewCancellation>();
    flag->cancelled = true;
    // Recovery throws where the job returns a status. This flag is tried before the request's own:
    // once that one is set, a throw would no longer show that the flag passed in was heeded.
    EXPECT_THROW(seal->recover(flag, nullptr), ReviewCancelled);
    seal->snapshot->request.cancellation->cancelled = true;
    EXPECT_THROW(seal->recover(nullptr, nullptr), ReviewCancelled);
}

TEST(NativeInventoryVerification, FailuresOfTheProjectItself) {
    EvidenceProject project;
    addStereoTakes(project);
    // A file of the root measurement, not of a take: evidence outside the take folders is required
    // too.
    fs::remove(project.root() / "right-linear-ir.csv");
    EXPECT_EQ(verify(project).result.message, "Evidence missing, unreadable or symlink: right-linear-ir.csv");
    EXPECT_EQ(verify(project).result.status, 3);
}

TEST(CountedEvidenceReader, CountsOnlyWhatWasRead) {
    core::testing::MemoryReader inner(false);
    inner.files = {{"a", "four"}, {"empty", ""}};
    VerificationReadMetrics m;
    const CountedEvidenceReader counted(inner, &m.countedReads);
    EXPECT_EQ(counted.read("a"), "four");
    // An empty file counts as a read of 0 bytes, while the missing one throws and counts as
    // nothing. That makes 2 reads and 4 bytes, all from "four".
    EXPECT_EQ(counted.read("empty"), "");
    EXPECT_THROW(counted.read("missing"), EvidenceDependencyError);
    EXPECT_EQ(m.countedReads, 2u);
    EXPECT_EQ(m.countedBytes, 4u);
    EXPECT_EQ(m.inventoryReads + m.inventoryBytes + m.recoveries, 0u);
    EXPECT_FALSE(counted.strict());
    core::testing::MemoryReader strictInner(true);
    EXPECT_TRUE(CountedEvidenceReader(strictInner, nullptr).strict());
    // A null counter turns counting off; reads, presence tests and checkpoints still reach the
    // inner reader.
    const CountedEvidenceReader uncounted(inner, nullptr);
    EXPECT_EQ(uncounted.read("a"), "four");
    EXPECT_TRUE(uncounted.exists("a"));
    // Set last, since from here on the inner reader's checkpoints throw.
    inner.cancelAfter = 0;
    EXPECT_THROW(uncounted.checkpoint(), ReviewCancelled);
    EXPECT_THROW(uncounted.fitCheckpoint(), ReviewCancelled);
}

}  // namespace
}  // namespace velmora::app
