// The per-user single instance: who holds the lock, what a later launch hands
// over, and which folders are trusted. Every test works in its own scratch
// folder; two tests run the helper as two real processes.
#include <gtest/gtest.h>

#include "platform/SingleInstance.h"
#include "tests/support/Deadlines.h"

#include <array>
#include <chrono>
#include <condition_variable>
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
    std::vector<std::string> lines;
    SingleInstance::Receiver receiver()
    {
        return [this](std::string line) {
            const std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(std::move(line));
        };
    }
    std::vector<std::string> copy()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

int modeOf(const fs::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return static_cast<int>(info.st_mode & 07777);
}

// A raw client that sends exactly the bytes given and reports whether the
// acknowledgement came back.
bool sendRaw(const fs::path& socketPath, const std::string& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return false;
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    const bool acknowledged = ::recv(fd, &answer, 1, 0) == 1;
    ::close(fd);
    return acknowledged;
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
    // Delivery happens before the acknowledgement, so both are in already.
    EXPECT_EQ(inbox.copy(), (std::vector<std::string> {line, ""}));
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
    EXPECT_EQ(inbox.copy(), std::vector<std::string> {"again"});
}

TEST(SingleInstance, BadPeersAreDroppedAndTheListenerKeepsServing)
{
    Scratch scratch;
    Inbox inbox;
    SingleInstance first(scratch.folder(), inbox.receiver());
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);
    const fs::path socketPath = scratch.folder() / "instance.sock";

    EXPECT_FALSE(sendRaw(socketPath, prefixed(64 * 1024 + 1, std::string(10, 'x')))) << "over 64 KiB announced";
    EXPECT_FALSE(sendRaw(socketPath, prefixed(20, "short"))) << "ends before its announced length";
    EXPECT_FALSE(sendRaw(socketPath, std::string("\x00\x00", 2))) << "a broken length prefix";
    EXPECT_TRUE(sendRaw(socketPath, prefixed(64 * 1024, std::string(64 * 1024, 'y')))) << "exactly 64 KiB";

    SingleInstance later(scratch.folder(), nullptr);
    EXPECT_NE(later.forward(std::string(64 * 1024 + 1, 'z')), "") << "refused before anything is sent";
    EXPECT_EQ(later.forward("still here"), "");
    EXPECT_EQ(inbox.copy(), (std::vector<std::string> {std::string(64 * 1024, 'y'), "still here"}));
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
    const pid_t first = spawn({VELMORA_INSTANCE_HELPER, scratch.folder().string(), received.string()});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitForFile(received.string() + ".ready", std::chrono::seconds(10)));

    const pid_t second = spawn({VELMORA_INSTANCE_HELPER, scratch.folder().string(), received.string(), "--open",
                                "/projects/My Mix.vltavuno"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(exitStatus(second, std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(exitStatus(first, std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_EQ(readFile(received), "--open /projects/My Mix.vltavuno");
}
