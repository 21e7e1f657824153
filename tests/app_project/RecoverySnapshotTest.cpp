/*
 * Tests recovery snapshots on a real file system: written with writeRecoverySnapshot, found
 * through the root's latest file and read back with readRecoverySnapshot. The writer returns a
 * sentence on failure and an empty string on success, while the reader throws and refusal turns
 * that into its message. A snapshot is a folder with recovery.json, takes and separate evidence
 * documents, and latest names the one published last. Several tests write a good snapshot first
 * and then spoil one part, so that a refusal can be put down to that part.
 */
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "core/profile/ProfilePersistence.h"

#include "RecoveryFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>

namespace velmora::app {
namespace {

using namespace testing;

TEST(RecoverySnapshot, AWholeWorkspaceReadsBackAsItWasWritten) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    const RecoverySnapshot s = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(s), "");

    const std::string latest = readBytes(pathOf(root) / "latest");
    // regex_match must cover the whole content, so the pointer holds the bare folder name with no
    // line break after it.
    EXPECT_TRUE(std::regex_match(latest, std::regex("session-[0-9a-f]{32}")));
    EXPECT_EQ(latest, s.folder.getFileName().toStdString());
    ASSERT_EQ(latestRecoverySnapshot(root), std::optional<juce::File>(s.folder));

    const RecoveredWorkspace r = readRecoverySnapshot(s.folder);
    const core::CalibrationSession& a = s.session;
    const core::CalibrationSession& b = r.session;
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(b.captures.size(), a.captures.size());
    for (std::size_t i = 0; i < a.captures.size(); ++i) {
        const core::CaptureEvidence& x = a.captures[i];
        const core::CaptureEvidence& y = b.captures[i];
        EXPECT_EQ(y.id, x.id);
        EXPECT_EQ(y.side, x.side);
        EXPECT_EQ(y.attempt, x.attempt);
        EXPECT_EQ(y.repeat, x.repeat);
        EXPECT_EQ(y.reseat, x.reseat);
        EXPECT_EQ(y.replaces, x.replaces);
        EXPECT_EQ(y.source, x.source);
        EXPECT_EQ(y.excitation, x.excitation);
        EXPECT_EQ(y.measurement.raw_recording, x.measurement.raw_recording);
        EXPECT_EQ(y.measurement.response.magnitude_db, x.measurement.response.magnitude_db);
        EXPECT_EQ(y.measurement.qc.message, x.measurement.qc.message);
        EXPECT_EQ(y.measurement.qc.signal_too_low, x.measurement.qc.signal_too_low);
        EXPECT_EQ(provenanceText(y), provenanceText(x));
        // Stored records are compared by their manifest text. A take without one gives an empty
        // text, so a record that appears or vanishes on the way fails here too.
        EXPECT_EQ(y.stored ? manifestOf(*y.stored) : "", x.stored ? manifestOf(*x.stored) : "");
    }
    EXPECT_TRUE(b.measurement.right.qc.signal_too_low);  // from the accepted Right take
    EXPECT_EQ(b.measurement.left.response.magnitude_db, a.measurement.left.response.magnitude_db);
    EXPECT_EQ(b.provenance.session_id, "session-7");
    EXPECT_EQ(b.provenance.created_utc, "2026-12-18T08:00:00Z");
    EXPECT_EQ(b.provenance.headphone_identity, "HD 800 S");
    EXPECT_EQ(b.provenance.sensor_mode, core::SensorMode::Probe);
    EXPECT_EQ(b.provenance.measurement_topology, core::MeasurementTopology::StereoIndependentSequential);
    EXPECT_EQ(b.provenance.reference_plane, "blocked-ear-plug");
    ASSERT_TRUE(b.provenance.mapping);
    const core::ProductionAcquisitionMapping& m = *b.provenance.mapping;
    EXPECT_EQ(m.interfaceName, "Interface \"2x2\"");
    // The sample rate is compared exactly, as are the target and response values; the round trip
    // is allowed no rounding.
    EXPECT_EQ(m.sampleRate, 44100.0);
    EXPECT_EQ(m.rightOutput.index, 3);
    EXPECT_EQ(m.leftOutput.name, "Out 3");
    EXPECT_EQ(m.rightQmxId, "7002");
    EXPECT_EQ(m.powering, core::QmxPoweringMode::NativePlugInPower);
    // The fixture sets this flag to true, so a recovered mapping comes back unverified whatever it
    // was before.
    EXPECT_FALSE(m.qmxIdentityVerified);
    // The fixture's {3, 2} is state 3 after 2 attempts; on the right, {2, 1} is state 2 after 1.
    EXPECT_EQ(b.left.state, 3);
    EXPECT_EQ(b.left.attempts, 2u);
    EXPECT_EQ(b.right.state, 2);
    EXPECT_EQ(b.leftId, "L1");
    EXPECT_EQ(b.rightId, "R1");
    EXPECT_EQ(b.source, "/projects/document-1");
    ASSERT_TRUE(b.priorProfile);
    EXPECT_EQ(core::ProfilePersistence::json(*b.priorProfile), core::ProfilePersistence::json(*a.priorProfile));

