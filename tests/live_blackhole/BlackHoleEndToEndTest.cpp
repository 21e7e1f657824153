// Live playback over the BlackHole backend on the simulated machine: the
// system plays into BlackHole, the corrected signal leaves on the headphone DAC.
#include "tests/live_blackhole/MachineFixture.h"

#include "core/dsp/EqGainCompensation.h"
#include "core/dsp/Peq.h"
#include "live/BlackHoleBackend.h"
#include "platform/Hal.h"
#include "platform/sim/Machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmora::live::test {
namespace {

using BlackHoleEndToEnd = MachineTest;

TEST_F(BlackHoleEndToEnd, CorrectedToneOnTheDacAndNothingBackIntoBlackHole)
{
    // Both channels get the same filter, so one expected level, worked out below from the left
    // channel, holds for both DAC taps.
    const auto profile = makeProfile({peaking(1000.0, 6.0, 1.4)}, {peaking(1000.0, 6.0, 1.4)}, "boost");
    playSine(1000.0, -20.0);
    machine.tapOutput(kDac, 0);
    machine.tapOutput(kDac, 1);
    machine.tapOutput(sim::blackHoleUid, 0);

    LivePlaybackController controller(makeBlackHoleBackend());
    ASSERT_EQ(controller.state().status, LivePlaybackStatus::Stopped) << controller.state().message;
    const OutputRoute route = dacRoute(controller);
    ASSERT_TRUE(controller.start(profile, route, false)) << controller.state().message;
    run(controller, 1.0);
    ASSERT_EQ(controller.state().status, LivePlaybackStatus::Running) << controller.state().message;

    const auto left = machine.outputTap(kDac, 0);
    const auto right = machine.outputTap(kDac, 1);
    // The window below starts at size() - 9600, which is unsigned and would wrap on a shorter tap.
    // The higher floor also keeps the window well clear of the start of playback.
    ASSERT_GT(left.size(), 24000u);
    // Playback applies the filter together with its gain compensation, so the expected level is
    // the sum of the two in decibels, not the bare 6 dB of the peak.
    const double expectedDb = core::Peq::magnitudeDb(profile.renders[0].materialized.left.filters[0], 1000.0, kRate)
                              + core::calculateEqGainCompensation(profile.renders[0], kRate);
    const double amplitude = std::pow(10.0, -20.0 / 20.0);
    for (const auto* channel : {&left, &right}) {
        const double measured = amplitudeAt(*channel, 1000.0, channel->size() - 9600, 9600);
        EXPECT_NEAR(20.0 * std::log10(measured / amplitude), expectedDb, 0.1);
    }

    // BlackHole's output carries the system's sine and nothing of ours.
    const auto loop = machine.outputTap(sim::blackHoleUid, 0);
    ASSERT_GT(loop.size(), 9600u);
    // The tolerance is absolute: 1e-4 against an amplitude of 0.1 is 0.1 %, so even a faint
    // in-phase copy of the corrected signal added to the loop would show.
    EXPECT_NEAR(amplitudeAt(loop, 1000.0, loop.size() - 9600, 9600), amplitude, 1e-4);

    // Stopping ramps to silence without a click.
    const std::size_t before = machine.outputTap(kDac, 0).size();
    // The stop is a request; the run that follows gives the ramp time to play out and the
    // controller time to reach Stopped.
    controller.requestStop();
    run(controller, 0.4);
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Stopped);
    const auto tail = machine.outputTap(kDac, 0);
    // The steepest step between two frames of a sine is 2 * pi * f / rate * amplitude. At 48 kHz,
    // 1 kHz and amplitude 0.1 that is about 0.0131, before the EQ gain is applied.
    const double sineStep = 2.0 * M_PI * 1000.0 / kRate * amplitude * std::pow(10.0, expectedDb / 20.0);
    // The range begins one frame before the stop request so that the join between steady tone and
    // ramp is measured too. The extra 10 % leaves room for the slope of the ramp itself.
    EXPECT_LT(maxStep(tail, before - 1, tail.size()), sineStep * 1.1);
    EXPECT_EQ(tail.back(), 0.0f);
    EXPECT_TRUE(machine.aggregates().empty());
}

TEST_F(BlackHoleEndToEnd, CorrectionUpdateWhilePlayingCrossfades)
{
    const auto boost = makeProfile({peaking(1000.0, 6.0, 1.4)}, {peaking(1000.0, 6.0, 1.4)}, "boost");
    const auto cut = makeProfile({peaking(1000.0, -6.0, 1.4)}, {peaking(1000.0, -6.0, 1.4)}, "cut");
    playSine(1000.0, -20.0);
    machine.tapOutput(kDac, 1);
    LivePlaybackController controller(makeBlackHoleBackend());
    ASSERT_TRUE(controller.start(boost, dacRoute(controller), false)) << controller.state().message;
    run(controller, 1.0);
    // The tap length at this moment is the frame where the update is requested: the 9600 frames
    // before it hold the boost, and the last 9600 of the whole tap hold the cut.
    const std::size_t switchAt = machine.outputTap(kDac, 1).size();
    ASSERT_TRUE(controller.applyCorrection(cut, true));
    run(controller, 1.0);
    EXPECT_EQ(controller.state().identity.renderId, "cut");

    const auto out = machine.outputTap(kDac, 1);
    const double amplitude = 0.1;
    const double boostDb = core::Peq::magnitudeDb(boost.renders[0].materialized.right.filters[0], 1000.0, kRate)
                           + core::calculateEqGainCompensation(boost.renders[0], kRate);
    const double cutDb = core::Peq::magnitudeDb(cut.renders[0].materialized.right.filters[0], 1000.0, kRate)
                         + core::calculateEqGainCompensation(cut.renders[0], kRate);
    EXPECT_NEAR(20.0 * std::log10(amplitudeAt(out, 1000.0, switchAt - 9600, 9600) / amplitude), boostDb, 0.1);
    EXPECT_NEAR(20.0 * std::log10(amplitudeAt(out, 1000.0, out.size() - 9600, 9600) / amplitude), cutDb, 0.1);
    const double sineStep = 2.0 * M_PI * 1000.0 / kRate * amplitude * std::pow(10.0, boostDb / 20.0);
    // A peaking filter has no phase shift at its centre frequency, so both corrections give 1 kHz
    // sines in phase and a crossfade moves smoothly between their levels. An abrupt switch away
    // from a zero crossing would exceed this limit.
    EXPECT_LT(maxStep(out, switchAt, out.size()), sineStep * 1.05);
}

}  // namespace
}  // namespace velmora::live::test
