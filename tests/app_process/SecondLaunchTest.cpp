// A second start with a project path: the running instance opens the project
// in its one window, and the second process ends with status 0.
#include "tests/app_process/RunningApplication.h"

namespace velmora::app::testing
{
namespace
{

class SecondLaunch : public RunningApplication
{
};

TEST_F(SecondLaunch, HandsItsProjectToTheRunningWindowAndEnds)
{
    const fs::path project = home.path / "Mix, take two.vltavuno"; // blanks and a comma travel intact
    const SavedProject saved = savedFixtureProject(project, home.path / "staging");

    auto first = start();
    ASSERT_TRUE(running());
    ASSERT_TRUE(unpacked().empty());

    EXPECT_EQ(handOver(project), std::optional<int>(0));
    // Opening brings the project's EQ up to date, which the autosave keeps:
    // once it is there, the open is complete.
    ASSERT_TRUE(eventually([&] { return !latest().empty(); }, 60s)) << "the running instance opened the project";
    ASSERT_EQ(unpacked().size(), 1u);
    EXPECT_EQ(digestsOf(workspaces() / unpacked().front()), digestsOf(pathOf(saved.folder)))
        << "opened is the project as it was written";
    const auto snapshot = latestRecoverySnapshot(fileAt(recoveryRoot()));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(takesOf(readRecoverySnapshot(*snapshot).session.captures), takesOf(saved.workspace.session.captures));

    EXPECT_EQ(windowsTitled("Velmora Tavuno").size(), 1u) << "the hand-over opened no window";
    EXPECT_TRUE(alive(*first));
    EXPECT_EQ(quit(*first), std::optional<int>(0));
}

} // namespace
} // namespace velmora::app::testing
