// What the response graph asks of its models on every refresh, paint and
// pointer move: an unchanged bind, a frame rebuild, the clipped segments of
// six canonical-grid curves and the nearest-curve search over them.
#include "app/presentation/SourceBinding.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace gi = velmora::app::graphinteraction;
namespace core = velmora::core;

namespace {

constexpr int gridPoints = 4096;

// Points are evenly spaced on a log scale: index 0 gives 20 Hz, the last gives 20 * 1000 = 20000
// Hz, and each lies about 0.17 % above the one before.
std::vector<double> grid()
{
    std::vector<double> f(gridPoints);
    for (int i = 0; i < gridPoints; ++i)
        f[i] = 20.0 * std::pow(1000.0, i / double(gridPoints - 1));
    return f;
}

// Smooth measured-like levels, or rough ones jumping about 2 dB point to point.
std::vector<double> levels(double phase, bool rough)
{
    // The phase is in radians and keeps the curves apart. The rough term repeats every five points
    // as -2, 2, 1, 0, -1 dB, because 7919 leaves 4 when divided by 5.
    std::vector<double> db(gridPoints);
    for (int i = 0; i < gridPoints; ++i)
        db[i] = 6.0 * std::sin(i / 300.0 + phase) + (rough ? ((i * 7919) % 5 - 2.0) : 0.0);
    return db;
}

// Owns the data that bind() hands over by address, so declare it ahead of the binding: the
// addresses then stay valid for the binding's whole life.
struct Workspace {
    core::MeasurementSession session;
    core::TargetDefinition target;
    core::ContinuousCorrection correction;
    core::PeqFitResult fit;

    // Only the measured and correction curves turn rough; the target and the fitted curves are
    // smooth either way.
    explicit Workspace(bool rough)
    {
        const auto f = grid();
        session.left.response.frequency_hz = f;
        session.left.response.magnitude_db = levels(0, rough);
        session.right.response.frequency_hz = f;
        session.right.response.magnitude_db = levels(1, rough);
        // 240000 floats per ear, so that a bind or frame that copied the session would show it in
        // its time.
        session.left.raw_recording.assign(48000 * 5, 0.1f);
        session.right.raw_recording.assign(48000 * 5, 0.1f);
        session.normalization.valid = true;
        target.hz = f;
        target.db = levels(2, false);
        for (auto* curve : {&correction.left, &correction.right}) {
            curve->frequency_hz = f;
            curve->desired_correction_db = levels(3, rough);
            curve->measured_relative_db = levels(4, rough);
        }
        fit.left.frequency_hz = f;
        fit.left.fitted_db = levels(5, false);
        fit.right = fit.left;
    }

    bool bind(gi::SourceBinding& binding, std::uint64_t generation) const
    {
        return binding.bind(&session, &target, &correction, &fit, nullptr, nullptr, generation);
    }
};

// Six curves in one frame: desired and fitted of both ears plus both measured.
std::vector<gi::Series> sixCurves(const Workspace& w)
{
    auto series = gi::displayFrame(nullptr, nullptr, &w.correction, &w.fit, nullptr, nullptr, 4, false, false, nullptr,
                                   12)
                      .series;
    const auto measured = gi::displayFrame(&w.session, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false, false,
                                           nullptr, 12)
                              .series;
    series.insert(series.end(), measured.begin(), measured.end());
    return series;
}

void unchangedBind(benchmark::State& state)
{
    const Workspace w(false);
    gi::SourceBinding binding;
    // The first bind stays outside the loop, so the timed ones repeat it with the same addresses
    // and generation.
    w.bind(binding, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(w.bind(binding, 1));
}
BENCHMARK(unchangedBind);

void frameRebuild(benchmark::State& state)
{
    const Workspace w(false);
    gi::SourceBinding binding;
    w.bind(binding, 1);
    const bool smoothing = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(binding.frame(0, smoothing, true, nullptr, 12));
}
BENCHMARK(frameRebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void visibleSegmentsOfSixCurves(benchmark::State& state)
{
    const Workspace w(state.range(0) != 0);
    const auto series = sixCurves(w);
    const auto box = gi::plotBox(1440, 680);
    // The frequency axis is in log10 of hertz, here 1.301 to 4.301, not in hertz; the level axis
    // is in dB.
    const gi::Domain view{std::log10(20.0), std::log10(20000.0), -20, 20};
    for (auto _ : state)
        benchmark::DoNotOptimize(gi::visibleSegments(series, view, box));
}
BENCHMARK(visibleSegmentsOfSixCurves)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The hover search: segments, then the nearest within 8 px of the pointer.
void hoverSearch(benchmark::State& state)
{
    const Workspace w(false);
    const auto series = sixCurves(w);
    const auto box = gi::plotBox(1440, 680);
    const gi::Domain view{std::log10(20.0), std::log10(20000.0), -20, 20};
    const gi::Point pointer{700, 300};
    for (auto _ : state) {
        // Squared distances are compared, which spares a square root: 64 is 8 px squared. The test
        // below is strict, so a segment exactly 8 px away does not count.
        double best = 64;
        std::size_t nearest = series.size();
        for (const auto& s : gi::visibleSegments(series, view, box)) {
            const double dx = s.to.x - s.from.x;
            const double dy = s.to.y - s.from.y;
            const double length2 = dx * dx + dy * dy;
            // t is where the pointer projects onto the segment, 0 at its start and 1 at its end; a
            // segment of zero length uses its start and avoids a division by zero. From (690, 310)
            // to (710, 310), t = 10 * 20 / 400 = 0.5 and the squared distance is 100, too far to
            // count.
            double t = length2 > 0 ? ((pointer.x - s.from.x) * dx + (pointer.y - s.from.y) * dy) / length2 : 0;
            // Without the clamp the distance would be to the endless line through the segment.
            t = std::min(std::max(t, 0.0), 1.0);
            const double ex = pointer.x - (s.from.x + t * dx);
            const double ey = pointer.y - (s.from.y + t * dy);
            if (ex * ex + ey * ey < best) {
                best = ex * ex + ey * ey;
                nearest = s.seriesIndex;
            }
        }
        benchmark::DoNotOptimize(nearest);
    }
}
BENCHMARK(hoverSearch)->Unit(benchmark::kMicrosecond);

void clickPick(benchmark::State& state)
{
    const Workspace w(false);
    gi::Interaction interaction;
    gi::Frame frame;
    frame.series = sixCurves(w);
    interaction.update(frame, 1);
    const auto box = gi::plotBox(1440, 680);
    for (auto _ : state) {
        // The interaction is not reset between iterations, so each click starts from the state the
        // previous one left.
        interaction.pointerDown({700, 300}, box, false, 1);
        interaction.pointerUp({700, 300}, box, 1);
        benchmark::DoNotOptimize(interaction.pin);
    }
}
BENCHMARK(clickPick)->Unit(benchmark::kMicrosecond);

}  // namespace