    EXPECT_EQ(r.target->db, s.target->db);
    // The original holds 1/3 in its first point, which a shortened decimal such as 0.333333 would
    // not restore.
    EXPECT_EQ(r.original->db, s.original->db);
    ASSERT_EQ(r.undo.size(), 2u);
    EXPECT_EQ(r.undo[0].db, s.original->db);
    ASSERT_EQ(r.drafts.size(), 2u);
    EXPECT_TRUE(r.drafts.at("velmora-reference").visible);
    EXPECT_EQ(r.drafts.at("velmora-reference").undo.size(), 2u);
    EXPECT_EQ(r.active, "velmora-reference");
    EXPECT_EQ(r.captureHeadphone, s.captureHeadphone);
    EXPECT_EQ(r.captureCondition, s.captureCondition);
    // Two juce::var objects compare equal only when they are the same object, so the rosters are
    // compared as JSON text.
    EXPECT_EQ(juce::JSON::toString(r.roster), juce::JSON::toString(s.roster));
    ASSERT_TRUE(r.selectedAverage);
    EXPECT_EQ(core::CaptureAggregatePersistence::json(*r.selectedAverage), core::CaptureAggregatePersistence::json(*s.selectedAverage));

    // The prior profile's accepted target is the current one: its EQ is restored as current.
    EXPECT_FALSE(r.targetChangedSinceEq);
    EXPECT_EQ(r.status(), "Recovered your work. Playback has not been changed.");
    // These three are restored together from the prior profile; the checks below dereference fit
    // and correction, so the test must stop here if one is absent.
    ASSERT_TRUE(r.profile && r.correction && r.fit);
    // The restored fit and correction are matched against the profile's first render and first
    // correction record.
    const core::RenderRecord& render = a.priorProfile->renders[0];
    EXPECT_EQ(r.fit->common_preamp_db, render.common_preamp_db);
    EXPECT_EQ(r.fit->headroom_db, render.headroom_db);
    EXPECT_EQ(r.fit->left.filters.size(), render.materialized.left.filters.size());
    EXPECT_EQ(r.correction->left.desired_correction_db, a.priorProfile->corrections[0].materialized.left.desired_correction_db);
}

