// Starts the real application binary under the test display, lets it run for
// a few seconds and asks it to quit the way a terminal would.
#include <gtest/gtest.h>

#include "tests/support/AppProcess.h"

namespace
{

using namespace velmora::testing;
using namespace std::chrono_literals;

TEST(ApplicationSmoke, StaysUpAndQuitsCleanlyWhenAsked)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need a display; scripts/test starts Xvfb";

    ScratchHome home;
    Child app(launch(VELMORA_APP_BINARY, home.environment()));
    ASSERT_GT(app.pid, 0);

    // Up once it holds the one instance; it must not end on its own, then or
    // in the seconds after.
    int status = 0;
    bool ended = false;
    const auto up = [&] {
        ended = ended || ::waitpid(app.pid, &status, WNOHANG) == app.pid;
        return ended || fs::exists(home.path / "run" / "velmora-tavuno" / "instance.sock");
    };
    const auto endedOnItsOwn = [&] {
        if (ended)
            app.pid = -1;
        return ended;
    };
    ASSERT_TRUE(eventually(up, 20s)) << "the application did not start";
    ASSERT_FALSE(endedOnItsOwn()) << "the application ended on its own with status " << status;
    std::this_thread::sleep_for(3s);
    up();
    ASSERT_FALSE(endedOnItsOwn()) << "the application ended on its own with status " << status;

    ASSERT_TRUE(signalChild(app.pid, SIGINT));
    EXPECT_EQ(app.waitForExit(10s), std::optional<int>(0)) << "asked to quit, it ends with status 0";
}

} // namespace
