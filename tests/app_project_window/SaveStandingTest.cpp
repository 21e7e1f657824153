// Saves as a person keeps files: through a link into a synced folder, with
// the mode the file had and the umask for a new one, never over a copy that
// another program or computer put there without the person's word, and past
// a kept earlier profile document that was changed on disk.
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "app/workflow/ProfileContinuation.h"
#include "tests/core_profile/ProfileFixtures.h"
#include "tests/support/ComponentById.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Xlib's macros last: nothing after it may use their names.
#include "tests/support/WindowManagerNames.h"

namespace velmora::app::testing
{
namespace
{

using guidepresentation::GuideOperation;

mode_t modeOf(const fs::path& file)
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
void renameOver(const fs::path& archive, const std::string& bytes)
{
    const fs::path download = archive.parent_path() / ".download";
    writeBytes(download, bytes);
    fs::rename(download, archive);
}

void writeInPlaceKeepingItsTime(const fs::path& archive, const std::string& bytes)
{
    struct stat before {};
    ::lstat(archive.c_str(), &before);
    const int fd = ::open(archive.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
}

class SaveStanding : public ProjectWindowTest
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

TEST_F(SaveStanding, ThroughALinkTheFileItNamesIsSavedAndTheLinkStays)
{
    measuredOnce();
    const fs::path synced = scratch / "synced" / "My headphones.vltavuno";
    fs::create_directories(synced.parent_path());
    ASSERT_TRUE(saveTo(synced));
    const fs::path link = scratch / "home" / "My headphones.vltavuno";
    fs::create_directories(link.parent_path());
    fs::create_symlink(synced, link);

    reopen(link);
    change("saved through the link");
    ASSERT_TRUE(saveTo(link)) << Access::shown(w());
    EXPECT_TRUE(shows(juce::String("Project saved.")));
    EXPECT_TRUE(questions.empty()) << "its own document, as it was read";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), synced);
    EXPECT_TRUE(sound(synced));
    EXPECT_EQ(namesStartingWith(synced.parent_path(), "").size(), 1u) << "nothing beside it";
    reopen(link);
    EXPECT_EQ(title(), "saved through the link");

    // A link that names nothing, its file or its folder gone: a sentence, and nothing changes.
    const struct
    {
        fs::path link;
        fs::path to;
    } dangling[] = { { scratch / "home" / "Gone.vltavuno", synced.parent_path() / "Gone.vltavuno" },
                     { scratch / "home" / "Folder gone.vltavuno", scratch / "unmounted" / "p.vltavuno" } };
    for (const auto& d : dangling)
    {
        fs::create_symlink(d.to, d.link);
        EXPECT_FALSE(saveTo(d.link));
        EXPECT_TRUE(shows(juce::String(d.link.filename().string() + " is a link to "
                                                    + d.to.string() + ", which is not there.")));
        EXPECT_TRUE(fs::is_symlink(d.link));
        EXPECT_FALSE(fs::exists(d.to));
    }
    EXPECT_EQ(namesStartingWith(synced.parent_path(), "").size(), 1u);

    // A link to a folder names something that is there: it is refused, and not called missing.
    const fs::path toFolder = scratch / "home" / "A folder.vltavuno";
    fs::create_directories(scratch / "a folder");
    fs::create_symlink(scratch / "a folder", toFolder);
    EXPECT_FALSE(saveTo(toFolder));
    EXPECT_FALSE(Access::shownInFull(w()).contains("which is not there")) << Access::shownInFull(w());
    EXPECT_TRUE(fs::is_symlink(toFolder));
    EXPECT_TRUE(fs::is_empty(scratch / "a folder"));
    fs::remove(toFolder);

