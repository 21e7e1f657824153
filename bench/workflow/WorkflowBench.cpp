// The window's side of "Update EQ": how quickly the message thread answers
// while a refinement runs, one collection pass of a finished preview, what a
// wait on the workflow reads, and one drag step of the target editor.
#include "app/widgets/EmbeddedResources.h"
#include "app/workflow/TargetEditing.h"
#include "bench/workflow/WindowDriving.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using namespace velmora;
using namespace velmora::bench;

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
