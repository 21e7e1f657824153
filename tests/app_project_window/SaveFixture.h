#pragma once
// Saves as a person makes them: through the Projects page's Save, with the
// file chooser and the window's questions answered through its hooks, and
// other programs' doings on the archive the save replaces.
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "tests/support/ComponentById.h"
#include "tests/support/OtherPrograms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Xlib's macros last: nothing after it may use their names.
#include "tests/support/WindowManagerNames.h"

namespace velmora::app::testing
{

inline mode_t modeOf(const fs::path& file)
{
    struct stat status {};
    ::lstat(file.c_str(), &status);
    return status.st_mode & 07777;
}

// The umask of the process while it lives.
class Umask
{
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

// Another copy of the project put at the archive's name, as a sync client
// renames its download over it, or as a program writes it in place and puts
// its modification time back.
using test::renameOver;

inline void writeInPlaceKeepingItsTime(const fs::path& archive, const std::string& bytes)
{
    test::writeInPlace(archive, bytes, true);
}

class SaveFixture : public ProjectWindowTest
{
protected:
    void change(const std::string& title) { w().pageRosterChanged(rosterWithTitle(title)); }

    std::string title() { return titleIn(Access::roster(w()), "left-attempt-1"); }

    // Opens the archive; takes alone never count as saved, so the window asks
    // whether to save first, and the person, having just saved, discards.
    void reopen(const fs::path& archive)
    {
        const int answer = std::exchange(threeWayAnswer, 2);
        openArchive(archive);
        threeWayAnswer = answer;
        questions.clear();
    }

    // The Projects page, where a save's result stands, reached as a person
    // reaches it: back from the page the measuring left open, then its tile.
    void showProjectsPage()
    {
        if (auto& back = test::child<juce::Button>(w(), "back"); back.isVisible())
            back.triggerClick();
        pump();
        test::child<juce::Button>(w(), "dock-8").triggerClick();
        pump();
        EXPECT_EQ(Access::shownPage(w()), uipresentation::Page::projects);
    }

    bool saveTo(const fs::path& archive)
    {
        choose(archive);
        return w().saveMeasurement();
    }

    // The Projects page's Save, as a person presses it, answered from
    // `chosen` (and `chosenInTurn` for a chooser that asks again).
    void pressSave()
    {
        showProjectsPage();
        test::child<juce::Button>(w(), "sheet-45").triggerClick();
        pump();
    }

    static bool sound(const fs::path& archive)
    {
        const auto [tested, report] = runTool("unzip -tq '" + archive.string() + "'");
        EXPECT_EQ(tested, 0) << report;
        return tested == 0;
    }

    // The question the window asks, as the framework draws it over the window.
    void screenshotQuestion(const char* name, const std::string& asked)
    {
        std::vector<juce::String> parts;
        for (const auto& part : juce::StringArray::fromTokens(juce::String(asked), "|", ""))
            parts.push_back(part);
        ASSERT_EQ(parts.size(), 5u) << asked;
        // On the screen, as the question shows over it: the box is a window of its own.
        ASSERT_NE(windowManagerNames_.get(), nullptr) << "GUI tests need a display; scripts/test starts Xvfb";
        w().addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        w().setVisible(true);
        pump();
        std::unique_ptr<juce::AlertWindow> alert(w().getLookAndFeel().createAlertWindow(
            parts[0], parts[1], parts[2], parts[3], parts[4], juce::MessageBoxIconType::QuestionIcon, 3, &w()));
        alert->setLookAndFeel(&w().getLookAndFeel());
        w().refreshUi();
        auto picture = w().createComponentSnapshot(w().getLocalBounds());
        {
            juce::Graphics g(picture);
            g.fillAll(juce::Colours::black.withAlpha(0.35f));
            const auto box = alert->createComponentSnapshot(alert->getLocalBounds());
            g.drawImageAt(box, (picture.getWidth() - box.getWidth()) / 2, (picture.getHeight() - box.getHeight()) / 2);
        }
        const auto file = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(picture, out);
        alert.reset();
        w().removeFromDesktop();
        pump();
    }

private:
    // Made before the window is: the framework looks them up once, as it first meets the display.
    std::unique_ptr<Display, int (*)(Display*)> windowManagerNames_ { test::createWindowManagerNames(), XCloseDisplay };
};

} // namespace velmora::app::testing
