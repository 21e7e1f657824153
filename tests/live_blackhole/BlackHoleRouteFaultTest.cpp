// What the route does when the machine changes under it, and the refusals the
// user has to act on.
#include "tests/live_blackhole/MachineFixture.h"

namespace velmora::live::test {
namespace {

using BlackHoleRoute = MachineTest;

// A changed route is treated as recoverable: the controller closes everything and goes to Waiting,
// unlike bad audio data, which ends in Failed.
TEST_F(BlackHoleRoute, RoutePropertyChangesSuspendPlayback)
{
    struct Case {
        const char* what;
        std::function<void(sim::Machine&)> change;
    };
    const Case cases[] = {
        {"device removed", [](sim::Machine& m) { m.unplug(kDac); }},
        {"sample rate changed", [](sim::Machine& m) { m.setNominalRate(kDac, 44100.0); }},
        {"drift compensation lost",
         [](sim::Machine& m) {
             // The aggregate is looked up when the change is made because it exists only while the
             // route is open. The assertion leaves just this lambda, not the test, and needs the
             // lambda to return void.
             const auto aggregates = m.aggregates();
             ASSERT_EQ(aggregates.size(), 1u);
             m.notifyOnly(aggregates[0].subDeviceObjects.at(0), {hal::selDriftCompensation, hal::scopeGlobal, 0});
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh machine, since the one before it may have removed the DAC
        // or changed its rate.
        SetUp();
        playSine(1000.0, -20.0);
        LivePlaybackController controller(makeBlackHoleBackend());
        ASSERT_TRUE(controller.startUncorrected(dacRoute(controller), false)) << controller.state().message;
        run(controller, 0.6);
        ASSERT_EQ(controller.state().status, LivePlaybackStatus::Running) << c.what;
        c.change(machine);
        run(controller, 0.2);
        EXPECT_EQ(controller.state().fault, Fault::RouteChanged) << c.what;
        EXPECT_EQ(controller.state().status, LivePlaybackStatus::Waiting) << c.what;
        EXPECT_EQ(controller.state().message, "Playback interrupted. Waiting for the selected route to return.")
            << c.what;
        // Waiting must hold no device resources: with the aggregate and the procedure both gone, a
        // later recovery builds the route anew.
        EXPECT_FALSE(controller.isOpen()) << c.what;
        EXPECT_TRUE(machine.aggregates().empty()) << c.what;
        EXPECT_TRUE(machine.ioProcs().empty()) << c.what;
    }
}

TEST_F(BlackHoleRoute, UnplugAndReplugRecoversTheRoute)
{
    playSine(1000.0, -20.0);
    LivePlaybackController controller(makeBlackHoleBackend());
    ASSERT_TRUE(controller.startUncorrected(dacRoute(controller), false));
    run(controller, 0.6);
    machine.unplug(kDac);
    // Two seconds is long enough for the message to move on from the first notice of an
    // interruption, seen after 0.2 s in the test above, to the one that names what is missing.
    run(controller, 2.0);
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Waiting);
    EXPECT_EQ(controller.state().message,
              "Waiting for the selected headphone output and channel settings to return.");
    machine.replug(kDac);
    // Nothing calls start again: the controller reopens the remembered route by itself once the
    // device is back.
    run(controller, 2.0);
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Running) << controller.state().message;
    // A reopened route gets a higher generation. The check is a lower bound because failed
    // attempts in between may also use up numbers.
    EXPECT_GE(controller.state().generation, 2u);
}

TEST_F(BlackHoleRoute, NonFiniteCaptureFailsTheRoute)
{
    sim::SystemAudio audio;
    audio.kind = sim::SystemAudio::Kind::sine;
    // The bad sample comes at frame 24000, half a second in at 48 kHz, so it falls well inside the
    // 2 s run.
    audio.nanAtFrame = 24000;
    machine.setSystemAudio(audio);
    LivePlaybackController controller(makeBlackHoleBackend());
    ASSERT_TRUE(controller.startUncorrected(dacRoute(controller), false));
    run(controller, 2.0);
    // Failed and not Waiting: the rest of the run does not bring the route back after a non-finite
    // sample.
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Failed);
    EXPECT_EQ(controller.state().fault, Fault::NonFiniteAudio);
    EXPECT_EQ(controller.state().message, "Live EQ stopped because captured audio was unsafe or unavailable.");
}

// A stalled DAC counts as a fault only while macOS plays into BlackHole, so the same stall is
// tried first with another default output and then with BlackHole selected again.
TEST_F(BlackHoleRoute, NoAudioProgressOnlyWhileTheSystemPlaysIntoBlackHole)
{
    playSine(1000.0, -20.0);
    LivePlaybackController controller(makeBlackHoleBackend());
    ASSERT_TRUE(controller.startUncorrected(dacRoute(controller), false));
    run(controller, 0.6);
    ASSERT_EQ(controller.state().status, LivePlaybackStatus::Running);

    // The default output moves away before the stall. In the other order the stall would begin
    // while BlackHole is still the system's output.
    machine.setDefaultOutput("SimBuiltInOutput_UID");
    machine.stall(kDac);
    run(controller, 5.0);
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Running);
    EXPECT_FALSE(controller.state().receivingSystemOutput);
    EXPECT_EQ(controller.state().message,
              "macOS is using another output. Tavuno resumes when you return to BlackHole.");