TEST(RecoverySnapshot, TheDocumentHoldsItsKeysInOrderWithNullsAndAbsencesWhereDue) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    RecoverySnapshot full = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(full), "");
    const std::string text = readBytes(pathOf(full.folder) / "recovery.json");
    // The first line break must be CRLF. For a text starting with an opening brace and CRLF, the
    // line feed is at 2 and the pair at 1, so 1 + 1 matches. With no CRLF at all, npos + 1 wraps
    // to 0 and the check fails.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    const juce::var written = readJsonText(text).value;
    juce::StringArray keys;
    // A DynamicObject keeps its properties in the order they were added, so the joined names show
    // the order in the file. The list has neither priorProfile nor selectedAggregate, although
    // this snapshot has both.
    for (const auto& p : written.getDynamicObject()->getProperties()) keys.add(p.name.toString());
    EXPECT_EQ(keys.joinIntoString(","),
              "version,sourceContextOnly,captureHeadphone,captureCondition,measurement,captures,target,original,undo,"
              "drafts,active,plane,sensor,topology,session,created,headphone,source,mapping,leftState,rightState,"
              "leftAttempts,rightAttempts,leftId,rightId,measurementRoster");
    // The prior profile and the selected average stand beside it, each as its own document.
    EXPECT_EQ(readBytes(pathOf(full.folder) / priorProfileFileName),
              core::ProfilePersistence::json(*full.session.priorProfile));
    EXPECT_EQ(readBytes(pathOf(full.folder) / selectedAggregateFileName),
              core::CaptureAggregatePersistence::json(*full.selectedAverage));

    // An empty workspace: no measurement, no takes, nulls for what is absent, optional keys left out.
    RecoverySnapshot empty;
    empty.root = root;
    // The second snapshot goes into the same root under its own folder, so publishing it also has
    // to move latest away from the full one.
    empty.folder = newSnapshotFolder(root);
    ASSERT_EQ(writeRecoverySnapshot(empty), "");
    // With no takes and no evidence, the folder holds the document alone, without even a takes
    // folder.
    EXPECT_EQ(namesStartingWith(pathOf(empty.folder), ""), std::vector<std::string>{"recovery.json"});
    const juce::var doc = readJsonText(readBytes(pathOf(empty.folder) / "recovery.json")).value;
    EXPECT_EQ(static_cast<bool>(doc["measurement"]), false);
    EXPECT_EQ(doc["captures"].size(), 0);
    for (const char* key : {"target", "original", "mapping", "measurementRoster"}) {
        // Both checks are needed: reading a missing key also gives a void var, so isVoid alone
        // could not tell a written null from an absent key.
        EXPECT_TRUE(doc.hasProperty(key)) << key;
        EXPECT_TRUE(doc[key].isVoid()) << key;
    }
    EXPECT_FALSE(doc.hasProperty("selectedAggregate"));
    EXPECT_FALSE(doc.hasProperty("priorProfile"));
    EXPECT_EQ(readBytes(pathOf(root) / "latest"), empty.folder.getFileName().toStdString());

    const RecoveredWorkspace r = readRecoverySnapshot(empty.folder);
    EXPECT_TRUE(r.session.captures.empty());
    EXPECT_FALSE(r.target);
    EXPECT_FALSE(r.profile);
    EXPECT_TRUE(r.roster.isVoid());
    // Without a profile there is no EQ to restore, so the status asks for an update.
    EXPECT_EQ(r.status(), "Recovered draft - Update EQ");
}

