/*
 * Runs the whole path from recorded takes to a stored average in real temporary project folders.
 * Takes and selection events go into derive, which reads the evidence files; save publishes the
 * result once under its identity, and load checks the document and the evidence behind it again.
 * The tests then break one link at a time (stored text, evidence files, identities, folders, disk
 * space, selection) and compare the refusal, mostly by its exact message. An empty string from
 * refusal stands for success throughout.
 */
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/profile/ProfilePersistence.h"

#include "AggregationTestSupport.h"
#include "EvidenceProjectFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <sys/mount.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::event;
using testing::EvidenceProject;
using testing::goodProvenance;
using testing::readBytes;
using testing::refusal;
using testing::writeBytes;

// Event ids come from the capture ids, so they are distinct only while the takes are. Tests that
// add a duplicate take build the events first, to reach the duplicate check on captures.
std::vector<AggregateSelectionEvent> includeEach(const std::vector<CaptureRecord>& takes) {
    std::vector<AggregateSelectionEvent> events;
    for (const CaptureRecord& r : takes) events.push_back(event("event-" + r.capture_id, r.capture_id));
    return events;
}

// Three left takes (or one) and one right take, fully evidenced.
struct StereoProject {
    // Owns the folder on disk; takes holds the records that describe the files in it. Tests change
    // copies of the records to make the two disagree.
    EvidenceProject project;
    std::vector<CaptureRecord> takes;
    // The left levels 0, 1 and 3 dB give a mean of 4/3 and a range of 3. With threeLeft false,
    // takes[1] is R1 instead of L2, which matters to tests that index takes.
    explicit StereoProject(bool threeLeft = true) {
        takes.push_back(project.addTake("L1", "left", 0.0, goodProvenance("L1", "left")));
        if (threeLeft) {
            takes.push_back(project.addTake("L2", "left", 1.0, goodProvenance("L2", "left")));
            takes.push_back(project.addTake("L3", "left", 3.0, goodProvenance("L3", "left")));
        }
        takes.push_back(project.addTake("R1", "right", -2.0, goodProvenance("R1", "right")));
    }
    // Reads the evidence files on each call, so a change made on disk after construction affects
    // the result.
    CaptureAggregate derive(const std::string& id = "avg-1", bool userSelected = false) const {
        return CaptureAggregation::derive(project.root(), takes, includeEach(takes), id, "2026-12-17T11:00:00Z",
                                          userSelected);
    }
    // Builds the expected path by hand without checking the identity, so tests can also place
    // files, links or folders there themselves.
    fs::path storeFile(const std::string& id) const {
        return project.root() / "derived/capture-aggregates-v1" / (id + ".json");
    }
};

