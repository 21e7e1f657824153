/*
 * Checks the capture permission request, the virtual sleep and the thread priority call against
 * the simulated machine. An answer travels from the prompt policy to the completion callback,
 * either on the notification thread or inside deliverNotifications, and the first test passes it
 * on through the main queue. The fixture puts that queue in manual mode, so posted work runs only
 * when drain is called.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/resource.h>

#include "platform/MainQueue.h"
#include "platform/Permission.h"
#include "platform/ThreadPriority.h"
#include "tests/platform/MachineFixture.h"
#include "tests/support/Deadlines.h"

using namespace velmora::platform::testing;
namespace sim = velmora::sim;
namespace permission = velmora::platform::permission;
namespace mainqueue = velmora::platform::mainqueue;
namespace pthread = velmora::platform::thread;

namespace {

class Permission : public MachineTest
{
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        mainqueue::useManualQueue(true);
    }
    void TearDown() override
    {
        // Undoes the setup in reverse: the queue is emptied while still manual, then switched
        // back, and the machine is reset last.
        mainqueue::drain();
        mainqueue::useManualQueue(false);
        MachineTest::TearDown();
    }
};

} // namespace

TEST_F(Permission, TheAnswerComesFromAnotherThreadAndThenThroughTheMainQueue)
{
    sim::MachineConfig config;
    config.notifications = sim::NotificationMode::thread;
    config.captureStatus = 0;
    m().reset(config);
    EXPECT_EQ(permission::captureStatus(), 0);
    std::atomic<int> answers{0};
    std::atomic<bool> granted{false};
    std::thread::id completionThread;
    permission::requestCaptureAccess([&](bool g) {
        // Stored before the post, so it is set by the time the test sees a pending entry.
        completionThread = std::this_thread::get_id();
        // The closure outlives this callback, so g is captured by copy; the rest refers to the
        // test's locals.
        mainqueue::post([&, g] {
            granted = g;
            ++answers;
        });
    });
    ASSERT_TRUE(velmora::test::eventually([] { return mainqueue::pending() > 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(answers, 0); // only the main queue runs the answer
    EXPECT_NE(completionThread, std::this_thread::get_id());
    // drain returns how many closures it ran, which shows the answer was posted exactly once.
    EXPECT_EQ(mainqueue::drain(), 1u);
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(granted);
    EXPECT_EQ(permission::captureStatus(), 3);
    EXPECT_EQ(m().promptsShown(), 1);
}

TEST_F(Permission, PromptPoliciesDecideTheAnswerAndTheStatus)
{
    struct Case { sim::PromptPolicy policy; bool granted; int status; };
    for (auto c : {Case{sim::PromptPolicy::grant, true, 3}, Case{sim::PromptPolicy::deny, false, 2},
                   Case{sim::PromptPolicy::dismiss, false, 2}})
    {
        m().setCaptureStatus(0);
        m().setPromptPolicy(c.policy);
        int calls = 0;
        // Starts as the opposite of the expected answer, so a callback that leaves it alone cannot
        // pass.
        bool answer = !c.granted;
        permission::requestCaptureAccess([&](bool g) { answer = g, ++calls; });
        EXPECT_EQ(calls, 0); // never inside the request
        m().deliverNotifications();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(answer, c.granted);
        EXPECT_EQ(permission::captureStatus(), c.status);
    }
}

TEST_F(Permission, AHeldPromptWaitsForTheUser)
{
    m().setCaptureStatus(0);
    m().setPromptPolicy(sim::PromptPolicy::hold);
    int calls = 0;
    // A grant adds 1 and a refusal 100, so one number shows both count and answer: a grant plus a
    // refusal would give 101.
    permission::requestCaptureAccess([&](bool g) { calls += g ? 1 : 100; });
    m().deliverNotifications();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(permission::captureStatus(), 0);
    // The callback runs within this call; no further delivery is needed.
    m().answerPrompt(true);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(permission::captureStatus(), 3);
}

TEST_F(Permission, SleepsAreVirtualAndCountedOnTheManualClock)
{
    const double t0 = m().now();
    for (int i = 0; i < 20; ++i)
        pthread::sleepMs(25);
    EXPECT_EQ(m().sleepCount(), 20);
    // 20 sleeps of 25 ms make 500 ms, or 0.5 s on the machine's clock.
    EXPECT_DOUBLE_EQ(m().sleptMilliseconds(), 500.0);
    EXPECT_NEAR(m().now() - t0, 0.5, 1e-9); // the clock moved; nothing waited
}

TEST_F(Permission, LoweringAThreadIsCountedAndLeavesOtherThreadsAlone)
{
    const int mine = ::getpriority(PRIO_PROCESS, 0);
    // Starts at a value other than 0, so the check proves that the thread stored its result.
    int result = -5;
    std::thread([&] { result = pthread::setCurrentQos(pthread::Qos::utility, 0); }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m().qosCalls(), 1);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), mine);
}
