// The evening after: the real binary quit (SIGTERM, which quits as the close
// button does), started again, the project opened through the Open dialog,
// one target change and Save, all with the mouse and keyboard on the test display. That
// save opens none of the takes' files, which the open proved, and costs what
// a save after a save of the same project costs. The seconds are printed side
// by side, not bounded: speed goals live in bench/.
#include "tests/support/FileOpens.h"

#include <algorithm>
#include <vector>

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

// The window's left column, as it paints it.
constexpr unsigned long windowColumn = 0x11151a;

ino_t inodeOf(const fs::path& file)
{
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    // own for each round, and the change autosaved: no autosave runs beside
    // the save that follows.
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
    // project's own, which asks nothing: the seconds from answering the save
    // dialog until the archive was replaced.
    double save(const fs::path& archive)
    {
        EXPECT_TRUE(openSheet(1, 2)) << "the Projects sheet opened";
        screen.click(mainWindow(), tileX(0), sheetTileY(1));
        const ino_t before = inodeOf(archive);
        EXPECT_TRUE(press("Save Tavuno project", XK_Return));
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
        screen.click(*dialog, 110, 94); // the first row of its file list
        ASSERT_TRUE(answer(title, XK_Return));
        ASSERT_TRUE(back());
    }

    Screen screen;
};

// Three evenings after the first, so that one busy moment of the machine
// does not make the figure.
TEST_F(Relaunch, TheSaveAfterAnOpenOpensNoTakeFileAndCostsWhatASaveAfterASaveCosts)
{
    const fs::path project = documents() / "session.vltavuno";
    largeFixtureProject(project, home.path / "staging");
    FolderBirths births(workspaces());
    ASSERT_TRUE(births.watching());

    // The first evening: opened, two changes, each saved.
    std::vector<double> relaunched, afterASave;
    int round = 0;
    {
        auto app = startAutosaved(project);
        changeTarget(++round);
        save(project);
        changeTarget(++round);
        afterASave.push_back(save(project));
        EXPECT_EQ(quit(*app), std::optional<int>(0));
    }

    // Each next one: started afresh, the project opened again. The evening
    // before ended on a save, so its autosave holds nothing the project lacks
    // and is not offered.
    for (std::size_t evening = 2; evening <= 4; ++evening)
    {
        SCOPED_TRACE("evening " + std::to_string(evening));
        auto app = start();
        ASSERT_TRUE(running());
        // Painted, so it takes the first click (no start-up question comes first).
        ASSERT_TRUE(shows(10, 600, windowColumn));
        openThroughTheDialog();
        EXPECT_TRUE(windowsTitled("Recover your work?").empty());
        ASSERT_TRUE(eventually([&] { return births.named("document-").size() == evening; }, 60s))
            << "the project opened";
        changeTarget(++round);
        // Watched from here: the autosave has proved its links by reading the takes' files.
        velmora::test::FileOpens takeFiles(workspaces() / births.named("document-").back() / "captures");
        ASSERT_TRUE(takeFiles.watching());
        relaunched.push_back(save(project));
        EXPECT_EQ(takeFiles.opened(), std::set<std::string> {}) << "the save after the open read them again";
        changeTarget(++round);
        afterASave.push_back(save(project));
        EXPECT_EQ(quit(*app), std::optional<int>(0));
    }

    const double ratio = median(relaunched) / median(afterASave);
    for (std::size_t i = 0; i < relaunched.size(); ++i)
        std::cout << "evening " << i + 2 << ": after the Open " << relaunched[i] << " s, after a save " << afterASave[i + 1]
                  << " s" << std::endl;
    std::cout << "save after a relaunch, Open and one change: median " << median(relaunched) << " s; after a save: median "
              << median(afterASave) << " s (first evening " << afterASave.front() << " s); ratio " << ratio << std::endl;
    RecordProperty("relaunched_save_seconds", std::to_string(median(relaunched)));
    RecordProperty("save_after_save_seconds", std::to_string(median(afterASave)));
    RecordProperty("ratio", std::to_string(ratio));
}

} // namespace
} // namespace velmora::app::testing
