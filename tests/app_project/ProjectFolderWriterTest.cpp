/*
 * Exercises saving a workspace, both as a plain project folder and as an archive packed from a
 * staging folder. Each test builds a workspace, writes it through a set of replaceable writers,
 * and judges the result by the files on disk: their names, their bytes and the digests that
 * capture records hold of them. Tests that save more than once pass the result to markSaved before
 * the next save, because a later save starts from the folder the earlier one left. The remaining
 * tests cover the cost of hashing, averages made before any save, and refusals that must leave
 * existing data as it was.
 */
#include "app/project/ProjectFolderWriter.h"
#include "app/project/ProjectTree.h"
#include "app/project/TavunoDocument.h"
#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/AggregationRules.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/evidence/EvidenceDependencies.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/profile/ProfilePersistence.h"
#include "core/evidence/Sha256.h"

#include "WorkspaceFixture.h"
#include "tests/support/HashedBytes.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

using namespace testing;

// Every artifact a record names holds the digest the record carries.
void expectSealed(const core::CaptureRecord& record, const fs::path& folder) {
    // A fatal assertion leaves only this helper, so the calling test goes on after a record
    // without provenance.
    ASSERT_TRUE(record.provenance) << record.capture_id;
    // The lookup uses at(), so an artifact with no digest throws and fails the test instead of
    // being passed over.
    for (const std::string& path : core::captureArtifacts(record))
        EXPECT_EQ(record.provenance->artifactSha256.at(path), core::sha256(readBytes(folder / path))) << path;
}

// With no EQ in the workspace, the set of names is compared as a whole, so an unexpected extra
// file fails the test just as a lacking one does.
TEST(ProjectFolder, TakesOnlyGiveTheMeasurementTheTakeFoldersAndTheWindowDocuments) {
    Workspace w;
    TempFolder scratch;
    const fs::path folder = scratch.path() / "project";
    writeProjectFolder(w.value, fileAt(folder), w.writers());

    std::set<std::string> expected = measurementFolderFiles("");
    expected.insert({"qmx-calibration.json", "measurement-roster.json", "target-editor.json"});
    for (const std::string id : {"L1", "L2", "R1"}) {
        expected.merge(measurementFolderFiles("captures/" + id + "/"));
        expected.insert("captures/" + id + "/capture-evidence.json");
    }
    EXPECT_EQ(namesIn(treeOf(folder)), expected);
    // Saving takes alone must not build a profile or mark one as saved, yet the session's source
    // has to move to the folder just written.
    EXPECT_EQ(w.makeProfileCalls, 0);
    EXPECT_FALSE(w.value.profile);
    EXPECT_FALSE(w.value.profileSaved);
    EXPECT_EQ(w.value.session.source, folder.string());

    for (const core::CaptureEvidence& take : w.value.session.captures) {
        const fs::path takeFolder = folder / "captures" / take.id;
        const core::CaptureRecord record =
            core::ProfilePersistence::captureEvidenceFromJson(readBytes(takeFolder / "capture-evidence.json"));
        EXPECT_EQ(record.capture_id, take.id);
        EXPECT_EQ(record.repetition_index, take.repeat);
        // The digests are checked against the project folder, not the take's own, because artifact
        // paths in a record are relative to the project.
        expectSealed(record, folder);
        const std::string side = take.provenance->side;
        // Each take folder must load on its own. The side chooses which ear to compare, since a
        // take measures one ear.
        const core::MeasurementSession stored = core::Persistence::loadStoredCapture(takeFolder, side, false);
        const core::ChannelMeasurement& ear = side == "left" ? stored.left : stored.right;
        EXPECT_EQ(ear.response.magnitude_db, take.measurement.response.magnitude_db) << take.id;
        EXPECT_EQ(ear.raw_recording, take.measurement.raw_recording) << take.id;
        EXPECT_EQ(stored.excitation, take.excitation) << take.id;
        EXPECT_EQ(stored.timestamp_utc, take.provenance->startedUtc);
    }
    // The root of the project holds a measurement as well, which must load separately from the
    // take folders.
    const core::MeasurementSession root = core::Persistence::loadStored(folder);
    EXPECT_EQ(root.right.response.magnitude_db, w.value.session.measurement.right.response.magnitude_db);
}

