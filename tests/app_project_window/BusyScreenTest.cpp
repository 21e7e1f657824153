// Save and Open hold the window while they work. On the test display, as a
// person sees it: the window's own file chooser and its overwrite question are
// answered on the screen, and when the work starts the screen shows the
// window's own paint where they were, with the wait cursor; afterwards the
// cursor is the one from before.
#include "tests/app_project_window/ProjectArchives.h"
#include "tests/app_project_window/ProjectWindowFixture.h"
#include "tests/support/Deadlines.h"

#include <iostream>
#include <optional>

// Xlib's macros last: nothing after it may use their names.
#include "tests/support/WindowManagerNames.h"
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace velmora::app::testing
{
namespace
{

using namespace std::chrono_literals;
using Cursor = std::vector<unsigned long>;

// The test display as a person sees it: its picture and its cursor.
class Screen
{
public:
    Screen() : display_(test::createWindowManagerNames())
    {
        int event = 0, error = 0;
        fixes_ = display_ != nullptr && XFixesQueryExtension(display_, &event, &error);
    }
    ~Screen()
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool open() const { return fixes_; }

    // What the screen shows in `area`, in screen coordinates.
    juce::Image picture(juce::Rectangle<int> area)
    {
        juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        XImage* shot = XGetImage(display_, DefaultRootWindow(display_), area.getX(), area.getY(),
                                 unsigned(area.getWidth()), unsigned(area.getHeight()), AllPlanes, ZPixmap);
        if (shot == nullptr)
            return image;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                image.setPixelAt(x, y, juce::Colour(juce::uint32(0xff000000u | (XGetPixel(shot, x, y) & 0xffffffu))));
        XDestroyImage(shot);
        return image;
    }

    // The cursor the display shows: its size, hot spot and pixels; empty while
    // the display has not shown the latest one yet.
    Cursor cursor()
    {
        XFixesCursorImage* image = XFixesGetCursorImage(display_);
        if (image == nullptr)
            return {};
        Cursor shown;
        if (image->cursor_serial != 0)
        {
            shown = { image->width, image->height, image->xhot, image->yhot };
            shown.insert(shown.end(), image->pixels, image->pixels + std::size_t(image->width) * image->height);
        }
        XFree(image);
        return shown;
    }

    // The cursor once the display shows one, waiting without the message loop.
    Cursor settledCursor()
    {
        Cursor shown;
        test::eventually([&] { return !(shown = cursor()).empty(); }, 5s);
        return shown;
    }

    // The display's wait cursor, as it shows on a window of the test's own
    // put under the pointer for a moment.
    Cursor waitCursor()
    {
        const ::Window root = DefaultRootWindow(display_);
        ::Window inRoot = 0, inChild = 0;
        int x = 0, y = 0, childX = 0, childY = 0;
        unsigned buttons = 0;
        XQueryPointer(display_, root, &inRoot, &inChild, &x, &y, &childX, &childY, &buttons);
        const Cursor before = settledCursor();
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.cursor = XCreateFontCursor(display_, XC_watch);
        // Depth and visual as the root's (CopyFromParent).
        const ::Window probe = XCreateWindow(display_, root, x - 8, y - 8, 16, 16, 0, 0, InputOnly, nullptr,
                                             CWOverrideRedirect | CWCursor, &attributes);
        XMapRaised(display_, probe);
        XSync(display_, False);
        Cursor shown;
        test::eventually([&] { return !(shown = cursor()).empty() && shown != before; }, 5s);
        XDestroyWindow(display_, probe);
        XFreeCursor(display_, attributes.cursor);
        XSync(display_, False);
        return shown;
    }

    void raise(juce::Component& window)
    {
        XRaiseWindow(display_, ::Window(reinterpret_cast<juce::pointer_sized_uint>(window.getWindowHandle())));
        XSync(display_, False);
    }

    void movePointer(int x, int y)
    {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

private:
    ::Display* display_ = nullptr;
    bool fixes_ = false;
};

void savePng(const juce::Image& image, const std::string& name)
{
    const auto file = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out))
        std::cout << "saved " << file.getFullPathName() << std::endl;
}

// The share of the pixels of `area` where two pictures of one size differ
// visibly.
double differingShare(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int apart = std::max({ std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                         std::abs(p.getBlue() - q.getBlue()) });
            differing += apart > 24 ? 1 : 0;
        }
    return area.isEmpty() ? 1.0 : double(differing) / (double(area.getWidth()) * area.getHeight());
}