    // The dangling link's sentence, for the picture.
    EXPECT_FALSE(saveTo(dangling[0].link));
    showProjectsPage();
    screenshot("save-dangling-link.png");
}

TEST_F(SaveStanding, ANewArchiveFollowsTheUmaskAndASavedOrExportedFileKeepsItsMode)
{
    measuredOnce();
    const fs::path archive = scratch / "Shared.vltavuno";
    {
        const Umask group(002);
        ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
        EXPECT_EQ(modeOf(archive), 0664u) << "a new file, as other programs make one for a shared group";
    }
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    change("kept private");
    // A new mode moves the file's change time, as any write into it would:
    // the window asks, and the person replaces it.
    threeWayAnswer = 1;
    ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(modeOf(archive), 0640u);
    EXPECT_TRUE(sound(archive));

    const fs::path csv = scratch / "Tavuno-measurement.csv";
    w().exportMeasurementTo(fileOf(csv));
    fs::permissions(csv, fs::perms::owner_read | fs::perms::owner_write);
    w().exportMeasurementTo(fileOf(csv));
    EXPECT_EQ(modeOf(csv), 0600u);
    EXPECT_FALSE(readBytes(csv).empty());
}

TEST_F(SaveStanding, AnotherCopyPutOverTheArchiveIsReplacedOnlyWithThePersonsWord)
{
    measuredOnce();
    change("the other computer");
    saveInto("Other.vltavuno");
    const std::string other = readBytes(scratch / "Other.vltavuno");
    const fs::path archive = scratch / "My headphones.vltavuno";

    const struct
    {
        const char* how;
        std::function<void(const fs::path&, const std::string&)> putThere;
        int answer; // 1 replace, 2 keep it and choose another name, 0 cancel
    } rounds[] = {
        { "renamed over it", renameOver, 2 },
        { "renamed over it", renameOver, 1 },
        { "renamed over it", renameOver, 0 },
        { "written in place, its time put back", writeInPlaceKeepingItsTime, 2 },
        { "written in place, its time put back", writeInPlaceKeepingItsTime, 1 },
        { "written in place, its time put back", writeInPlaceKeepingItsTime, 0 },
    };
    int round = 0;
    for (const auto& r : rounds)
    {
        const std::string what = std::string(r.how) + ", answered " + std::to_string(r.answer);
        SCOPED_TRACE(what);
        fs::remove(archive);
        change("round " + std::to_string(round));
        ASSERT_TRUE(saveTo(archive)) << "nothing there: nothing to ask";
        r.putThere(archive, other);

        const std::string mine = "this computer " + std::to_string(round);
        change(mine);
        questions.clear();
        threeWayAnswer = r.answer;
        const fs::path aside = scratch / ("Aside " + std::to_string(round) + ".vltavuno");
        chosenInTurn = { archive, aside };
        const bool saved = w().saveMeasurement();
        chosenInTurn.clear();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_NE(questions[0].find("has changed since this window last opened or saved it"), std::string::npos)
            << questions[0];
        if (round == 0)
            screenshotQuestion("save-question.png", questions[0]);

        EXPECT_EQ(saved, r.answer != 0);
        if (r.answer == 1)
        {
            EXPECT_NE(readBytes(archive), other);
            EXPECT_TRUE(sound(archive));
            EXPECT_FALSE(fs::exists(aside));
        }
        else
        {
            EXPECT_EQ(readBytes(archive), other) << "the other copy, byte for byte";
            EXPECT_EQ(fs::exists(aside), r.answer == 2);
        }
        if (saved)
        {
            const fs::path written = r.answer == 1 ? archive : aside;
            EXPECT_EQ(Access::currentDocument(w()), fileOf(written));
            EXPECT_TRUE(sound(written));
            reopen(written);
            EXPECT_EQ(title(), mine);
        }
        ++round;
    }
    // The other copy, kept, opens as the project the other computer saved.
    reopen(archive);
    EXPECT_EQ(title(), "the other computer");
    screenshot("save-kept-other-copy.png");
}

TEST_F(SaveStanding, AKeptEarlierProfileDocumentChangedOnDiskIsNamedAndLeftOut)
{
    measuredOnce();
    const ArchivedProfile earlier = parkedArchive(archiveOf(core::testing::fixtureProfile()), recoveryRoot());
    ASSERT_NE(earlier.parked, nullptr);
    Access::profileHistory(w()) = { earlier };
    change("with an earlier document");
    writeDueAutosave();
    ASSERT_EQ(Access::autosaveNotice(w()), "");

    // Changed through the name the snapshot gave the parked file, as another program could.
    const std::string relative = archivedProfilePath(earlier.sha256);
    const auto named = foldersStartingWith(recoveryRoot(), "session-");
    ASSERT_FALSE(named.empty()) << Access::autosaveNotice(w());
    const fs::path file = named.back() / relative;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(modeOf(file), 0444u);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    writeBytes(file, "{}");

    const fs::path archive = scratch / "Kept history.vltavuno";
    ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
    const std::string told = "Project saved. The earlier profile document " + relative
                             + " was changed on disk, so it was left out.";
    EXPECT_TRUE(shows(juce::String(told)));
    EXPECT_TRUE(sound(archive));
    showProjectsPage();
    screenshot("save-history-left-out.png");

    change("and saved again");
    ASSERT_TRUE(saveTo(archive));
    EXPECT_TRUE(shows(juce::String("Project saved.")));
    reopen(archive);
    EXPECT_EQ(title(), "and saved again");
}

} // namespace
} // namespace velmora::app::testing
