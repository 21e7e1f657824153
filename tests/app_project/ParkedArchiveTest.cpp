// An earlier profile document the window parks out of memory is written by
// the autosave and the save byte for byte as the one held as a text.
#include "app/project/RecoveryReader.h"
#include "app/project/RecoverySnapshot.h"
#include "core/evidence/Sha256.h"

#include "RecoveryFixture.h"
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace velmora::app {
namespace {

using namespace testing;

// Equal numbers mean one file only within a single file system. If stat fails, the zeroed status
// gives 0 after the failure is recorded.
ino_t inodeOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_ino;
}

TEST(ParkedArchive, TheAutosaveNamesTheParkedFileAndRecoversItsBytes) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    RecoverySnapshot first = fullSnapshot(root);
    const ArchivedProfile held = archiveOf(*first.session.priorProfile);
    // The held copy keeps its text as the reference. The parked one carries the same digest but no
    // text, so its content has to come back through bytes().
    const ArchivedProfile parked = parkedArchive(held, pathOf(root));
    ASSERT_NE(parked.parked, nullptr) << "this file system makes unnamed files that can be named";
    EXPECT_EQ(parked.text, nullptr);
    EXPECT_EQ(parked.sha256, held.sha256);
    EXPECT_EQ(*parked.bytes(), *held.text);

    first.profileHistory = {parked};
    ASSERT_EQ(writeRecoverySnapshot(first), "");
    RecoverySnapshot second = fullSnapshot(root);
    second.profileHistory = {parked};
    SnapshotBase last{pathOf(first.folder), {}};
    ASSERT_EQ(writeRecoverySnapshot(second, last), "");

    // The path is built from the digest, so the same relative name finds the document in each
    // snapshot.
    const fs::path relative = archivedProfilePath(held.sha256);
    EXPECT_EQ(readBytes(pathOf(second.folder) / relative), *held.text);
    EXPECT_EQ(inodeOf(pathOf(first.folder) / relative), inodeOf(pathOf(second.folder) / relative))
        << "both snapshots name the one parked file";
    const RecoveredWorkspace back = readRecoverySnapshot(second.folder);
    ASSERT_EQ(back.profileHistory.size(), 1u);
    EXPECT_EQ(*back.profileHistory[0].text, *held.text);

    // Once every name is gone the file cannot be named again: the bytes are written instead.
    fs::remove_all(pathOf(first.folder));
    fs::remove_all(pathOf(second.folder));
    // This snapshot is written without a base folder, and both earlier names are gone, so the
    // document's content can only come through the parked entry itself.
    RecoverySnapshot third = fullSnapshot(root);
    third.profileHistory = {parked};
    ASSERT_EQ(writeRecoverySnapshot(third), "");
    EXPECT_EQ(readBytes(pathOf(third.folder) / relative), *held.text);
}

// A project save must turn a parked entry into an ordinary history file whose content matches both
// the original text and the digest in its name.
TEST(ParkedArchive, TheSaveKeepsTheParkedDocumentInItsHistory) {
    TempFolder scratch;
    Workspace w;
    w.withEq(true);
    const ArchivedProfile held = archiveOf(core::testing::fixtureProfile());
    w.value.profileHistory = {parkedArchive(held, scratch.path() / "Recovery")};
    ASSERT_NE(w.value.profileHistory[0].parked, nullptr);
    const SavedProject saved =
        saveProject(w.value, fileAt(scratch.path() / "p.vltavuno"), fileAt(scratch.path() / "Workspaces"), w.writers());
    const std::string kept = readBytes(pathOf(saved.folder) / archivedProfilePath(held.sha256));
    EXPECT_EQ(kept, *held.text);
    EXPECT_EQ(core::sha256(kept), held.sha256);
}

// A snapshot's name lets another program write into the parked file: bytes
// that no longer match their digest are refused, never saved under it, and
// the save goes on without them, naming what it left out.
TEST(ParkedArchive, BytesChangedThroughASnapshotsNameAreLeftOutOfTheSave) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    RecoverySnapshot snapshot = fullSnapshot(root);
    const ArchivedProfile parked = parkedArchive(archiveOf(*snapshot.session.priorProfile), pathOf(root));
    ASSERT_NE(parked.parked, nullptr);
    snapshot.profileHistory = {parked};
    ASSERT_EQ(writeRecoverySnapshot(snapshot), "");
    const fs::path named = pathOf(snapshot.folder) / archivedProfilePath(parked.sha256);
    // Under its snapshot name the file is read-only for everyone, so owner write permission has to
    // be added before the bytes can be changed.
    EXPECT_EQ(fs::status(named).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(named, fs::perms::owner_write, fs::perm_options::add);
    {
        // Opening for both reading and writing does not truncate, so the inode and the length stay
        // as they were. Only the byte at offset 10 is replaced: the size cannot give the change
        // away, and the digest has to.
        std::fstream inPlace(named, std::ios::in | std::ios::out | std::ios::binary);
        inPlace.seekp(10);
        inPlace.put('#');
    }
    const std::string relative = archivedProfilePath(parked.sha256);
    EXPECT_EQ(refusal([&] { parked.bytes(); }), "The earlier profile document " + relative + " was changed on disk.");

    Workspace w;
    w.withEq(true);
    w.value.profileHistory = {parked};
    const SavedProject saved =
        saveProject(w.value, fileAt(scratch.path() / "p.vltavuno"), fileAt(scratch.path() / "Workspaces"), w.writers());
    // The refusal that bytes() raises must not end the save. The path is reported, the entry is
    // dropped from the returned history, and no file appears under that name.
    EXPECT_EQ(saved.workspace.historyLeftOut, std::vector<std::string>{relative});
    EXPECT_TRUE(saved.workspace.profileHistory.empty()) << "given up, so no later save trips on it";
    EXPECT_FALSE(fs::exists(pathOf(saved.folder) / relative));
    // The archive has to be complete without the document: unzip tests every entry and exits with
    // 0 only if it finds no error.
    const auto [tested, report] = runTool("unzip -tq '" + (scratch.path() / "p.vltavuno").string() + "'");
    EXPECT_EQ(tested, 0) << report;
}

}  // namespace
}  // namespace velmora::app