    machine.setDefaultOutput(sim::blackHoleUid);
    // The 5 s of stall before the return must not count. Still Running after 1.0 s and Waiting
    // after 2.6 s places the limit between the two, measured from the return to BlackHole.
    run(controller, 1.0);
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Running);
    run(controller, 1.6);
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Waiting);
    EXPECT_EQ(controller.state().fault, Fault::NoAudioProgress);
    EXPECT_EQ(controller.state().message, "Waiting for system audio to return.");
}

// Three separate refusals, each with a new controller, because permission and default output are
// set on the machine before the controller is built.
TEST_F(BlackHoleRoute, RefusalsTheUserActsOn)
{
    {
        machine.setCaptureStatus(2);
        LivePlaybackController controller(makeBlackHoleBackend());
        EXPECT_EQ(controller.state().status, LivePlaybackStatus::Unavailable);
        EXPECT_EQ(controller.state().permission, Permission::Denied);
        EXPECT_EQ(controller.state().message,
                  "Capture access is denied or restricted. Open Apple menu > System Settings > Privacy & Security > "
                  "Microphone and enable Velmora. No physical microphone is used.");
        // A start from Unavailable is turned down and leaves the status as it was instead of
        // changing it to Failed.
        EXPECT_FALSE(controller.startUncorrected(headphones(), false));
        EXPECT_EQ(controller.state().status, LivePlaybackStatus::Unavailable);
    }
    {
        machine.setCaptureStatus(0);
        LivePlaybackController controller(makeBlackHoleBackend());
        EXPECT_EQ(controller.state().permission, Permission::NotDetermined);
        EXPECT_EQ(controller.state().message,
                  "Allow audio access in the macOS permission dialog so Tavuno can receive BlackHole audio. No "
                  "physical microphone is used.");
    }
    {
        // With this status the start gets past the permission refusals, so the wrong default
        // output is what stops it.
        machine.setCaptureStatus(3);
        machine.setDefaultOutput("SimBuiltInOutput_UID");
        LivePlaybackController controller(makeBlackHoleBackend());
        EXPECT_FALSE(controller.startUncorrected(dacRoute(controller), false));
        EXPECT_EQ(controller.state().status, LivePlaybackStatus::Failed);
        EXPECT_EQ(controller.state().message,
                  "Set macOS Sound Output to BlackHole 2ch for the listening test. Do not use a multi-output mirror.");
        // A refused start must leave no aggregate device behind on the machine.
        EXPECT_TRUE(machine.aggregates().empty());
    }
}

