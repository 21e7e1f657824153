// "save-" and "document-" folders stay while the workspace or a complete
// recovery snapshot names them, and go once nothing does.
#include "app/project/WorkspaceCleanup.h"

#include "RecoveryFixture.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::app {
namespace {

using namespace testing;

// Lists direct children only, whether folders, plain files or links, by bare name. A set makes the
// comparisons independent of the order in which the disk lists them.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class WorkspaceCleanup : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in declaration order.
    TempFolder scratch;
    fs::path workspaces = scratch.path() / "Workspaces";
    juce::File root = fileAt(scratch.path() / "Recovery");

    void SetUp() override {
        for (const char* name : {"save-read", "document-inside", "save-snapshot", "document-session", "save-old",
                                 "document-old", "document-incomplete", "notes"})
            writeBytes(workspaces / name / "captures" / "L1" / "metadata.json", name);
        // Carries the "save-" prefix without being a folder, so it has to survive even when
        // nothing names it.
        writeBytes(workspaces / "save-file", "a file, not a folder");
        writeBytes(scratch.path() / "elsewhere" / "kept.txt", "reached through a link");
        // Has the "document-" prefix but leads out of the workspaces. Both the link and the file
        // behind it are checked later, which would reveal a removal that followed it.
        fs::create_directory_symlink(scratch.path() / "elsewhere", workspaces / "document-link");
    }

    // A complete snapshot whose session and one take read Workspaces folders.
    void snapshotNaming(const std::string& session, const std::string& take) {
        RecoverySnapshot s = fullSnapshot(root);
        // Index 2 needs a snapshot with at least three captures.
        s.session.source = (workspaces / session).string();
        s.session.captures[2].source = (workspaces / take).string();
        ASSERT_EQ(writeRecoverySnapshot(s), "");
    }
};

TEST_F(WorkspaceCleanup, OnlyFoldersTheWorkspaceOrACompleteSnapshotNamesStay) {
    snapshotNaming("document-session", "save-snapshot");
    // A snapshot that never became complete names nothing.
    writeBytes(pathOf(root) / "session-crashed" / "takes" / "L1" / "metadata.json", (workspaces / "document-incomplete").string());

    // The first path means save-read only once "x/.." is folded away, though no "x" exists; the
    // second lies deeper inside its folder; the third is empty and names nothing.
    removeUnusedWorkspaces(workspaces, root,
                           {workspaces / "x" / ".." / "save-read", workspaces / "document-inside" / "captures", {}});
    // Ten names minus save-old, document-old and document-incomplete leaves these seven.
    EXPECT_EQ(namesIn(workspaces), (std::set<std::string>{"save-read", "document-inside", "save-snapshot",
                                                          "document-session", "notes", "save-file", "document-link"}));
    EXPECT_EQ(readBytes(scratch.path() / "elsewhere" / "kept.txt"), "reached through a link");
    EXPECT_EQ(readBytes(workspaces / "save-read" / "captures" / "L1" / "metadata.json"), "save-read");

    // Nothing names them any more.
    removeUnusedWorkspaces(workspaces, fileAt(scratch.path() / "no recovery"), {});
    // The recovery folder passed here was never created, and that counts as no snapshots rather
    // than as unreadable ones.
    EXPECT_EQ(namesIn(workspaces), (std::set<std::string>{"notes", "save-file", "document-link"}));
}

TEST_F(WorkspaceCleanup, ASnapshotThatCannotBeReadKeepsEveryFolder) {
    snapshotNaming("document-session", "save-snapshot");
    const auto before = namesIn(workspaces);
    RecoverySnapshot damaged = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(damaged), "");
    // The JSON breaks off before its value, so what this snapshot names is unknown. Even save-old
    // must then stay, although the intact snapshot does not name it.
    writeBytes(pathOf(damaged.folder) / "recovery.json", "{\"version\": 1, \"source\": ");

    removeUnusedWorkspaces(workspaces, root, {});
    EXPECT_EQ(namesIn(workspaces), before);
}

}  // namespace
}  // namespace velmora::app
