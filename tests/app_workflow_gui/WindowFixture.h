#pragma once
// The main window on the simulated default rig with the machine on its manual
// clock: helpers run device time and the message loop, call the 5 Hz tick
// directly and wait for background jobs with a deadline.

#include "app/window/MainComponent.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace velmora::app
{

// The window's private parts a test needs to reach: its tick and what it owns.
struct MainComponentTestAccess
{
    static void tick(MainComponent& w) { w.timerCallback(); }
    static live::LivePlaybackController& live(MainComponent& w) { return *w.liveController_; }
    static audio::AcquisitionEngine& engine(MainComponent& w) { return w.engine_; }
    static juce::ComboBox& route(MainComponent& w, int which)
    {
        juce::ComboBox* choices[] = { &w.leftInputCombo_, &w.rightInputCombo_, &w.leftOutputCombo_, &w.rightOutputCombo_ };
        return *choices[which];
    }
    static juce::ComboBox& qmxSetup(MainComponent& w) { return w.qmxSetupCombo_; }
    static CaptureSetup* captureSetup(MainComponent& w) { return w.captureSetup_.get(); }
    static uipresentation::Page page(const MainComponent& w) { return w.page_; }
};

namespace testing
{

using Access = MainComponentTestAccess;

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline core::MicrophoneCalibration sampleCalibration(const std::string& name)
{
    return core::MicrophoneCalibration::parse(readFile(std::string(VELMORA_SAMPLES_DIR) + "/" + name), name);
}

class WindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // No start-up prompt or output restore: the tests drive everything.
        ::setenv("VELMORA_PRIORITY_UI", "1", 1);
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    static void TearDownTestSuite() { juce_.reset(); }

    void SetUp() override
    {
        machine().reset(sim::MachineConfig {});
        sim::buildDefaultRig(machine());
        window = std::make_unique<MainComponent>(false);
        pump();
    }

    void TearDown() override
    {
        window.reset();
        pump();
        machine().reset(sim::MachineConfig {});
    }

    static sim::Machine& machine() { return sim::machine(); }
    MainComponent& w() { return *window; }
    WorkflowState state() const { return window->workflowState(); }

    static void pump()
    {
        auto* messages = juce::MessageManager::getInstance();
        for (int i = 0; i < 4; ++i)
            messages->runDispatchLoopUntil(1);
    }

    void tick()
    {
        Access::tick(*window);
        pump();
    }

    // Runs device time in small steps with the message loop and the window's
    // tick every 200 ms of device time, until `done`.
    bool run(double seconds, const std::function<bool()>& done, double step = 0.05)
    {
        double sinceTick = 0.0;
        for (double t = 0.0; t < seconds; t += step)
        {
            machine().advance(step);
            pump();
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

    // Ticks the window until `done`, keeping devices running, within a wall-clock deadline.
    bool waitFor(const std::function<bool()>& done, double wallSeconds = 120.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            machine().advance(0.02);
            tick();
            if (done())
                return true;
        }
        return done();
    }

    // Input "Sim Mic Interface", live output "Sim Headphone DAC" (which the
    // measurement output follows), both calibration files loaded.
    void chooseRigDevices()
    {
        const auto offered = w().offeredInputDevices();
        w().chooseInputDevice(offered, offered.indexOf(sim::defaultInterfaceName) + 1);
        for (const auto& route : Access::live(w()).backend().outputs())
            if (route.name == sim::defaultDacName)
                w().selectLiveOutput(route);
        w().adoptQmxCalibration(sampleCalibration("QMX-24117_L.txt"), false);
        w().adoptQmxCalibration(sampleCalibration("QMX-24118_R.txt"), true);
        pump();
    }

    bool checkSetup()
    {
        w().beginAudioTest(true);
        return run(5.0, [this] { return !state().audioTestRunning; }, 0.02) && state().rightPathPassed;
    }

    bool measurePair()
    {
        w().requestMeasurement(core::ChannelSide::Left, false);
        return run(20.0, [this] {
            const auto s = state();
            return !s.linkedPairActive && !Access::engine(w()).running.load() && !s.awaitingRightContinue;
        });
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
    std::unique_ptr<MainComponent> window;
};

} // namespace testing
} // namespace velmora::app
