#pragma once
// The real binary in a scratch home, driven from outside as a person would:
// projects handed over on the command line, its dialogs found on the test
// display by their titles and answered with the keyboard, and what it leaves
// on disk read back with the project's own readers.

#include "app/project/ProjectOpen.h"
#include "app/project/RecoveryReader.h"

#include "tests/app_project_window/ProjectArchives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

// Xlib's macros last: nothing after it may use their names.
#include "tests/support/AppProcess.h"

#include <X11/keysym.h>

#include <sys/inotify.h>

namespace velmora::app::testing
{

using namespace std::chrono_literals;

// The workspace fixture's project with 20 takes whose raw recordings are 5 s
// of noise at 48 kHz: about 40 MB that deflate works on for a while, so a
// save of it is still writing when a test looks.
inline SavedProject largeFixtureProject(const fs::path& archive, const fs::path& workspaces)
{
    Workspace workspace;
    workspace.withEq(true);
    auto& takes = workspace.value.session.captures;
    for (std::uint32_t repeat = 2; takes.size() < 20; ++repeat)
        for (const auto side : { core::ChannelSide::Left, core::ChannelSide::Right })
            if (takes.size() < 20)
                takes.push_back(measuredTake((side == core::ChannelSide::Left ? "L" : "R") + std::to_string(repeat + 1),
                                             side, repeat, 0.1 * repeat));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (auto& take : takes)
    {
        take.measurement.raw_recording.resize(240000);
        for (float& sample : take.measurement.raw_recording)
            sample = noise(random);
    }
    auto writers = workspace.writers();
    writers.saveQmxCalibration = [](const juce::File& folder) { QmxCalibrationDocument {}.save(folder); };
    return saveProject(workspace.value, fileAt(archive), fileAt(workspaces), writers);
}

// Every file below a folder by relative path, with the digest of its bytes.
inline std::map<std::string, std::string> digestsOf(const fs::path& folder)
{
    std::map<std::string, std::string> digests;
    for (const auto& [name, bytes] : treeOf(folder))
        digests[name] = core::sha256(bytes);
    return digests;
}

// What a project or snapshot holds of each take, one line per take: id, side,
// and digests of its raw recording and response.
inline std::vector<std::string> takesOf(const std::vector<core::CaptureEvidence>& takes)
{
    std::vector<std::string> lines;
    for (const auto& take : takes)
    {
        const auto& raw = take.measurement.raw_recording;
        lines.push_back(take.id + (take.side == core::ChannelSide::Left ? " left " : " right ")
                        + core::sha256(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size() * sizeof(float)))
                        + " " + core::sha256(core::captureResponseBytes(take.measurement.response)));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

using velmora::testing::Child;
using velmora::testing::eventually;

// The names of the folders made in one folder since construction, in order.
// The application removes the unpacked folders nothing uses any more, so what
// lies on disk at one moment does not tell which projects were opened before.
class FolderBirths
{
public:
    explicit FolderBirths(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        fs::create_directories(folder);
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    }
    ~FolderBirths()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderBirths(const FolderBirths&) = delete;
    FolderBirths& operator=(const FolderBirths&) = delete;

    bool watching() const { return fd_ >= 0; }

    // Every folder made so far whose name starts with `prefix`.
    std::vector<std::string> named(const std::string& prefix)
    {
        drain();
        std::vector<std::string> names;
        for (const auto& name : names_)
            if (name.starts_with(prefix))
                names.push_back(name);
        return names;
    }

private:
    void drain()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;)
        {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0)
                return;
            for (ssize_t at = 0; at < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_ISDIR) != 0 && event->len > 0)
                    names_.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_ = -1;
    std::vector<std::string> names_;
};