TEST(ProjectFolder, AReadyEqAddsTheCalibrationExportAndAnOptimisingOneOnlyItsProfile) {
    // Both states write the profile, but only the ready one may write the two calibration export
    // files.
    for (const bool ready : {true, false}) {
        Workspace w;
        w.withEq(ready);
        TempFolder scratch;
        const fs::path folder = scratch.path() / "project";
        writeProjectFolder(w.value, fileAt(folder), w.writers());

        const auto files = treeOf(folder);
        EXPECT_EQ(files.count("calibration.json"), ready ? 1u : 0u);
        EXPECT_EQ(files.count("calibration.txt"), ready ? 1u : 0u);
        if (ready) {
            EXPECT_TRUE(files.at("calibration.json").starts_with("{\n  \"schema\": \"velmora-calibration-export-v1\",\n"));
        }
        ASSERT_EQ(files.count("profile.json"), 1u);
        // A first save has no earlier profile document to preserve, so no history folder is
        // expected.
        EXPECT_EQ(files.count("history/"), 0u);
        EXPECT_EQ(w.value.session.exportedUtc, "2026-12-18T09:30:00Z");
        EXPECT_TRUE(w.value.profileSaved);
        ASSERT_TRUE(w.value.profile);
        // The profile left in the workspace must serialise to exactly the bytes on disk. Otherwise
        // the window would hold something other than what it reports as saved.
        EXPECT_EQ(files.at("profile.json"), core::ProfilePersistence::json(*w.value.profile));
        for (const core::CaptureRecord& r : core::ProfilePersistence::load(folder / "profile.json").captures)
            expectSealed(r, folder);
    }
}

// A saved average of the first save's takes, through the real aggregate store.
void storeAverage(const core::CalibrationProfile& profile, const fs::path& folder) {
    std::vector<core::AggregateSelectionEvent> events;
    // Each capture gets one include event of its own, so the average covers every take in the
    // profile.
    for (const core::CaptureRecord& r : profile.captures)
        events.push_back({"event-" + r.capture_id, r.capture_id, "2026-12-18T09:40:00Z", "include", "chosen", "user"});
    // The average is derived from the files in the folder, so the takes must have been saved there
    // before this is called.
    const core::CaptureAggregate average =
        core::CaptureAggregation::derive(folder, profile.captures, events, "avg-1", "2026-12-18T09:41:00Z", false);
    core::CaptureAggregatePersistence::save(average, folder);
}

TEST(ProjectFolder, ASecondSaveStartsFromACopyOfTheFirstAndKeepsOneHistoryFilePerProfileText) {
    Workspace w;
    w.withEq(true);
    TempFolder scratch;
    const fs::path workspaces = scratch.path() / "Workspaces";
    const juce::File chosen = fileAt(scratch.path() / "My headphones");

    // The chosen name has no extension. The save adds it, and the project files themselves go into
    // a separate folder below the workspaces.
    const SavedProject first = saveProject(w.value, chosen, fileAt(workspaces), w.writers());
    EXPECT_EQ(pathOf(first.archive), scratch.path() / "My headphones.vltavuno");
    const fs::path folder1 = pathOf(first.folder);
    EXPECT_TRUE(folder1.filename().string().starts_with("save-"));
    // The average is put into the staging folder after the save has finished, so it is in no
    // workspace field set here. It can reach the second save only by being carried over with the
    // folder's other files.
    storeAverage(*first.workspace.profile, folder1);
    const auto firstFiles = treeOf(folder1);
    ASSERT_EQ(firstFiles.count("derived/capture-aggregates-v1/avg-1.json"), 1u);

    // Without this step the next save would not know the first folder and would have nothing to
    // copy from.
    w.markSaved(first);
    const SavedProject second = saveProject(w.value, chosen, fileAt(workspaces), w.writers());
    const fs::path folder2 = pathOf(second.folder);
    ASSERT_NE(folder1, folder2);
    const auto secondFiles = treeOf(folder2);
    // The profile document is left out of this comparison because each save writes it anew; its
    // earlier text is looked for in the history instead.
    for (const auto& [path, bytes] : firstFiles)
        if (path != "profile.json") {
            EXPECT_EQ(secondFiles.at(path), bytes) << path;
        }
    const std::string kept = "history/profile-" + core::sha256(firstFiles.at("profile.json")) + ".json";
    EXPECT_EQ(secondFiles.at(kept), firstFiles.at("profile.json"));
    // The takes must now name the second folder as their source, so that a third save copies from
    // there and no longer depends on the first.
    for (const core::CaptureEvidence& take : second.workspace.session.captures) EXPECT_EQ(take.source, folder2.string());

    // The archive carries exactly the staging folder.
    const fs::path unpacked = pathOf(TavunoDocument::unpack(second.archive, fileAt(workspaces)));
    EXPECT_EQ(treeOf(unpacked), secondFiles);

    // History keeps one file per distinct text of "profile.json": the same text
    // saved again adds nothing, a changed one is kept at the next save.
    EXPECT_EQ(secondFiles.at("profile.json"), firstFiles.at("profile.json"));
    w.markSaved(second);
    // Call the first text A and the renamed one B. The second save already keeps A, and the third
    // replaces a document that is still A, so its history stays at one file. The fourth replaces B
    // and so reaches two.
    w.value.profile->name = "Renamed headphones";
    const SavedProject third = saveProject(w.value, chosen, fileAt(workspaces), w.writers());
    EXPECT_EQ(namesStartingWith(pathOf(third.folder) / "history", ""), std::vector<std::string>{fs::path(kept).filename()});
    w.markSaved(third);
    const SavedProject fourth = saveProject(w.value, chosen, fileAt(workspaces), w.writers());
    const std::string renamed = readBytes(pathOf(third.folder) / "profile.json");
    EXPECT_EQ(readBytes(pathOf(fourth.folder) / "history" / ("profile-" + core::sha256(renamed) + ".json")), renamed);
    EXPECT_EQ(namesStartingWith(pathOf(fourth.folder) / "history", "").size(), 2u);
}

// The Measurements page averages takes that were never saved: its sources name
// the takes as the window holds them, without files.
std::shared_ptr<const core::CaptureAggregate> averageOfUnsavedTakes(const core::CalibrationSession& session) {
    // The inputs are put together in memory, since these takes have no files to derive the average
    // from.
    core::LoadedAggregateInputs inputs;
    std::vector<core::AggregateSelectionEvent> events;
    const auto grid = core::makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    for (const core::CaptureEvidence& take : session.captures) {
        core::AggregateSource source;
        source.capture = core::captureRecordFromSnapshot(*take.provenance, take.measurement);
        // Both indices are set before the record's text is hashed below, so the digest describes
        // the record as it finally stands.
        source.capture.attempt_index = take.attempt;
        source.capture.repetition_index = take.repeat;
        source.capture_record_sha256 = core::sha256(core::aggregation::captureManifestText(source.capture));
        const auto& calibration = take.provenance->calibration;
        // The microphone calibration is parsed from the text held in the take's provenance, so no
        // calibration file is needed.
        source.calibrated_db = core::MicrophoneCalibration::parse(calibration.text, calibration.sourceName)
                                   .apply(take.measurement.response)
                                   .magnitude_db;
        // The curve is hashed together with the canonical grid of 4096 points from 20 to 20000 Hz.
        // Nothing here resamples it, so the take's response must already have its values on that
        // grid.
        source.calibrated_curve_sha256 = core::CaptureAggregation::magnitudeHash(grid, source.calibrated_db);
        inputs.sources.push_back(std::move(source));
        events.push_back({"event-" + take.id, take.id, "2026-12-18T09:20:00Z", "include", "chosen", "user"});
    }
    return std::make_shared<const core::CaptureAggregate>(
        core::CaptureAggregation::deriveLoaded(inputs, events, "avg-unsaved", "2026-12-18T09:21:00Z"));
}

