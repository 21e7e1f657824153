// The real binary: one window per user however often it is launched, a start
// that cannot set up says why, and a terminal's SIGTERM quits like the close button.
#include <gtest/gtest.h>

#include "tests/support/AppProcess.h"

namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;

const std::string binary = VELMORA_APP_BINARY;

TEST(ApplicationInstance, ASecondLaunchHandsOverAndLeavesOneWindow)
{
    // The variable is checked first because a missing display would otherwise surface only as a
    // window that never appears after 20 seconds.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need a display; scripts/test starts Xvfb";
    TestDisplay display;
    ASSERT_TRUE(display.open());
    ScratchHome home;

    Child first(launch(binary, home.environment()));
    // Waiting for the window makes sure the first process is up before the second starts. Launched
    // together, either could become the one instance. The count covers windows of the first
    // process only.
    ASSERT_TRUE(eventually([&] { return display.windowsNamed("Velmora Tavuno", first.pid).size() == 1; }, 20s));

    const auto project = home.path / "My Mix.vltavuno";
    // The file holds just the word "archive", so this test is about the hand-over and not about a
    // project that opens.
    std::ofstream(project) << "archive";
    Child second(launch(binary, home.environment(), {project.string()}));
    EXPECT_EQ(second.waitForExit(20s), std::optional<int>(0));
    // A window that must not appear cannot be waited for, so the first process gets half a second
    // to open one by mistake.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(display.windowsNamed("Velmora Tavuno", first.pid).size(), 1u) << "the hand-over opened no window";

    ASSERT_TRUE(velmora::testing::signalChild(first.pid, SIGTERM));
    const auto firstExit = first.waitForExit(20s);
    EXPECT_EQ(firstExit, std::optional<int>(0)) << "SIGTERM quits as the close button does";
    // Checked after the exit has been waited for, since the socket is still expected while the
    // process runs.
    EXPECT_FALSE(fs::exists(home.path / "run" / "velmora-tavuno" / "instance.sock")) << "the socket is removed";
}

TEST(ApplicationInstance, AStartThatCannotSetUpSaysWhyAndExitsOne)
{
    ScratchHome home;
    auto environment = home.environment();
    environment["VELMORA_TEST_RECOVERY_ROOT"] = "relative/Recovery";
    const auto errors = home.path / "stderr.txt";
    Child child(launch(binary, environment, {}, errors));
    const auto status = child.waitForExit(20s);
    EXPECT_EQ(status, std::optional<int>(1));
    // A search instead of a comparison lets other lines stand in the error output, while the
    // sentence and its line end must match exactly.
    EXPECT_NE(readText(errors).find("Velmora Tavuno could not start: Test recovery root must be absolute.\n"),
              std::string::npos)
        << readText(errors);
}

}  // namespace
