#pragma once
// Driving a real window on the simulated default rig for the workflow
// benchmarks: its tick, its jobs, device time and a measured start.

#include "app/window/MainComponent.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>

namespace velmora::app
{

// Reaches the window's tick, its preview job and its timer.
struct MainComponentTestAccess
{
    static void tick(MainComponent& w) { w.timerCallback(); }
    static void stopTicking(MainComponent& w) { w.stopTimer(); }
    static bool previewFinished(MainComponent& w)
    {
        return w.previewJob_.valid() && w.previewJob_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    static live::LivePlaybackController& live(MainComponent& w) { return *w.liveController_; }
    static audio::AcquisitionEngine& engine(MainComponent& w) { return w.engine_; }
    static const std::string& eqStatus(MainComponent& w) { return w.eqStatus_; }
    static bool refining(MainComponent& w) { return w.refinementJob_.valid(); }
};

} // namespace velmora::app

namespace velmora::bench
{

using Clock = std::chrono::steady_clock;
using Access = app::MainComponentTestAccess;

inline void pump()
{
    for (int i = 0; i < 4; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

// Device time in 50 ms steps with the message loop, the window ticking every 200 ms.
inline bool runDevices(app::MainComponent& w, double seconds, const std::function<bool()>& done)
{
    double sinceTick = 0.0;
    for (double t = 0.0; t < seconds; t += 0.05)
    {
        sim::machine().advance(0.05);
        pump();
        if ((sinceTick += 0.05) >= 0.2)
        {
            sinceTick = 0.0;
            Access::tick(w);
        }
        if (done())
            return true;
    }
    return done();
}

inline bool waitTicking(app::MainComponent& w, const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline && !done())
    {
        sim::machine().advance(0.02);
        Access::tick(w);
        pump();
    }
    return done();
}

// A window on the default rig with `pairs` linked Left-then-Right pairs
// measured (each after the first a repeat of both ears) and the prepared
// preview collected.
struct MeasuredWindow
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<app::MainComponent> window;

    explicit MeasuredWindow(int pairs = 1)
    {
        ::setenv("VELMORA_PRIORITY_UI", "1", 1);
        sim::machine().reset(sim::MachineConfig {});
        sim::buildDefaultRig(sim::machine());
        window = std::make_unique<app::MainComponent>(false);
        auto& w = *window;
        const auto offered = w.offeredInputDevices();
        w.chooseInputDevice(offered, offered.indexOf(sim::defaultInterfaceName) + 1);
        for (const auto& route : Access::live(w).backend().outputs())
            if (route.name == sim::defaultDacName)
                w.selectLiveOutput(route);
        w.beginAudioTest(true);
        runDevices(w, 5.0, [&] { return !w.workflowFlags().audioTestRunning; });
        for (int pair = 0; pair < pairs; ++pair)
        {
            w.requestMeasurement(core::ChannelSide::Left, pair > 0);
            runDevices(w, 20.0, [&] {
                const auto flags = w.workflowFlags();
                return flags.stage >= core::WorkflowStage::MeasurementComplete && !flags.linkedPairActive
                       && !flags.awaitingRightContinue && !Access::engine(w).running.load();
            });
        }
        waitTicking(w, [&] { return w.workflowFlags().sourceContextOnly && !w.workflowFlags().previewRunning; });
    }

    ~MeasuredWindow()
    {
        window.reset();
        pump();
    }
};

} // namespace velmora::bench