TEST_F(BlackHoleRoute, StreamUsageKeepsMicrophonesAndBlackHoleOutputOff)
{
    // An interface with inputs of its own: the aggregate then has physical inputs.
    machine.addUsbInterface("Audio Interface", "iface-uid", 2, 2);
    playSine(1000.0, -20.0);
    LivePlaybackController controller(makeBlackHoleBackend());
    OutputRoute route;
    for (const auto& r : controller.backend().outputs())
        if (r.uid == "iface-uid")
            route = r;
    ASSERT_TRUE(controller.startUncorrected(route, false)) << controller.state().message;
    const auto procs = machine.ioProcs();
    ASSERT_EQ(procs.size(), 1u);
    // One flag per stream in the aggregate's order, with BlackHole's stream first and the
    // interface's second, on the input and the output side alike.
    EXPECT_EQ(procs[0].inputUsage, (std::vector<std::uint32_t>{1, 0}));  // BlackHole on, microphones off
    EXPECT_EQ(procs[0].outputUsage, (std::vector<std::uint32_t>{0, 1}));  // BlackHole off, interface on
    // The route is closed so that the same controller can start again below, each time with a
    // faked readback.
    controller.stop();

    struct Case {
        std::uint32_t scope;
        std::vector<std::uint32_t> flags;
        std::string message;
    };
    // In both cases all flags read back as on. For input the second flag is the one that must be
    // off, for output the first, so each scope has its own message.
    const Case cases[] = {
        {hal::scopeInput, {1, 1}, "Physical microphone capture was not disabled."},
        {hal::scopeOutput, {1, 1}, "BlackHole playback was not disabled."},
    };
    for (const auto& c : cases) {
        // The backend reads the usage back after setting it and refuses to start on a mismatch.
        // The faked answer applies once, so it does not leak into the next case.
        machine.streamUsageReadback(c.scope, std::nullopt, c.flags, sim::Times::once());
        EXPECT_FALSE(controller.startUncorrected(route, false));
        EXPECT_EQ(controller.state().status, LivePlaybackStatus::Failed);
        EXPECT_EQ(controller.state().message, c.message);
        EXPECT_TRUE(machine.ioProcs().empty());
        EXPECT_TRUE(machine.aggregates().empty());
    }
    // Here the flags are left alone and the number given is 3, while the aggregate has two input
    // streams. This mismatch is refused with a message of its own.
    machine.streamUsageReadback(hal::scopeInput, 3u, std::nullopt, sim::Times::once());
    EXPECT_FALSE(controller.startUncorrected(route, false));
    EXPECT_EQ(controller.state().message, "Input stream restriction changed.");
}

TEST_F(BlackHoleRoute, UnreadableDeviceIdentityIsLeftOut)
{
    machine.addUsbInterface("Broken Interface", "broken-uid", 0, 2);
    // The broken device is put first, so a scan that gave up at the first failed read would miss
    // BlackHole and the DAC behind it.
    machine.reorderDevices({"broken-uid", "SimBuiltInOutput_UID", sim::blackHoleUid, kDac});
    machine.failGet({0, "broken-uid", hal::selDeviceUid}, hal::statusUnspecified);
    playSine(1000.0, -20.0);
    LivePlaybackController controller(makeBlackHoleBackend());
    // Stopped rather than Unavailable shows that one unreadable device does not make the whole
    // backend unusable.
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Stopped) << controller.state().message;
    const auto outputs = controller.backend().outputs();
    EXPECT_TRUE(std::none_of(outputs.begin(), outputs.end(), [](const auto& r) { return r.uid == "broken-uid"; }));
    ASSERT_TRUE(controller.startUncorrected(dacRoute(controller), false)) << controller.state().message;
    run(controller, 0.6);
    EXPECT_EQ(controller.state().status, LivePlaybackStatus::Running);
}

}  // namespace
}  // namespace velmora::live::test