TEST(AggregateFromEvidence, ThreeTakesAverageTheirCalibratedCurvesAndBindTheirEvidence) {
    const StereoProject p;
    const CaptureAggregate a = p.derive();
    EXPECT_EQ(a.algorithm, "equal-weight-calibrated-db-mean-v1");
    EXPECT_TRUE(a.source_profile_id.empty());  // no profile.json in this project
    ASSERT_EQ(a.left.sources.size(), 3u);
    ASSERT_EQ(a.right.sources.size(), 1u);
    // The uncalibrated curve of a take at offset 0, which is L1.
    const auto base = testing::canonicalResponse(0.0).magnitude_db;
    const auto& grid = a.frequencies_hz;
    // A stride of 211 checks 20 points, from index 0 to 4009.
    for (std::size_t j = 0; j < 4096; j += 211) {
        // The calibration subtracts the same value from every take at one frequency.
        const double c = base[j] - a.left.sources[0].calibrated_db[j];
        // base[j] - c is L1's calibrated value x, so the takes are x, x + 1 and x + 3 and their
        // mean is x + (0 + 1 + 3) / 3.
        EXPECT_NEAR(a.left.mean_db[j], base[j] - c + 4.0 / 3.0, 1e-9);
        EXPECT_NEAR(a.left.minimum_db[j], base[j] - c, 1e-9);
        EXPECT_NEAR(a.left.maximum_db[j], base[j] - c + 3.0, 1e-9);
        EXPECT_NEAR(a.left.range_db[j], 3.0, 1e-9);
        // The squared deviations from the mean sum to 16/9 + 1/9 + 25/9 = 14/3; dividing by n - 1
        // = 2 gives 7/3.
        EXPECT_NEAR((*a.left.sample_standard_deviation_db)[j], std::sqrt(7.0 / 3.0), 1e-9);
    }
    // L2 is looked at because it is the second in both lists: sources keeps the order in which the
    // takes were included, and takes[1] below is the same take.
    const AggregateSource& s = a.left.sources[1];
    EXPECT_EQ(s.capture.capture_id, "L2");
    EXPECT_EQ(s.manifest_path, "captures/L2/capture-evidence.json");
    // The manifest digest covers the file's bytes, while the record digest below covers the record
    // written out as JSON. A change to either one alone is therefore noticeable.
    EXPECT_EQ(s.manifest_sha256, sha256(readBytes(p.project.root() / s.manifest_path)));
    EXPECT_EQ(s.capture_record_sha256, sha256(ProfilePersistence::captureEvidenceJson(p.takes[1])));
    EXPECT_EQ(s.calibrated_curve_sha256, CaptureAggregation::magnitudeHash(grid, s.calibrated_db));
    EXPECT_NO_THROW(CaptureAggregation::verifySources(a, p.project.root()));
    // A second derivation from the same evidence must give the same bytes, so nothing that varies
    // between runs may enter the document.
    EXPECT_EQ(CaptureAggregatePersistence::json(p.derive()), CaptureAggregatePersistence::json(a));
}

TEST(AggregateStore, PublishesOnceAndVerifiesWhenReopened) {
    const StereoProject p;
    const CaptureAggregate a = p.derive("avg_1-x");
    CaptureAggregatePersistence::save(a, p.project.root());
    const fs::path file = p.storeFile("avg_1-x");
    const std::string text = readBytes(file);
    EXPECT_EQ(text, CaptureAggregatePersistence::json(a));
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    // rfind with position 0 looks only at the start of the text, so this is a prefix check that
    // also fixes the order of the first keys.
    EXPECT_EQ(text.rfind("{\"record\":{\"format_id\":\"velmora-derived-capture-aggregate\",\"schema_version\":1,", 0), 0u);
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".pending-", 0), std::string::npos);
    EXPECT_EQ(fs::hard_link_count(file), 1u);  // the temporary name is gone

    EXPECT_EQ(CaptureAggregatePersistence::json(CaptureAggregatePersistence::load(p.project.root(), "avg_1-x")), text);
    // The same document must load through a reader as well as through a folder path.
    const FilesystemEvidenceReader reader(p.project.root());
    EXPECT_EQ(CaptureAggregatePersistence::json(CaptureAggregatePersistence::load(reader, "avg_1-x")), text);

    // A second publication of the same identity is refused and changes nothing.
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::save(a, p.project.root()); }),
              "Aggregate identity already exists; never overwrite");
    EXPECT_EQ(readBytes(file), text);
}

