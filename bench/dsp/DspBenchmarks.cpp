/*
 * Times five signal-processing steps: analysing a sweep capture, fitting filters to a stereo
 * correction, refining that fit, rendering through 32 filters per ear, and guarding peaks. Signals
 * and curves come from formulas or a fixed-seed generator and are built before the timed loops, so
 * runs are comparable. The renderer and the guard must be prepared before they process, and both
 * live across iterations, so their internal state carries over.
 */
#include "core/dsp/Biquad.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/Ess.h"
#include "core/dsp/Peq.h"
#include "core/dsp/PeqRefinement.h"
#include "core/dsp/Processor.h"
#include "core/dsp/RenderDsp.h"
#include "core/dsp/StereoPeakGuard.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace velmora::core;

namespace {

// A default capture: 0.5 s of silence, the default sweep through a headphone-like
// response (two resonances), 1 s more.
std::vector<float> defaultCapture(const std::vector<float>& sweep)
{
    const std::vector<PeqFilter> headphone{{FilterType::Peaking, 2800, 8, 2.5}, {FilterType::Peaking, 7500, -6, 4},
                                           {FilterType::LowShelf, 120, 4, 0.7}};
    std::vector<float> out(24000 + sweep.size() + 48000, 0.0f);
    for (std::size_t n = 0; n < sweep.size(); ++n)
        out[24000 + n] = sweep[n];
    // The filters run in series: each pass reads the previous filter's output from the same buffer
    // and starts with a cleared history.
    for (const auto& f : headphone) {
        const auto k = detail::cookbookCoefficients(static_cast<int>(f.type), f.frequency_hz, f.gain_db, f.q, 48000);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& s : out) {
            const double x = s;
            // The coefficients are not normalised, hence the division by a0. The recursion keeps
            // its history in double, and only the stored sample is rounded to float.
            const double y = (k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2) / k.a0;
            // The older value must be moved first, or x2 would receive the new sample.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            s = static_cast<float>(y);
        }
    }
    return out;
}

// A measured-looking correction with eight features per ear on the canonical grid.
CorrectionCurve realisticCurve(double seed)
{
    CorrectionCurve c;
    c.frequency_hz = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    for (double f : c.frequency_hz) {
        // Positions are in octaves, as log2 of hertz, so 11.5 is about 2896 Hz. The seed shifts
        // some features to make the ears differ: with seed 1 that peak moves to 11.6, about 3104
        // Hz.
        const double x = std::log2(f);
        const double d = 2.5 * std::tanh((7.0 - x) * 1.5) + 4.0 * std::exp(-std::pow((x - 11.5 - seed * 0.1) / 0.15, 2)) -
                         5.0 * std::exp(-std::pow((x - 12.9 + seed * 0.05) / 0.08, 2)) +
                         3.0 * std::exp(-std::pow((x - 13.6) / 0.12, 2)) -
                         2.0 * std::exp(-std::pow((x - 9.3 - seed * 0.2) / 0.3, 2)) +
                         2.0 * std::exp(-std::pow((x - 8.2) / 0.25, 2)) -
                         1.5 * std::exp(-std::pow((x - 14.1) / 0.1, 2)) +
                         1.5 * std::sin(x * 3.1 + seed) * std::exp(-std::pow((x - 10.5) / 1.0, 2));
        c.desired_correction_db.push_back(d);
        // The exact negative of the desired correction, so the two add up to a flat response.
        c.measured_relative_db.push_back(-d);
    }
    return c;
}

ContinuousCorrection realisticCorrection()
{
    ContinuousCorrection k;
    k.left = realisticCurve(0.0);
    k.right = realisticCurve(1.0);
    return k;
}

DspCapabilityProfile adaptiveProfile()
{
    DspCapabilityProfile p;
    p.id = "tavuno-adaptive-32-v1";
    p.maximum_filters = 32;
    return p;
}