// A component on the screen shows its own paint.
bool onScreen(Screen& screen, juce::Component& component)
{
    const auto shown = screen.picture(component.getScreenBounds());
    return differingShare(shown, component.createComponentSnapshot(component.getLocalBounds()), shown.getBounds()) < 0.02;
}

template <typename Kind>
Kind* desktopWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<Kind*>(desktop.getComponent(i)); window != nullptr && window->isVisible())
            return window;
    return nullptr;
}

template <typename Kind>
Kind* childOf(juce::Component& parent, const std::function<bool(Kind&)>& chosen = [](Kind&) { return true; })
{
    for (auto* child : parent.getChildren())
    {
        if (auto* match = dynamic_cast<Kind*>(child); match != nullptr && chosen(*match))
            return match;
        if (auto* below = childOf(*child, chosen))
            return below;
    }
    return nullptr;
}

// Answers the window's own file chooser as a person would: names `file` once
// the chooser shows, presses its button, and once the overwrite question is
// on the screen, keeps a picture of the window under it and confirms. At the
// deadline it cancels whatever is open.
class ChooserAnswer : private juce::Timer
{
public:
    ChooserAnswer(Screen& screen, juce::Component& window, const juce::File& file)
        : screen_(screen), window_(window), file_(file)
    {
        startTimer(20);
    }
    ~ChooserAnswer() override { stopTimer(); }

    juce::Rectangle<int> asked;  // the screen the chooser and its question covered
    juce::Image lastAsked;       // the window's area of the screen as the last of them was answered
    bool overwriteAsked = false;

private:
    void timerCallback() override
    {
        auto* alert = desktopWindow<juce::AlertWindow>();
        auto* chooser = desktopWindow<juce::FileChooserDialogBox>();
        if (deadline_.passed())
        {
            for (juce::Component* open : { static_cast<juce::Component*>(alert), static_cast<juce::Component*>(chooser) })
                if (open != nullptr)
                    open->exitModalState(0);
            return;
        }
        if (alert != nullptr)
            confirmOnceShown(*alert);
        else if (chooser != nullptr && shownOnTop(*chooser))
            answer(*chooser);
    }

    // Whether a dialog shows on the screen. The test display runs no window
    // manager, which would keep the newest dialog on top; the framework may
    // restack it below the one it asks for, so the test raises it instead.
    bool shownOnTop(juce::Component& dialog)
    {
        if (onScreen(screen_, dialog))
            return true;
        screen_.raise(dialog);
        return false;
    }

    void answer(juce::FileChooserDialogBox& chooser)
    {
        asked = asked.getUnion(chooser.getScreenBounds());
        auto* browser = childOf<juce::FileBrowserComponent>(chooser);
        if (browser == nullptr || pressed_)
            return;
        if (browser->getSelectedFile(0) != file_)
            browser->setFileName(file_.getFullPathName());
        const auto verb = browser->getActionVerb();
        auto* button = childOf<juce::TextButton>(chooser, [&](juce::TextButton& b) { return b.getButtonText() == verb; });
        if (button != nullptr && button->isEnabled() && browser->getSelectedFile(0) == file_)
        {
            lastAsked = screen_.picture(window_.getScreenBounds());
            button->triggerClick();
            pressed_ = true;
        }
    }

    void confirmOnceShown(juce::AlertWindow& alert)
    {
        if (confirmed_ || !shownOnTop(alert))
            return;
        asked = asked.getUnion(alert.getScreenBounds());
        lastAsked = screen_.picture(window_.getScreenBounds());
        overwriteAsked = true;
        alert.triggerButtonClick("Overwrite");
        confirmed_ = true;
    }

    Screen& screen_;
    juce::Component& window_;
    juce::File file_;
    test::Deadline deadline_ { 30s };
    bool pressed_ = false;
    bool confirmed_ = false;
};

// A patch of the window under the dialogs. Its colour changes as the chooser
// returns, after the last message the window handled: the screen shows the
// new colour when the work starts only if the window painted itself then.
// (The test display keeps each window's picture itself, so a window that did
// not paint would otherwise look right all the same.)
class Patch : public juce::Component
{
public:
    void paint(juce::Graphics& g) override { g.fillAll(colour); }
    void next()
    {
        colour = colour == juce::Colours::darkorange ? juce::Colours::teal : juce::Colours::darkorange;
        repaint();
    }

private:
    juce::Colour colour = juce::Colours::teal;
};

class BusyScreen : public ProjectWindowTest
{
protected:
    void TearDown() override
    {
        w().removeChildComponent(&patch);
        ProjectWindowTest::TearDown();
    }

