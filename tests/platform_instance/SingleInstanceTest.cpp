// The per-user single instance: who holds the lock, what a later launch hands
// over, and which folders are trusted. Every test works in its own scratch
// folder; two tests run the helper as two real processes.
#include <gtest/gtest.h>

#include "platform/SingleInstance.h"
#include "tests/support/Deadlines.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::platform::SingleInstance;

struct Scratch {
    fs::path root;
    Scratch()
    {
        auto pattern = (fs::temp_directory_path() / "velmora-instance-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path folder() const { return root / "instance"; }
};

// Collects what a primary receives; the receiver runs on the listener thread.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> lines;
    SingleInstance::Receiver receiver()
    {
        return [this](std::string line) {
            const std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(std::move(line));
            arrived.notify_all();
        };
    }
    std::vector<std::string> copy()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // The lines once `count` have come (or what came within the deadline):
    // delivery follows the later launch's commit, so it may end just after it.
    std::vector<std::string> waitFor(std::size_t count)
    {
        velmora::test::Deadline deadline(std::chrono::seconds(10));
        std::unique_lock<std::mutex> lock(mutex);
        while (lines.size() < count && !deadline.passed())
            arrived.wait_for(lock, std::chrono::milliseconds(100));
        return lines;
    }
};

int modeOf(const fs::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return static_cast<int>(info.st_mode & 07777);
}

int connectTo(const fs::path& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // A listener that never accepts cannot hold the test.
    const timeval limit {2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A raw client that sends exactly the bytes given and reports whether the
// listener answered that it heard them. It commits to the launch when asked
// to; otherwise it sends nothing more.
bool sendRaw(const fs::path& socketPath, const std::string& bytes, bool commit)
{
    const int fd = connectTo(socketPath);
    if (fd < 0)
        return false;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (!commit)
        ::shutdown(fd, SHUT_WR);
    char answer = 0;
    const bool heard = ::recv(fd, &answer, 1, 0) == 1 && answer == 'A';
    if (heard && commit)
        ::send(fd, "C", 1, MSG_NOSIGNAL);
    ::close(fd);
    return heard;
}

std::string prefixed(std::uint32_t length, const std::string& payload)
{
    std::string bytes {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
    return bytes + payload;
}

pid_t spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return child;
}

// The exit status once the child ended within the deadline for `idle`
// (tests/support/Deadlines.h); it is killed when it outlives it.
std::optional<int> exitStatus(pid_t child, std::chrono::seconds idle)
{
    int status = 0;
    if (velmora::test::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, idle))
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
    // Never kill(-1): a failed spawn would then signal every process.
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return std::nullopt;
}

bool waitForFile(const fs::path& path, std::chrono::seconds idle)
{
    return velmora::test::eventually([&] { return fs::exists(path); }, idle);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The helper as the running instance, once it listens (-1 when it did not
// start); it writes the first command line it receives into `received`.
pid_t runningHelper(const Scratch& scratch, const fs::path& received)
{
    const pid_t first = spawn({VELMORA_INSTANCE_HELPER, scratch.folder().string(), received.string()});
    if (first > 0 && !waitForFile(received.string() + ".ready", std::chrono::seconds(10))) {
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        return -1;
    }
    return first;
}

// A later launch of the helper that forwards `arguments`.
pid_t laterHelper(const Scratch& scratch, const fs::path& received, const std::vector<std::string>& arguments)
{
    std::vector<std::string> line {VELMORA_INSTANCE_HELPER, scratch.folder().string(), received.string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return spawn(line);
}

} // namespace

TEST(SingleInstance, ALaterLaunchHandsItsCommandLineToTheFirst)
{
    Scratch scratch;
    Inbox inbox;
    SingleInstance first(scratch.folder(), inbox.receiver());
    ASSERT_EQ(first.role(), SingleInstance::Role::primary) << first.problem();
    EXPECT_EQ(modeOf(scratch.folder()), 0700);

    SingleInstance later(scratch.folder(), nullptr);
    ASSERT_EQ(later.role(), SingleInstance::Role::secondary);
    const std::string line = "--presentation-preview \"/home/a b/Mix \xC3\xA9.vltavuno\"";
    EXPECT_EQ(later.forward(line), "");
    EXPECT_EQ(later.forward(""), "");
    EXPECT_EQ(inbox.waitFor(2), (std::vector<std::string> {line, ""}));
}

TEST(SingleInstance, OnlyAPrivateFolderOfThisUserIsTrusted)
{
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& folder);
        bool trusted;
    };
    const std::array<Case, 5> cases {{
        {"missing, created", [](const fs::path&) {}, true},
        {"existing 0700", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0700); }, true},
        {"readable by others", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0755); }, false},
        {"a symbolic link to a private folder",
         [](const fs::path& f) {
             fs::create_directory(f.string() + "-real");
             ::chmod((f.string() + "-real").c_str(), 0700);
             fs::create_directory_symlink(f.string() + "-real", f);
         },
         false},
        {"a plain file", [](const fs::path& f) { std::ofstream(f) << "x"; }, false},
    }};
    for (const auto& c : cases) {
        Scratch scratch;
        c.prepare(scratch.folder());
        SingleInstance instance(scratch.folder(), nullptr);
        if (c.trusted) {
            EXPECT_EQ(instance.role(), SingleInstance::Role::primary) << c.name << ": " << instance.problem();
            EXPECT_TRUE(instance.problem().empty()) << c.name;
        } else {
            EXPECT_EQ(instance.role(), SingleInstance::Role::unguarded) << c.name;
            EXPECT_NE(instance.problem().find(scratch.folder().string()), std::string::npos) << c.name;
            EXPECT_FALSE(fs::exists(scratch.folder() / "instance.sock")) << c.name;
        }
    }
}

