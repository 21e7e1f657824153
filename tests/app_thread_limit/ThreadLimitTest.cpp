// The window where no more threads can be started (a thread limit, no memory
// for a new thread's stack) after the first few: an eight-take project saves
// and opens, its archive tested by unzip; an autosave waits, saying nothing,
// and is written once threads start again; an EQ update says why it did not
// run and runs when asked again; a paint draws the curves it draws with
// threads. Nothing ends the process.
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "app/review/ReviewExecutor.h"
#include "app/widgets/ResponseGraph.h"
#include "core/parallel/ParallelTasks.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/support/ThreadStartLimit.h"

#include <atomic>
#include <cmath>
#include <random>

namespace velmora::app::testing
{
namespace
{

using velmora::test::ThreadStartLimit;

const std::string noThreadForEq = "No thread could be started for the EQ update; press Update EQ to try again";

// Six curves across the main window's plot, each point scattered by up to
// 1 dB as an unsmoothed noisy measurement is: the graph draws them in
// bands.
graphinteraction::Frame roughFrame()
{
    graphinteraction::Frame frame;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    for (int curve = 0; curve < 6; ++curve)
    {
        graphinteraction::Series series { "curve-" + std::to_string(curve), "Curve " + std::to_string(curve), {},
                                          curve % 2 == 0 ? 0xffffffffu : 0xffe32636u, 1.8f, true };
        for (int i = 0; i < 4096; ++i)
            series.points.emplace_back(20.0 * std::pow(1000.0, i / 4095.0), 0.5 * curve + 3.0 * std::sin(i / 600.0)
                                                                                   + jitter(random));
        frame.series.push_back(std::move(series));
    }
    frame.home = { std::log10(20.0), std::log10(20000.0), -8.0, 10.0 };
    frame.hash = 1;
    frame.relative = true;
    return frame;
}

juce::Image snapshotOf(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds());
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y);
    return differing;
}

class ThreadLimit : public ProjectWindowTest
{
protected:
    ThreadLimit() { refineAtTestPriority = true; }

    void SetUp() override
    {
        // The application starts its review worker before any window.
        ReviewExecutor::application();
        ProjectWindowTest::SetUp();
    }

    // Eight takes, four per ear, and a Ready EQ.
    void eightTakesWithEq()
    {
        chooseRigDevices();
        ASSERT_TRUE(checkSetup());
        ASSERT_TRUE(measurePair());
        for (int repeat = 0; repeat < 3; ++repeat)
            ASSERT_TRUE(measurePair(true));
        ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
        ASSERT_EQ(state().workflow.session().captures.size(), 8u);
        updateEqUntilReady();
    }

    std::string latest() const { return readBytes(recoveryRoot() / "latest"); }
};

TEST_F(ThreadLimit, AnEightTakeProjectSavesAndOpensWhicheverThreadsStart)
{
    eightTakesWithEq();
    struct Case
    {
        const char* allowedStarts;
        int allowed;
        bool fromTheArchive; // counted from the save's new archive file on
    };
    const int half = static_cast<int>(core::parallelThreads() / 2);
    const Case cases[] = { { "the archive's maker and half its helpers", 1 + half, true },
                           { "none", 0, false },
                           { "one", 1, false },
                           { "three", 3, false } };
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.allowedStarts);
        const fs::path archive = scratch / ("limited " + std::to_string(++round) + ".vltavuno");
        // The new archive is written as a hidden file beside where it goes.
        const std::string hidden = "." + archive.filename().string();
        const auto archiveBegun = [&] { return !namesStartingWith(scratch, hidden).empty(); };
        fs::path saved;
        {
            const ThreadStartLimit limit(c.allowed, c.fromTheArchive ? std::function<bool()>(archiveBegun) : nullptr);
            saved = saveInto(archive.stem().string());
            EXPECT_GT(limit.refused(), 0) << "the limit was met";
        }
        EXPECT_TRUE(shows("Project saved."));
        const auto staging = treeOf(saved);
        const std::string profile = core::ProfilePersistence::json(*Access::profile(w()));
        const auto [tested, report] = runTool("unzip -tq '" + archive.string() + "'");
        EXPECT_EQ(tested, 0) << report;

        fs::path opened;
        {
            const ThreadStartLimit limit(c.allowed);
            opened = openArchive(archive);
            EXPECT_GT(limit.refused(), 0) << "the limit was met";
        }
        EXPECT_EQ(treeOf(opened), staging) << "every file of the save comes back byte for byte";
        EXPECT_EQ(state().workflow.session().captures.size(), 8u);
        ASSERT_TRUE(Access::profile(w()));
        EXPECT_EQ(core::ProfilePersistence::json(*Access::profile(w())), profile);
        EXPECT_TRUE(w().eqReady());
        // Without the archive it opened, the next save deflates every file again.
        fs::remove(archive);
    }
}

