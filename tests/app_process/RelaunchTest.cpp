// The evening after: the real binary quit as its close button quits it,
// started again, the project opened through the Open dialog, one target
// change and Save, all with the mouse and keyboard on the test display. That
// save opens none of the takes' files, which the open proved, and costs what
// a save after a save of the same project costs. The seconds are printed side
// by side, not bounded: speed goals live in bench/.
#include "tests/support/FileOpens.h"

// Xlib's macros last: nothing after it may use their names.
#include "tests/app_process/TestScreen.h"

namespace velmora::app::testing
{
namespace
{

// The target curve as the EQ / Target page draws it, light blue.
bool isTarget(unsigned long colour)
{
    return ((colour >> 16) & 0xff) < 120 && ((colour >> 8) & 0xff) > 170 && (colour & 0xff) > 220;
}

ino_t inodeOf(const fs::path& file)
{
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

class Relaunch : public RunningApplication
{
protected:
    void SetUp() override
    {
        RunningApplication::SetUp();
        ASSERT_TRUE(screen.open());
    }

    // The row where the target crosses column x of the graph, top down.
    std::optional<int> targetRow(int x)
    {
        for (int y = 92; y < 560; ++y)
            if (const auto colour = display.pixel(mainWindow(), x, y); colour && isTarget(*colour))
                return y;
        return std::nullopt;
    }

    // A tile of the tool dock, clicked; true once its sheet shows.
    bool openSheet(int column, int row)
    {
        screen.click(mainWindow(), tileX(column), dockTileY(row));
        return shows(60, 60, backTile);
    }

    bool back()
    {
        screen.click(mainWindow(), tileX(0), backTileY);
        return eventually([&] { return display.pixel(mainWindow(), 60, 60) != backTile; }, 30s);
    }

    // The target dragged up on the EQ / Target page at a frequency of its
    // own for each round, and the change autosaved.
    void changeTarget(int round)
    {
        const std::string before = latest();
        ASSERT_TRUE(openSheet(1, 0)) << "the EQ / Target page opened";
        const int x = 400 + 40 * round;
        std::optional<int> y;
        ASSERT_TRUE(eventually([&] { return (y = targetRow(x)).has_value(); }, 30s)) << "the target shows";
        screen.drag(mainWindow(), x, *y, *y - 10);
        ASSERT_TRUE(eventually([&] { const auto now = targetRow(x); return now && *now <= *y - 5; }, 30s))
            << "the target moved";
        ASSERT_TRUE(eventually([&] { return latest() != before; }, 60s)) << "the change was autosaved";
        ASSERT_TRUE(back());
    }

    // "Save as" on the Projects sheet, onto the file it proposes, the
    // project's own: the seconds from answering the overwrite question until
    // the archive was replaced.
    double save(const fs::path& archive)
    {
        EXPECT_TRUE(openSheet(1, 2)) << "the Projects sheet opened";
        screen.click(mainWindow(), tileX(0), sheetTileY(1));
        EXPECT_TRUE(press("Save Tavuno project", XK_Return));
        const ino_t before = inodeOf(archive);
        EXPECT_TRUE(press("File already exists", XK_Return));
        const auto answered = std::chrono::steady_clock::now();
        // Checked every millisecond: a save of this project takes a few tenths of a second.
        velmora::test::Deadline deadline(120s);
        while (inodeOf(archive) == before && !deadline.passed())
            std::this_thread::sleep_for(1ms);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - answered;
        EXPECT_NE(inodeOf(archive), before) << "the archive was replaced";
        EXPECT_TRUE(back());
        return seconds.count();
    }

    // "Open project" on the Projects sheet, choosing the one file the
    // documents folder holds.
    void openThroughTheDialog()
    {
        ASSERT_TRUE(openSheet(1, 2)) << "the Projects sheet opened";
        screen.click(mainWindow(), tileX(1), sheetTileY(0));
        const std::string title = "Open Tavuno project or legacy project folder";
        const auto dialog = windowTitled(title);
        ASSERT_TRUE(dialog.has_value());
        screen.click(*dialog, 110, 94);
        ASSERT_TRUE(answer(title, XK_Return));
        ASSERT_TRUE(back());
    }

    Screen screen;
};

TEST_F(Relaunch, TheSaveAfterAnOpenOpensNoTakeFileAndCostsWhatASaveAfterASaveCosts)
{
    const fs::path project = documents() / "session.vltavuno";
    largeFixtureProject(project, home.path / "staging");
    FolderBirths births(workspaces());
    ASSERT_TRUE(births.watching());

    // The first evening: opened, two changes, each saved.
    double afterASave = 0.0;
    {
        auto app = startAutosaved(project);
        changeTarget(1);
        save(project);
        changeTarget(2);
        afterASave = save(project);
        EXPECT_EQ(quit(*app), std::optional<int>(0));
    }

    // The next: started afresh, the autosave declined, the project opened again.
    auto app = start();
    ASSERT_TRUE(running());
    ASSERT_TRUE(answer("Recover your work?", XK_Escape)) << "the start offers the autosave; Start fresh";
    openThroughTheDialog();
    ASSERT_TRUE(eventually([&] { return births.named("document-").size() == 2; }, 60s)) << "the project opened";
    changeTarget(3);
    // Watched from here: the autosave has proved its links by reading the takes' files.
    velmora::test::FileOpens takeFiles(workspaces() / births.named("document-").back() / "captures");
    ASSERT_TRUE(takeFiles.watching());
    const double relaunched = save(project);
    EXPECT_EQ(takeFiles.opened(), std::set<std::string> {}) << "the save after the open read them again";
    changeTarget(4);
    const double thisRun = save(project);
    EXPECT_EQ(quit(*app), std::optional<int>(0));

    const double reference = (afterASave + thisRun) / 2.0;
    std::cout << "save after the relaunch, Open and one change: " << relaunched << " s; after a save: " << afterASave
              << " s (first start), " << thisRun << " s (second start); ratio " << relaunched / reference << std::endl;
    RecordProperty("relaunched_save_seconds", std::to_string(relaunched));
    RecordProperty("save_after_save_seconds", std::to_string(reference));
    RecordProperty("ratio", std::to_string(relaunched / reference));
}

} // namespace
} // namespace velmora::app::testing
