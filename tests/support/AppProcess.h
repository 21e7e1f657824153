#pragma once
// The real application binary as a child process in a scratch home, and the
// windows it shows on the test display, read with Xlib.

#include "tests/support/Deadlines.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

namespace fs = std::filesystem;

// A private home: data, configuration, runtime and recovery folders of its own.
struct ScratchHome {
    fs::path path;
    ScratchHome()
    {
        auto pattern = (fs::temp_directory_path() / "velmora-home-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        fs::create_directories(path / "run");
        ::chmod((path / "run").c_str(), 0700);
    }
    ~ScratchHome()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::map<std::string, std::string> environment() const
    {
        return {{"HOME", path.string()},
                {"XDG_CONFIG_HOME", (path / ".config").string()},
                {"XDG_DATA_HOME", (path / "data").string()},
                {"XDG_RUNTIME_DIR", (path / "run").string()},
                {"VELMORA_TEST_RECOVERY_ROOT", (path / "Recovery").string()}};
    }
};

// Starts the binary with the given environment changes and arguments; its
// standard error goes to `errorFile` when one is given. `inChild` runs in the
// child just before the binary replaces it (a limit, another user).
inline pid_t launch(const std::string& binary, const std::map<std::string, std::string>& environment,
                    const std::vector<std::string>& arguments = {}, const fs::path& errorFile = {},
                    const std::function<void()>& inChild = {})
{
    const pid_t child = ::fork();
    if (child == 0) {
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (!errorFile.empty()) {
            const int fd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
        }
        if (inChild)
            inChild();
        std::vector<char*> argv {const_cast<char*>(binary.c_str())};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

// The exit status once the child ended within the deadline for `idle`; -1 for a signal.
inline std::optional<int> waitForExit(pid_t child, std::chrono::milliseconds idle)
{
    int status = 0;
    if (!velmora::test::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, idle))
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signals one child and nothing else: kill() with 0 or -1 would signal the
// whole process group or every process the user may signal (as root, the
// machine), so a child already reaped or never started is simply not signalled.
inline bool signalChild(pid_t child, int signal)
{
    return child > 0 && ::kill(child, signal) == 0;
}

inline void kill(pid_t child)
{
    if (!signalChild(child, SIGKILL))
        return;
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A launched child that is killed if the test ends before it was waited for.
struct Child {
    pid_t pid = -1;
    explicit Child(pid_t started) : pid(started) {}
    ~Child()
    {
        if (pid > 0)
            kill(pid);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::optional<int> waitForExit(std::chrono::milliseconds idle)
    {
        const auto status = velmora::testing::waitForExit(pid, idle);
        if (status)
            pid = -1;
        return status;
    }
};

inline std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test display, with errors of vanished windows ignored.
class TestDisplay {
public:
    TestDisplay()
    {
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(nullptr);
    }
    ~TestDisplay()
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    bool open() const { return display_ != nullptr; }
    ::Display* get() const { return display_; }

    // Mapped windows, at any depth, whose name is `name`; of the process
    // `owner` only, when one is given (other tests may show windows too).
    std::vector<Window> windowsNamed(const std::string& name, pid_t owner = 0)
    {
        std::vector<Window> found;
        collect(DefaultRootWindow(display_), name, found);
        if (owner > 0)
            std::erase_if(found, [&](Window window) { return processOf(window) != owner; });
        return found;
    }

    // Presses and releases one key in a window, as the keyboard would; the
    // application takes it wherever its keyboard focus or modal dialog is.
    void press(Window window, KeySym key)
    {
        XKeyEvent event {};
        event.display = display_;
        event.window = window;
        event.root = DefaultRootWindow(display_);
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = XKeysymToKeycode(display_, key);
        event.type = KeyPress;
        XSendEvent(display_, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
        event.type = KeyRelease;
        XSendEvent(display_, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
        XFlush(display_);
    }

    // The colour of one pixel of a window, 0xRRGGBB.
    std::optional<unsigned long> pixel(Window window, int x, int y)
    {
        XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return std::nullopt;
        const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return value;
    }

private:
    // The process that made a window, as the framework records it (_NET_WM_PID); 0 when unknown.
    pid_t processOf(Window window)
    {
        const Atom property = XInternAtom(display_, "_NET_WM_PID", True);
        if (property == None)
            return 0;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
                == Success
            && data != nullptr)
        {
            if (format == 32 && items == 1)
                pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return pid;
    }

    void collect(Window window, const std::string& name, std::vector<Window>& found)
    {
        // The name may be UTF-8 rather than Latin-1, which XFetchName refuses.
        XTextProperty property {};
        if (XGetWMName(display_, window, &property) != 0 && property.value != nullptr) {
            const std::string windowName(reinterpret_cast<const char*>(property.value), property.nitems);
            XWindowAttributes attributes {};
            if (name == windowName && XGetWindowAttributes(display_, window, &attributes) != 0
                && attributes.map_state == IsViewable)
                found.push_back(window);
            XFree(property.value);
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count; ++i)
                collect(children[i], name, found);
            if (children != nullptr)
                XFree(children);
        }
    }

    ::Display* display_ = nullptr;
};

using velmora::test::eventually;

}  // namespace velmora::testing
