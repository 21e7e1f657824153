// How quickly the window comes up and how much one 5 Hz tick costs.
//   StartToFirstPaintedFrame: the real binary from launch until its window shows
//     the main component's own colours (goal: median under 1 s).
//   TickEndingInRefresh: one timer tick of the main component, which ends in a
//     full interface refresh (goal: under 2 ms).
// Both need a display (scripts/test starts one for the tests; run this under
// Xvfb or a desktop).
#include "bench/window/WindowAccess.h"
#include "platform/sim/DefaultRig.h"
#include "tests/support/AppProcess.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{

using namespace std::chrono_literals;

void StartToFirstPaintedFrame(benchmark::State& state)
{
    velmora::testing::TestDisplay display;
    if (!display.open())
    {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state)
    {
        velmora::testing::ScratchHome home;
        const auto started = std::chrono::steady_clock::now();
        velmora::testing::Child app(velmora::testing::launch(VELMORA_APP_BINARY, home.environment()));
        // The left column's colour, painted by the main component and not by the
        // window's own background.
        const bool painted = velmora::testing::eventually(
            [&] {
                for (const auto window : display.windowsNamed("Velmora Tavuno"))
                    if (display.pixel(window, 10, 600) == 0x11151aul)
                        return true;
                return false;
            },
            20s);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        ::kill(app.pid, SIGTERM);
        app.waitForExit(20s);
        if (!painted)
        {
            state.SkipWithError("the window never showed its content");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(StartToFirstPaintedFrame)->UseManualTime()->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void TickEndingInRefresh(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI library;
    velmora::sim::startApplicationMachine();
    velmora::testing::ScratchHome home;
    for (const auto& [name, value] : home.environment())
        ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("VELMORA_PRIORITY_UI", "1", 1);
    {
        velmora::app::MainComponent main(false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        for (auto _ : state)
            velmora::app::MainComponentTestAccess::tick(main);
    }
}
BENCHMARK(TickEndingInRefresh)->Unit(benchmark::kMicrosecond);

} // namespace
