// The main() of the suites labelled "gui": every test process runs in a
// session of its own, a virtual display (Xvfb) and a scratch home, runtime
// folder and recovery root. Windows, dialogs, keyboard focus, the application's
// single-instance lock and its remembered files then belong to one test, so
// GUI tests run beside each other (ctest -j) as safely as alone, and none
// ever sees the real home. Listing the tests (ctest's discovery) starts none.
#include <gtest/gtest.h>

#include "tests/support/Deadlines.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

class PrivateSession
{
public:
    PrivateSession()
    {
        auto pattern = (fs::temp_directory_path() / "velmora-session-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no scratch folder for the test session");
        folder_ = pattern;
        const auto home = folder_ / "home";
        fs::create_directories(home);
        fs::create_directories(folder_ / "run");
        ::chmod((folder_ / "run").c_str(), 0700);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
        ::setenv("VELMORA_TEST_RECOVERY_ROOT", (folder_ / "Recovery").c_str(), 1);
        try
        {
            ::setenv("DISPLAY", (":" + startDisplay()).c_str(), 1);
        }
        catch (...)
        {
            end();
            throw;
        }
    }

    ~PrivateSession() { end(); }

    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

private:
    // Starts Xvfb on the first free display number, which it reports once it
    // accepts connections; the number.
    std::string startDisplay()
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the virtual display");
        const pid_t parent = ::getpid();
        server_ = ::fork();
        if (server_ == 0)
        {
            // The server ends with this process, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            ::fcntl(ready[1], F_SETFD, 0);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            const auto fd = std::to_string(ready[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                     // No window here draws with OpenGL; without GLX the server
                     // loads no renderer threads that could delay its exit.
                     "-extension", "GLX", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        velmora::test::Deadline deadline(std::chrono::seconds(10));
        while ((number.empty() || number.back() != '\n') && !deadline.passed())
        {
            pollfd wait { ready[0], POLLIN, 0 };
            const int polled = ::poll(&wait, 1, 100);
            if (polled == 0 || (polled < 0 && errno == EINTR))
                continue;
            char c = 0;
            if (polled < 0 || ::read(ready[0], &c, 1) != 1)
                break; // the server ended before it was ready
            number += c;
        }
        ::close(ready[0]);
        if (number.size() < 2 || number.back() != '\n')
            throw std::runtime_error("the virtual display (Xvfb) did not start");
        number.pop_back();
        return number;
    }

    void end()
    {
        if (server_ > 0)
        {
            // A display server that does not end when asked (it can hang in
            // its own exit) must not keep a passed test from ending.
            ::kill(server_, SIGTERM);
            int status = 0;
            velmora::test::Deadline deadline(std::chrono::seconds(10));
            while (::waitpid(server_, &status, WNOHANG) == 0 && !deadline.passed())
                ::usleep(10000);
            if (::waitpid(server_, &status, WNOHANG) == 0)
            {
                ::kill(server_, SIGKILL);
                ::waitpid(server_, &status, 0);
            }
            server_ = -1;
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    pid_t server_ = -1;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::optional<PrivateSession> session;
    if (!GTEST_FLAG_GET(list_tests))
    {
        try
        {
            session.emplace();
        }
        catch (const std::exception& error)
        {
            std::cerr << "GUI tests need a session of their own: " << error.what() << std::endl;
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
