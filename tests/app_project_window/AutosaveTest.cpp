// Autosave in the window: changes made due 800 ms after the last of them on
// the window's clock, written by the 5 Hz tick and by the destructor, never in
// presentation preview, and failures said until one succeeds without
// stopping later ones.
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"

#include <regex>

namespace velmora::app::testing
{
namespace
{

using AutosaveInWindow = ProjectWindowTest;

// Reads the file back from disk, so the tests check what a later start could recover and not what
// the window holds in memory.
juce::var recoveryDocument(const fs::path& folder)
{
    return readJsonText(readBytes(folder / "recovery.json")).value;
}

// Tests tell snapshots apart by this one take's title: each change sets a new title, and the title
// found here shows which change was written.
std::string rosterTitle(const juce::var& document)
{
    return titleIn(document["measurementRoster"], "left-attempt-1");
}

TEST_F(AutosaveInWindow, ChangesBecomeOneSnapshotDueAfterTheLastOfThem)
{
    // The change at 1000 alone would be due at 1800; the one at 1500 moves that to 2300, so 2299
    // is the last millisecond at which nothing may be written.
    clockMs = 1000;
    w().pageRosterChanged(rosterWithTitle("first"));
    clockMs = 1500;
    w().pageRosterChanged(rosterWithTitle("second"));
    clockMs = 2299;
    tick();
    EXPECT_TRUE(foldersStartingWith(recoveryRoot(), "session-").empty()) << "not due before 800 ms after the last change";

    clockMs = 2300;
    tick();
    // The tick may leave the write still running, so the folder is looked at only once the window
    // is no longer busy.
    ASSERT_TRUE(waitFor([this] { return !Access::autosaveBusy(w()); }, 60.0));
    tick();
    const auto snapshots = foldersStartingWith(recoveryRoot(), "session-");
    ASSERT_EQ(snapshots.size(), 1u);
    const std::string latest = readBytes(recoveryRoot() / "latest");
    // The whole content must match, so even a trailing newline fails; the other tests append this
    // text to the root as it stands.
    EXPECT_TRUE(std::regex_match(latest, std::regex("session-[0-9a-f]{32}"))) << latest;
    EXPECT_EQ(latest, snapshots.front().filename().string());
    EXPECT_EQ(rosterTitle(recoveryDocument(snapshots.front())), "second");

    clockMs += 10000;
    tick();
    EXPECT_EQ(foldersStartingWith(recoveryRoot(), "session-").size(), 1u) << "nothing further was due";
}

TEST_F(AutosaveInWindow, AnEmptyWorkspaceStillLeavesACompleteSnapshot)
{
    w().newProject();
    EXPECT_EQ(Access::liveStatus(w()), "New project. Music continues without EQ.");
    writeDueAutosave();
    const fs::path folder = recoveryRoot() / readBytes(recoveryRoot() / "latest");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    // Equality, not inclusion: a leftover temporary file or an empty takes folder would fail here
    // too.
    EXPECT_EQ(names, (std::set<std::string> { "qmx-calibration.json", "recovery.json" }));

    const auto document = recoveryDocument(folder);
    EXPECT_EQ(static_cast<int>(document["version"]), 1);
    EXPECT_FALSE(static_cast<bool>(document["measurement"]));
    // Checked before the size, because a juce::var that is not an array also reports size 0.
    ASSERT_TRUE(document["captures"].isArray());
    EXPECT_EQ(document["captures"].size(), 0);
    for (const char* key : { "target", "original", "mapping", "measurementRoster" })
    {
        // Reading a missing property gives a void value as well, so only this check tells a key
        // written as null from one left out.
        EXPECT_TRUE(document.hasProperty(key)) << key;
        EXPECT_TRUE(document[key].isVoid()) << key;
    }
    for (const char* key : { "selectedAggregate", "priorProfile" })
        EXPECT_FALSE(document.hasProperty(key)) << key;
}

TEST_F(AutosaveInWindow, QuittingRightAfterAChangeStillWritesIt)
{
    w().pageRosterChanged(rosterWithTitle("last words"));
    closeWindow(); // no tick ran: the autosave is not yet due
    // Nothing waits between closing and reading, so the snapshot and its pointer must be finished
    // before the window is gone.
    const fs::path folder = recoveryRoot() / readBytes(recoveryRoot() / "latest");
    EXPECT_EQ(rosterTitle(recoveryDocument(folder)), "last words");
}

TEST_F(AutosaveInWindow, PresentationPreviewNeverAutosaves)
{
    closeWindow();
    window = std::make_unique<MainComponent>(true);
    installHooks(w());
    pump();
    // Asks for an autosave directly; the tick 10000 ms later and the close after it then each have
    // the chance to write one.
    w().scheduleRecovery();
    clockMs += 10000;
    tick();
    closeWindow();
    EXPECT_FALSE(fs::exists(recoveryRoot()));
}

TEST_F(AutosaveInWindow, FailuresStandUntilAnAutosaveSucceedsAndLaterChangesAreStillWritten)
{
    const std::string failed = "Autosave failed. Save the project to keep your work.\n";
    // The pointer cannot be replaced: the snapshot is complete but not published.
    fs::create_directories(recoveryRoot() / "latest" / "blocked");
    w().pageRosterChanged(rosterWithTitle("unpublished"));
    writeDueAutosave();
    EXPECT_EQ(Access::autosaveNotice(w()), failed + "Could not publish recovery snapshot.");
    EXPECT_EQ(Access::eqStatus(w()), "") << "the EQ's status stays the EQ's";
    // A failed attempt does not stay due: the next write comes from the next change, not from a
    // retry on every tick.
    EXPECT_FALSE(Access::autosavePending(w()));
    fs::remove_all(recoveryRoot() / "latest");

    w().pageRosterChanged(rosterWithTitle("published"));
    writeDueAutosave();
    EXPECT_EQ(Access::autosaveNotice(w()), "");
    EXPECT_EQ(rosterTitle(recoveryDocument(recoveryRoot() / readBytes(recoveryRoot() / "latest"))), "published");

    // No snapshot folder can be made: the microphone document, the first
    // file written, fails with its own sentence, and nothing stays due.
    fs::remove_all(recoveryRoot());
    // A regular file at the root's path makes creating a folder under it fail whatever the
    // process's rights are.
    writeBytes(recoveryRoot(), "a file where the folder goes");
    w().pageRosterChanged(rosterWithTitle("nowhere"));
    writeDueAutosave();
    EXPECT_EQ(Access::autosaveNotice(w()), failed + "Could not save QMX calibration attachments.");
    EXPECT_FALSE(Access::autosavePending(w()));
    EXPECT_FALSE(Access::autosaveBusy(w()));
}

} // namespace
} // namespace velmora::app::testing
