// The folder an open unpacked or a recovery read is write-once, and what the
// open proved of it is kept: the next save reads none of its takes' files
// again, and the next autosave links every file it would write the same,
// each proved to hold the very bytes it would have written.
#include "app/project/ProjectOpen.h"
#include "app/project/RecoveryReader.h"
#include "app/project/RecoverySnapshot.h"
#include "app/project/TavunoDocument.h"
#include "app/project/FileNotes.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfilePersistence.h"

#include "RecoveryFixture.h"
#include "tests/support/FileOpens.h"
#include "tests/support/HashedBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sys/stat.h>

namespace velmora::app {
namespace {

using namespace testing;

struct Inode {
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    bool operator<(const Inode& o) const { return std::pair(device, inode) < std::pair(o.device, o.inode); }
};

Inode inodeOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return {status.st_dev, status.st_ino, status.st_nlink};
}

std::set<Inode> inodesBelow(const fs::path& folder) {
    std::set<Inode> inodes;
    for (const auto& [name, bytes] : treeOf(folder)) inodes.insert(inodeOf(folder / name));
    return inodes;
}

// The files of `folder` that are files of `base` (the same inode), by name.
std::set<std::string> linkedInto(const fs::path& base, const fs::path& folder) {
    const std::set<Inode> inodes = inodesBelow(base);
    std::set<std::string> linked;
    for (const auto& [name, bytes] : treeOf(folder))
        if (inodes.contains(inodeOf(folder / name))) linked.insert(name);
    return linked;
}

std::uint64_t bytesBelow(const fs::path& folder, const std::string& prefix = "") {
    std::uint64_t total = 0;
    for (const auto& [name, bytes] : treeOf(folder))
        if (name.starts_with(prefix)) total += bytes.size();
    return total;
}

// A Ready workspace whose takes' recordings are most of its bytes, saved into
// an archive and opened again as the window opens it.
struct OpenedProject {
    TempFolder scratch;
    fs::path workspaces = scratch.path() / "Workspaces";
    fs::path archive = scratch.path() / "p.vltavuno";
    Workspace w;
    std::optional<LastProjectFolder> unpacked;
    std::optional<SourceArchive> read;
    fs::path folder;

    OpenedProject() {
        w.withEq(true);
        for (core::CaptureEvidence& take : w.value.session.captures)
            take.measurement.raw_recording.assign(1u << 18, static_cast<float>(take.repeat) + 0.25f);
        saveProject(w.value, fileAt(archive), fileAt(workspaces), w.writers());
        ReopenedProject reopened = reopenNativeProject(openProject(fileAt(archive), fileAt(workspaces), unpacked, read));
        folder = unpacked ? fs::path(unpacked->folder) : fs::path();
        // The workspace as the window makes it of the opened project.
        ProjectWorkspace& v = w.value;
        v.session = reopened.workflow.session();
        v.target = reopened.target;
        v.correction = reopened.correction;
        v.fit = reopened.fit;
        v.profile = reopened.profile;
        v.profileHistory.clear();
        v.profileSaved = reopened.profileSaved;
        v.lastFolder = unpacked;
    }

