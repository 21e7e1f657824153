// The real binary under a user's limit on processes and threads, as too many
// running programs leave it: a start that cannot have the threads it needs
// says so in a box it paints and quits once the box is dismissed; without a
// second thread at all, where no window can paint, it says so on standard
// error and quits at once. With room for its threads it opens its window.
// The limit holds only for a user other than root, so the child runs as
// "nobody".
#include "app/window/ThreadsRefused.h"

#include <set>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>

// Xlib's macros last: nothing after it may use their names.
#include "tests/app_process/TestScreen.h"

namespace velmora::app::testing
{
namespace
{

class StartWithoutThreads : public RunningApplication
{
protected:
    void SetUp() override
    {
        RunningApplication::SetUp();
        ASSERT_TRUE(screen.open());
    }

    // The binary as `user`, allowed `tasks` processes and threads in all.
    std::unique_ptr<Child> startLimited(const passwd& user, rlim_t tasks)
    {
        // Its home is the other user's to write in.
        for (const auto& entry : fs::recursive_directory_iterator(home.path))
            ::lchown(entry.path().c_str(), user.pw_uid, user.pw_gid);
        ::chown(home.path.c_str(), user.pw_uid, user.pw_gid);
        const uid_t uid = user.pw_uid;
        const gid_t gid = user.pw_gid;
        auto app = std::make_unique<Child>(velmora::testing::launch(
            VELMORA_APP_BINARY, home.environment(), {}, home.path / "stderr.txt", [uid, gid, tasks] {
                const rlimit limit { tasks, tasks };
                if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0
                    || ::setuid(uid) != 0)
                    ::_exit(126);
            }));
        instance = app->pid;
        return app;
    }

    // How many colours the window shows: one for a window that never painted.
    std::size_t coloursOf(Window window)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display.get(), window, &attributes) == 0)
            return 0;
        XImage* shot = XGetImage(display.get(), window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                 AllPlanes, ZPixmap);
        if (shot == nullptr)
            return 0;
        std::set<unsigned long> colours;
        for (int y = 0; y < attributes.height; y += 2)
            for (int x = 0; x < attributes.width; x += 2)
                colours.insert(XGetPixel(shot, x, y) & 0xffffff);
        XDestroyImage(shot);
        return colours.size();
    }

    std::string said() { return velmora::testing::readText(home.path / "stderr.txt"); }

    Screen screen;
};

TEST_F(StartWithoutThreads, AStartThatCannotHaveItsThreadsSaysSoAndQuits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a limit on a user's threads is set for another user, which only root may become";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string sentence = std::string(threadsRefusedTitle) + ". " + threadsRefusedText;
    // Tasks in all: the window needs its message thread, JUCE's timer thread and six of its own.
    for (const rlim_t tasks : { rlim_t { 2 }, rlim_t { 5 }, rlim_t { 6 } })
    {
        SCOPED_TRACE("tasks allowed: " + std::to_string(tasks));
        auto app = startLimited(*nobody, tasks);
        const auto box = windowTitled(threadsRefusedTitle);
        ASSERT_TRUE(box.has_value()) << said();
        // Painted: the sentence, its icon and its button, not a blank window.
        EXPECT_TRUE(eventually([&] { return coloursOf(*box) > 20; }, 30s));
        screen.save(*box, "start-without-threads-" + std::to_string(tasks) + ".png");
        EXPECT_TRUE(windowsTitled("Velmora Tavuno").empty()) << "no blank main window behind it";
        EXPECT_NE(said().find(sentence), std::string::npos) << said();
        // A press that comes before the box takes the keyboard is lost, and a person presses again.
        std::optional<int> exited;
        EXPECT_TRUE(eventually([&] {
            display.press(*box, XK_Return);
            exited = app->waitForExit(1s);
            return exited.has_value();
        }, 30s));
        EXPECT_EQ(exited, std::optional<int>(1)) << "quits, and not by a signal";
    }

    // Not a thread beside the message thread: no window could paint.
    {
        auto app = startLimited(*nobody, 1);
        EXPECT_EQ(app->waitForExit(30s), std::optional<int>(1));
        EXPECT_NE(said().find(sentence), std::string::npos) << said();
    }

    auto app = startLimited(*nobody, 64);
    ASSERT_TRUE(eventually([&] { return mainWindow() != 0 && coloursOf(mainWindow()) > 20; }, 60s)) << said();
    screen.save(mainWindow(), "start-without-threads-room.png");
    EXPECT_EQ(said().find(threadsRefusedTitle), std::string::npos);
    EXPECT_EQ(quit(*app), std::optional<int>(0));
}

} // namespace
} // namespace velmora::app::testing