void BM_ProcessDefaultCapture(benchmark::State& state)
{
    const SweepSpec sweep;
    const auto ess = generateEss(sweep);
    const auto capture = defaultCapture(ess);
    const Processor processor{QCConfig{}};
    for (auto _ : state)
        benchmark::DoNotOptimize(processor.process(capture, ess, sweep, "Left"));
    state.SetLabel("4.5 s capture, 2^19-point transforms");
}
BENCHMARK(BM_ProcessDefaultCapture)->Unit(benchmark::kMillisecond);

void BM_FitStereoAdaptive(benchmark::State& state)
{
    const auto k = realisticCorrection();
    for (auto _ : state)
        benchmark::DoNotOptimize(Peq::fitStereo(k, adaptiveProfile(), 48000, {}));
}
BENCHMARK(BM_FitStereoAdaptive)->Unit(benchmark::kMillisecond);

void BM_RefineFromFitStereo(benchmark::State& state)
{
    const auto k = realisticCorrection();
    // Fitted once outside the loop, so that only the refinement is timed and each iteration begins
    // from the same filters.
    const auto start = Peq::fitStereo(k, adaptiveProfile(), 48000, {});
    for (auto _ : state)
        benchmark::DoNotOptimize(refinePeq(k, start, 48000, {}, {}));
}
BENCHMARK(BM_RefineFromFitStereo)->Unit(benchmark::kMillisecond)->Iterations(3);

RenderRecord render32()
{
    RenderRecord r;
    r.render_id = "bench";
    r.common_preamp_db = -3;
    for (int i = 0; i < 32; ++i) {
        // Centres rise by 0.3 octave from 25 Hz to about 15.8 kHz, below half the 48 kHz rate.
        // Filter 5, for example, sits at 25 * 2^1.5 = 70.7 Hz with +3 dB and a Q of 2.
        const PeqFilter f{FilterType::Peaking, 25.0 * std::pow(2.0, i * 0.3), (i % 2 ? 3.0 : -4.0), 1.0 + (i % 4)};
        r.materialized.left.filters.push_back(f);
        r.materialized.right.filters.push_back(f);
    }
    return r;
}

std::vector<float> noise(std::size_t n)
{
    std::vector<float> v(n);
    // The fixed seed makes each call return the same sequence, so both ears receive identical
    // noise.
    unsigned s = 1;
    for (auto& x : v) {
        // Unsigned overflow wraps, which the generator relies on. The top 24 bits of a 32-bit
        // value are then scaled to the range from -0.25 up to, but not including, 0.25.
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>((s >> 8) / 16777216.0 - 0.5) * 0.5f;
    }
    return v;
}

void BM_RenderOneSecond32Filters(benchmark::State& state)
{
    RenderDsp dsp;
    dsp.prepare(render32(), 48000);
    dsp.bypassed = false;
    auto left = noise(48000);
    auto right = noise(48000);
    const std::size_t block = 512;
    for (auto _ : state) {
        // 48000 frames make 93 full blocks and a last one of 384, which the min below keeps inside
        // the buffers.
        for (std::size_t at = 0; at < left.size(); at += block)
            dsp.process(left.data() + at, right.data() + at, std::min(block, left.size() - at));
        benchmark::ClobberMemory();
    }
    state.SetLabel("1 s stereo at 48 kHz, 32 filters per ear, 512-frame blocks");
}
BENCHMARK(BM_RenderOneSecond32Filters)->Unit(benchmark::kMicrosecond);

void BM_PeakGuardOneSecond(benchmark::State& state)
{
    StereoPeakGuard guard;
    guard.prepare(48000);
    const auto left = noise(48000);
    const auto right = noise(48000);
    for (auto _ : state) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            // Scaled copies, so the stored noise stays the same for the next iteration whatever
            // the guard does to them.
            float l = left[i] * 2.5f;
            float r = right[i] * 2.5f;
            guard.process(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetLabel("1 s stereo at 48 kHz, limiting active");
}
BENCHMARK(BM_PeakGuardOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