TEST(AggregateStore, TamperedStoredAverageFailsWithItsExactCode) {
    const StereoProject p(false);
    const CaptureAggregate a = p.derive("avg");
    CaptureAggregatePersistence::save(a, p.project.root());
    const fs::path file = p.storeFile("avg");
    const std::string original = readBytes(file);
    // Works on a fresh copy of the original, so edits do not add up. Text that is not found makes
    // replace throw out_of_range, so a case cannot pass silently unedited.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = original;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string meanKey = "\"mean_db\":[";
    // Offset of the first number in the first mean_db array; the case below replaces the
    // characters from here up to the next comma.
    const std::size_t meanAt = original.find(meanKey) + meanKey.size();
    // The expected messages also fix the order of the checks: version, count and statistics are
    // reported although the checksum is wrong too, and a renamed identity fails on the checksum
    // before the file name is compared. An added space and 1.0 for 1 still load, so the digest
    // does not depend on the exact spelling of the file. In the first case the inner replacement
    // changes nothing; the outer one swaps the first digit of the last sha256 value, 10 characters
    // past the start of its key, for a different digit.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"digest one character", replaced(a.left.curve_sha256 + "\"", a.left.curve_sha256 + "\"").replace(
                                     original.rfind("\"sha256\":\"") + 10, 1, original[original.rfind("\"sha256\":\"") + 10] == '0' ? "1" : "0"),
         "Aggregate checksum mismatch"},
        {"creation time", replaced("\"created_utc\":\"2026-12-17T11", "\"created_utc\":\"2026-12-17T12"),
         "Aggregate checksum mismatch"},
        {"one mean value", std::string(original).replace(meanAt, original.find(',', meanAt) - meanAt, "12.5"),
         "aggregate: aggregate statistics/hash mismatch"},
        {"space between tokens", replaced("{\"record\":{", "{\"record\": {"), ""},
        {"count", replaced("\"count\":1", "\"count\":2"), "Aggregate count mismatch"},
        {"schema 2", replaced("\"schema_version\":1", "\"schema_version\":2"), "Unsupported derived aggregate version"},
        {"schema 1.0", replaced("\"schema_version\":1", "\"schema_version\":1.0"), ""},
        {"other identity", replaced("\"aggregate_id\":\"avg\"", "\"aggregate_id\":\"avg2\""), "Aggregate checksum mismatch"},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        writeBytes(file, c.text);
        EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::load(p.project.root(), "avg"); }), c.error) << c.name;
    }

    // The evidence behind a published average changed: reopening refuses it.
    fs::remove(file);
    // The stored document is sound again, so the refusal below can come only from the evidence.
    writeBytes(file, original);
    std::string raw = readBytes(p.project.root() / "captures/R1/right-raw.wav");
    // Flipping one bit keeps the file's length, so it takes the digest to notice the change.
    raw[50] ^= 1;
    writeBytes(p.project.root() / "captures/R1/right-raw.wav", raw);
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::load(p.project.root(), "avg"); }),
              "aggregate: R1: artifact-checksum-mismatch");
}

TEST(AggregateStore, IdentityFileAndFolderRules) {
    const StereoProject p(false);
    // Covers the empty name, a space, a dot, a separator, the parent folder and letters outside
    // ASCII. Letters, digits, underscore and hyphen are accepted further down.
    for (const std::string bad : {"", "a b", "a.b", "a/b", "..", "caf\xc3\xa9"}) {
        try {
            CaptureAggregatePersistence::evidencePath(bad);
            FAIL() << bad;
        } catch (const EvidenceDependencyError& e) {
            EXPECT_STREQ(e.what(), "Invalid aggregate ID");
        }
    }
    EXPECT_EQ(CaptureAggregatePersistence::evidencePath("a"), "derived/capture-aggregates-v1/a.json");
    EXPECT_EQ(CaptureAggregatePersistence::evidencePath("Az_09-"), "derived/capture-aggregates-v1/Az_09-.json");
    // An identity that would become a path elsewhere is refused and nothing is written.
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::save(p.derive("../x"), p.project.root()); }), "Invalid aggregate ID");
    // Joined to the store folder, ../x.json would land in derived, one level too high.
    EXPECT_FALSE(fs::exists(p.project.root() / "derived/x.json"));
    // Besides being copied later, this save makes sure that the store folder exists for the link
    // and the folder placed in it below.
    CaptureAggregatePersistence::save(p.derive("x"), p.project.root());

    // A name held by a dangling link or a folder is never replaced.
    fs::create_symlink(p.project.root() / "nowhere", p.storeFile("held"));
    // An existence check that follows links reports a dangling link as absent, so the name itself
    // has to be tested.
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::save(p.derive("held"), p.project.root()); }),
              "Aggregate identity already exists; never overwrite");
    fs::create_directory(p.storeFile("dir"));
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::save(p.derive("dir"), p.project.root()); }),
              "Aggregate identity already exists; never overwrite");

    // A stored record that names another identity.
    fs::copy_file(p.storeFile("x"), p.storeFile("y"));
    // The copy is intact and its checksum holds; only the identity inside, x, disagrees with the
    // file name y.
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::load(p.project.root(), "y"); }),
              "Aggregate filename/identity mismatch");
    // This reader holds the one document and none of the captures. Only the exception type is
    // checked here, not the message.
    testing::MemoryReader reader(false);
    reader.files["derived/capture-aggregates-v1/y.json"] = readBytes(p.storeFile("y"));
    EXPECT_THROW(CaptureAggregatePersistence::load(reader, "y"), EvidenceDependencyError);
}