// An average made before the first save describes records without sealed files. The save has to
// write a version that refers to the sealed ones, while the average in memory stays as it is.
TEST(ProjectFolder, AnAverageOfTakesNeverSavedBeforeIsRestatedOverTheSealedTakesSoTheProjectReopens) {
    Workspace w;
    w.withEq(true);
    const auto average = averageOfUnsavedTakes(w.value.session);
    w.value.average = average;
    ProjectWriters writers = w.writers();
    // This is a copy of the original function. The replacement below calls it, and calling
    // writers.makeProfile there instead would recurse without end.
    const auto built = writers.makeProfile;
    writers.makeProfile = [&](const core::CalibrationSession& s, const core::TargetDefinition& t,
                              const core::ContinuousCorrection& c, const core::PeqFitResult& f,
                              std::shared_ptr<const core::CaptureAggregate> a) {
        core::CalibrationProfile profile = built(s, t, c, f, a);
        // The average is attached to the profile in its unsealed form, so any sealed records found
        // in the saved file must come from the save itself.
        profile.corrections[0].aggregate_evidence = a;
        profile.corrections[0].source_capture_ids = {"L1", "L2", "R1"};
        // The correction is made from the average, as the window's is.
        auto& made = profile.corrections[0].materialized;
        made.left.frequency_hz = made.right.frequency_hz = a->frequencies_hz;
        made.left.measured_relative_db = a->normalization.left_magnitude_db;
        made.right.measured_relative_db = a->normalization.right_magnitude_db;
        // The version is raised to at least 5 and never lowered: 4 becomes 5, while 6 stays 6.
        profile.schema_version = std::max<std::int32_t>(profile.schema_version, 5);
        return profile;
    };
    TempFolder scratch;
    const fs::path folder = scratch.path() / "project";
    writeProjectFolder(w.value, fileAt(folder), writers);

    const core::CalibrationProfile saved = core::ProfilePersistence::load(folder / "profile.json");
    const auto& restated = saved.corrections[0].aggregate_evidence;
    ASSERT_NE(restated, nullptr);
    // The same average: identity, time, selection and curves; only the takes' records are now sealed.
    EXPECT_EQ(restated->aggregate_id, average->aggregate_id);
    EXPECT_EQ(restated->created_utc, average->created_utc);
    EXPECT_EQ(restated->selection_history.size(), average->selection_history.size());
    EXPECT_EQ(restated->left.mean_db, average->left.mean_db);
    EXPECT_EQ(restated->right.mean_db, average->right.mean_db);
    // Both ears are walked because each keeps its own list of sources, and a restatement that
    // reached only one would leave the other without proof.
    for (const core::AggregateEar* ear : {&restated->left, &restated->right})
        for (const core::AggregateSource& source : ear->sources) {
            expectSealed(source.capture, folder);
            EXPECT_EQ(source.manifest_path, "captures/" + source.capture.capture_id + "/capture-evidence.json");
        }
    // Reopening replays it from the files, as the project's reader does.
    EXPECT_THROW(core::CaptureAggregation::verifySources(*average, folder), std::runtime_error);
    // The pair of checks shows what the restating achieves: against the same folder, the original
    // average is rejected and the restated one verifies.
    EXPECT_NO_THROW(core::CaptureAggregation::verifySources(*restated, folder));
}

// A profile present only as context for the takes must be written out unchanged, without being
// rebuilt and without becoming the workspace's own profile.
TEST(ProjectFolder, AProfileThatOnlyGaveTheTakesTheirContextIsSavedAsItWas) {
    Workspace w;
    w.withEq(true);
    TempFolder scratch;
    const SavedProject first = saveProject(w.value, fileAt(scratch.path() / "a"), fileAt(scratch.path() / "W"), w.writers());

    Workspace next;
    next.markSaved(first);
    // The saved profile is now reachable through the session's prior profile alone. Together with
    // the cleared correction and fit, this leaves nothing from which a new one could be made.
    next.value.session.priorProfile = std::make_shared<core::CalibrationProfile>(*first.workspace.profile);
    next.value.profile.reset();
    next.value.correction.reset();
    next.value.fit.reset();
    next.value.profileSaved = false;
    next.value.sourceContextOnly = true;
    const fs::path folder = scratch.path() / "second";
    writeProjectFolder(next.value, fileAt(folder), next.writers());
    EXPECT_EQ(readBytes(folder / "profile.json"), core::ProfilePersistence::json(*first.workspace.profile));
    EXPECT_FALSE(next.value.profile);
    EXPECT_FALSE(next.value.profileSaved);
    // Equal bytes alone would not exclude a rebuild that happened to give the same text, so the
    // calls are counted too.
    EXPECT_EQ(next.makeProfileCalls, 0);
}

std::uint64_t bytesUnder(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& [path, bytes] : treeOf(folder)) total += bytes.size();
    return total;
}

