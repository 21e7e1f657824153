// The Measurements page with 200 takes (two measured on the simulated rig per
// ear, copied under new ids) and 2,000 selection events, as a long-used project
// holds them. The page's work on the message thread:
//   Refresh: one full state-to-display pass.
//   HoverRebuild: the graph rebuilt for another hovered take (smoothing cached).
//   RefreshAndHover: both, as one roster hover within one 30 Hz tick (goal: well
//     under 33 ms).
//   SmoothingChange: the graph rebuilt after the smoothing changed (every curve
//     smoothed again).
//   IdleTick: one timer tick with nothing in flight.
//   RosterRoundTrip: rosterState() and restoreRoster() of that state (the
//     restore ends in a refresh and a graph rebuild).
// Run the Release build under a display, e.g. xvfb-run.
#include "app/takereview/RosterDocument.h"
#include "app/takereview/TakeReview.h"
#include "audio/AcquisitionEngine.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/profile/CalibrationWorkflow.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::app
{

struct TakeReviewBenchAccess
{
    static void tick(TakeReview& page) { page.timerCallback(); }
    static void hover(TakeReview& page, const std::string& seriesId) { page.graphHover(seriesId); }
};

} // namespace velmora::app

namespace
{

using namespace velmora;

// Two takes of each ear measured through the engine on the default rig.
std::vector<core::CaptureEvidence> measuredTakes()
{
    sim::machine().reset(sim::MachineConfig {});
    sim::buildDefaultRig(sim::machine());
    audio::AcquisitionEngine engine;
    engine.selectDevices(sim::defaultInterfaceName, sim::defaultDacName);
    const auto caps = engine.capabilities();
    core::ProductionAcquisitionMapping mapping;
    mapping.interfaceName = caps.inputDevice;
    mapping.leftInput = { 0, caps.inputChannelNames.at(0) };
    mapping.rightInput = { 1, caps.inputChannelNames.at(1) };
    mapping.leftOutput = { 2, caps.outputChannelNames.at(2) };
    mapping.rightOutput = { 3, caps.outputChannelNames.at(3) };
    mapping.leftQmxId = sim::defaultLeftCapsuleId;
    mapping.rightQmxId = sim::defaultRightCapsuleId;
    mapping.powering = core::QmxPoweringMode::NativePlugInPower;
    mapping.leftPlaybackConfirmed = true;
    mapping.rightPlaybackConfirmed = true;

    std::vector<core::CaptureEvidence> takes;
    for (const auto side : { core::ChannelSide::Left, core::ChannelSide::Right, core::ChannelSide::Left,
                             core::ChannelSide::Right })
    {
        std::optional<core::MeasurementSession> measured;
        engine.startChannel(side, core::SweepSpec {}, mapping, [&](core::MeasurementSession s, juce::String error) {
            if (error.isNotEmpty())
                throw std::runtime_error(error.toStdString());
            measured = std::move(s);
        });
        for (int i = 0; i < 100 && !measured; ++i)
        {
            sim::machine().advance(0.1);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        core::CaptureEvidence take;
        take.side = side;
        take.measurement = side == core::ChannelSide::Left ? measured->left : measured->right;
        takes.push_back(std::move(take));
    }
    return takes;
}

struct Page
{
    Page()
    {
        const auto measured = measuredTakes();
        core::CalibrationSession session;
        for (int i = 0; i < 200; ++i)
        {
            auto take = measured[static_cast<std::size_t>(i % 4)];
            const bool left = take.side == core::ChannelSide::Left;
            take.attempt = static_cast<std::uint32_t>(i / 2 + 1);
            take.id = std::string(left ? "left" : "right") + "-attempt-" + std::to_string(take.attempt);
            session.captures.push_back(std::move(take));
        }
        page = std::make_unique<app::TakeReview>(std::filesystem::path(), app::ReviewExecutor::Hooks {},
                                                 [](const core::CaptureAggregate&) {}, std::string(),
                                                 [](const std::string&) { return std::optional<std::string>(); },
                                                 true);
        page->setIntegrated(true);
        page->setSize(1440, 680);
        page->displaySession(session);

        app::takereview::TakeRoster history;
        auto tables = history.tables();
        for (int e = 0; e < 2000; ++e)
            tables.events.push_back({ "event-" + std::to_string(e), session.captures[std::size_t(e % 200)].id,
                                      "2026-12-17T12:00:00Z", e % 3 ? "include" : "exclude",
                                      "Explicit take selection", "Tavuno measurement takes" });
        history.restore(tables, std::nullopt);
        page->restoreRoster(app::takereview::rosterState(history));
        ids = { "take:" + session.captures[10].id, "take:" + session.captures[11].id };
        series = page->captureView().graphFrame.series.size();
    }

    std::unique_ptr<app::TakeReview> page;
    std::vector<std::string> ids;
    std::size_t series = 0;  // curves in the graph, for the report
};

Page& shared()
{
    static juce::ScopedJuceInitialiser_GUI library;
    static Page page;
    return page;
}

void Refresh(benchmark::State& state)
{
    auto& p = shared();
    for (auto _ : state)
        p.page->refresh();
    state.counters["curves"] = static_cast<double>(p.series);
}
BENCHMARK(Refresh)->Unit(benchmark::kMillisecond);

void HoverRebuild(benchmark::State& state)
{
    auto& p = shared();
    std::size_t n = 0;
    for (auto _ : state)
        app::TakeReviewBenchAccess::hover(*p.page, p.ids[++n % 2]);
}
BENCHMARK(HoverRebuild)->Unit(benchmark::kMillisecond);

void RefreshAndHover(benchmark::State& state)
{
    auto& p = shared();
    std::size_t n = 0;
    for (auto _ : state)
    {
        app::TakeReviewBenchAccess::hover(*p.page, p.ids[++n % 2]);
        p.page->refresh();
    }
}
BENCHMARK(RefreshAndHover)->Unit(benchmark::kMillisecond);

void SmoothingChange(benchmark::State& state)
{
    auto& p = shared();
    std::size_t n = 0;
    for (auto _ : state)
    {
        p.page->smoothing_ = ++n % 2 ? 6 : 12;
        p.page->showGraph();
    }
    p.page->smoothing_ = 12;
    p.page->showGraph();
}
BENCHMARK(SmoothingChange)->Unit(benchmark::kMillisecond);

void IdleTick(benchmark::State& state)
{
    auto& p = shared();
    for (auto _ : state)
        app::TakeReviewBenchAccess::tick(*p.page);
}
BENCHMARK(IdleTick)->Unit(benchmark::kMicrosecond);

void RosterRoundTrip(benchmark::State& state)
{
    auto& p = shared();
    for (auto _ : state)
        p.page->restoreRoster(p.page->rosterState());
}
BENCHMARK(RosterRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