TEST(AggregateStore, ConcurrentSavesOfOneIdentityPublishOnce) {
    const StereoProject p(false);
    const CaptureAggregate a = p.derive("race");
    // One slot for each thread, so the threads write without a lock; the slots are read only after
    // the joins.
    std::string errors[4];
    std::vector<std::thread> savers;
    // Capturing error by reference binds to the array element itself, which outlives the loop pass
    // that started the thread.
    for (auto& error : errors)
        savers.emplace_back([&] { error = refusal([&] { CaptureAggregatePersistence::save(a, p.project.root()); }); });
    for (auto& t : savers) t.join();
    // One empty slot means one successful save; the other three were refused.
    EXPECT_EQ(std::count(std::begin(errors), std::end(errors), ""), 1);
    EXPECT_EQ(readBytes(p.storeFile("race")), CaptureAggregatePersistence::json(a));
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(p.storeFile("race").parent_path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // no temporary folder survives
}

TEST(AggregateStore, RefusesLinkedProjectAndStoreFolders) {
    const StereoProject p(false);
    testing::TempFolder elsewhere;
    const fs::path link = elsewhere.path() / "project-link";
    fs::create_directory_symlink(p.project.root(), link);
    // derive still uses the real folder, so the refusal comes from save being given the link.
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::save(p.derive(), link); }),
              "Aggregate project must be an existing non-symlink directory");
    fs::create_directory(p.project.root() / "inside");
    // The link points to a folder within the same project, so staying inside the project is no
    // excuse for a link.
    fs::create_directory_symlink(p.project.root() / "inside", p.project.root() / "derived");
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::save(p.derive(), p.project.root()); }),
              "Aggregate directory symlink refused");
    // No average was ever stored here; the linked folder is reported rather than a missing file.
    EXPECT_EQ(refusal([&] { CaptureAggregatePersistence::load(p.project.root(), "avg-1"); }),
              "Aggregate directory symlink refused");
    // Neither save nor load wrote anything through the link.
    EXPECT_TRUE(fs::is_empty(p.project.root() / "inside"));
}

TEST(AggregateStore, FailedWriteLeavesNeitherFileNorTemporaryFolder) {
    const StereoProject p(false);
    // Derived before the mount, so that the small file system affects only the save.
    const CaptureAggregate a = p.derive("full");
    const fs::path store = p.project.root() / "derived/capture-aggregates-v1";
    // A mount point must already exist. Mounting also needs privileges, and without them the test
    // is skipped.
    fs::create_directories(store);
    // The store folder on a tiny file system that cannot hold the document.
    if (::mount("tmpfs", store.c_str(), "tmpfs", 0, "size=8k") != 0) GTEST_SKIP() << "cannot mount a small file system";
    const std::string error = refusal([&] { CaptureAggregatePersistence::save(a, p.project.root()); });
    // Looked up while still mounted: after the unmount the path shows the empty folder underneath,
    // which would hide any leftovers. The expectations wait until the mount is gone.
    const bool empty = fs::is_empty(store);
    ::umount2(store.c_str(), MNT_DETACH);
    EXPECT_EQ(error, "Aggregate write failed");
    EXPECT_TRUE(empty);
}

// ---- refusals of the derivation -------------------------------------------------

TEST(AggregateFromEvidence, RefusalsCarryTheirExactCodes) {
    using Edit = std::function<void(CaptureProvenance& left, CaptureProvenance& right)>;
    using Damage = std::function<void(const fs::path& root)>;
    const auto none = [](const fs::path&) {};
    // Each case may edit the provenance before the takes are recorded, damage files afterwards, or
    // both. Edited provenance therefore reaches the evidence as recorded, while damage makes the
    // files differ from it. Messages are compared whole, including whether they carry the
    // aggregate: prefix.
    const struct {
        const char* name;
        Edit edit;
        Damage damage;
        std::string error;
    } cases[] = {
        {"sound", [](CaptureProvenance&, CaptureProvenance&) {}, none, ""},
        {"missing artifact", [](CaptureProvenance&, CaptureProvenance&) {},
         [](const fs::path& root) { fs::remove(root / "captures/L/left-linear-ir.csv"); }, "aggregate: L: artifact-missing"},
        {"digest mismatch", [](CaptureProvenance&, CaptureProvenance&) {},
         [](const fs::path& root) {
             std::string b = readBytes(root / "captures/R/excitation.wav");
             b[44] ^= 1;
             writeBytes(root / "captures/R/excitation.wav", b);
         },
         "aggregate: R: artifact-checksum-mismatch"},
        {"off-grid response", [](CaptureProvenance&, CaptureProvenance&) {},
         [](const fs::path& root) {
             // The characters after the first newline are the first row's frequency, 20 Hz on this
             // grid, so 20 becomes 21 and leaves the grid.
             std::string b = readBytes(root / "captures/L/left-frequency-response.csv");
             b.replace(b.find('\n') + 1, 2, "21");
             writeBytes(root / "captures/L/left-frequency-response.csv", b);
         },
         "aggregate: L: fr-grid-noncanonical"},
        {"calibration digest", [](CaptureProvenance& l, CaptureProvenance&) { l.calibration.sha256 = std::string(64, '0'); },
         none, "calibration-checksum-mismatch"},
        {"channel mapping", [](CaptureProvenance& l, CaptureProvenance&) { l.inputIndex = -1; }, none,
         "aggregate: physical channel mapping unknown"},
        {"gain at another time", [](CaptureProvenance&, CaptureProvenance& r) { r.outputGain.timestampUtc = "earlier"; },
         none, "aggregate: gain evidence unknown or not contemporaneous with capture start"},
        {"44.1 kHz sweep",
         [](CaptureProvenance& l, CaptureProvenance&) {
             // The sweep end of 20 kHz stays below half of 44.1 kHz, so the sweep itself is
             // possible and the sample rate is what gets refused.
             l.sweep.sample_rate = 44100;
             l.sweep.end_hz = 20000;
         },
         none, "aggregate: sample rate unsupported in offline v1"},
        {"incompatible sweeps", [](CaptureProvenance&, CaptureProvenance& r) { r.sweep.peak_dbfs = -18; }, none,
         "aggregate: stereo measurement conditions incompatible"},
        {"stereo gains", [](CaptureProvenance&, CaptureProvenance& r) { r.inputGain.db = -9.0; }, none,
         "aggregate: stereo gain differs; no compensation authorized"},
        {"series without continuity",
         [](CaptureProvenance& l, CaptureProvenance&) { l.version = "capture-provenance-v2"; }, none,
         "Gain/setup continuity not confirmed"},
    };
    for (const auto& c : cases) {
        // A new project for each case keeps one case's damage out of the next.
        EvidenceProject project;
        CaptureProvenance left = goodProvenance("L", "left");
        CaptureProvenance right = goodProvenance("R", "right");
        c.edit(left, right);
        const std::vector<CaptureRecord> takes = {project.addTake("L", "left", 0.0, left),
                                                  project.addTake("R", "right", 1.0, right)};
        c.damage(project.root());
        EXPECT_EQ(refusal([&] { CaptureAggregation::derive(project.root(), takes, includeEach(takes), "a", "t", false); }),
                  c.error)
            << c.name;
    }
}

