// A terminal's SIGTERM quits the running binary as the close button does, also
// right after a project handed over by a second start asked its questions.
#include "tests/app_process/RunningApplication.h"

namespace velmora::app::testing
{
namespace
{

using Quit = RunningApplication;

// Disabled until the application's SIGTERM watch wakes the event loop through
// a file descriptor of its own. Today it is a 100 ms timer, so its quit is a
// message: while the message that ran the handed-over project's modal dialogs
// still drains the queue, that drain takes the quit, and JUCE 7.0.5's Linux
// loop (whose outer dispatch lost its list of ready callbacks to the nested
// modal loops) then sleeps for good, since no message may follow a quit.
// The process never ends; nearly every run shows it.
TEST_F(Quit, DISABLED_ASigtermRightAfterALaunchedProjectsDialogsQuits)
{
    const fs::path session = home.path / "Session.vltavuno", other = home.path / "Other.vltavuno";
    savedFixtureProject(session, home.path / "staging-session");
    savedFixtureProject(other, home.path / "staging-other");

    auto app = startAutosaved(session);
    switchTo(other);
    saveAsProposed(true);
    ASSERT_TRUE(eventually([&] { return unpacked().size() == 2; }, 60s)) << "the second project opened";
    EXPECT_EQ(quit(*app), std::optional<int>(0));
}

} // namespace
} // namespace velmora::app::testing
