// An idle window costs almost nothing: the real binary left alone for 15 s on
// the home page and on the Listen page of a fresh home (both show the
// animated start-up backdrop, no output chosen), and on the Measurements page
// of a project with curves. What counts is the process's CPU time (all its
// threads, from /proc) over the wall time, measured beside an empty window of
// the framework over the same span as the plain reference.
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

// Xlib's macros last: nothing after it may use their names.
#include "tests/app_process/TestScreen.h"

namespace velmora::app::testing
{
namespace
{

// CPU time of a process, user and system, in seconds; nothing once it ended.
std::optional<double> cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The name in parentheses may hold blanks ("Velmora Tavuno"); the fields
    // after it start with the state, and utime and stime are the 12th and 13th.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    double ticks = 0.0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += double(std::stoll(field));
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The shares of one core the processes used over the same `span` of wall
// time; nothing for one that ended.
std::vector<std::optional<double>> coreShares(const std::vector<pid_t>& pids, std::chrono::seconds span)
{
    std::vector<std::optional<double>> before;
    for (const pid_t pid : pids)
        before.push_back(cpuSeconds(pid));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::vector<std::optional<double>> shares;
    for (std::size_t i = 0; i < pids.size(); ++i)
    {
        const auto after = cpuSeconds(pids[i]);
        shares.push_back(before[i] && after ? std::optional<double>((*after - *before[i]) / wall.count())
                                            : std::nullopt);
    }
    return shares;
}

constexpr int measurementsTileY = dockTileY(0);
constexpr int listenTileY = dockTileY(1);

// What shows which page: the left column of the Measurements page, a shade
// apart from the window's own.
constexpr unsigned long windowColumn = 0x11151a, measurementsColumn = 0x10151b;

class Idle : public RunningApplication
{
protected:
    void SetUp() override
    {
        RunningApplication::SetUp();
        ASSERT_TRUE(screen.open());
        // The plain reference runs beside the application the whole time, so
        // both are measured under the same load.
        plain = std::make_unique<Child>(velmora::testing::launch(VELMORA_PLAIN_WINDOW_BINARY, home.environment()));
        ASSERT_TRUE(eventually([&] { return !display.windowsNamed("Velmora plain window").empty(); }, 60s));
    }

    // At most 2 % of one core; on a machine so loaded that the empty window
    // alone costs more than 1 %, at most 1 % above it.
    static bool withinBound(double share, double reference) { return share <= std::max(0.02, reference + 0.01); }

    // The share of a core over 15 s on the page the window shows, once the
    // page settled, beside the empty window's over the same span.

    void expectIdle(Child& app, const std::string& page)
    {
        // What the page started (a project's review, its first pictures)
        // ends first: a few seconds here, longer on a busy machine. Settled
        // once two seconds cost no more than the bound.
        velmora::test::Deadline settling(20s);
        for (;;)
        {
            const auto settled = coreShares({ app.pid, plain->pid }, 2s);
            if (!settled[0] || !settled[1] || withinBound(*settled[0], *settled[1]) || settling.passed())
                break;
        }
        const auto shares = coreShares({ app.pid, plain->pid }, 15s);
        screen.save(mainWindow(), "idle-" + page + ".png");
        ASSERT_TRUE(shares[0].has_value()) << page << ": the application ended";
        ASSERT_TRUE(shares[1].has_value()) << "the empty window ended";
        const double share = *shares[0], reference = *shares[1];
        std::cout << page << ": " << 100.0 * share << " % of one core; the empty window " << 100.0 * reference
                  << " %; ratio " << share / std::max(reference, 1e-6) << std::endl;
        RecordProperty(page + "_percent", std::to_string(100.0 * share));
        RecordProperty(page + "_empty_window_percent", std::to_string(100.0 * reference));
        EXPECT_TRUE(withinBound(share, reference)) << page << ": " << 100.0 * share << " % against at most "
                                                   << 100.0 * std::max(0.02, reference + 0.01) << " %";
    }

    Screen screen;
    std::unique_ptr<Child> plain;
};

TEST_F(Idle, TheHomeAndListenPagesWithTheBackdropAndTheMeasurementsPageCostAlmostNothing)
{
    {
        auto app = start();
        ASSERT_TRUE(running());
        ASSERT_TRUE(shows(10, 600, windowColumn));
        expectIdle(*app, "home");
        screen.click(mainWindow(), tileX(0), listenTileY);
        ASSERT_TRUE(shows(60, 60, backTile)) << "the Listen page opened";
        expectIdle(*app, "listen");
        EXPECT_EQ(quit(*app), std::optional<int>(0));
    }

    const fs::path project = home.path / "Session.vltavuno";
    savedFixtureProject(project, home.path / "staging");
    auto app = startAutosaved(project);
    screen.click(mainWindow(), tileX(0), measurementsTileY);
    ASSERT_TRUE(shows(10, 600, measurementsColumn)) << "the Measurements page opened";
    expectIdle(*app, "measurements");
    EXPECT_EQ(quit(*app), std::optional<int>(0));
}

} // namespace
} // namespace velmora::app::testing
