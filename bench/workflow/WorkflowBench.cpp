// The window's side of "Update EQ": how quickly the message thread answers
// while a refinement runs, one collection pass of a finished preview, what a
// wait on the workflow reads, and one drag step of the target editor.
#include "app/widgets/EmbeddedResources.h"
#include "app/window/MainComponent.h"
#include "app/workflow/TargetEditing.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    static const std::string& eqStatus(MainComponent& w) { return w.eqStatus_; }
    static bool refining(MainComponent& w) { return w.refinementJob_.valid(); }
};

} // namespace velmora::app

namespace
{

using namespace velmora;
using Clock = std::chrono::steady_clock;
using Access = app::MainComponentTestAccess;

void pump()
{
    for (int i = 0; i < 4; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

bool runDevices(app::MainComponent& w, double seconds, const std::function<bool()>& done)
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

bool waitTicking(app::MainComponent& w, const std::function<bool()>& done)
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

// A window on the default rig with both ears measured and the prepared preview collected.
struct MeasuredWindow
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<app::MainComponent> window;

    MeasuredWindow()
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
        w.requestMeasurement(core::ChannelSide::Left, false);
        runDevices(w, 20.0, [&] {
            const auto flags = w.workflowFlags();
            return flags.stage == core::WorkflowStage::MeasurementComplete && !flags.linkedPairActive;
        });
        waitTicking(w, [&] { return w.workflowFlags().sourceContextOnly; });
    }

    ~MeasuredWindow()
    {
        window.reset();
        pump();
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Messages posted every 10 ms while a refinement runs and the window's own
// 5 Hz tick applies each better fit: how long each waits for the message thread.
void messageLatencyDuringRefinement(benchmark::State& state)
{
    MeasuredWindow setup;
    auto& w = *setup.window;
    std::vector<double> latencies;
    for (auto _ : state)
    {
        w.requestEqUpdate();
        waitTicking(w, [&] { return Access::refining(w); });

        std::mutex mutex;
        std::atomic<bool> stop { false };
        std::thread poster([&] {
            while (!stop.load())
            {
                const auto posted = Clock::now();
                juce::MessageManager::callAsync([&, posted] {
                    const std::chrono::duration<double, std::milli> waited = Clock::now() - posted;
                    const std::lock_guard lock(mutex);
                    latencies.push_back(waited.count());
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // The window's timer polls the refinement; the loop only runs messages.
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < deadline && Access::eqStatus(w) != "Ready. Refinement complete.")
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        stop = true;
        poster.join();
        pump();
    }
    state.counters["messages"] = static_cast<double>(latencies.size());
    state.counters["worst_ms"] = latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["median_ms"] = percentile(latencies, 0.5);
}
BENCHMARK(messageLatencyDuringRefinement)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass of the 5 Hz tick's collection: a finished preview becomes a
// validated profile revision handed to live playback, refinement queued.
void collectionPass(benchmark::State& state)
{
    MeasuredWindow setup;
    auto& w = *setup.window;
    Access::stopTicking(w);
    // The job body answers at once with a result computed before timing.
    std::optional<app::PreviewResult> ready;
    w.previewJobBody_ = [&ready](const app::PreviewRequest& request) {
        if (!ready)
            ready = app::runCorrectionPreview(request);
        auto result = *ready;
        result.revision = request.revision;
        result.prepareOnly = request.prepareOnly;
        return result;
    };
    for (auto _ : state)
    {
        state.PauseTiming();
        w.requestEqUpdate();
        while (!Access::previewFinished(w))
            std::this_thread::yield();
        state.ResumeTiming();
        w.finishCorrectionPreview();
        state.PauseTiming();
        if (!w.workflowFlags().eqApplied)
            state.SkipWithError("the preview was not applied");
        state.ResumeTiming();
    }
}
BENCHMARK(collectionPass)->Unit(benchmark::kMillisecond);

// What a test's wait reads on every poll of a window whose EQ is applied:
// the flags, against the whole state (every take's measurements, the curves
// and the profile) as the plain reference of the same run.
void readingTheWorkflow(benchmark::State& state)
{
    MeasuredWindow setup;
    auto& w = *setup.window;
    w.requestEqUpdate();
    waitTicking(w, [&] { return w.workflowFlags().eqApplied; });
    Access::stopTicking(w);
    const bool whole = state.range(0) == 1;
    for (auto _ : state)
    {
        if (whole)
            benchmark::DoNotOptimize(w.workflowState());
        else
            benchmark::DoNotOptimize(w.workflowFlags());
    }
    state.SetLabel(whole ? "workflowState (reference)" : "workflowFlags");
}
BENCHMARK(readingTheWorkflow)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One drag step on the reference target: the whole curve from the drag's base.
void dragStepOnReferenceTarget(benchmark::State& state)
{
    const auto reference = app::resources::loadReferenceTarget();
    double dB = 0.5;
    for (auto _ : state)
    {
        auto edited = app::targetediting::dragged(reference, 2500.0, dB);
        benchmark::DoNotOptimize(edited);
        dB = dB > 6.0 ? 0.5 : dB + 0.25;
    }
}
BENCHMARK(dragStepOnReferenceTarget)->Unit(benchmark::kMicrosecond);

} // namespace
