// The machine on its real-time clock: the I/O procedure runs on the machine's
// own thread and listeners on its notification thread, while this thread acts
// as the message thread.
#include "tests/live_blackhole/MachineFixture.h"
#include "tests/support/Deadlines.h"

#include <thread>

namespace velmora::live::test {
namespace {

class BlackHoleRealtime : public MachineTest {
protected:
    void SetUp() override
    {
        sim::MachineConfig config;
        config.clock = sim::ClockMode::realtime;
        config.notifications = sim::NotificationMode::thread;
        machine.reset(config);
        machine.addBuiltInOutput();
        machine.addBlackHole2ch(kRate);
        machine.addHeadphoneDac("Headphone DAC", kDac, 2);
        machine.setDefaultOutput(sim::blackHoleUid);
    }
    void TearDown() override { machine.reset(); }

    // Polls at 20 Hz for `duration`, calling `each` before every poll.
    void pollFor(LivePlaybackController& controller, std::chrono::milliseconds duration,
                 const std::function<void(int)>& each = {})
    {
        const auto end = Clock::now() + duration;
        for (int tick = 0; Clock::now() < end; ++tick) {
            std::this_thread::sleep_for(50ms);
            if (each)
                each(tick);
            controller.poll(Clock::now());
        }
    }
};

TEST_F(BlackHoleRealtime, CorrectionsAndRouteLossAcrossThreads)
{
    const auto boost = makeProfile({peaking(1000.0, 6.0, 1.4)}, {peaking(1000.0, 6.0, 1.4)}, "boost");
    const auto cut = makeProfile({peaking(1000.0, -6.0, 1.4)}, {peaking(1000.0, -6.0, 1.4)}, "cut");
    playSine(1000.0, -20.0);
    LivePlaybackController controller(makeBlackHoleBackend());
    ASSERT_TRUE(controller.start(boost, dacRoute(controller), false)) << controller.state().message;

    bool sawFailure = false;
    pollFor(controller, 1500ms, [&](int tick) {
        if (tick > 4 && tick % 5 == 0)
            controller.applyCorrection(tick % 10 == 0 ? cut : boost, true);
        sawFailure = sawFailure || controller.state().status == LivePlaybackStatus::Failed
                     || controller.state().status == LivePlaybackStatus::Waiting;
    });
    EXPECT_FALSE(sawFailure) << controller.state().message;
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Running) << controller.state().message;
    EXPECT_EQ(controller.state().fault, Fault::None);

    // The route's loss reaches the controller on the notification thread; it then waits for the route.
    machine.unplug(kDac);
    EXPECT_TRUE(velmora::test::waitUntil([&] { return controller.state().status == LivePlaybackStatus::Waiting; }, 2s,
                                         [&] {
                                             std::this_thread::sleep_for(50ms);
                                             controller.poll(Clock::now());
                                         }));
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Waiting);
    EXPECT_EQ(controller.state().fault, Fault::RouteChanged);
    EXPECT_TRUE(machine.ioProcs().empty());
}

}  // namespace
}  // namespace velmora::live::test
