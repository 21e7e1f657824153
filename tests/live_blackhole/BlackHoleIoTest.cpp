// The I/O procedure's checks on what the machine hands it each cycle.
#include "tests/live_blackhole/MachineFixture.h"

namespace velmora::live::test {
namespace {

using BlackHoleIo = MachineTest;

// Each case runs a healthy uncorrected route first, then corrupts its cycles, and follows the
// fault from the backend's event to the controller's final state.
TEST_F(BlackHoleIo, UnusableCyclesAreSilentAndReported)
{
    // Where the machine reshapes the output buffers themselves it plays its own
    // copies, so the silence is checked only where the procedure's buffers are
    // what reaches the DAC.
    struct Case {
        const char* what;
        sim::Mutation mutation;
        // True where the procedure's own buffers reach the DAC, so that the tap shows what the
        // procedure wrote.
        bool outputsReachDac;
    };
    const Case cases[] = {
        {"output buffers of different lengths", sim::mutations::differentOutputFrameCounts(), false},
        {"output buffer without data", sim::mutations::outputWithoutData(1), false},
        {"three channels in the first capture buffer", sim::mutations::firstInputChannels(3), true},
        {"65 output buffers", sim::mutations::tooManyBuffers(false, 65), true},
        {"no capture buffers", sim::mutations::missingInput(), true},
        {"byte size not whole frames", sim::mutations::badByteSize(false, 1), true},
    };
    for (const auto& c : cases) {
        // The framework calls SetUp once per test, so the loop calls it again to give each case a
        // fresh machine. The controller is local to the loop body and is gone before the next
        // call.
        SetUp();
        playSine(1000.0, -20.0);
        machine.tapOutput(kDac, 0);
        LivePlaybackController controller(makeBlackHoleBackend());
        ASSERT_TRUE(controller.startUncorrected(dacRoute(controller), false)) << c.what;
        run(controller, 0.4);
        ASSERT_EQ(controller.state().status, LivePlaybackStatus::Running) << c.what;
        const auto aggregates = machine.aggregates();
        ASSERT_EQ(aggregates.size(), 1u);
        const std::size_t before = machine.outputTap(kDac, 0).size();
        // A thousand cycles far outlast the 0.3 s played below, so no good cycle returns to hide
        // the fault.
        machine.mutateNextCycles(aggregates[0].uid, 1000, c.mutation);
        // The machine advances without the controller taking a turn, so the event can be read
        // straight from the backend first.
        machine.advance(0.1);
        const auto out = machine.outputTap(kDac, 0);
        // The margin of 2048 frames is four cycles of 512, which leaves the silence check real
        // frames to look at after it skips the first cycle.
        ASSERT_GT(out.size(), before + 2048) << c.what;
        // After the first bad cycle nothing but silence reaches the DAC.
        if (c.outputsReachDac) {
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(before + 512), out.end(),
                                    [](float v) { return v == 0.0f; }))
                << c.what;
        }
        // Reading the event here does not use it up: the controller still finds it in the next run
        // and fails.
        EXPECT_EQ(controller.backend().takeEvent().code, Fault::ProcessingFailed) << c.what;
        run(controller, 0.2);
        EXPECT_EQ(controller.state().status, LivePlaybackStatus::Failed) << c.what;
        EXPECT_EQ(controller.state().fault, Fault::ProcessingFailed) << c.what;
        EXPECT_EQ(controller.state().message, "Live EQ stopped because the audio route changed or failed.")
            << c.what;
    }
}

TEST_F(BlackHoleIo, AfterAnEventTheConsumerAndStatisticsRest)
{
    // Writes a constant 0.5 to every output, so if it were still called and heard after the event,
    // the DAC tap could not be all zero. The counter is atomic because process belongs to the
    // real-time path.
    struct Counting final : AudioConsumer {
        std::atomic<int> calls{0};
        void process(std::uint64_t, const float*, const float*, float* const* outputs, std::size_t count,
                     std::size_t frames, bool) noexcept override
        {
            ++calls;
            for (std::size_t ch = 0; ch < count; ++ch)
                std::fill_n(outputs[ch], frames, 0.5f);
        }
    } consumer;
    // Declared after the consumer and therefore destroyed before it, so the backend does not
    // outlive the object it calls.
    const auto backend = makeBlackHoleBackend();
    OutputRoute route;
    for (const auto& r : backend->outputs())
        if (r.uid == kDac)
            route = r;
    backend->prepare(route);
    backend->open(route, 5, consumer);
    machine.advance(0.1);
    EXPECT_GT(consumer.calls.load(), 0);
    // No system audio is set up in this test, so callbacks arrive while the capture is reported as
    // silent.
    EXPECT_NE(backend->routingGuidance().find("BlackHole capture silent"), std::string::npos)
        << backend->routingGuidance();
    EXPECT_EQ(backend->takeEvent().code, Fault::None);

    machine.setNominalRate(kDac, 96000.0);
    const BackendEvent event = backend->takeEvent();
    // The generation passed to open comes back with the event, which tells a listener which
    // opening of the route it belongs to.
    EXPECT_EQ(event.generation, 5u);
    EXPECT_EQ(event.code, Fault::RouteChanged);
    const int calls = consumer.calls.load();
    const std::string trace = backend->routingGuidance();
    // The tap is placed after the fault, so it holds no earlier 0.5 samples and can be checked
    // from its first frame.
    machine.tapOutput(kDac, 0);
    machine.advance(0.1);
    EXPECT_EQ(consumer.calls.load(), calls);
    EXPECT_EQ(backend->routingGuidance(), trace);  // peaks and callback count unchanged
    const auto out = machine.outputTap(kDac, 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(backend->takeEvent().code, Fault::RouteChanged);  // kept until the next prepare
    backend->stop();
    // Stopping does not clear the event either, so a caller that stops first can still learn the
    // cause.
    EXPECT_EQ(backend->takeEvent().code, Fault::RouteChanged);
}

}  // namespace
}  // namespace velmora::live::test