// The recordings dominate the folder, so a second pass over them shows. A save
// hashes the takes' files as it writes them, a later one as it copies them, and
// neither binding nor packing hashes them again; the records still prove
// every file, and the archive opens.
TEST(ProjectFolder, EachSaveHashesTheTakesBytesOnceAndTheirRecordsStillProveThem) {
    Workspace w;
    w.withEq(true);
    // Each recording gets 524288 samples of one value that depends on the repeat, such as 0.25 for
    // repeat 0 and 1.25 for repeat 1.
    for (core::CaptureEvidence& take : w.value.session.captures)
        take.measurement.raw_recording.assign(1u << 19, static_cast<float>(take.repeat) + 0.25f);
    // The root measurement shares the first take's long recording, so its files are large as well
    // and hashing its sources has a cost that the bounds below must allow for.
    w.value.session.measurement.left.raw_recording = w.value.session.captures[0].measurement.raw_recording;
    TempFolder scratch;
    const fs::path workspaces = scratch.path() / "Workspaces";
    const juce::File archive = fileAt(scratch.path() / "p.vltavuno");

    // Beside the files, a save hashes what the session's measurement is made
    // from, so that the next one can tell whether the files would be the same.
    const std::uint64_t sources =
        velmora::test::bytesHashedBy([&] { core::measurementFileSources(w.value.session.measurement); });
    for (int save = 1; save <= 2; ++save) {
        SavedProject saved;
        const std::uint64_t hashed =
            velmora::test::bytesHashedBy([&] { saved = saveProject(w.value, archive, fileAt(workspaces), w.writers()); });
        const fs::path folder = pathOf(saved.folder);
        // For a folder of 20 MB and sources of 4 MB the limit is 28 MB. One pass over everything
        // fits, while a second pass over the recordings would go well beyond it.
        EXPECT_LT(double(hashed), 1.2 * double(bytesUnder(folder)) + double(sources)) << "save " << save;
        // From the folder the first save wrote, its notes stand for the takes' files.
        if (save == 2) {
            // With the same sizes the limit falls to 9 MB, so even one full pass over the takes'
            // files would fail.
            EXPECT_LT(double(hashed), 0.25 * double(bytesUnder(folder)) + double(sources));
        }
        // Hashing less must not mean proving less: every digest is recomputed here from the files,
        // outside the measured part.
        for (const core::CaptureRecord& record : saved.workspace.profile->captures) expectSealed(record, folder);
        EXPECT_EQ(treeOf(pathOf(TavunoDocument::unpack(archive, fileAt(workspaces)))), treeOf(folder)) << "save " << save;
        w.markSaved(saved);
    }
}

