// Time and memory of the exact pair assignment at its 24-capsule limit, on the
// canonical 4096-point grid. Run under /usr/bin/time -v for the peak resident size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/calibration/PairAssignment.h"
#include "core/dsp/CanonicalGrid.h"

using namespace velmora::core;
using namespace velmora::core::qmx;

namespace {

std::vector<Aggregate> batch(std::size_t count) {
    const auto grid = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    std::vector<Aggregate> out;
    // Offsets between capsules differ by at most 0.30 dB and ripples by at most 0.4 dB, which
    // keeps both below the limits set in policy().
    for (std::size_t i = 0; i < count; ++i) {
        Aggregate a;
        a.capsuleId = "QMX-" + std::to_string(1000 + i);
        a.context.fixtureId = "jig-1";
        a.response.frequency_hz = grid;
        for (const double f : grid) {
            const double octave = std::log2(f / 20.0);
            // Capsule 9 gets an offset of 0.05 * (9 % 7) = 0.10 dB and a ripple that advances 1.9
            // radians per octave, so its shape differs from its neighbours'.
            a.response.magnitude_db.push_back(0.05 * static_cast<double>(i % 7) +
                                              0.2 * std::sin(octave * (1.0 + 0.1 * static_cast<double>(i))));
        }
        out.push_back(a);
    }
    return out;
}

Policy policy() {
    Policy p;
    p.version = "bench";
    p.band = {100.0, 10000.0, {}, {}};
    p.pairSensitivityLimitDb = 0.5;
    // The three cost weights below are equal, so no term dominates the cost by its weight alone.
    p.pairShapeRmsLimitDb = 0.5;
    p.pairShapeP95LimitDb = 0.8;
    p.sensitivityCostWeight = 1.0;
    p.shapeRmsCostWeight = 1.0;
    p.shapeP95CostWeight = 1.0;
    p.unpairedPenalty = 1.0;
    return p;
}

void assignBatch(benchmark::State& state) {
    const auto aggregates = batch(static_cast<std::size_t>(state.range(0)));
    const Policy p = policy();
    for (auto _ : state) {
        PairAssignment a = assignPairs(aggregates, {}, p);
        benchmark::DoNotOptimize(a);
    }
}

}  // namespace

// The possible pairs grow from 28 to 120 to 276 over these sizes, which shows how the time rises
// towards the limit.
BENCHMARK(assignBatch)->Arg(8)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
