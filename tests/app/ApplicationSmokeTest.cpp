// Starts the real application binary under the test display, lets it run for
// a few seconds and asks it to quit the way a terminal would.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

struct ScratchHome
{
    fs::path path;
    ScratchHome()
    {
        auto pattern = (fs::temp_directory_path() / "velmora-home-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchHome()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Waits for the child up to the deadline; returns true with its status when it ended.
bool waitFor(pid_t child, std::chrono::milliseconds limit, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (::waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

pid_t launch(const fs::path& home, const fs::path& recovery)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("VELMORA_TEST_RECOVERY_ROOT", recovery.c_str(), 1);
        ::execl(VELMORA_APP_BINARY, VELMORA_APP_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

} // namespace

TEST(ApplicationSmoke, StaysUpAndQuitsCleanlyWhenAsked)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need a display; scripts/test starts Xvfb";

    ScratchHome home;
    const auto recovery = home.path / "Recovery";
    const pid_t child = launch(home.path, recovery);
    ASSERT_GT(child, 0);

    int status = 0;
    const bool endedEarly = waitFor(child, std::chrono::seconds(3), status);
    if (endedEarly)
        FAIL() << "the application ended on its own with status " << status;

    ASSERT_EQ(::kill(child, SIGINT), 0);
    if (!waitFor(child, std::chrono::seconds(10), status))
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the application did not quit within 10 s of being asked";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
