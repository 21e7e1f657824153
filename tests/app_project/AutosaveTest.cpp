#include "app/project/Autosave.h"

#include "tests/support/ThreadStartLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace velmora::app {
namespace {

// Drives the autosave as the window's 5 Hz poll does, on a clock given by
// the test; each started job records the change count it saw.
struct Poller {
    Autosave autosave;
    std::atomic<int> changes{0};
    std::vector<int> written;
    std::vector<std::string> results;
    std::string nextResult;

    void change(std::uint32_t now) {
        ++changes;
        autosave.schedule(now);
    }
    void poll(std::uint32_t now, bool blocked = false) {
        if (autosave.busy()) return;
        if (auto result = autosave.takeResult()) results.push_back(*result);
        if (!autosave.takeDue(now, blocked)) return;
        written.push_back(changes);
        autosave.start([r = nextResult] { return r; });
    }
    void settle(std::uint32_t now) {
        autosave.wait();
        poll(now);
    }
};

TEST(Autosave, ChangesWithinTheDelayGiveOneSnapshotDueAfterTheLastOfThem) {
    Poller p;
    p.change(1000);
    p.change(1500);
    p.change(2100);
    for (std::uint32_t now = 2100; now < 2900; now += 200) p.poll(now);
    EXPECT_TRUE(p.written.empty());
    p.poll(2900);
    EXPECT_EQ(p.written, std::vector<int>{3});
    EXPECT_FALSE(p.autosave.pending());
    p.settle(3100);
    EXPECT_EQ(p.results, std::vector<std::string>{""});
    p.poll(10000);
    EXPECT_EQ(p.written.size(), 1u);  // nothing further is due
}

TEST(Autosave, ABusyEngineOrARunningJobHoldsTheSnapshotBack) {
    Poller p;
    p.change(0);
    p.poll(5000, true);  // a capture runs
    EXPECT_TRUE(p.written.empty());
    EXPECT_TRUE(p.autosave.pending());
    p.poll(5200);  // the first tick after it ended
    EXPECT_EQ(p.written, std::vector<int>{1});

    // A change while the job has not been collected waits for the collection.
    p.change(5300);
    p.autosave.wait();
    EXPECT_FALSE(p.autosave.takeDue(9000, false));
    p.poll(9000);  // collects, then starts the next
    EXPECT_EQ(p.written, (std::vector<int>{1, 2}));
}

TEST(Autosave, AFailedJobIsReportedOnceAndDoesNotStopLaterSnapshots) {
    Poller p;
    p.nextResult = "Could not write recovery snapshot.";
    p.change(0);
    p.poll(800);
    p.nextResult = "";
    p.change(900);
    p.settle(1000);
    p.settle(1700);
    p.settle(1800);
    EXPECT_EQ(p.results, (std::vector<std::string>{"Could not write recovery snapshot.", ""}));
    EXPECT_EQ(p.written, (std::vector<int>{1, 2}));
}

TEST(Autosave, AFailureStandsUntilAnAutosaveSucceeds) {
    Poller p;
    EXPECT_EQ(p.autosave.notice(), "");
    p.nextResult = "Could not save QMX calibration attachments.";
    p.change(0);
    p.settle(800);
    p.settle(900);
    EXPECT_EQ(p.autosave.notice(),
              "Autosave failed. Save the project to keep your work.\nCould not save QMX calibration attachments.");

    // Another failure replaces the reason; polls and changes while none is collected keep it.
    p.nextResult = "Could not write recovery snapshot.";
    p.change(0);
    p.settle(800);
    p.settle(900);
    p.nextResult = "";
    p.change(1000);
    p.poll(1100);
    EXPECT_EQ(p.autosave.failure(), "Could not write recovery snapshot.");
    p.settle(1800);  // starts the one that succeeds
    EXPECT_EQ(p.autosave.failure(), "Could not write recovery snapshot.") << "not yet collected";
    p.settle(2000);
    EXPECT_EQ(p.autosave.failure(), "");
    EXPECT_EQ(p.autosave.notice(), "");
}

TEST(Autosave, QuittingSoonAfterAChangeStillWritesIt) {
    Poller p;
    p.change(1000);
    p.poll(1100);  // 100 ms later: not yet due
    EXPECT_TRUE(p.written.empty());
    // The window's shutdown: wait for a job, make the pending one due, poll, wait again.
    p.autosave.wait();
    p.autosave.makeDueNow();
    p.poll(1100);
    p.autosave.wait();
    EXPECT_EQ(p.written, std::vector<int>{1});
}

// Without a thread for its writer, an autosave stays pending, says nothing
// (nothing failed that the person could act on), and is due again a delay later.
TEST(Autosave, AWriterThatCannotStartIsTriedAgainADelayLater) {
    Autosave autosave;
    autosave.schedule(0);
    ASSERT_TRUE(autosave.takeDue(800, false));
    {
        const velmora::test::ThreadStartLimit none(0);
        EXPECT_FALSE(autosave.start([] { return std::string(); }));
    }
    EXPECT_TRUE(autosave.pending());
    EXPECT_FALSE(autosave.busy());
    EXPECT_FALSE(autosave.takeResult());
    EXPECT_EQ(autosave.notice(), "");
    EXPECT_FALSE(autosave.takeDue(800 + Autosave::delayMs - 1, false));
    ASSERT_TRUE(autosave.takeDue(800 + Autosave::delayMs, false));
    EXPECT_TRUE(autosave.start([] { return std::string(); }));
    autosave.wait();
    EXPECT_EQ(autosave.takeResult(), "");
}

}  // namespace
}  // namespace velmora::app