// Snapshots written before the prior profile and the selected average stood
// on their own held them as texts in the document; they still recover.
// The earlier documents a continued profile names come back byte for byte,
// shared between snapshots, and only under the digest of what they hold.
TEST(RecoverySnapshot, TheEarlierProfileDocumentsComeBackBoundByTheirDigests) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    RecoverySnapshot first = fullSnapshot(root);
    const ArchivedProfile archive = archiveOf(*first.session.priorProfile);
    // A copy that differs only in its name has another JSON text and so another digest, which
    // gives two archived documents with separate paths.
    auto grown = *first.session.priorProfile;
    grown.name += " (grown)";
    const ArchivedProfile later = archiveOf(grown);
    first.profileHistory = {archive, later};
    ASSERT_EQ(writeRecoverySnapshot(first), "");
    const fs::path written = pathOf(first.folder) / archivedProfilePath(archive.sha256);
    EXPECT_EQ(readBytes(written), *archive.text);

    // Passing the earlier snapshot as the base lets the writer reuse its documents instead of
    // writing them again.
    SnapshotBase last{pathOf(first.folder), {}};
    RecoverySnapshot second = fullSnapshot(root);
    second.profileHistory = first.profileHistory;
    ASSERT_EQ(writeRecoverySnapshot(second, last), "");
    const fs::path shared = pathOf(second.folder) / archivedProfilePath(archive.sha256);
    // Equal inode numbers within this one temporary folder mean one file under two names, a hard
    // link rather than an equal copy.
    struct stat a {}, b {};
    ASSERT_EQ(::stat(written.c_str(), &a), 0);
    ASSERT_EQ(::stat(shared.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "the second snapshot links the first one's document";

    const RecoveredWorkspace back = readRecoverySnapshot(second.folder);
    ASSERT_EQ(back.profileHistory.size(), 2u);
    EXPECT_EQ(back.profileHistory[0].sha256, archive.sha256);
    EXPECT_EQ(*back.profileHistory[0].text, *archive.text);
    EXPECT_EQ(*back.profileHistory[1].text, *later.text);

    // A document changed after it was written, or gone, is no snapshot this program wrote.
    const fs::path other = pathOf(second.folder) / archivedProfilePath(later.sha256);
    // The file must be removed before it is written again. It shares its inode with the first
    // snapshot's document, so writing in place would change that one too and break the last check
    // of this test.
    fs::remove(other);
    // One added space leaves the JSON valid, so the refusal comes from the digest no longer
    // matching the bytes.
    writeBytes(other, *later.text + " ");
    EXPECT_EQ(refusal([&] { readRecoverySnapshot(second.folder); }), "Unsupported recovery snapshot.");
    fs::remove(other);
    EXPECT_EQ(refusal([&] { readRecoverySnapshot(second.folder); }), "Unsupported recovery snapshot.");
    // Nor is it read through a link, even to the right bytes, or waited on as a FIFO.
    fs::create_symlink(pathOf(first.folder) / archivedProfilePath(later.sha256), other);
    EXPECT_EQ(refusal([&] { readRecoverySnapshot(second.folder); }), "Unsupported recovery snapshot.");
    fs::remove(other);
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // check the file type would hang here instead of failing.
    ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    EXPECT_EQ(refusal([&] { readRecoverySnapshot(second.folder); }), "Unsupported recovery snapshot.");
    EXPECT_EQ(readRecoverySnapshot(first.folder).profileHistory.size(), 2u) << "the first snapshot is untouched";
}

// Rebuilds the older layout from a new snapshot: the two evidence texts move into recovery.json as
// string properties and their files are deleted.
TEST(RecoverySnapshot, ASnapshotThatEmbedsItsProfileAndAverageStillReads) {
    TempFolder scratch;
    const RecoverySnapshot s = fullSnapshot(fileAt(scratch.path() / "Recovery"));
    ASSERT_EQ(writeRecoverySnapshot(s), "");
    const fs::path folder = pathOf(s.folder);
    juce::var doc = readJsonText(readBytes(folder / "recovery.json")).value;
    doc.getDynamicObject()->setProperty("selectedAggregate", utf8(readBytes(folder / selectedAggregateFileName)));
    doc.getDynamicObject()->setProperty("priorProfile", utf8(readBytes(folder / priorProfileFileName)));
    writeBytes(folder / "recovery.json", jsonDocumentText(doc));
    // With the separate files gone, the profile and average below can only have come from the
    // embedded texts.
    fs::remove(folder / priorProfileFileName);
    fs::remove(folder / selectedAggregateFileName);

    const RecoveredWorkspace r = readRecoverySnapshot(s.folder);
    ASSERT_TRUE(r.session.priorProfile && r.selectedAverage);
    EXPECT_EQ(core::ProfilePersistence::json(*r.session.priorProfile), core::ProfilePersistence::json(*s.session.priorProfile));
    EXPECT_EQ(core::CaptureAggregatePersistence::json(*r.selectedAverage),
              core::CaptureAggregatePersistence::json(*s.selectedAverage));
}

// The prior profile's EQ counts as current only if its accepted target equals the current one
// exactly and it was not there merely for context. Otherwise the profile is still recovered, but
// the status asks for an update.
TEST(RecoverySnapshot, ThePriorEqIsCurrentOnlyForTheSameTargetAndWhenItWasApplied) {
    struct Case {
        const char* name;
        std::function<void(RecoverySnapshot&)> change;
        bool restored;
    };
    // The first case moves one value by a single floating-point step with nextafter, so even a
    // tiny tolerance in the comparison would make it fail.
    const Case cases[] = {
        {"one dB changed by the least amount",
         [](RecoverySnapshot& s) { s.target->db[2] = std::nextafter(s.target->db[2], 0.0); }, false},
        {"another target id", [](RecoverySnapshot& s) { s.target->id = "other-target"; }, false},
        {"one more point", [](RecoverySnapshot& s) {
             // Frequency and level are added together so that both lists keep the same length and
             // the target differs only by its extra point.
             s.target->hz.push_back(21000.0);
             s.target->db.push_back(-7.0);
         }, false},
        {"no current target", [](RecoverySnapshot& s) { s.target.reset(); }, false},
    };
    for (const Case& c : cases) {
        TempFolder scratch;
        RecoverySnapshot s = fullSnapshot(fileAt(scratch.path()));
        // The change is made before writing, so the snapshot is valid in itself and only disagrees
        // with the accepted target of its prior profile.
        c.change(s);
        ASSERT_EQ(writeRecoverySnapshot(s), "") << c.name;
        const RecoveredWorkspace r = readRecoverySnapshot(s.folder);
        EXPECT_TRUE(r.targetChangedSinceEq) << c.name;
        EXPECT_EQ(r.status(), "Recovered draft - Update EQ") << c.name;
        EXPECT_TRUE(r.profile) << c.name;  // the profile still comes back, only out of date
    }

    // A prior profile that only gave the takes their context stays in the session only.
    TempFolder scratch;
    RecoverySnapshot s = fullSnapshot(fileAt(scratch.path()));
    // The target is unchanged here and would match, so it is this flag alone that keeps the EQ
    // from being restored.
    s.sourceContextOnly = true;
    ASSERT_EQ(writeRecoverySnapshot(s), "");
    const RecoveredWorkspace r = readRecoverySnapshot(s.folder);
    EXPECT_TRUE(r.sourceContextOnly);
    EXPECT_TRUE(r.session.priorProfile);
    EXPECT_FALSE(r.profile || r.correction || r.fit);
    EXPECT_EQ(r.status(), "Recovered draft - Update EQ");
}

TEST(RecoverySnapshot, TakeIdsThatAreNoFolderNameAreNeitherWrittenNorRead) {
    // The explicit length 3 keeps the null byte inside the id; built from the literal alone, the
    // string would end after the first letter.
    for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("a\\b"), std::string("a\0b", 3), std::string("../../escape")}) {
        TempFolder scratch;
        const juce::File root = fileAt(scratch.path() / "Recovery");
        RecoverySnapshot s = fullSnapshot(root);
        // The bad id is on the second take, so a valid take comes before it and the write must
        // still fail as a whole.
        s.session.captures[1].id = id;
        EXPECT_EQ(writeRecoverySnapshot(s), "Could not write recovery snapshot.");
        EXPECT_FALSE(fs::exists(pathOf(s.folder))) << id;  // nothing written, and the failed folder gone
        // This was the first write into the root, so a failed snapshot must not leave a pointer
        // behind.
        EXPECT_FALSE(fs::exists(pathOf(root) / "latest"));
        EXPECT_EQ(namesStartingWith(scratch.path(), ""), std::vector<std::string>{"Recovery"});
    }

    // A hand-edited snapshot is refused the same way on reading.
    TempFolder scratch;
    const RecoverySnapshot s = fullSnapshot(fileAt(scratch.path()));
    ASSERT_EQ(writeRecoverySnapshot(s), "");
    const fs::path file = pathOf(s.folder) / "recovery.json";
    const std::string good = readBytes(file);
    // Each call starts again from the good text and replaces the first match only, so edits do not
    // add up. The check on the position catches a search text that no longer occurs in the
    // document.
    auto readWith = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        writeBytes(file, text.replace(at, from.size(), to));
        return refusal([&] { readRecoverySnapshot(s.folder); });
    };
    // The last id reaches the file as a, two backslashes and b, which JSON decodes to one
    // backslash, so the check has to apply to the decoded id.
    for (const std::string id : {"", ".", "..", "../takes/L1", "a\\\\b"})
        EXPECT_EQ(readWith("\"id\": \"L2\"", "\"id\": \"" + id + "\""), "Unsupported recovery snapshot.") << id;
    // Removing one entry leaves three channel names where four are expected, and the next line
    // makes five indexes out of four. The counts must match exactly.
    EXPECT_EQ(readWith("\"In 2\",", ""), "Unsupported recovery snapshot.");  // three names
    EXPECT_EQ(readWith("\"indexes\": [", "\"indexes\": [7, "), "Unsupported recovery snapshot.");  // five indexes
    EXPECT_EQ(readWith("\"version\": 1", "\"version\": 2"), "Unsupported recovery snapshot.");
    // The first brace is the one that opens the document, so this makes the whole text malformed.
    EXPECT_EQ(readWith("{", "["), "Unsupported recovery snapshot.");
    fs::remove(file);
    EXPECT_EQ(refusal([&] { readRecoverySnapshot(s.folder); }), "Unsupported recovery snapshot.");
}

