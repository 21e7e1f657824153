// The running window on the simulated default rig, measured once (devices,
// microphone calibrations, Check setup, a Left/Right pair), with live playback
// on the headphone DAC and the computer playing two tones:
//   UpdateEqToCorrectedDac: "Update EQ" pressed until the DAC plays the new
//     EQ: the controller holds the newest render, another than before the
//     press, and the two tones at the DAC (100 Hz and 3 kHz, last 10 ms) stand
//     in the level ratio its Left filters give them (within 0.25 dB).
//     Each iteration first switches between the reference and the flat target,
//     so every press has a new EQ to make. Device time runs on the manual clock
//     in 10 ms steps with the window's tick every 200 ms, so the wall time is
//     the work of the whole road; device_ms is the time the audio path itself
//     took (the floor of what a listener waits, whatever the machine).
//   MainWindowRepaintAllCurves: one full paint of the 1440 x 900 window with
//     every curve of a graph view: both ears measured and the target, or
//     both ears as the EQ corrects them and the target.
// Both need a display (run under Xvfb or a desktop).
#include "bench/window/WindowAccess.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/dsp/Peq.h"
#include "core/profile/ProfileDomain.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"
#include "tests/support/AppProcess.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <sstream>

namespace
{

using namespace velmora;
using Access = app::MainComponentTestAccess;

constexpr double lowHz = 100.0, highHz = 3000.0, rate = 48000.0;
constexpr std::size_t window = 480; // 10 ms: whole periods of both tones

sim::Machine& machine() { return sim::machine(); }

void pump()
{
    for (int i = 0; i < 4; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

core::MicrophoneCalibration sample(const std::string& name)
{
    std::ifstream in(std::string(VELMORA_SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return core::MicrophoneCalibration::parse(bytes.str(), name);
}

// The level of one tone in the last `window` samples, as a linear amplitude.
double amplitude(const std::vector<float>& signal, double hz)
{
    double re = 0.0, im = 0.0;
    const std::size_t start = signal.size() - window;
    for (std::size_t n = 0; n < window; ++n)
    {
        const double phase = 2.0 * M_PI * hz * double(n) / rate;
        re += signal[start + n] * std::cos(phase);
        im += signal[start + n] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / double(window);
}

// The window, measured and playing, shared by the benches of this file.
class MeasuredWindow
{
public:
    MeasuredWindow()
    {
        for (const auto& [name, value] : home.environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("VELMORA_PRIORITY_UI", "1", 1);
        machine().reset(sim::MachineConfig {});
        sim::buildDefaultRig(machine());
        main = std::make_unique<app::MainComponent>(false);
        main->setSize(1440, 900);
        Access::answerEverything(*main);
        pump();
        ready = measure();
    }
    ~MeasuredWindow()
    {
        main.reset();
        pump();
    }

    app::MainComponent& w() { return *main; }

    // Runs device time in 10 ms steps with the message loop and the tick
    // every 200 ms until `done`; the device seconds it took, or -1.
    double run(double seconds, const std::function<bool()>& done)
    {
        double sinceTick = 0.0;
        for (double t = 0.0; t < seconds; t += 0.01)
        {
            machine().advance(0.01);
            pump();
            sinceTick += 0.01;
            if (sinceTick >= 0.2 - 1e-9)
            {
                sinceTick = 0.0;
                Access::tick(*main);
                pump();
            }
            if (done())
                return t + 0.01;
        }
        return -1.0;
    }

    // True once the DAC plays the window's accepted EQ.
    bool correctedAtDac()
    {
        const auto& profile = Access::profile(*main);
        if (!profile || profile->renders.empty())
            return false;
        const auto& accepted = core::ProfileDomain::resolveCurrentAccepted(*profile).render;
        const auto& state = Access::live(*main).state();
        if (state.identity.renderId != accepted.render_id || state.identity.renderId == previousRender)
            return false;
        const auto played = machine().outputTap(sim::defaultDacUid, 0);
        if (played.size() < window)
            return false;
        const auto& filters = accepted.materialized.left.filters;
        const double expected =
            core::Peq::combinedMagnitudeDb(filters, lowHz, rate) - core::Peq::combinedMagnitudeDb(filters, highHz, rate);
        const double heard = 20.0 * std::log10(amplitude(played, lowHz) / amplitude(played, highHz));
        return std::abs(heard - expected) < 0.25;
    }

    bool failed(const std::string& step)
    {
        const auto& live = Access::live(*main).state();
        std::cerr << step << " failed: " << main->workflowState().eqStatus << " | live " << int(live.status) << " "
                  << live.identity.renderId << " | profile " << (Access::profile(*main) ? "yes" : "no") << " | tap "
                  << machine().outputTap(sim::defaultDacUid, 0).size() << std::endl;
        return false;
    }

    // The EQ playing before the press: the press must bring another.
    std::string previousRender;
    bool ready = false;
    bool flat = false;

private:
    bool measure()
    {
        auto& m = w();
        Access::qmxSetup(m).setSelectedId(2, juce::sendNotificationSync);
        const auto offered = m.offeredInputDevices();
        m.chooseInputDevice(offered, offered.indexOf(sim::defaultInterfaceName) + 1);
        for (const auto& route : Access::live(m).backend().outputs())
            if (route.name == sim::defaultDacName)
                m.selectLiveOutput(route);
        m.adoptQmxCalibration(sample("QMX-24117_L.txt"), false);
        m.adoptQmxCalibration(sample("QMX-24118_R.txt"), true);
        pump();
        m.beginAudioTest(true);
        if (run(10.0, [&] { return !m.workflowState().audioTestRunning; }) < 0 || !m.workflowState().rightPathPassed)
            return failed("Check setup");
        m.requestMeasurement(core::ChannelSide::Left, false);
        const auto measured = [&] {
            const auto s = m.workflowState();
            return !s.linkedPairActive && !Access::engine(m).running.load() && !s.awaitingRightContinue;
        };
        if (run(30.0, measured) < 0 || run(60.0, [&] { return !m.workflowState().previewRunning; }) < 0)
            return failed("measuring");

        sim::SystemAudio tones;
        tones.kind = sim::SystemAudio::Kind::samples;
        for (std::size_t n = 0; n < 10 * window; ++n)
            tones.samples.push_back(float(0.05 * std::sin(2.0 * M_PI * lowHz * double(n) / rate)
                                          + 0.05 * std::sin(2.0 * M_PI * highHz * double(n) / rate)));
        machine().setSystemAudio(tones);
        machine().tapOutput(sim::defaultDacUid, 0);
        // The DAC plays without EQ until the person turns it on, once the first EQ is there.
        m.requestEqUpdate();
        if (run(120.0, [&] { return m.workflowState().eqStatus == "This EQ is playing."; }) < 0)
            return failed("Update EQ");
        m.toggleLivePlayback();
        return run(10.0, [&] { return correctedAtDac(); }) >= 0 || failed("EQ on");
    }


    velmora::testing::ScratchHome home;
    std::unique_ptr<app::MainComponent> main;
};

MeasuredWindow& measuredWindow()
{
    // Fonts and the rest of the GUI side for the whole run, never shut down:
    // the framework's own statics may go first at exit.
    [[maybe_unused]] static const auto* const gui = new juce::ScopedJuceInitialiser_GUI;
    static MeasuredWindow instance;
    return instance;
}

void UpdateEqToCorrectedDac(benchmark::State& state)
{
    auto& fixture = measuredWindow();
    if (!fixture.ready)
    {
        state.SkipWithError("the window could not be measured on the rig");
        return;
    }
    double deviceSeconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fixture.flat = !fixture.flat;
        fixture.flat ? fixture.w().selectFlatTarget() : fixture.w().selectTarget();
        pump();
        machine().clearTaps();
        machine().tapOutput(sim::defaultDacUid, 0);
        fixture.previousRender = Access::live(fixture.w()).state().identity.renderId;
        state.ResumeTiming();

        fixture.w().requestEqUpdate();
        const double took = fixture.run(120.0, [&] { return fixture.correctedAtDac(); });
        if (took < 0)
        {
            fixture.failed("Update EQ");
            state.SkipWithError("the DAC never played the new EQ");
            return;
        }
        deviceSeconds += took;
    }
    state.counters["device_ms"] = benchmark::Counter(deviceSeconds * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(UpdateEqToCorrectedDac)->Unit(benchmark::kMillisecond)->Iterations(6);

// Argument: the graph's view, 1 "Measured" (both ears and the target) or
// 3 "Predicted" (both ears as the EQ corrects them, and the target).
void MainWindowRepaintAllCurves(benchmark::State& state)
{
    auto& fixture = measuredWindow();
    auto& main = fixture.w();
    Access::graphView(main).setSelectedId(int(state.range(0)), juce::sendNotificationSync);
    main.refreshUi();
    pump();
    const auto& series = Access::graphFrame(main).series;
    if (!fixture.ready || series.size() != 3)
    {
        state.SkipWithError("the graph does not show both ears and the target");
        return;
    }
    state.SetLabel(series.front().id.substr(5) + " pair and " + series.back().id);
    juce::Image image(juce::Image::ARGB, main.getWidth(), main.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        main.paintEntireComponent(g, true);
    }
}
BENCHMARK(MainWindowRepaintAllCurves)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace
