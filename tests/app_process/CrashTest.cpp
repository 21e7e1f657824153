// The real binary killed with SIGKILL: once while a later change waits on its
// question, once while it writes a project archive. What it had saved stays
// whole, and the next start offers the last complete autosave back.
#include "tests/app_process/RunningApplication.h"

#include <poll.h>
#include <string_view>
#include <sys/inotify.h>

namespace velmora::app::testing
{
namespace
{

using Crash = RunningApplication;

// Writes to files of one folder, watched from construction. A save that copies
// its objects from the archive it came from writes for a few tens of
// milliseconds only; a poll of the folder misses that on a busy machine,
// while the system's note of the first write wakes the test at once.
class FirstWrite
{
public:
    explicit FirstWrite(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC))
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY);
    }
    ~FirstWrite()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FirstWrite(const FirstWrite&) = delete;
    FirstWrite& operator=(const FirstWrite&) = delete;

    // Waits for the first write to a file whose name starts with `prefix`.
    bool await(const std::string& prefix, std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        alignas(inotify_event) char buffer[64 * 1024];
        while (fd_ >= 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready { fd_, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string_view(event->name).starts_with(prefix))
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int fd_ = -1;
};

TEST_F(Crash, AKillDuringALaterChangeLeavesTheLastSnapshotToRecover)
{
    const fs::path session = home.path / "Session.vltavuno", other = home.path / "Other.vltavuno";
    savedFixtureProject(session, home.path / "staging-session");
    savedFixtureProject(other, home.path / "staging-other", false);
    const std::string sessionBytes = readBytes(session), otherBytes = readBytes(other);

    auto first = startAutosaved(session);
    switchTo(other);
    crash(*first);

    // Whatever the instance published last is what a restart must offer.
    const auto snapshot = latestRecoverySnapshot(fileAt(recoveryRoot()));
    ASSERT_TRUE(snapshot.has_value());
    const RecoveredWorkspace autosaved = readRecoverySnapshot(*snapshot);
    EXPECT_EQ(takesOf(autosaved.session.captures), takesOf(opened(session).takes));
    const auto snapshotFiles = treeOf(pathOf(*snapshot));

    auto second = start();
    ASSERT_TRUE(answer("Recover your work?", XK_Return)) << "the restart offers the autosave";
    EXPECT_TRUE(alive(*second)) << "the restart runs as the one instance";

    // The recovered workspace, saved through the window's own Save, is the snapshot.
    const fs::path saved = documents() / "My headphones.vltavuno";
    switchTo(other);
    saveAsProposed();
    ASSERT_TRUE(eventually([&] { return fs::exists(saved) && windowsTitled("Save Tavuno project").empty(); }, 60s));
    const NativeProject recovered = opened(saved);
    EXPECT_EQ(takesOf(recovered.takes), takesOf(autosaved.session.captures));
    ASSERT_TRUE(recovered.target.has_value() && autosaved.target.has_value());
    EXPECT_EQ(recovered.target->db, autosaved.target->db);

    EXPECT_EQ(treeOf(pathOf(*snapshot)), snapshotFiles) << "recovery leaves the snapshot as it was";
    EXPECT_EQ(readBytes(session), sessionBytes);
    EXPECT_EQ(readBytes(other), otherBytes);
}

TEST_F(Crash, AKillWhileWritingAnArchiveLeavesThePreviousOneWhole)
{
    const fs::path session = home.path / "Session.vltavuno", other = home.path / "Other.vltavuno";
    largeFixtureProject(session, home.path / "staging-session");
    savedFixtureProject(other, home.path / "staging-other", false);
    const std::string before = readBytes(session);
    const auto takes = takesOf(opened(session).takes);

    auto app = startAutosaved(session);
    switchTo(other);
    // The save writes a temporary archive beside the project and renames it over the project when complete.
    FirstWrite writes(home.path);
    saveAsProposed();
    ASSERT_TRUE(writes.await(".Session.vltavuno.partial-", 60s));
    crash(*app);

    ASSERT_EQ(readBytes(session), before) << "the kill came after the save had finished";
    EXPECT_EQ(takesOf(opened(session).takes), takes);
    for (const auto& entry : fs::directory_iterator(home.path))
    {
        if (entry.path().extension() == ".vltavuno")
        {
            EXPECT_TRUE(entry.path() == session || entry.path() == other)
                << "a cut-short archive passes for a project: " << entry.path();
        }
    }
}

} // namespace
} // namespace velmora::app::testing
