#include "app/presentation/Motion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace motion = velmora::app::motion;

TEST(Motion, ActivityBarTravelsThirtyFivePixelsPerSecondAndWrapsAtSixty)
{
    const struct {
        double milliseconds, offset;
    } cases[] = {
        {0, 0}, {1000, 35}, {1714.2857142857142, 0}, {2000, 10}, {10000, 50}, {123456789, std::fmod(123456789 * 0.035, 60)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(motion::activityBarOffset(c.milliseconds), c.offset, 1e-9) << c.milliseconds;
    for (double ms : {-500.0, double(NAN), double(INFINITY)}) {
        const double x = motion::activityBarOffset(ms);
        EXPECT_TRUE(x >= 0 && x < 60) << ms;
    }
}

TEST(Motion, TickSecondsAreCappedAndDefaultToAFrame)
{
    const struct {
        double now, last, seconds;
    } cases[] = {
        {1000, 0, 0.05},      // no previous tick
        {1050, 1000, 0.05},
        {1020, 1000, 0.02},
        {5000, 1000, 0.1},    // a stalled loop does not jump
        {900, 1000, 0.0},     // a clock going backwards
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(motion::tickSeconds(c.now, c.last), c.seconds) << c.now << " " << c.last;
}

TEST(Motion, GlowEasesWithItsTimeConstantAndSnapsNearTheTarget)
{
    // One step of 0.05 s covers 1 - e^(-0.21) of the distance.
    EXPECT_NEAR(motion::easeBlend(0.0f, 1.0f, 0.05), 1 - std::exp(-0.21), 1e-6);
    EXPECT_NEAR(motion::easeBlend(1.0f, 0.56f, 0.1), 1 - 0.44 * (1 - std::exp(-0.42)), 1e-6);
    EXPECT_EQ(motion::easeBlend(0.9996f, 1.0f, 0.0), 1.0f);  // within 0.0005: snaps
    EXPECT_EQ(motion::easeBlend(0.5f, 0.5f, 0.05), 0.5f);

    // From ready to resting at 20 Hz: falls monotonically and reaches exactly 0.
    float blend = 1.0f;
    int ticks = 0;
    while (blend != 0.0f && ticks < 200) {
        const float next = motion::easeBlend(blend, 0.0f, 0.05);
        EXPECT_LT(next, blend);
        blend = next;
        ++ticks;
    }
    EXPECT_EQ(blend, 0.0f);
    EXPECT_GT(ticks, 20);  // about 1.8 s at a 0.24 s time constant
    EXPECT_LT(ticks, 40);
}

TEST(Motion, PhaseCyclesFasterAsTheGlowRises)
{
    EXPECT_NEAR(motion::advancePhase(0.0, 0.0f, 1.0), 0.035, 1e-12);
    EXPECT_NEAR(motion::advancePhase(0.0, 1.0f, 1.0), 0.07, 1e-12);
    EXPECT_NEAR(motion::advancePhase(0.99, 1.0f, 0.5), 0.025, 1e-12);  // wraps into 0..1
    // One cycle takes about 28.6 s at rest and 14.3 s when ready.
    double phase = 0.0;
    for (int i = 0; i < 286; ++i)
        phase = motion::advancePhase(phase, 0.0f, 0.1);
    EXPECT_LT(std::min(phase, 1 - phase), 0.002);
}