    // The autosave the window writes of the workspace.
    RecoverySnapshot snapshot(const fs::path& root) const {
        RecoverySnapshot s;
        s.root = fileAt(root);
        s.folder = newSnapshotFolder(s.root);
        s.session = w.value.session;
        s.session.priorProfile = std::make_shared<core::CalibrationProfile>(*w.value.profile);
        s.profileHistory = w.value.profileHistory;
        s.target = w.value.target;
        s.original = w.value.target;
        return s;
    }
};

// The names of the files the two folders do not hold alike (by name and bytes).
std::set<std::string> differingFiles(const fs::path& a, const fs::path& b) {
    const auto left = treeOf(a), right = treeOf(b);
    std::set<std::string> differing;
    for (const auto& [name, bytes] : left)
        if (!right.contains(name) || right.at(name) != bytes) differing.insert(name);
    for (const auto& [name, bytes] : right)
        if (!left.contains(name)) differing.insert(name);
    return differing;
}

// The same snapshot written into a root of its own, sharing nothing: the bytes it must hold.
fs::path writtenAlone(RecoverySnapshot s, const fs::path& root) {
    s.root = fileAt(root);
    s.folder = newSnapshotFolder(s.root);
    EXPECT_EQ(writeRecoverySnapshot(s), "");
    return pathOf(s.folder);
}

// A byte of the file flipped in place, its size kept.
void flipLastByte(const fs::path& file) {
    std::string bytes = readBytes(file);
    bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
    writeBytes(file, bytes);
}

TEST(OpenedFolder, AnUnpackNotesEveryFileWithTheBytesItProved) {
    OpenedProject p;
    ASSERT_TRUE(p.unpacked && p.unpacked->notes);
    EXPECT_TRUE(p.folder.filename().string().starts_with("document-"));
    const auto tree = treeOf(p.folder);
    for (const auto& [name, bytes] : tree) {
        const std::optional<FileNote> note = p.unpacked->notes->find(p.folder / name);
        ASSERT_TRUE(note) << name;
        EXPECT_EQ(note->sha256, core::sha256(bytes)) << name;
        EXPECT_EQ(note->size, bytes.size()) << name;
        EXPECT_EQ(note->crc32, crc32Of(bytes)) << name;
    }
    // The measurement at the root is what a save makes of the measurement the open read.
    std::set<std::string> proved;
    for (const core::MeasurementFileSource& file : p.unpacked->measurement.get()) proved.insert(file.name);
    EXPECT_EQ(proved, measurementFolderFiles(""));

    // A folder opened in place is the user's: nothing of it is noted.
    std::optional<LastProjectFolder> inPlace = p.unpacked;
    std::optional<SourceArchive> read = p.read;
    openProject(fileAt(p.folder), fileAt(p.workspaces), inPlace, read);
    EXPECT_FALSE(inPlace);
    EXPECT_FALSE(read);
}

// After an open, one change and its autosave (which links the takes' files),
// the save takes every take's digest from the open's notes, the sealed takes'
// responses too: it opens none of the takes' files and hashes the files it
// writes, the root measurement's sources and nothing else. The same save
// without the notes reads every take's file.
TEST(OpenedFolder, TheSaveAfterAnOpenReadsNoneOfTheTakesFilesAgain) {
    OpenedProject p;
    ASSERT_TRUE(p.unpacked);
    p.w.value.target->db[1] = 0.25;
    const RecoverySnapshot autosave = p.snapshot(p.scratch.path() / "Recovery");
    SnapshotBase last{.folder = p.folder, .measurements = {}, .kind = SnapshotKind::openedProject};
    ASSERT_EQ(writeRecoverySnapshot(autosave, last), "");
    EXPECT_TRUE(linkedInto(p.folder, pathOf(autosave.folder)).contains("takes/L1/left-raw.wav"));
    p.unpacked->measurement.wait();  // the open's proof, on a thread of its own, hashes too

    const std::uint64_t takes = bytesBelow(p.folder, "captures/");
    const std::uint64_t sources =
        velmora::test::bytesHashedBy([&] { core::measurementFileSources(p.w.value.session.measurement); });
    const std::optional<SourceArchive> source = sourceArchiveAt(p.archive);
    velmora::test::FileOpens takeFiles(p.folder / "captures");
    ASSERT_TRUE(takeFiles.watching());
    SavedProject saved;
    const std::uint64_t hashed = velmora::test::bytesHashedBy(
        [&] { saved = saveProject(p.w.value, fileAt(p.archive), fileAt(p.workspaces), p.w.writers(), source); });
    EXPECT_EQ(takeFiles.opened(), std::set<std::string>{});
    const fs::path folder = pathOf(saved.folder);
    const std::uint64_t written = bytesBelow(folder) - bytesBelow(folder, "captures/");
    // A file the save writes without noting it is hashed to plan the archive and again to pack it.
    EXPECT_LE(hashed, 2 * written + sources) << takes;
    ASSERT_GT(takes, 2 * (2 * written + sources)) << "the takes' files are most of the project";
    for (const core::CaptureRecord& record : saved.workspace.profile->captures)
        for (const std::string& path : core::captureArtifacts(record))
            EXPECT_EQ(record.provenance->artifactSha256.at(path), core::sha256(readBytes(folder / path))) << path;
    EXPECT_EQ(differingFiles(pathOf(TavunoDocument::unpack(fileAt(p.archive), fileAt(p.workspaces))), folder),
              std::set<std::string>{});

    ProjectWorkspace unnoted = p.w.value;
    unnoted.lastFolder.reset();
    const std::uint64_t unnotedHashed = velmora::test::bytesHashedBy(
        [&] { saveProject(unnoted, fileAt(p.scratch.path() / "q.vltavuno"), fileAt(p.workspaces), p.w.writers()); });
    EXPECT_GT(unnotedHashed, takes);
}

// The folder the workspace was read from, the first autosave of the
// workspace, one file of the folder with a byte flipped (its size kept) and
// the files the autosave must link at least.
struct ReadFolder {
    std::shared_ptr<void> owner;  // keeps the folder
    fs::path folder;
    SnapshotKind kind = SnapshotKind::written;
    RecoverySnapshot snapshot;
    std::string flipped;    // in the folder read
    std::string unlinked;   // its file in the snapshot
    std::set<std::string> linked;
};

std::set<std::string> takeFiles(bool withMetadata) {
    std::set<std::string> files;
    for (const std::string take : {"L1", "L2", "R1"}) {
        files.merge(measurementFolderFiles("takes/" + take + "/"));
        if (!withMetadata) files.erase("takes/" + take + "/metadata.json");
    }
    return files;
}

// An opened project whose target was edited: its take folders hold their own
// provenance in their metadata, and the prior profile is its "profile.json".
ReadFolder openedAndEdited() {
    auto p = std::make_shared<OpenedProject>();
    p->w.value.target->db[1] = 0.25;
    ReadFolder r{p, p->folder, SnapshotKind::openedProject, p->snapshot(p->scratch.path() / "Recovery"),
                 "captures/L2/left-raw.wav", "takes/L2/left-raw.wav", takeFiles(false)};
    r.linked.insert(priorProfileFileName);
    return r;
}

// An opened project after Update EQ: the profile it held is kept in history.
ReadFolder openedAndUpdated() {
    auto p = std::make_shared<OpenedProject>();
    const std::string held = readBytes(p->folder / "profile.json");
    p->w.value.profileHistory = {{core::sha256(held), std::make_shared<const std::string>(held), nullptr}};
    p->w.value.profile->headphone_identity += " (refitted)";
    ReadFolder r{p, p->folder, SnapshotKind::openedProject, p->snapshot(p->scratch.path() / "Recovery"),
                 "captures/R1/right-linear-ir.csv", "takes/R1/right-linear-ir.csv", takeFiles(false)};
    r.linked.insert(archivedProfilePath(core::sha256(held)));
    return r;
}

// A recovered snapshot whose target was edited: its autosave made as the window makes it.
ReadFolder recoveredAndEdited() {
    auto scratch = std::make_shared<TempFolder>();
    const juce::File root = fileAt(scratch->path() / "Recovery");
    const RecoverySnapshot before = fullSnapshot(root);
    EXPECT_EQ(writeRecoverySnapshot(before), "");
    RecoveredWorkspace w = readRecoverySnapshot(before.folder);
    RecoverySnapshot s;
    s.root = root;
    s.folder = newSnapshotFolder(root);
    s.session = w.session;
    if (w.profile) s.session.priorProfile = std::make_shared<core::CalibrationProfile>(*w.profile);
    s.profileHistory = w.profileHistory;
    s.target = w.target;
    s.target->db[1] = 0.25;
    s.original = w.original;
    s.undo = w.undo;
    s.drafts = w.drafts;
    s.active = w.active;
    s.sourceContextOnly = w.sourceContextOnly;
    s.captureHeadphone = w.captureHeadphone;
    s.captureCondition = w.captureCondition;
    s.roster = w.roster.clone();
    s.selectedAverage = w.selectedAverage;
    ReadFolder r{scratch, pathOf(before.folder), SnapshotKind::recoveredSnapshot, s, "takes/R1/right-raw.wav",
                 "takes/R1/right-raw.wav", takeFiles(true)};
    r.linked.merge(measurementFolderFiles(""));
    r.linked.insert({priorProfileFileName, selectedAggregateFileName});
    return r;
}

// The first autosave after an open or a recovery: every file holds the bytes
// the same snapshot written alone holds; the files the folder read holds byte
// for byte are its very files (hard links), every other one is a new file,
// and a file of that folder whose bytes differ is never linked.
TEST(OpenedFolder, TheFirstAutosaveAfterAnOpenOrARecoveryLinksTheFilesItWouldWriteTheSame) {
    struct Case {
        const char* name;
        std::function<ReadFolder()> make;
    };
    const Case cases[] = {
        {"an opened project, its target edited", openedAndEdited},
        {"an opened project after Update EQ", openedAndUpdated},
        {"a recovered snapshot, its target edited", recoveredAndEdited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadFolder r = c.make();
        TempFolder scratch;
        const fs::path truth = writtenAlone(r.snapshot, scratch.path() / "Alone");
        const auto before = treeOf(r.folder);
        ASSERT_TRUE(before.contains(r.flipped));
        flipLastByte(r.folder / r.flipped);

        SnapshotBase last{.folder = r.folder, .measurements = {}, .kind = r.kind};
        ASSERT_EQ(writeRecoverySnapshot(r.snapshot, last), "");
        const fs::path snapshot = pathOf(r.snapshot.folder);
        EXPECT_EQ(last.folder, snapshot);
        EXPECT_EQ(differingFiles(snapshot, truth), std::set<std::string>{});

        const std::set<std::string> linked = linkedInto(r.folder, snapshot);
        std::set<std::string> expected = r.linked;
        expected.erase(r.unlinked);
        for (const std::string& name : expected) EXPECT_TRUE(linked.contains(name)) << name;
        EXPECT_FALSE(linked.contains(r.unlinked));
        for (const auto& [name, bytes] : treeOf(snapshot)) {
            if (!linked.contains(name)) {
                EXPECT_EQ(inodeOf(snapshot / name).links, 1u) << name << " is a new file";
            }
        }
        auto after = treeOf(r.folder);
        after[r.flipped] = before.at(r.flipped);
        EXPECT_TRUE(after == before) << "the folder read never changes";
    }
}

}  // namespace
}  // namespace velmora::app
