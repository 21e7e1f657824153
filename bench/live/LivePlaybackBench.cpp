// Cost of one real-time block of live playback: 32 filters per ear, the
// loudness-matched render, the bypass mix and the peak guard; and the same
// block while a correction is being crossfaded in.
#include "live/LivePlaybackController.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace velmora;

// Stands in for a sound device: it starts no audio thread and only remembers the consumer it is
// given, so the benchmark can call process() itself and time exactly one block per call.
class BenchBackend final : public live::SystemAudioBackend {
public:
    live::Capability capability() const override { return {true, live::Permission::Granted, true, true, ""}; }
    std::vector<live::OutputRoute> outputs() const override { return {route()}; }
    void open(const live::OutputRoute&, std::uint64_t openedGeneration, live::AudioConsumer& target) override
    {
        consumer = &target;
        generation = openedGeneration;
    }
    void stop() override { consumer = nullptr; }
    // A default-constructed event each time, so the controller's polls get no device change from
    // here.
    live::BackendEvent takeEvent() override { return {}; }

    // Static so that runBlocks can hand start() the same route that outputs() reports. The 512
    // frames match the block length that runBlocks processes.
    static live::OutputRoute route()
    {
        live::OutputRoute r;
        r.uid = "dac";
        r.outputChannels = 2;
        r.leftChannel = 0;
        r.rightChannel = 1;
        r.sampleRate = 48000.0;
        r.maxBlockFrames = 512;
        r.usable = true;
        return r;
    }

    // Not owned. Null until open() and again after stop(), so blocks may be pushed through it only
    // between the two.
    live::AudioConsumer* consumer = nullptr;
    // Kept from open() because each process() call has to pass it back.
    std::uint64_t generation = 0;
};

// Builds a profile whose records refer to one another by id: run, captures, target, correction,
// render and revision. Change an id in one place and the records that name it must follow. The
// same seed repeats the same draws, so runs stay comparable.
core::CalibrationProfile denseProfile(unsigned seed, const std::string& renderId)
{
    std::mt19937 random(seed);
    // Frequencies are drawn evenly in octaves rather than in hertz, so the low end gets its share:
    // a draw of 10 becomes 2^10 = 1024 Hz.
    std::uniform_real_distribution<double> octave(std::log2(30.0), std::log2(16000.0)), gain(-6.0, 6.0), q(0.5, 4.0);
    // Each call draws on from the same generator, so the right ear gets other filters than the
    // left, and swapping the two calls would change both.
    auto filters = [&] {
        std::vector<core::PeqFilter> list;
        for (int i = 0; i < 32; ++i)
            list.push_back({core::FilterType::Peaking, std::exp2(octave(random)), gain(random), q(random)});
        return list;
    };
    core::CalibrationProfile p;
    p.schema_version = 6;
    p.profile_id = "p";
    p.current_accepted_run_id = "run";
    for (auto side : {core::CaptureSide::Left, core::CaptureSide::Right}) {
        core::CaptureRecord c;
        c.capture_id = side == core::CaptureSide::Left ? "l" : "r";
        c.side = side;
        c.accepted = true;
        c.qmx_channel_id = c.capture_id;
        c.input_device = c.output_device = "d";
        c.input_channel_id = c.output_channel_id = c.capture_id;
        c.sample_rate = 48000.0;
        c.sensor_mode = "s";
        c.reference_plane = "p";
        c.processing_version = "v";
        p.captures.push_back(c);
    }
    core::TargetRecord t;
    t.target_id = "t";
    t.target_version = "1";
    t.provenance = t.normalization = "x";
    t.sensor_mode = "s";
    t.reference_plane = "p";
    p.targets = {t};
    core::CorrectionRecord c;
    // The suffix keeps the ids of the two benchmark profiles apart, "c-a" and "c-b".
    c.correction_id = "c-" + renderId;
    c.source_run_id = "run";
    c.target_id = "t";
    c.target_version = "1";
    c.policy_id = c.correction_version = c.materialized.settings.version;
    p.corrections = {c};
    core::RenderRecord r;
    r.render_id = renderId;
    r.render_version = "tavuno-ready-v2";
    r.correction_id = c.correction_id;
    r.common_preamp_db = -6.0;
    r.headroom_db = 6.0;
    r.materialized.left.filters = filters();
    r.materialized.right.filters = filters();
    p.renders = {r};
    core::RunRecord run;
    run.run_id = "run";
    run.profile_id = "p";
    run.sensor_mode = "s";
    run.reference_plane = "p";
    run.capture_ids = {"l", "r"};
    run.accepted_left_capture_id = "l";
    run.accepted_right_capture_id = "r";
    run.selected_target_id = "t";
    run.selected_target_version = "1";
    run.correction_id = c.correction_id;
    run.render_id = renderId;
    p.runs = {run};
    core::ProfileRevision rev;
    rev.revision_id = "rev-" + renderId;
    rev.run_id = "run";
    rev.target_id = "t";
    rev.target_version = "1";
    rev.correction_id = c.correction_id;
    rev.render_id = renderId;
    p.revisions = {rev};
    return p;
}

void runBlocks(benchmark::State& state, bool crossfading)
{
    auto owned = std::make_unique<BenchBackend>();
    // Taken before the move below. Moving the unique_ptr hands over the pointer only, so the
    // reference stays valid while the controller keeps the backend.
    BenchBackend& backend = *owned;
    live::LivePlaybackController controller(std::move(owned));
    const auto first = denseProfile(1, "a");
    const auto second = denseProfile(2, "b");
    if (!controller.start(first, BenchBackend::route(), false)) {
        state.SkipWithError(controller.state().message.c_str());
        return;
    }
    std::vector<float> in(512), left(512), right(512);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.1 * std::sin(0.13 * double(i)));
    float* outputs[] = {left.data(), right.data()};
    // One block and one poll run before timing, so that first-block work stays out of the result.
    backend.consumer->process(backend.generation, in.data(), in.data(), outputs, 2, 512, false);
    controller.poll(live::LivePlaybackController::Clock::now());
    bool useSecond = true;
    for (auto _ : state) {
        // Only process() is timed; the poll and the new correction fall in the pause. The profiles
        // alternate, second, first, second, because playback started with the first, so each
        // request differs from the one before it.
        if (crossfading) {
            state.PauseTiming();
            controller.poll(live::LivePlaybackController::Clock::now());
            controller.applyCorrection(useSecond ? second : first, true);
            useSecond = !useSecond;
            state.ResumeTiming();
        }
        backend.consumer->process(backend.generation, in.data(), in.data(), outputs, 2, 512, false);
        benchmark::DoNotOptimize(left.data());
    }
    // Items are frames, so items per second divided by 48000 tells how many times faster than real
    // time a block runs.
    state.SetItemsProcessed(state.iterations() * 512);
}

void BM_LiveBlock32Filters(benchmark::State& state) { runBlocks(state, false); }
void BM_LiveBlock32FiltersCrossfading(benchmark::State& state) { runBlocks(state, true); }

}  // namespace

BENCHMARK(BM_LiveBlock32Filters);
BENCHMARK(BM_LiveBlock32FiltersCrossfading);
