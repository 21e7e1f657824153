// A minute of simulated system audio through the real backend with a dense EQ
// and a correction update every second: no dropout, no fault, and no heap
// allocation while the real-time path runs.
#include "tests/live_blackhole/AllocationCounter.h"
#include "tests/live_blackhole/MachineFixture.h"

#include <random>

namespace velmora::live::test {
namespace {

// Forwards every slot to the BlackHole backend, but hands it a consumer that
// marks each real-time call for the allocation counter.
class MarkingBackend final : public SystemAudioBackend, private AudioConsumer {
public:
    explicit MarkingBackend(std::unique_ptr<SystemAudioBackend> inner) : inner_(std::move(inner)) {}

    Capability capability() const override { return inner_->capability(); }
    std::vector<OutputRoute> outputs() const override { return inner_->outputs(); }
    bool canRequestCapturePermission() const override { return inner_->canRequestCapturePermission(); }
    void requestCapturePermission(PermissionCallback callback) override
    {
        inner_->requestCapturePermission(std::move(callback));
    }
    void prepare(const OutputRoute& route) override { inner_->prepare(route); }
    // Puts this object between the backend and the real consumer. The consumer is kept by address,
    // so it must outlive the open route.
    void open(const OutputRoute& route, std::uint64_t generation, AudioConsumer& consumer) override
    {
        // The target is stored before the inner open, because process may be called as soon as the
        // route runs and uses the pointer without a check.
        target_ = &consumer;
        inner_->open(route, generation, *this);
    }
    std::string routingGuidance() const override { return inner_->routingGuidance(); }
    bool receivingSystemOutput() const override { return inner_->receivingSystemOutput(); }
    std::optional<OutputRestorePlan> outputRestorePlan() const override { return inner_->outputRestorePlan(); }
    std::string restoreOutput(const OutputRestorePlan& plan) override { return inner_->restoreOutput(plan); }
    void beginStop() override { inner_->beginStop(); }
    bool readyToStop() const override { return inner_->readyToStop(); }
    void stop() override { inner_->stop(); }
    BackendEvent takeEvent() override { return inner_->takeEvent(); }

    // Counts the consumer calls, so the test can compare them with the number of cycles the
    // machine should have run.
    std::atomic<std::uint64_t> calls{0};

private:
    void process(std::uint64_t generation, const float* left, const float* right, float* const* outputs,
                 std::size_t outputCount, std::size_t frames, bool flagged) noexcept override
    {
        // Marks everything from here until the return, including the controller's whole processing
        // of the cycle.
        AllocationCounter::Scope realtime;
        calls.fetch_add(1);
        target_->process(generation, left, right, outputs, outputCount, frames, flagged);
    }

