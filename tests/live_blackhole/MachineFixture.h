/*
 * Drives the playback controller in simulated time and gives the tests tools to judge recorded
 * samples. SetUp brings the machine to a known state, playSine chooses what the system plays, and
 * run moves the machine and the time handed to poll forward in step. The two free functions then
 * measure the level of a tone and the largest jump between neighbouring samples.
 */
#pragma once
// A simulated machine with the built-in output, BlackHole 2ch and a headphone
// DAC, the system output on BlackHole, and a controller over the real backend.

#include "tests/live/LiveFixtures.h"

#include "live/BlackHoleBackend.h"
#include "platform/Hal.h"
#include "platform/sim/Machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmora::live::test {

using namespace std::chrono_literals;
using Clock = LivePlaybackController::Clock;
namespace hal = platform::hal;

constexpr double kRate = 48000.0;
constexpr const char* kDac = "dac-uid";

// Correlates the window with a sine and a cosine, so the phase of the tone does not matter. The
// window must lie inside x, count must not be zero, and it should span whole periods: at 1000 Hz a
// period is 48 samples, so 4800 samples hold exactly 100.
inline double amplitudeAt(const std::vector<float>& x, double hz, std::size_t begin, std::size_t count)
{
    double s = 0.0, c = 0.0;
    for (std::size_t i = begin; i < begin + count; ++i) {
        s += x[i] * std::sin(2.0 * M_PI * hz * double(i) / kRate);
        c += x[i] * std::cos(2.0 * M_PI * hz * double(i) / kRate);
    }
    return 2.0 * std::hypot(s, c) / double(count);
}

inline double maxStep(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    double worst = 0.0;
    // Starts at 1 at the earliest because each step looks back one sample.
    for (std::size_t i = std::max<std::size_t>(begin, 1); i < std::min(end, x.size()); ++i)
        worst = std::max(worst, std::fabs(double(x[i]) - double(x[i - 1])));
    return worst;
}

class MachineTest : public ::testing::Test {
protected:
    sim::Machine& machine = sim::machine();

    void SetUp() override
    {
        machine.reset();
        machine.addBuiltInOutput();
        machine.addBlackHole2ch(kRate);
        machine.addHeadphoneDac("Headphone DAC", kDac, 2);
        machine.setDefaultOutput(sim::blackHoleUid);
    }

    void playSine(double hz, double dbfs)
    {
        sim::SystemAudio audio;
        audio.kind = sim::SystemAudio::Kind::sine;
        audio.frequencyHz = hz;
        audio.levelDbfs = dbfs;
        machine.setSystemAudio(audio);
    }

    OutputRoute dacRoute(const LivePlaybackController& controller) const
    {
        for (const auto& route : controller.backend().outputs())
            if (route.uid == kDac)
                return route;
        ADD_FAILURE() << "the DAC is not offered";
        return {};
    }

    // Runs the machine in 5 Hz ticks, polling the controller like the main window.
    void run(LivePlaybackController& controller, double seconds)
    {
        // Rounds because 0.6 / 0.2 comes out just below 3 in floating point and a plain cast would
        // lose a tick.
        const int ticks = static_cast<int>(std::lround(seconds / 0.2));
        for (int i = 0; i < ticks; ++i) {
            machine.advance(0.2);
            tickTime += 200ms;
            controller.poll(tickTime);
        }
    }

    // Kept across calls of run, so the controller never sees time go backwards within a test.
    Clock::time_point tickTime = Clock::now();
};

}  // namespace velmora::live::test