TEST(AggregateFromEvidence, SelectionAndIdentityRules) {
    const StereoProject p;
    std::vector<CaptureRecord> takes = p.takes;
    auto events = includeEach(takes);
    // Captures takes and events by reference, so each step below edits them and calls the same
    // lambda again.
    auto derive = [&] { CaptureAggregation::derive(p.project.root(), takes, events, "a", "t", false); };

    // Even an undecided event must name a known take here, whereas deriveLoaded accepts one for a
    // take that is not loaded.
    events.push_back(event("ghost", "L9", "undecided"));
    EXPECT_EQ(refusal(derive), "aggregate: selection references unknown capture");
    events.pop_back();

    // The events stay unchanged, so the repeated record alone causes the refusal.
    takes.push_back(takes[0]);
    EXPECT_EQ(refusal(derive), "aggregate: duplicate capture identity");
    takes.pop_back();

    // The same recording relabelled as a new take is not new evidence.
    CaptureRecord relabelled = takes[1];
    // The id changes in the record and in its provenance, so the two still agree and the shared
    // recording is what gives the copy away.
    relabelled.capture_id = "L2b";
    relabelled.provenance->captureId = "L2b";
    relabelled.artifacts.excitation = takes[1].artifacts.excitation;
    takes.push_back(relabelled);
    events.push_back(event("e-L2b", "L2b"));
    EXPECT_EQ(refusal(derive), "aggregate: duplicate raw capture evidence; reseat label is not new evidence");

    // An include followed by an exclude leaves the take out.
    takes = p.takes;
    events = includeEach(takes);
    events.push_back(event("drop", "L3", "exclude"));
    const CaptureAggregate a = CaptureAggregation::derive(p.project.root(), takes, events, "a", "t", false);
    // L1 and L2 remain, because the last event for L3 decides.
    EXPECT_EQ(a.left.sources.size(), 2u);
}

TEST(AggregateFromEvidence, UserSelectionAndInspection) {
    const StereoProject p(false);
    const CaptureAggregate a = p.derive("user", true);
    // The userSelected flag picks the method name; with false, the same call gives
    // equal-weight-calibrated-db-mean-v1.
    EXPECT_EQ(a.algorithm, "equal-weight-user-selected-db-mean-v2");
    EXPECT_NO_THROW(CaptureAggregation::verifySources(a, p.project.root()));

    // With a folder path, inspect reports a refusal in status instead of throwing, using the same
    // messages as derive.
    const CaptureResolution ok = CaptureAggregation::inspect(p.project.root(), p.takes[0], false);
    EXPECT_TRUE(ok.qualified) << ok.status;
    EXPECT_EQ(ok.status, "verified-compatible");

    CaptureRecord legacy = p.takes[0];
    legacy.provenance.reset();
    const CaptureResolution refused = CaptureAggregation::inspect(p.project.root(), legacy, false);
    EXPECT_FALSE(refused.qualified);
    EXPECT_EQ(refused.status, "aggregate: legacy provenance unknown");

    CaptureRecord failed = p.takes[0];
    failed.accepted = false;
    EXPECT_EQ(CaptureAggregation::inspect(p.project.root(), failed, false).status, "aggregate: capture-qc-failed");
    testing::MemoryReader strict(true);
    // Copies the whole project into memory, keyed by paths relative to its root with forward
    // slashes, the form that evidencePath also uses.
    for (const auto& entry : fs::recursive_directory_iterator(p.project.root()))
        if (entry.is_regular_file())
            strict.files[fs::relative(entry.path(), p.project.root()).generic_string()] = readBytes(entry.path());
    // Through this reader the failed take raises an exception, while the folder call above
    // returned a status for the same record.
    EXPECT_THROW(CaptureAggregation::inspect(strict, failed, p.takes, false), std::runtime_error);
    EXPECT_TRUE(CaptureAggregation::inspect(strict, p.takes[1], p.takes, false).qualified);
}

}  // namespace
}  // namespace velmora::core