class RunningApplication : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need a display; scripts/test starts Xvfb";
        ASSERT_TRUE(display.open());
        fs::create_directories(documents());
    }

    // Starts the binary in this test's home with `arguments`; it is the
    // instance whose windows the test looks for.
    std::unique_ptr<Child> start(const std::vector<std::string>& arguments = {})
    {
        auto app = std::make_unique<Child>(velmora::testing::launch(VELMORA_APP_BINARY, home.environment(), arguments,
                                                                    home.path / "stderr.txt"));
        instance = app->pid;
        return app;
    }

    // The instance's windows titled `title`.
    std::vector<Window> windowsTitled(const std::string& title) { return display.windowsNamed(title, instance); }

    // The instance's main window; 0 while it shows none.
    Window mainWindow()
    {
        const auto windows = windowsTitled("Velmora Tavuno");
        return windows.empty() ? Window(0) : windows.front();
    }

    // True once the main window shows `colour` at (x, y), within the deadline.
    bool shows(int x, int y, unsigned long colour)
    {
        return eventually([&] { return display.pixel(mainWindow(), x, y) == colour; }, 30s);
    }

    // The window a person is asked in, found by its title within the deadline.
    std::optional<Window> windowTitled(const std::string& title, std::chrono::milliseconds idle = 60s)
    {
        std::optional<Window> found;
        eventually(
            [&] {
                const auto windows = windowsTitled(title);
                if (!windows.empty())
                    found = windows.front();
                return found.has_value();
            },
            idle);
        return found;
    }

    // Presses one key in the dialog titled `title`; false when none showed.
    bool press(const std::string& title, KeySym key)
    {
        const auto window = windowTitled(title);
        if (window)
            display.press(*window, key);
        return window.has_value();
    }

    // Answers the dialog titled `title` with one key; true once it has gone.
    bool answer(const std::string& title, KeySym key)
    {
        return press(title, key) && eventually([&] { return windowsTitled(title).empty(); }, 30s);
    }

    // A later launch with `project` on its command line: it hands the path to
    // the running instance and ends; its exit status.
    std::optional<int> handOver(const fs::path& project)
    {
        Child second(velmora::testing::launch(VELMORA_APP_BINARY, home.environment(), { project.string() }));
        return second.waitForExit(30s);
    }

    // Waits for the main window of a fresh start: its instance socket and window.
    bool running()
    {
        return eventually(
            [&] {
                return fs::exists(home.path / "run" / "velmora-tavuno" / "instance.sock")
                       && !windowsTitled("Velmora Tavuno").empty();
            },
            60s);
    }

    // A start on `project` that has made its first autosave: opening the
    // fixture brings its EQ up to date, a change the autosave keeps.
    std::unique_ptr<Child> startAutosaved(const fs::path& project)
    {
        auto app = start({ project.string() });
        EXPECT_TRUE(eventually([&] { return !latest().empty(); }, 60s)) << "no autosave";
        return app;
    }

    // Hands `other` to the running instance, whose workspace is unsaved:
    // the switch waits on its question.
    void switchTo(const fs::path& other)
    {
        ASSERT_EQ(handOver(other), std::optional<int>(0));
        ASSERT_TRUE(windowTitled("Open project").has_value());
    }

    // Answers the question with "Save" and the save dialog with the file it
    // proposes: a new one, or the session's own archive, which holds the
    // bytes the window opened, so nothing more asks.
    void saveAsProposed()
    {
        ASSERT_TRUE(answer("Open project", XK_Return));
        ASSERT_TRUE(press("Save Tavuno project", XK_Return));
    }

    NativeProject opened(const fs::path& archive) { return openProject(fileAt(archive), fileAt(home.path / "Check")); }

    // Quits the running instance as a terminal would; its exit status.
    static std::optional<int> quit(Child& app)
    {
        if (!velmora::testing::signalChild(app.pid, SIGTERM))
            return std::nullopt;
        return app.waitForExit(30s);
    }

    static bool alive(Child& app)
    {
        int status = 0;
        if (app.pid > 0 && ::waitpid(app.pid, &status, WNOHANG) == 0)
            return true;
        app.pid = -1;
        return false;
    }

    // SIGKILL: the process ends at once, wherever it was.
    static void crash(Child& app)
    {
        velmora::testing::kill(app.pid);
        app.pid = -1;
    }

    fs::path recoveryRoot() const { return home.path / "Recovery"; }
    fs::path workspaces() const { return home.path / "Workspaces"; }
    fs::path documents() const { return home.path / "Documents"; }
    // The folders the instance unpacked opened archives into, one per open.
    std::vector<std::string> unpacked() const { return namesStartingWith(workspaces(), "document-"); }
    std::string latest() const { return fs::exists(recoveryRoot() / "latest") ? readBytes(recoveryRoot() / "latest") : ""; }

    velmora::testing::ScratchHome home;
    velmora::testing::TestDisplay display;
    pid_t instance = 0; // the latest start
};

} // namespace velmora::app::testing