TEST(RecoverySnapshot, LatestNamesASnapshotFolderOfTheRootOnly) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path());
    // The document is just an empty object: finding the latest snapshot needs the file to exist
    // but does not read its content as a snapshot.
    writeBytes(scratch.path() / "session-1" / "recovery.json", "{}");
    // A folder really named with a tilde shows that the name is taken literally, not expanded to
    // the home folder.
    writeBytes(scratch.path() / "~" / "recovery.json", "{}");
    fs::create_directories(scratch.path() / "session-2");
    struct Case {
        std::string latest;
        std::optional<std::string> folder;
    };
    // White space around the name is trimmed, but what remains must be one plain folder name. A
    // path is refused even where it would lead to a real snapshot, as with x/../session-1, and so
    // is a trailing slash.
    const Case cases[] = {
        {"session-1", "session-1"},
        {"  session-1\r\n", "session-1"},
        {"\tsession-1 ", "session-1"},
        {"~", "~"},
        {"", std::nullopt},
        {" \r\n", std::nullopt},
        {"session-2", std::nullopt},  // no recovery.json
        {"session-3", std::nullopt},  // no folder
        {"x/../session-1", std::nullopt},
        {"session-1/", std::nullopt},
        {"..session-1", std::nullopt},
        {"/etc", std::nullopt},
    };
    for (const Case& c : cases) {
        writeBytes(scratch.path() / "latest", c.latest);
        const auto found = latestRecoverySnapshot(root);
        // The found folder is made relative to the root by text alone, so a result outside the
        // root would show up as a different string.
        EXPECT_EQ(found ? std::optional<std::string>(pathOf(*found).lexically_relative(scratch.path()).string()) : std::nullopt,
                  c.folder)
            << "'" << c.latest << "'";
    }
    fs::remove(scratch.path() / "latest");
    EXPECT_FALSE(latestRecoverySnapshot(root));
}