TEST(SingleInstance, AStaleSocketWithAFreeLockIsReplaced)
{
    Scratch scratch;
    fs::create_directory(scratch.folder());
    ::chmod(scratch.folder().c_str(), 0700);
    // An instance that crashed leaves its socket file behind but no lock.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (scratch.folder() / "instance.sock").c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);

    Inbox inbox;
    SingleInstance first(scratch.folder(), inbox.receiver());
    ASSERT_EQ(first.role(), SingleInstance::Role::primary) << first.problem();
    SingleInstance later(scratch.folder(), nullptr);
    EXPECT_EQ(later.forward("again"), "");
    EXPECT_EQ(inbox.waitFor(1), std::vector<std::string> {"again"});
}

TEST(SingleInstance, BadPeersAreDroppedAndTheListenerKeepsServing)
{
    Scratch scratch;
    Inbox inbox;
    SingleInstance first(scratch.folder(), inbox.receiver());
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);
    const fs::path socketPath = scratch.folder() / "instance.sock";

    EXPECT_FALSE(sendRaw(socketPath, prefixed(64 * 1024 + 1, std::string(10, 'x')), false)) << "over 64 KiB announced";
    EXPECT_FALSE(sendRaw(socketPath, prefixed(20, "short"), false)) << "ends before its announced length";
    EXPECT_FALSE(sendRaw(socketPath, std::string("\x00\x00", 2), false)) << "a broken length prefix";
    EXPECT_TRUE(sendRaw(socketPath, prefixed(5, "given"), false)) << "heard, then gone without committing";
    EXPECT_TRUE(sendRaw(socketPath, prefixed(64 * 1024, std::string(64 * 1024, 'y')), true)) << "exactly 64 KiB";

    SingleInstance later(scratch.folder(), nullptr);
    EXPECT_NE(later.forward(std::string(64 * 1024 + 1, 'z')), "") << "refused before anything is sent";
    EXPECT_EQ(later.forward("still here"), "");
    EXPECT_EQ(inbox.waitFor(2), (std::vector<std::string> {std::string(64 * 1024, 'y'), "still here"}))
        << "only committed launches are delivered";
}

TEST(SingleInstance, TheNextLaunchAfterTheFirstEndsTakesOver)
{
    Scratch scratch;
    {
        SingleInstance first(scratch.folder(), nullptr);
        ASSERT_EQ(first.role(), SingleInstance::Role::primary);
    }
    EXPECT_FALSE(fs::exists(scratch.folder() / "instance.sock"));
    SingleInstance next(scratch.folder(), nullptr);
    EXPECT_EQ(next.role(), SingleInstance::Role::primary) << next.problem();
}

