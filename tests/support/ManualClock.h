#pragma once
// Drives a window on the simulated machine's manual clock: device time moves
// only when a test says so, the message loop runs between steps, and the
// window's 5 Hz tick is called at known moments of device time.

#include "platform/sim/Machine.h"
#include "tests/support/Deadlines.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::test
{

// Runs the message loop a few times without waiting for new events.
inline void pumpMessages()
{
    auto* messages = juce::MessageManager::getInstance();
    for (int i = 0; i < 4; ++i)
        messages->runDispatchLoopUntil(1);
}

// Runs device time in small steps with the message loop and `tick` every
// 200 ms of device time, until `done`.
inline bool runDeviceTime(sim::Machine& machine, double seconds, const std::function<void()>& tick,
                          const std::function<bool()>& done, double step = 0.05)
{
    double sinceTick = 0.0;
    for (double t = 0.0; t < seconds; t += step)
    {
        machine.advance(step);
        pumpMessages();
        sinceTick += step;
        if (sinceTick >= 0.2 - 1e-9)
        {
            sinceTick = 0.0;
            tick();
        }
        if (done())
            return true;
    }
    return done();
}

// Calls `tick` until `done`, keeping devices running (20 ms of device time
// before each tick), within the deadline for `idleSeconds` of wall-clock time:
// for what background jobs finish in their own time. Those jobs take the wall
// clock's time however fast devices run, and simulating devices flat out would
// only take cores from them: after the first `freeRunSeconds` of device time,
// a wait takes one step per `pacedStep` of wall-clock time. While `working`
// says a job still runs, the wait looks in only once per `restStep`: on a busy
// machine the job takes longer, and steps paced by the wall clock alone would
// then ask ever more of the machine that is already short of time.
inline bool tickUntil(sim::Machine& machine, const std::function<void()>& tick, const std::function<bool()>& done,
                      double idleSeconds, const std::function<bool()>& working = {})
{
    constexpr double deviceStep = 0.02;
    constexpr double freeRunSeconds = 1.0;
    constexpr auto pacedStep = std::chrono::milliseconds(50);
    constexpr auto restStep = std::chrono::milliseconds(250);
    constexpr auto restPoll = std::chrono::milliseconds(20);
    double deviceSeconds = 0.0;
    auto nextStep = std::chrono::steady_clock::now();
    auto nextLook = nextStep + restStep;
    const auto advance = [&] {
        machine.advance(deviceStep);
        deviceSeconds += deviceStep;
        tick();
    };
    const auto step = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (working && working())
        {
            if (now < nextLook)
            {
                std::this_thread::sleep_for(restPoll);
                return;
            }
            nextLook = now + restStep;
        }
        else if (deviceSeconds >= freeRunSeconds)
        {
            std::this_thread::sleep_until(nextStep);
            nextStep = std::chrono::steady_clock::now() + pacedStep;
        }
        advance();
    };
    advance();
    return waitUntil(done, std::chrono::duration<double>(idleSeconds), step);
}

} // namespace velmora::test