// What a recovery root may hold instead of its own files: a FIFO (whose read
// would wait for a writer for good), links (to /dev/zero, which never ends, or
// out of the root) and files beyond the bounds. None is waited on or read: the
// pointer offers nothing, and a snapshot is refused with its sentence.
TEST(RecoverySnapshot, HostileFilesAreRefusedWithoutWaitingOrReadingThem) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    const RecoverySnapshot s = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(s), "");
    const fs::path latest = pathOf(root) / "latest";
    const fs::path document = pathOf(s.folder) / "recovery.json";
    const std::string name = readBytes(latest);
    const std::string good = readBytes(document);
    // The copies outside the root are good ones under the same file names, so a link to them is
    // refused for being a link and not for its content.
    writeBytes(scratch.path() / "outside" / "latest", name);
    writeBytes(scratch.path() / "outside" / "recovery.json", good);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);

    using Make = std::function<void(const fs::path&)>;
    // Each entry creates its special file at a path that must be free, since mkfifo and
    // create_symlink fail on an existing name.
    const std::vector<std::pair<const char*, Make>> hostile{
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"a link out of the root",
         [&](const fs::path& f) { fs::create_symlink(scratch.path() / "outside" / f.filename(), f); }},
        {"a file beyond the bound",
         [](const fs::path& f) {
             // The evidence documents have their own size limit; the pointer and recovery.json are
             // given 8 MiB. One byte is added to go just beyond it: 8 << 20 is 8388608, so the
             // file becomes 8388609 bytes long.
             const bool evidence = f.filename() == priorProfileFileName || f.filename() == selectedAggregateFileName;
             // The temporary stream closes at the end of this statement, so the byte is in the
             // file before the resize extends it.
             std::ofstream(f).put('{');
             // Sparse: a read would show in the figures.
             fs::resize_file(f, (evidence ? maximumEvidenceFileBytes : std::uintmax_t{8} << 20) + 1);
         }},
    };
    for (const auto& [what, make] : hostile) {
        SCOPED_TRACE(what);
        fs::remove(latest);
        make(latest);
        EXPECT_FALSE(latestRecoverySnapshot(root));
        // remove deletes the link itself, not its target. Writing the good name without this step
        // would go through the link, or block on the FIFO.
        fs::remove(latest);
        writeBytes(latest, name);

        fs::remove(document);
        make(document);
        EXPECT_EQ(refusal([&] { readRecoverySnapshot(s.folder); }), "Unsupported recovery snapshot.");
        fs::remove(document);
        // The good document goes back before the evidence files are tried, so that each refusal
        // below has a single cause.
        writeBytes(document, good);

        for (const char* evidenceName : {priorProfileFileName, selectedAggregateFileName}) {
            const fs::path evidence = pathOf(s.folder) / evidenceName;
            const std::string kept = readBytes(evidence);
            fs::remove(evidence);
            make(evidence);
            EXPECT_EQ(refusal([&] { readRecoverySnapshot(s.folder); }), "Unsupported recovery snapshot.") << evidenceName;
            fs::remove(evidence);
            writeBytes(evidence, kept);
        }
    }
    // Trimmed, this would be the valid name that was accepted before, so the refusal comes from
    // the length of the file.
    writeBytes(latest, std::string(4096, ' ') + name);
    EXPECT_FALSE(latestRecoverySnapshot(root)) << "a pointer holds one folder name";

    // A take's measurement file that is a FIFO: refused too, not waited on.
    const fs::path metadata = pathOf(s.folder) / "takes" / s.session.captures[0].id / "metadata.json";
    fs::remove(metadata);
    ASSERT_EQ(::mkfifo(metadata.c_str(), 0600), 0);
    // Files of a take are refused with a sentence naming the file, unlike the general one for the
    // snapshot's own documents.
    EXPECT_EQ(refusal([&] { readRecoverySnapshot(s.folder); }), "Cannot open metadata.json");

    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a high-water mark in kilobytes on Linux, so the difference covers the peak of
    // the steps between the two calls. The bound of 64 * 1024 is 64 MiB, which a read of /dev/zero
    // without end would soon pass.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes of peak memory added";
    EXPECT_EQ(readBytes(document), good) << "nothing written";
}

