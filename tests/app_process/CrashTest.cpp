// The real binary killed with SIGKILL: once while a later change waits on its
// question, once while it writes a project archive. What it had saved stays
// whole, and the next start offers the last complete autosave back.
#include "tests/app_process/RunningApplication.h"

namespace velmora::app::testing
{
namespace
{

using Crash = RunningApplication;

TEST_F(Crash, AKillDuringALaterChangeLeavesTheLastSnapshotToRecover)
{
    const fs::path session = home.path / "Session.vltavuno", other = home.path / "Other.vltavuno";
    savedFixtureProject(session, home.path / "staging-session");
    savedFixtureProject(other, home.path / "staging-other", false);
    const std::string sessionBytes = readBytes(session), otherBytes = readBytes(other);

    auto first = startAutosaved(session);
    switchTo(other);
    crash(*first);

    // Whatever the instance published last is what a restart must offer.
    const auto snapshot = latestRecoverySnapshot(fileAt(recoveryRoot()));
    ASSERT_TRUE(snapshot.has_value());
    const RecoveredWorkspace autosaved = readRecoverySnapshot(*snapshot);
    EXPECT_EQ(takesOf(autosaved.session.captures), takesOf(opened(session).takes));
    const auto snapshotFiles = treeOf(pathOf(*snapshot));

    auto second = start();
    ASSERT_TRUE(answer("Recover your work?", XK_Return)) << "the restart offers the autosave";
    EXPECT_TRUE(alive(*second)) << "the restart runs as the one instance";

    // The recovered workspace, saved through the window's own Save, is the snapshot.
    const fs::path saved = documents() / "My headphones.vltavuno";
    switchTo(other);
    saveAsProposed(false);
    ASSERT_TRUE(eventually([&] { return fs::exists(saved) && windowsTitled("Save Tavuno project").empty(); }, 60s));
    const NativeProject recovered = opened(saved);
    EXPECT_EQ(takesOf(recovered.takes), takesOf(autosaved.session.captures));
    ASSERT_TRUE(recovered.target.has_value() && autosaved.target.has_value());
    EXPECT_EQ(recovered.target->db, autosaved.target->db);

    EXPECT_EQ(treeOf(pathOf(*snapshot)), snapshotFiles) << "recovery leaves the snapshot as it was";
    EXPECT_EQ(readBytes(session), sessionBytes);
    EXPECT_EQ(readBytes(other), otherBytes);
}

TEST_F(Crash, AKillWhileWritingAnArchiveLeavesThePreviousOneWhole)
{
    const fs::path session = home.path / "Session.vltavuno", other = home.path / "Other.vltavuno";
    largeFixtureProject(session, home.path / "staging-session");
    savedFixtureProject(other, home.path / "staging-other", false);
    const std::string before = readBytes(session);
    const auto takes = takesOf(opened(session).takes);

    auto app = startAutosaved(session);
    switchTo(other);
    saveAsProposed(true);
    // The save writes a temporary archive beside the project and renames it over the project when complete.
    const auto writing = [&] {
        for (const auto& name : namesStartingWith(home.path, ".Session.vltavuno.partial-"))
            if (fs::file_size(home.path / name) > 0)
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(writing, 60s));
    crash(*app);

    ASSERT_EQ(readBytes(session), before) << "the kill came after the save had finished";
    EXPECT_EQ(takesOf(opened(session).takes), takes);
    for (const auto& entry : fs::directory_iterator(home.path))
    {
        if (entry.path().extension() == ".vltavuno")
        {
            EXPECT_TRUE(entry.path() == session || entry.path() == other)
                << "a cut-short archive passes for a project: " << entry.path();
        }
    }
}

} // namespace
} // namespace velmora::app::testing