TEST(ProjectFolder, AFailedSaveDeletesItsStagingFolderAndKeepsTheArchive) {
    struct Case {
        const char* name;
        // Each case damages one thing after a good first save: the workspace, the folder that save
        // left, or the writers of the next one.
        std::function<void(Workspace&, const fs::path& savedFolder, ProjectWriters&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {"a window document cannot be written",
         [](Workspace&, const fs::path&, ProjectWriters& writers) {
             // Only this writer is replaced, so the failure comes from inside the save and not
             // from its inputs.
             writers.saveTargetMetadata = [](const juce::File&) {
                 throw std::runtime_error("Could not save target edit history.");
             };
         },
         "Could not save target edit history."},
        {"a sealed file changed since the last save",
         [](Workspace&, const fs::path& saved, ProjectWriters&) { writeBytes(saved / "captures/L1/left-raw.wav", "changed"); },
         "immutable-artifact-checksum-mismatch"},
        {"a carried-over file is gone", [](Workspace&, const fs::path& saved, ProjectWriters&) { fs::remove(saved / "captures/R1/right-linear-ir.csv"); },
         "artifact-missing"},
        {"the carried-over folder is gone",
         [](Workspace&, const fs::path& saved, ProjectWriters&) { fs::remove_all(saved); },
         "Could not copy the existing measurement evidence."},
        {"the history folder's name taken by a file",
         [](Workspace&, const fs::path& saved, ProjectWriters&) { writeBytes(saved / "history", "not a folder"); },
         "Could not preserve prior profile history."},
        {"a link in the carried-over folder",
         [](Workspace&, const fs::path& saved, ProjectWriters&) { fs::create_symlink("/etc/passwd", saved / "derived-passwd"); },
         "Project contains a symbolic link."},
        {"a take id that is no folder name",
         [](Workspace& w, const fs::path&, ProjectWriters&) { w.value.session.captures.push_back(measuredTake("../L9", core::ChannelSide::Left, 0, 1.0)); },
         "Project contains a file name that cannot be saved: captures/../L9"},
        {"new takes beside a legacy take with shared root files",
         [](Workspace& w, const fs::path&, ProjectWriters&) {
             // The stored record is copied before it is edited. The names given to it lie at the
             // project root, unlike those in a take's own folder below captures.
             core::CaptureRecord legacy = *w.value.session.captures[0].stored;
             legacy.artifacts = {"excitation.wav", "left-raw.wav", "left-complete-deconvolved.csv", "left-linear-ir.csv",
                                 "left-frequency-response.csv"};
             legacy.provenance->artifactSha256.clear();
             w.value.session.captures[0].stored = std::make_shared<core::CaptureRecord>(legacy);
             // The refusal is about adding takes beside such a record, so the case needs this new
             // one as well as the legacy take.
             w.value.session.captures.push_back(measuredTake("L3", core::ChannelSide::Left, 2, 1.0));
         },
         "Legacy capture uses shared root artifacts; preserving this history requires a separate migration before "
         "saving repeats."},
    };
    for (const Case& c : cases) {
        // Workspace and folders are made afresh for each case, so the damage done by one cannot
        // reach the next.
        Workspace w;
        w.withEq(true);
        TempFolder scratch;
        const fs::path workspaces = scratch.path() / "Workspaces";
        const juce::File archive = fileAt(scratch.path() / "p.vltavuno");
        // This save has to succeed first: it provides both the folder that the cases damage and
        // the archive that must survive.
        const SavedProject first = saveProject(w.value, archive, fileAt(workspaces), w.writers());
        const std::string firstArchive = readBytes(pathOf(archive));
        w.markSaved(first);
        ProjectWriters writers = w.writers();
        c.spoil(w, pathOf(first.folder), writers);
        // The list is taken after the damage, because one case deletes the saved folder itself.
        // Taken earlier, it would hold a name that is rightly gone by the time of the comparison.
        const auto stagingBefore = namesStartingWith(workspaces, "save-");
        EXPECT_EQ(refusal([&] { saveProject(w.value, archive, fileAt(workspaces), writers); }), c.message) << c.name;
        EXPECT_EQ(namesStartingWith(workspaces, "save-"), stagingBefore) << c.name;
        // Comparing the bytes, not just the presence of the file, shows that a failed save has not
        // partly rewritten the earlier archive.
        EXPECT_EQ(readBytes(pathOf(archive)), firstArchive) << c.name;
    }
}

TEST(ProjectFolder, SaveAsRefusesAFolderInsideTheProjectOrOneThatIsNotEmpty) {
    Workspace w;
    TempFolder scratch;
    const SavedProject first = saveProject(w.value, fileAt(scratch.path() / "a"), fileAt(scratch.path() / "W"), w.writers());
    core::CaptureEvidence& take = w.value.session.captures[0];
    // One take with a stored record and a source is enough to tie the workspace to the saved
    // folder. The other takes stay as they were, so the refusal must not depend on all of them.
    take.stored = std::make_shared<core::CaptureRecord>(takeRecord(take));
    take.source = pathOf(first.folder).string();
    const auto before = treeOf(pathOf(first.folder));

    EXPECT_EQ(refusal([&] { writeProjectFolder(w.value, fileAt(pathOf(first.folder) / "inner" / "copy"), w.writers()); }),
              "Choose a separate folder for Save as.");
    // The target lies two levels down and its parent does not exist yet, so this shows that the
    // refusal comes before any folder is created.
    EXPECT_FALSE(fs::exists(pathOf(first.folder) / "inner"));
    writeBytes(scratch.path() / "busy" / "note.txt", "x");
    EXPECT_EQ(refusal([&] { writeProjectFolder(w.value, fileAt(scratch.path() / "busy"), w.writers()); }),
              "Choose an empty folder for Save as.");
    // Neither refusal may touch the project being copied, so its whole tree is compared with the
    // state before both attempts.
    EXPECT_EQ(treeOf(pathOf(first.folder)), before);
}

}  // namespace
}  // namespace velmora::app