    std::unique_ptr<SystemAudioBackend> inner_;
    // Not owned, and null until open sets it.
    AudioConsumer* target_ = nullptr;
};

// Draws 32 random peaking filters. The generator is passed by reference, so successive calls
// continue its sequence and give different filters.
std::vector<core::PeqFilter> denseEq(std::mt19937& random)
{
    // Frequencies are drawn as powers of two, which spreads them evenly per octave instead of
    // crowding them at the top: a draw of 10 becomes 1024 Hz.
    std::uniform_real_distribution<double> octave(std::log2(30.0), std::log2(16000.0));
    std::uniform_real_distribution<double> gain(-6.0, 6.0);
    std::uniform_real_distribution<double> q(0.5, 4.0);
    std::vector<core::PeqFilter> filters;
    for (int i = 0; i < 32; ++i)
        filters.push_back(peaking(std::exp2(octave(random)), gain(random), q(random)));
    return filters;
}

// The pointer itself is volatile, not the int it points to, so each store to it has to take place.
int* volatile escaped = nullptr;

using LiveLoad = MachineTest;

TEST_F(LiveLoad, OneMinuteWithAnUpdateEverySecond)
{
    // The fixed seed makes a failure repeatable with the same build.
    std::mt19937 random(20261217);
    std::vector<core::CalibrationProfile> profiles;
    // That makes 61 profiles: the first starts playback and the other 60 are the updates. They are
    // built up front so that the timed loop only hands them over.
    for (int i = 0; i <= 60; ++i)
        profiles.push_back(makeProfile(denseEq(random), denseEq(random), "render-" + std::to_string(i)));

    playSine(1000.0, -20.0);
    machine.tapOutput(kDac, 0);
    auto owned = std::make_unique<MarkingBackend>(makeBlackHoleBackend());
    // The controller takes ownership below, but moving the unique_ptr does not move the backend,
    // so this reference stays valid as long as the controller lives.
    MarkingBackend& backend = *owned;
    LivePlaybackController controller(std::move(owned));
    ASSERT_TRUE(controller.start(profiles[0], dacRoute(controller), false)) << controller.state().message;

    // The counter is shared by the whole program, so the tests compare differences and not
    // absolute values.
    const std::size_t allocationsBefore = AllocationCounter::realtimeAllocations().load();
    for (int second = 1; second <= 60; ++second) {
        ASSERT_TRUE(controller.applyCorrection(profiles[static_cast<std::size_t>(second)], true))
            << controller.state().message;
        run(controller, 1.0);
        ASSERT_EQ(controller.state().status, LivePlaybackStatus::Running)
            << "second " << second << ": " << controller.state().message;
        ASSERT_EQ(controller.state().fault, Fault::None);
    }
    // Gives the last update time to take effect, and accounts for the 0.2 in the 60.2 s used
    // below.
    run(controller, 0.2);

    EXPECT_EQ(AllocationCounter::realtimeAllocations().load() - allocationsBefore, 0u);
    EXPECT_EQ(controller.state().identity.renderId, "render-60");
    EXPECT_FALSE(controller.state().bypassed);

    // Every 512-frame cycle of the minute reached the controller, and the
    // output never fell silent after the start.
    const double cycles = 60.2 * kRate / 512.0;
    // At 48 kHz, 60.2 s is 5643.75 cycles of 512 frames. The tolerance of two allows for partial
    // cycles at either end.
    EXPECT_NEAR(static_cast<double>(backend.calls.load()), cycles, 2.0);
    const auto out = machine.outputTap(kDac, 0);
    ASSERT_GT(out.size(), std::size_t(60 * kRate));
    std::size_t quietRun = 0, longest = 0;
    // The first 4800 frames are skipped so that the quiet start of playback does not count as a
    // dropout.
    for (std::size_t i = 4800; i < out.size(); ++i) {
        // A sine passes through zero quickly: at 48 kHz and amplitude 0.1 it moves about 0.013 per
        // frame there, so a sample or so falls below 1e-4. Any louder sample resets the run.
        quietRun = std::fabs(out[i]) < 1e-4f ? quietRun + 1 : 0;
        longest = std::max(longest, quietRun);
    }
    // Four quiet frames in a row are already too many for a zero crossing, while a single lost
    // cycle would give 512.
    EXPECT_LT(longest, 4u);
}

// Drives the bridge directly, with a fake backend behind the controller, so the allocation check
// covers the bridge and the controller without a simulated machine.
TEST(BridgeAllocation, RealtimePathAllocatesNothing)
{
    auto script = std::make_shared<FakeBackend::Script>();
    OutputRoute route = headphones();
    route.maxBlockFrames = 8192;
    script->outputs = {route};
    LivePlaybackController controller(std::make_unique<FakeBackend>(script));
    const auto profile = makeProfile({peaking(1000.0, 6.0, 1.0)}, {peaking(200.0, -3.0, 1.0)}, "a");
    ASSERT_TRUE(controller.start(profile, route, false));
    // Built before the marked scope, so whatever the constructor allocates is not counted.
    BlackHoleBridge bridge(route);

    std::vector<float> in(2 * 512, 0.1f), bh(2 * 512, 0.0f), dac(2 * 512, 0.0f);
    // Each vector holds 512 interleaved stereo frames. The outputs list BlackHole first and the
    // DAC second.
    const PcmBuffer inputs[] = {{in.data(), 2, 512}};
    const PcmBuffer outputs[] = {{bh.data(), 2, 512}, {dac.data(), 2, 512}};
    const std::size_t before = AllocationCounter::realtimeAllocations().load();
    {
        // The assertion runs inside the scope as well, so the zero below also depends on its
        // passing path not allocating.
        AllocationCounter::Scope realtime;
        for (int block = 0; block < 200; ++block)
            ASSERT_TRUE(bridge.process(controller, 1, inputs, outputs));
    }
    EXPECT_EQ(AllocationCounter::realtimeAllocations().load() - before, 0u);
    // Prove the counter counts.
    {
        AllocationCounter::Scope realtime;
        escaped = new int(1);  // stored through a volatile pointer, so it cannot be elided
        delete escaped;
    }
    // The baseline is still the one from before the 200 blocks, so exactly one means the new was
    // counted, and the delete was not.
    EXPECT_EQ(AllocationCounter::realtimeAllocations().load() - before, 1u);
}

}  // namespace
}  // namespace velmora::live::test
