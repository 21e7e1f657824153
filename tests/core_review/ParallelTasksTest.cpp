// Parts made on many threads reach their consumer in order, each only once
// it is made, and a failure is the one a run in order would give.
#include "core/review/ParallelTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

struct InOrderRun {
    std::vector<std::size_t> taken;
    std::optional<std::string> failure;
};

// Makes `count` parts, later indices faster (so they finish out of order),
// failing at the indices given; the consumer fails at `takeFails`.
InOrderRun runParts(std::size_t count, const std::vector<std::size_t>& makeFails, std::size_t takeFails = SIZE_MAX) {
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
            });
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

}  // namespace
}  // namespace velmora::core