TEST_F(ThreadLimit, AnAutosaveWithoutAThreadWaitsSilentlyAndIsWrittenOnceThreadsStart)
{
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    ASSERT_TRUE(measurePair());
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    writeDueAutosave();
    const std::string before = latest();
    ASSERT_TRUE(measurePair(true));
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    ASSERT_TRUE(Access::autosavePending(w()));
    const auto snapshots = foldersStartingWith(recoveryRoot(), "session-");

    {
        const ThreadStartLimit none(0);
        for (int due = 0; due < 3; ++due)
        {
            clockMs += 10000;
            tick();
        }
        EXPECT_GT(none.refused(), 0) << "the writer was tried";
        EXPECT_FALSE(Access::autosaveBusy(w()));
        EXPECT_TRUE(Access::autosavePending(w())) << "tried again later";
        EXPECT_EQ(Access::autosaveNotice(w()), "") << "nothing failed that it could say";
        EXPECT_EQ(latest(), before);
        EXPECT_EQ(foldersStartingWith(recoveryRoot(), "session-"), snapshots) << "no folder left behind";
    }

    writeDueAutosave();
    EXPECT_EQ(Access::autosaveNotice(w()), "");
    EXPECT_FALSE(Access::autosavePending(w()));
    EXPECT_NE(latest(), before);
    EXPECT_TRUE(fs::is_regular_file(recoveryRoot() / latest() / "recovery.json"));
}

TEST_F(ThreadLimit, AnEqUpdateWithoutAThreadSaysWhyAndRunsWhenAskedAgain)
{
    measuredWithRepeat();
    {
        const ThreadStartLimit none(0);
        w().requestEqUpdate();
        tick();
        EXPECT_GT(none.refused(), 0);
    }
    EXPECT_EQ(state().eqStatus, "EQ unchanged: " + noThreadForEq + ".");
    EXPECT_FALSE(flags().previewRunning);
    EXPECT_FALSE(flags().eqApplied);

    // The fit runs; from its end on no thread starts, so its refinement cannot.
    const auto fit = w().previewJobBody_;
    auto fitted = std::make_shared<std::atomic<bool>>(false);
    w().previewJobBody_ = [fit, fitted](const PreviewRequest& request) {
        auto result = fit(request);
        *fitted = true;
        return result;
    };
    {
        const ThreadStartLimit afterTheFit(0, [fitted] { return fitted->load(); });
        w().requestEqUpdate();
        ASSERT_TRUE(waitFor([this] { return flags().eqApplied && !flags().optimising; })) << state().eqStatus;
        EXPECT_GT(afterTheFit.refused(), 0);
    }
    EXPECT_EQ(state().eqStatus, "Refinement incomplete: " + noThreadForEq + ". EQ continues; export remains unavailable.");
    EXPECT_FALSE(flags().eqReady);

    w().previewJobBody_ = fit;
    updateEqUntilReady();
}

TEST_F(ThreadLimit, APaintDrawsTheCurvesItDrawsWithThreads)
{
    measuredWithRepeat();
    updateEqUntilReady();
    const juce::Image windowWithThreads = snapshotOf(w());
    ResponseGraph rough;
    rough.setSize(1440, 680);
    rough.setReviewFrame(roughFrame(), "Relative level [dB]", 1);
    const juce::Image roughWithThreads = snapshotOf(rough);
    ResponseGraph empty;
    empty.setSize(1440, 680);
    ASSERT_GT(differingPixels(roughWithThreads, snapshotOf(empty)), 20000) << "the curves are drawn";
    for (const int allowed : { 0, 1, 3 })
    {
        SCOPED_TRACE("starts allowed: " + std::to_string(allowed));
        const ThreadStartLimit limit(allowed);
        EXPECT_EQ(differingPixels(snapshotOf(w()), windowWithThreads), 0);
        EXPECT_EQ(differingPixels(snapshotOf(rough), roughWithThreads), 0);
        EXPECT_GT(limit.refused(), 0) << "the rough curves were drawn in bands";
    }
}

} // namespace
} // namespace velmora::app::testing