TEST(SingleInstance, TheFolderFollowsAnAbsoluteRuntimeDirectoryOnly)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    const std::string fallback = "/tmp/velmora-tavuno-" + std::to_string(::geteuid());

    ::setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
    EXPECT_EQ(SingleInstance::defaultFolder(), fs::path("/run/user/77/velmora-tavuno"));
    ::setenv("XDG_RUNTIME_DIR", "run/user/77", 1);
    EXPECT_EQ(SingleInstance::defaultFolder(), fs::path(fallback));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::defaultFolder(), fs::path(fallback));

    if (restore)
        ::setenv("XDG_RUNTIME_DIR", restore->c_str(), 1);
}

TEST(SingleInstance, TwoProcessesTheSecondExitsZeroAndTheFirstReceivesItsLine)
{
    Scratch scratch;
    const fs::path received = scratch.root / "received.txt";
    const pid_t first = runningHelper(scratch, received);
    ASSERT_GT(first, 0);

    const pid_t second = laterHelper(scratch, received, {"--open", "/projects/My Mix.vltavuno"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(exitStatus(second, std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(exitStatus(first, std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(readFile(received), "--open /projects/My Mix.vltavuno");
}

// Twelve peers of this user connect and stall, each phase of the exchange a
// different way: a real later launch is still heard and ends with status 0.
TEST(SingleInstance, StalledPeersHoldUpNoRealLaunch)
{
    Scratch scratch;
    const fs::path received = scratch.root / "received.txt";
    const pid_t first = runningHelper(scratch, received);
    ASSERT_GT(first, 0);

    struct Stall {
        const char* name;
        std::string bytes;
    };
    const std::array<Stall, 4> stalls {{
        {"connected, silent", ""},
        {"half a length prefix", std::string("\x00\x00", 2)},
        {"part of its command line", prefixed(40, "--open /projects/")},
        {"a whole command line, never committed", prefixed(4, "stop")},
    }};
    std::vector<int> stalled;
    for (std::size_t i = 0; i < 12; ++i) {
        const Stall& stall = stalls[i % stalls.size()];
        const int fd = connectTo(scratch.folder() / "instance.sock");
        EXPECT_GE(fd, 0) << stall.name;
        if (fd >= 0) {
            ::send(fd, stall.bytes.data(), stall.bytes.size(), MSG_NOSIGNAL);
            stalled.push_back(fd);
        }
    }

    const pid_t second = laterHelper(scratch, received, {"--open", "/projects/Real.vltavuno"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(exitStatus(second, std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(exitStatus(first, std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(readFile(received), "--open /projects/Real.vltavuno");
    for (const int fd : stalled)
        ::close(fd);
}

// A later launch that gives up while the running instance does not answer
// (stopped here) says so and ends with status 1; once the instance runs again
// its command line is never delivered, and the next launch's is.
TEST(SingleInstance, ALaunchThatReportedFailureIsNeverDeliveredLater)
{
    Scratch scratch;
    const fs::path received = scratch.root / "received.txt";
    const pid_t first = runningHelper(scratch, received);
    ASSERT_GT(first, 0);

    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    // A stop takes every thread only once one of them handles it; until then
    // the listener, woken by a connection, may still answer. The parent hears
    // when the whole process stopped.
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
    ASSERT_TRUE(WIFSTOPPED(status));
    const pid_t failed = laterHelper(scratch, received, {"--open", "/projects/Given up.vltavuno"});
    ASSERT_GT(failed, 0);
    EXPECT_EQ(exitStatus(failed, std::chrono::seconds(20)), std::optional<int>(1));
    ASSERT_EQ(::kill(first, SIGCONT), 0);

    // The instance delivers one line and ends: were the failed launch's ever
    // delivered, it would be that one, as it waited first.
    const pid_t next = laterHelper(scratch, received, {"--open", "/projects/Next.vltavuno"});
    ASSERT_GT(next, 0);
    EXPECT_EQ(exitStatus(next, std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(exitStatus(first, std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(readFile(received), "--open /projects/Next.vltavuno");
}