    // The window on the screen at its top left, larger than the chooser
    // centred on the screen, with the pointer at the screen's centre.
    void showWindow()
    {
        ASSERT_TRUE(screen.open()) << "GUI tests need a display with XFixes; scripts/test starts Xvfb";
        w().setBounds(0, 0, 1600, 1000);
        patch.setBounds(800, 350, 300, 200);
        w().addAndMakeVisible(patch);
        w().addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        w().setVisible(true);
        screen.movePointer(960, 540);
        ASSERT_TRUE(test::waitUntil([this] { return w().isShowing() && onScreen(screen, w()); }, 20s, pump));
        normalCursor = screen.settledCursor();
        waitCursor = screen.waitCursor();
        ASSERT_NE(normalCursor, waitCursor);
        ASSERT_TRUE(test::waitUntil([this] { return screen.cursor() == normalCursor; }, 10s, pump));
        w().chooseFiles_ = [this](const MainComponent::FileRequest& request) {
            auto files = windowChooser(request);
            patch.next();
            return files;
        };
    }

    // Runs `action` (a save or an open) with the window's chooser answered
    // with `file` (and its overwrite question, when `overwrite`); then checks
    // what the screen showed once the work began.
    void expectShownBusy(const std::string& name, const std::function<void()>& action, const juce::File& file,
                         bool overwrite)
    {
        std::optional<juce::Image> shown, painted;
        bool waitShown = false;
        w().busyWorkStarts_ = [&] {
            shown = screen.picture(w().getScreenBounds());
            painted = w().createComponentSnapshot(w().getLocalBounds());
            // The work holds the message thread: nothing the window does from
            // here on can bring the cursor about.
            waitShown = test::eventually([&] { return screen.cursor() == waitCursor; }, 5s);
        };
        ChooserAnswer answer(screen, w(), file);
        action();
        w().busyWorkStarts_ = nullptr;

        ASSERT_TRUE(shown.has_value()) << name << ": the work never began; " << Access::shown(w());
        savePng(*shown, "busy-" + name + "-starts.png");
        const auto asked = answer.asked.getIntersection(w().getScreenBounds());
        ASSERT_FALSE(asked.isEmpty()) << name << ": the chooser never showed";
        EXPECT_LT(differingShare(*shown, *painted, asked), 0.02) << name << ": the dialog is still on the screen";
        EXPECT_EQ(answer.overwriteAsked, overwrite) << name;
        // What was on the screen before differs there, so the check sees a dialog left behind.
        savePng(answer.lastAsked, "busy-" + name + "-asks.png");
        EXPECT_GT(differingShare(answer.lastAsked, *painted, asked), 0.3) << name << ": the dialog did not show";
        EXPECT_TRUE(waitShown) << name << ": not the wait cursor while working";
        EXPECT_TRUE(test::eventually([&] { return screen.cursor() == normalCursor; }, 5s))
            << name << ": the cursor is not restored";
    }

    Screen screen;
    Patch patch;
    Cursor normalCursor, waitCursor;
};

TEST_F(BusyScreen, TheDialogThatAskedIsGoneAndTheWaitCursorShowsWhileASaveOrAnOpenWorks)
{
    // A project of takes opened from its archive, then saved over the same
    // file: the chooser proposes it, and nothing asks, since the file holds
    // the bytes the window opened. (Takes only: nothing works in the
    // background meanwhile.)
    const fs::path archive = scratch / "My mix.vltavuno";
    savedFixtureProject(archive, scratch / "fixture-workspaces", false);
    openArchive(archive);
    showWindow();

    const auto before = core::sha256(readBytes(archive));
    expectShownBusy("save", [this] { EXPECT_TRUE(w().saveMeasurement()) << Access::shown(w()); }, fileOf(archive), false);
    EXPECT_NE(core::sha256(readBytes(archive)), before) << "saved over the chosen file";

    // Takes without a profile are never marked saved: the open asks first.
    threeWayAnswer = 2;
    const auto opened = foldersStartingWith(workspaces(), "document-").size();
    expectShownBusy("open", [this] { w().loadMeasurement(); }, fileOf(archive), false);
    EXPECT_EQ(foldersStartingWith(workspaces(), "document-").size(), opened + 1) << Access::shown(w());
    EXPECT_FALSE(Access::result(w(), guidepresentation::GuideOperation::openProject).needsAttention);
}

} // namespace
} // namespace velmora::app::testing