TEST(RecoverySnapshot, WriteFailuresLeaveLatestOnTheLastPublishedSnapshot) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path());
    const RecoverySnapshot first = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(first), "");
    const std::string published = readBytes(scratch.path() / "latest");

    // A failed snapshot's folder goes with it.
    RecoverySnapshot full = fullSnapshot(root);
    // Writes to /dev/full fail as if the disk were full. The link can be placed because
    // fullSnapshot has already created the folder.
    fs::create_symlink("/dev/full", pathOf(full.folder) / "recovery.json");
    EXPECT_EQ(writeRecoverySnapshot(full), "Could not write recovery snapshot.");
    EXPECT_EQ(readBytes(scratch.path() / "latest"), published);
    EXPECT_FALSE(fs::exists(pathOf(full.folder)));

    RecoverySnapshot unsealed = fullSnapshot(root);
    // fullSnapshot makes a new stored record on each call, so clearing its provenance does not
    // touch the first snapshot's record.
    unsealed.session.captures[0].stored->provenance.reset();
    // This failure arises while the take's manifest is made and keeps its own sentence; the
    // clean-up is the same as for a failed write.
    EXPECT_EQ(writeRecoverySnapshot(unsealed), "Capture manifest requires provenance");
    EXPECT_EQ(readBytes(scratch.path() / "latest"), published);
    EXPECT_FALSE(fs::exists(pathOf(unsealed.folder)));
    EXPECT_NO_THROW(readRecoverySnapshot(first.folder));

    // A complete one stays, though "latest" could not be moved on to it.
    fs::rename(scratch.path() / "latest", scratch.path() / "kept");
    // latest is now a folder with something in it, which a file cannot replace, so only the last
    // step of writing fails.
    writeBytes(scratch.path() / "latest" / "occupied", "x");
    const RecoverySnapshot unpublished = fullSnapshot(root);
    EXPECT_EQ(writeRecoverySnapshot(unpublished), "Could not publish recovery snapshot.");
    EXPECT_NO_THROW(readRecoverySnapshot(unpublished.folder));  // complete, only not published
    // Only the blocking folder carries the prefix, so the failed attempt left no other file whose
    // name begins with latest.
    EXPECT_EQ(namesStartingWith(scratch.path(), "latest").size(), 1u);
}

}  // namespace
}  // namespace velmora::app
