// The real binary: a project path on the command line, of the first launch
// or of a second one, is opened in the one running window. Opening an archive
// unpacks it into "Workspaces", which is what these tests look for.
#include <gtest/gtest.h>

#include "tests/app_project_window/ProjectArchives.h"

// Xlib's macros last: nothing after it may use their names.
#include "tests/support/AppProcess.h"

namespace velmora::app::testing
{
namespace
{

using namespace std::chrono_literals;
using velmora::testing::Child;
using velmora::testing::eventually;
using velmora::testing::launch;
using velmora::testing::ScratchHome;

const std::string binary = VELMORA_APP_BINARY;

bool opened(const ScratchHome& home)
{
    return !namesStartingWith(home.path / "Workspaces", "document-").empty();
}

TEST(LaunchedProject, ASecondLaunchOpensItsProjectInTheFirstWindow)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need a display; scripts/test starts Xvfb";
    ScratchHome home;
    const fs::path project = home.path / "My Mix.vltavuno";
    savedFixtureProject(project, home.path / "fixture-workspaces");

    Child first(launch(binary, home.environment()));
    ASSERT_TRUE(eventually([&] { return fs::exists(home.path / "run" / "velmora-tavuno" / "instance.sock"); }, 20s));
    EXPECT_FALSE(opened(home));

    // A path with a blank (the framework quotes it), after a token that is no project.
    Child second(launch(binary, home.environment(), { "--presentation-preview", project.string() }));
    EXPECT_EQ(second.waitForExit(20s), std::optional<int>(0));
    EXPECT_TRUE(eventually([&] { return opened(home); }, 20s)) << "the first window opened the project";

    ASSERT_TRUE(velmora::testing::signalChild(first.pid, SIGTERM));
    EXPECT_EQ(first.waitForExit(20s), std::optional<int>(0));
}

TEST(LaunchedProject, TheFirstLaunchOpensTheFirstProjectOfItsOwnCommandLine)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need a display; scripts/test starts Xvfb";
    ScratchHome home;
    const fs::path project = home.path / "Project.VLTAVUNO"; // the extension in capitals counts too
    savedFixtureProject(home.path / "Project.vltavuno", home.path / "fixture-workspaces");
    fs::rename(home.path / "Project.vltavuno", project);
    fs::create_directories(home.path / "folder.vltavuno");

    Child first(launch(binary, home.environment(),
                       { "relative.vltavuno", (home.path / "folder.vltavuno").string(), project.string(),
                         (home.path / "absent.vltavuno").string() }));
    EXPECT_TRUE(eventually([&] { return opened(home); }, 20s));
    EXPECT_EQ(namesStartingWith(home.path / "Workspaces", "document-").size(), 1u);

    ASSERT_TRUE(velmora::testing::signalChild(first.pid, SIGTERM));
    EXPECT_EQ(first.waitForExit(20s), std::optional<int>(0));
}

} // namespace
} // namespace velmora::app::testing
