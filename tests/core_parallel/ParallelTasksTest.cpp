// Parts made on many threads reach their consumer in order, each only once
// it is made, no further ahead than asked, and a failure is the one a run in
// order would give; whichever helper threads start, every task runs once.
#include "core/parallel/OwnThread.h"
#include "core/parallel/ParallelTasks.h"

#include "tests/support/ThreadStartLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::core {
namespace {

struct InOrderRun {
    std::vector<std::size_t> taken;
    std::optional<std::string> failure;
};

// Makes `count` parts, later indices faster (so they finish out of order),
// failing at the indices given; the consumer fails at `takeFails`.
InOrderRun runParts(std::size_t count, const std::vector<std::size_t>& makeFails, std::size_t takeFails = SIZE_MAX,
                    std::size_t ahead = SIZE_MAX) {
    std::vector<std::atomic<bool>> made(count);
    InOrderRun run;
    try {
        runInParallelInOrder(
            count,
            [&](std::size_t i) {
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (count - i)));
                for (const std::size_t fail : makeFails)
                    if (i == fail) throw std::runtime_error("make " + std::to_string(i));
                made[i] = true;
            },
            [&](std::size_t i) {
                EXPECT_TRUE(made[i]) << "taken before it was made: " << i;
                if (i == takeFails) throw std::runtime_error("take " + std::to_string(i));
                run.taken.push_back(i);
            },
            ahead);
    } catch (const std::runtime_error& e) {
        run.failure = e.what();
    }
    return run;
}

std::vector<std::size_t> upTo(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(ParallelTasks, InOrderTakesEveryPartInOrderOnceMade) {
    for (const std::size_t count : {0u, 1u, 2u, 40u}) {
        const InOrderRun run = runParts(count, {});
        EXPECT_FALSE(run.failure) << count;
        EXPECT_EQ(run.taken, upTo(count)) << count;
    }
}

TEST(ParallelTasks, InOrderStopsAtTheLowestFailure) {
    const struct {
        std::vector<std::size_t> makeFails;
        std::size_t takeFails;
        std::string failure;
        std::size_t taken;
    } cases[] = {
        {{5, 9}, SIZE_MAX, "make 5", 5},
        {{0}, SIZE_MAX, "make 0", 0},
        {{}, 3, "take 3", 3},
        {{7}, 3, "take 3", 3},  // in order, take 3 comes before make 7
    };
    for (const auto& c : cases) {
        const InOrderRun run = runParts(12, c.makeFails, c.takeFails);
        ASSERT_TRUE(run.failure);
        EXPECT_EQ(*run.failure, c.failure);
        EXPECT_EQ(run.taken, upTo(c.taken));
    }
}

TEST(ParallelTasks, InOrderMakesNoPartAsFarAheadAsTheBound) {
    for (const std::size_t ahead : {1u, 2u, 7u}) {
        std::atomic<std::size_t> taken{0};
        std::vector<std::size_t> order;
        runInParallelInOrder(
            60,
            [&](std::size_t i) { EXPECT_LT(i - taken, ahead) << "made " << i << " with " << taken << " taken"; },
            [&](std::size_t i) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                order.push_back(i);
                taken = i + 1;
            },
            ahead);
        EXPECT_EQ(order, upTo(60)) << ahead;
    }
    // A failure below parts that wait for room still ends the run.
    const InOrderRun run = runParts(30, {4}, SIZE_MAX, 2);
    EXPECT_EQ(run.failure, "make 4");
    EXPECT_EQ(run.taken, upTo(4));
}

// Thread starts refused after the first few (none, one, three, half of the
// helpers wanted): every task runs once, parts are taken in order, and a
// single job is told it has no thread.
TEST(ParallelTasks, EveryTaskRunsOnceWhicheverHelpersStart) {
    const int wanted = static_cast<int>(parallelThreads());
    for (const int allowed : {0, 1, 3, wanted / 2}) {
        SCOPED_TRACE("starts allowed: " + std::to_string(allowed));
        std::vector<std::atomic<int>> ran(200);
        {
            const test::ThreadStartLimit limit(allowed);
            runInParallel(ran.size(), [&](std::size_t i) { ++ran[i]; });
            if (allowed + 1 < wanted) {
                EXPECT_GT(limit.refused(), 0) << "the limit was met";
            }
        }
        for (const std::atomic<int>& times : ran) EXPECT_EQ(times, 1);
        InOrderRun run;
        {
            const test::ThreadStartLimit limit(allowed);
            run = runParts(40, {}, SIZE_MAX, 3);
        }
        EXPECT_FALSE(run.failure);
        EXPECT_EQ(run.taken, upTo(40));
    }

    const test::ThreadStartLimit none(0);
    bool ran = false;
    EXPECT_FALSE(startOnOwnThread([&ran] { ran = true; }).valid());
    EXPECT_FALSE(startDetached([&ran] { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace
// Where no helper thread can be started (here: no address space left for a
// new thread's stack, and every stack the process keeps for reuse in use),
// every task still runs, on the calling thread, and parts made in order are
// made and taken there in order.
TEST(ParallelTasks, RunsEveryTaskWhenNoHelperThreadStarts) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        constexpr std::size_t most = 256;
        std::vector<int> ran(64, 0);
        std::vector<std::thread> occupying;
        occupying.reserve(most);
        std::atomic<bool> release{false};
        rlimit limit{};
        // A little above what the process maps now: far less than a thread's stack.
        if (std::FILE* status = std::fopen("/proc/self/statm", "r")) {
            unsigned long pages = 0;
            if (std::fscanf(status, "%lu", &pages) == 1)
                limit.rlim_cur = limit.rlim_max = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (1ul << 20);
            std::fclose(status);
        }
        if (limit.rlim_cur == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        try {
            while (occupying.size() < most)
                occupying.emplace_back([&release] {
                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
        } catch (const std::system_error&) {
        }
        if (occupying.size() == most) ::_exit(4);
        std::vector<std::size_t> taken;
        taken.reserve(ran.size());
        try {
            runInParallel(ran.size(), [&](std::size_t i) { ++ran[i]; });
            runInParallelInOrder(ran.size(), [&](std::size_t i) { ++ran[i]; }, [&](std::size_t i) { taken.push_back(i); });
        } catch (...) {
            ::_exit(6);
        }
        release = true;
        for (std::thread& thread : occupying) thread.join();
        for (const int times : ran)
            if (times != 2) ::_exit(2);
        for (std::size_t i = 0; i < taken.size(); ++i)
            if (taken[i] != i) ::_exit(5);
        if (taken.size() != ran.size()) ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a task did not run once in each; 3: no limit set; 4: threads kept starting; 5: parts not taken in order; 6: it threw";
}

}  // namespace velmora::core
