// A terminal's SIGTERM quits the running binary as the close button does, also
// right after a project handed over by a second start asked its questions.
#include "tests/app_process/RunningApplication.h"

namespace velmora::app::testing
{
namespace
{

using Quit = RunningApplication;

// The quit must not travel as a queued message: the message that ran the
// handed-over project's modal dialogs may still drain the queue and take it,
// and JUCE's Linux loop would then sleep for good.
TEST_F(Quit, ASigtermRightAfterALaunchedProjectsDialogsQuits)
{
    const fs::path session = home.path / "Session.vltavuno", other = home.path / "Other.vltavuno";
    savedFixtureProject(session, home.path / "staging-session");
    savedFixtureProject(other, home.path / "staging-other");

    FolderBirths births(workspaces());
    ASSERT_TRUE(births.watching());
    auto app = startAutosaved(session);
    switchTo(other);
    saveAsProposed();
    ASSERT_TRUE(eventually([&] { return births.named("document-").size() == 2; }, 60s)) << "the second project opened";
    EXPECT_EQ(quit(*app), std::optional<int>(0));
}

} // namespace
} // namespace velmora::app::testing
