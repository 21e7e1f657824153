// Discovery, guidance, restore and permission of the BlackHole backend, and
// the checks its prepare makes on the private aggregate.
#include "platform/MainQueue.h"
#include "tests/live_blackhole/MachineFixture.h"

namespace velmora::live::test {
namespace {

using BlackHoleBackendTest = MachineTest;

sim::DeviceSpec dac(const std::string& uid, std::uint32_t channels)
{
    return sim::headphoneDacSpec("Device " + uid, uid, channels);
}

// An unlisted uid gives a default route instead of a failure, so a wrong uid shows up later, in
// the caller's checks.
OutputRoute findRoute(const SystemAudioBackend& backend, const std::string& uid)
{
    for (const auto& route : backend.outputs())
        if (route.uid == uid)
            return route;
    return {};
}

TEST_F(BlackHoleBackendTest, PhysicalOutputs)
{
    // Apart from pair-3-4, each device added here departs from an ordinary DAC in one respect, so
    // an unexpected entry in the list points to one rule.
    auto rate882 = dac("rate-882", 2);
    rate882.sampleRate = 88200.0;
    // 88.2 kHz is the sole rate on offer, outside the 44.1, 48 and 96 kHz named in the backend's
    // own error text.
    rate882.rateRanges = {{88200.0, 88200.0}};
    machine.addDevice(rate882);
    machine.addDevice(dac("one-channel", 1));
    auto wide = dac("wide", 2);
    // Replaces the two-channel layout with a single 65-channel stream, which must keep the device
    // off the list.
    wide.outputStreams = {sim::StreamSpec{65}};
    machine.addDevice(wide);
    // Preferred pairs count channels from 1. The next three are unusable: 2-2 puts both sides on
    // one channel, 0-1 starts below the first channel, and 1-3 points past the end of a
    // two-channel device.
    auto same = dac("pair-2-2", 2);
    same.preferredStereo = std::make_pair(2u, 2u);
    machine.addDevice(same);
    auto zero = dac("pair-0-1", 2);
    zero.preferredStereo = std::make_pair(0u, 1u);
    machine.addDevice(zero);
    auto beyond = dac("pair-1-3", 2);
    beyond.preferredStereo = std::make_pair(1u, 3u);
    machine.addDevice(beyond);
    auto fourChannels = dac("pair-3-4", 4);
    fourChannels.preferredStereo = std::make_pair(3u, 4u);
    machine.addDevice(fourChannels);
    // Just the uid, and the name built from it, set this apart from a usable DAC. It must be left
    // out, or audio could be routed into another virtual device.
    auto variant = dac("BlackHole16ch_UID", 2);
    machine.addDevice(variant);
    auto bluetooth = dac("bluetooth", 2);
    bluetooth.transport = hal::transportBluetooth;
    machine.addDevice(bluetooth);
    auto dead = dac("dead", 2);
    dead.alive = false;
    machine.addDevice(dead);
    machine.addDevice(dac("no-pair", 2));
    // A failed read of the stereo pair must drop the device; the backend may not fall back to the
    // first two channels.
    machine.failGet({0, "no-pair", hal::selPreferredStereo}, hal::statusUnspecified);

    const auto backend = makeBlackHoleBackend();
    std::vector<std::string> listed;
    for (const auto& route : backend->outputs())
        listed.push_back(route.uid);
    // The comparison covers order as well as content, with the fixture's own devices ahead of the
    // one added here.
    EXPECT_EQ(listed, (std::vector<std::string>{"SimBuiltInOutput_UID", kDac, "pair-3-4"}));
    const OutputRoute four = findRoute(*backend, "pair-3-4");
    // The device counts from 1 and the route from 0, so the pair 3-4 becomes 2 and 3.
    EXPECT_EQ(four.leftChannel, 2u);
    EXPECT_EQ(four.rightChannel, 3u);
    EXPECT_EQ(four.outputChannels, 4u);
    // The same bound decides in PrepareChecks, where a block of 8192 frames passes and 8193 is
    // refused.
    EXPECT_EQ(four.maxBlockFrames, 8192u);
    EXPECT_EQ(four.name, "Device pair-3-4");
    EXPECT_TRUE(four.usable);

    EXPECT_TRUE(backend->receivingSystemOutput());
    // Another BlackHole model as system output does not count as receiving.
    machine.setDefaultOutput("BlackHole16ch_UID");
    EXPECT_FALSE(backend->receivingSystemOutput());
}

TEST_F(BlackHoleBackendTest, CapabilityAsksForPermissionBeforeInstallation)
{
    // Leaves a machine without BlackHole and with permission undecided, so both messages could
    // apply. The permission text has to win, and the install text follows once permission is
    // granted.
    machine.reset();
    machine.addBuiltInOutput();
    machine.setCaptureStatus(0);
    const auto backend = makeBlackHoleBackend();
    EXPECT_EQ(backend->capability().message,
              "Allow audio access in the macOS permission dialog so Tavuno can receive BlackHole audio. No physical "
              "microphone is used.");
    machine.setCaptureStatus(3);
    // The same backend object sees the new status, so permission must be read on each call and not
    // saved at creation.
    const Capability missing = backend->capability();
    EXPECT_FALSE(missing.available);
    EXPECT_EQ(missing.permission, Permission::Granted);
    EXPECT_EQ(missing.message,
              "Install official BlackHole 2ch for this internal listening build. Calibration and export are still "
              "available.");
}

TEST_F(BlackHoleBackendTest, GuidanceTexts)
{
    // A full-scale sine, so that the capture peak checked below reads 0.0 dBFS.
    playSine(1000.0, 0.0);
    LivePlaybackController controller(makeBlackHoleBackend());
    const std::string stopped = controller.backend().routingGuidance();
    EXPECT_EQ(stopped,
              "Your macOS/BlackHole listening volume is preserved when Live EQ starts and stops.\n"
              "macOS output is BlackHole. After Stop routing or a failure, Restore output needs a direct-output volume "
              "check or select your headphones in macOS Sound settings.");

    // Element 0 is the master control. Its -12 dB applies to both channels, so the guidance
    // reports it once for Left and once for Right.
    machine.setVolumeDb(kDac, hal::scopeOutput, 0, -12.0f);
    ASSERT_TRUE(controller.startUncorrected(dacRoute(controller), false));
    // The signal trace reports session peaks, so some audio has to pass before the text is read.
    run(controller, 0.4);
    const std::string running = controller.backend().routingGuidance();
    // Checked in pieces, because the text between them holds a measured output level that is not
    // pinned here.
    EXPECT_NE(running.find("Listening volume: use macOS volume (BlackHole). Current level: 0.0 dB. Start and stop "
                           "preserve this setting.\nPhysical output: Left -12.0 dB, Right -12.0 dB. At 0 dB"),
              std::string::npos)
        << running;
    EXPECT_NE(running.find("Signal trace (session peaks): BlackHole capture 0.0 dBFS; physical output buffer "),
              std::string::npos)
        << running;
    EXPECT_NE(running.find("These are digital samples, not confirmation of audible sound.\n"), std::string::npos);
    EXPECT_NE(running.find(" to return to Headphone DAC. Other players must use System Default output."),
              std::string::npos)
        << running;

    controller.stop();
    // Once the system output is no longer BlackHole, the text changes from restore advice to setup
    // steps, even though a session has already run.
    machine.setDefaultOutput(kDac);
    EXPECT_EQ(controller.backend().routingGuidance(),
              "Your macOS/BlackHole listening volume is preserved when Live EQ starts and stops.\n"
              "For an attended test, select BlackHole 2ch as macOS Sound Output, not a multi-output device. Choose "
              "physical headphones here. Restore output switches to direct playback, bypassing BlackHole volume. "
              "Pause music and check the physical output level first. App exit or device failure may stop "
              "forwarding; no automatic crash handoff is guaranteed.");
}

TEST_F(BlackHoleBackendTest, RestoreOutput)
{
    playSine(1000.0, -20.0);
    LivePlaybackController controller(makeBlackHoleBackend());
    EXPECT_FALSE(controller.backend().outputRestorePlan().has_value());  // nothing physical seen yet
    // Starting a session is what makes the DAC known to the backend as a physical destination.
    ASSERT_TRUE(controller.startUncorrected(dacRoute(controller), false));
    run(controller, 0.4);
    EXPECT_FALSE(controller.backend().outputRestorePlan().has_value());  // running
    // Built by hand, since the backend offers no plan while running. restoreOutput has to refuse
    // it by its own check and not rely on the caller having asked for a plan.
    OutputRestorePlan early;
    early.targetUid = kDac;
    EXPECT_EQ(controller.backend().restoreOutput(early), "Playback destination changed. Review Restore output again.");

    controller.stop();
    const auto plan = controller.backend().outputRestorePlan();
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->targetUid, kDac);
    EXPECT_EQ(plan->targetName, "Headphone DAC");
    // False because the target comes from the route just played, not from a physical system output
    // seen earlier.
    EXPECT_FALSE(plan->rememberedPhysicalOutput);
    EXPECT_EQ(plan->levelDescription, "BlackHole output: 0.0 dB.\nDirect destination level: Master 0.0 dB.");

    // The set call itself fails here, and its status code has to reach the user's message.
    machine.failSetDefaultOutput(hal::statusIllegalOperation);
    EXPECT_EQ(controller.restoreOutput(*plan),
              "Restore playback output (Core Audio " + std::to_string(hal::statusIllegalOperation) + ")");
    machine.clearFaults();
    // Now the set call has no effect although no error is scripted. The backend can notice this
    // just by reading the default output back.
    machine.ignoreSetDefaultOutput();
    EXPECT_EQ(controller.restoreOutput(*plan), "Output restoration was not confirmed.");
    machine.clearFaults();
    // The plan outlives both failed attempts, because the system still plays into BlackHole and
    // the target has not changed.
    EXPECT_EQ(controller.restoreOutput(*plan),
              "Direct playback selected: Headphone DAC. BlackHole volume no longer controls this route.");
    // Asks the HAL directly, so the result does not rest on the backend's own message. size is the
    // 4 bytes of a 32-bit device id.
    std::uint32_t systemOutput = 0, size = 4;
    hal::getProperty(hal::systemObject, {hal::selDefaultOutput, hal::scopeGlobal, 0}, 0, nullptr, &size,
                     &systemOutput);
    EXPECT_EQ(systemOutput, machine.deviceId(kDac));
    EXPECT_FALSE(controller.backend().outputRestorePlan().has_value());  // the system no longer plays into BlackHole
}

TEST_F(BlackHoleBackendTest, RestoreTargetsAndTheirLevels)
{
    // A physical system output seen at creation is the remembered target.
    auto interface = sim::usbInterfaceSpec("Interface", "iface", 0, 2);
    // Separate channel levels that differ, so a swapped or shared reading would show in the text.
    interface.controls[{hal::scopeOutput, 1}] = sim::ControlSpec{true, -3.0f};
    interface.controls[{hal::scopeOutput, 2}] = sim::ControlSpec{true, -4.5f};
    machine.addDevice(interface);
    // Order matters: the interface has to be the system output while the backend is created, and
    // BlackHole has to be selected afterwards, since a plan is offered just while the system plays
    // into BlackHole.
    machine.setDefaultOutput("iface");
    const auto backend = makeBlackHoleBackend();
    machine.setDefaultOutput(sim::blackHoleUid);
    auto plan = backend->outputRestorePlan();
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->rememberedPhysicalOutput);
    EXPECT_EQ(plan->levelDescription,
              "BlackHole output: 0.0 dB.\nDirect destination level: Left -3.0 dB, Right -4.5 dB.");

    // Without a preferred pair, the backend cannot tell which channel controls are left and right.
    // The plan must still be offered, with a text that admits the level is unknown.
    machine.setPreferredStereo("iface", std::nullopt);
    plan = backend->outputRestorePlan();
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->levelDescription,
              "BlackHole output: 0.0 dB.\nDirect destination level: not exposed; check the device control.");

    machine.setAlive("iface", false);
    EXPECT_FALSE(backend->outputRestorePlan().has_value());
    // Brought back to life first, so the next check rests on the missing device and not on the
    // dead one.
    machine.setAlive("iface", true);
    machine.unplug("iface");
    EXPECT_FALSE(backend->outputRestorePlan().has_value());
}

TEST_F(BlackHoleBackendTest, CapturePermissionRequests)
{
    // Holds main-queue work until drain is called, which lets the test see on which side of the
    // queue the callback runs.
    platform::mainqueue::useManualQueue(true);
    struct Case {
        int status;
        sim::PromptPolicy policy;
        // True when the status is already decided, so the answer must come inside the request call
        // without a prompt.
        bool immediate;
        Permission answer;
    };
    // Status 0 can still be asked, so the prompt policy decides the answer. Status 2 stays Denied
    // even though the policy would grant, which shows that no second prompt takes place.
    const Case cases[] = {
        {0, sim::PromptPolicy::grant, false, Permission::Granted},
        {0, sim::PromptPolicy::dismiss, false, Permission::Denied},
        {2, sim::PromptPolicy::grant, true, Permission::Denied},
        {3, sim::PromptPolicy::grant, true, Permission::Granted},
    };
    for (const auto& c : cases) {
        machine.setCaptureStatus(c.status);
        machine.setPromptPolicy(c.policy);
        const auto backend = makeBlackHoleBackend();
        EXPECT_EQ(backend->canRequestCapturePermission(), c.status == 0);
        std::vector<Permission> answers;
        // The callback writes to a local vector by reference, so the queue has to be drained
        // before this pass of the loop ends.
        backend->requestCapturePermission([&](Permission p) { answers.push_back(p); });
        EXPECT_EQ(answers.size(), c.immediate ? 1u : 0u);
        machine.deliverNotifications();
        EXPECT_EQ(answers.size(), c.immediate ? 1u : 0u);  // only the main queue calls back
        platform::mainqueue::drain();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], c.answer);
    }
    platform::mainqueue::useManualQueue(false);
}

TEST_F(BlackHoleBackendTest, PrepareChecks)
{
    struct Case {
        const char* what;
        std::function<void(sim::Machine&)> setUp;
        std::string error;  // empty: prepared
        // False just for the BlackHole rate mismatch, which has to be found before anything is
        // created. The other failures appear when the finished aggregate is inspected.
        bool aggregateMade;
        // Simulated time spent waiting for the sub-devices. Success on the third attempt takes two
        // waits, 50 ms in all, so one wait is 25 ms; giving up after 500 ms then equals 20 waits.
        double sleptMs;
    };
    const Case cases[] = {
        {"sub-device on the third attempt",
         [](sim::Machine& m) {
             sim::AggregateFaults f;
             f.subDevicesAppearOnAttempt = 3;
             m.setAggregateFaults(std::move(f));
         },
         "", true, 50.0},
        {"sub-device never",
         [](sim::Machine& m) {
             sim::AggregateFaults f;
             f.subDevicesAppearOnAttempt = 0;
             m.setAggregateFaults(std::move(f));
         },
         "BlackHole clock drift correction could not be verified.", true, 500.0},
        {"BlackHole at another rate", [](sim::Machine& m) { m.setNominalRate(sim::blackHoleUid, 44100.0); },
         "Set BlackHole and the selected headphones/DAC to the same 44.1, 48 or 96 kHz rate in Audio MIDI Setup.",
         false, 0.0},
        {"block too large",
         [](sim::Machine& m) {
             sim::AggregateFaults f;
             // One frame over the limit; the case after it uses exactly 8192 and has to pass.
             f.bufferFrames = 8193;
             m.setAggregateFaults(std::move(f));
         },
         "Audio block exceeds the prepared playback capacity.", true, 0.0},
        {"largest block",
         [](sim::Machine& m) {
             sim::AggregateFaults f;
             f.bufferFrames = 8192;
             m.setAggregateFaults(std::move(f));
         },
         "", true, 0.0},
        {"stacked aggregate",
         [](sim::Machine& m) {
             // A composition marked as stacked fails the channel order check alone, so the message
             // still reports the clock as verified.
             sim::AggregateFaults f;
             platform::value::Object* composition = platform::value::makeDictionary();
             platform::value::dictionarySet(composition, "stacked", platform::value::boolean(true));
             platform::value::dictionarySet(composition, "private", platform::value::boolean(true));
             f.composition = platform::value::Holder(composition);
             m.setAggregateFaults(std::move(f));
         },
         "The private playback route could not verify its clock or channel order. Clock verified: 1; channel order "
         "verified: 0; output channels: 4 (expected 4).",
         true, 0.0},
        {"drift reads 2",
         [](sim::Machine& m) {
             // The property keeps 2 whatever prepare writes to it. A non-zero reading is therefore
             // not enough for the clock check, while the channel order still passes.
             const std::uint32_t two = 2;
             const auto* bytes = reinterpret_cast<const std::uint8_t*>(&two);
             m.storeOnSet({0, {}, hal::selDriftCompensation}, std::vector<std::uint8_t>(bytes, bytes + 4));
         },
         "The private playback route could not verify its clock or channel order. Clock verified: 0; channel order "
         "verified: 1; output channels: 4 (expected 4).",
         true, 0.0},
        {"aggregate at another rate",
         [](sim::Machine& m) {
             sim::AggregateFaults f;
             // The two devices keep their matching rates, so this gets past the early rate check
             // and fails after the aggregate exists.
             f.rate = 44100.0;
             m.setAggregateFaults(std::move(f));
         },
         "Aggregate rate differs from the saved playback route.", true, 0.0},
        {"fewer capture streams",
         [](sim::Machine& m) {
             sim::AggregateFaults f;
             // An empty list leaves the aggregate without capture streams.
             f.inputStreams = std::vector<hal::ObjectId>{};
             m.setAggregateFaults(std::move(f));
         },
         "Capture streams changed.", true, 0.0},
    };
    for (const auto& c : cases) {
        // Run again for each case, because the faults of one case must not reach the next.
        SetUp();
        const auto backend = makeBlackHoleBackend();
        // Looked up before the fault is set, so prepare gets a good route and the failure comes
        // from the change made afterwards.
        const OutputRoute route = findRoute(*backend, kDac);
        c.setUp(machine);
        // The sleep total is compared as a difference, so time slept earlier does not count.
        const double sleptBefore = machine.sleptMilliseconds();
        std::string error;
        try {
            backend->prepare(route);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(machine.callCount(sim::Call::createAggregate) > 0, c.aggregateMade) << c.what;
        EXPECT_DOUBLE_EQ(machine.sleptMilliseconds() - sleptBefore, c.sleptMs) << c.what;
        // The flag has to agree with the outcome: set after a successful prepare and unset after
        // any of the failures.
        EXPECT_EQ(backend->capability().feedbackExclusionVerified, c.error.empty()) << c.what;
        // Called after failures too, since prepare may have thrown with the private aggregate
        // already made. No aggregate may remain in either case.
        backend->stop();
        EXPECT_TRUE(machine.aggregates().empty()) << c.what;
    }
}

TEST_F(BlackHoleBackendTest, SixChannelRouteAndPhysicalOutputRememberedAtPrepare)
{
    // More channels than the usual pair, to show that the clock and channel order checks also hold
    // on a wider route.
    machine.addDevice(dac("six", 6));
    const auto backend = makeBlackHoleBackend();
    backend->prepare(findRoute(*backend, "six"));
    EXPECT_TRUE(backend->capability().clockSynchronizationVerified);
    backend->stop();

    // The system plays on the built-in output: prepare fails, but remembers it.
    machine.setDefaultOutput("SimBuiltInOutput_UID");
    EXPECT_THROW(backend->prepare(findRoute(*backend, kDac)), std::runtime_error);
    // Switched back because no plan is offered while the system plays elsewhere.
    machine.setDefaultOutput(sim::blackHoleUid);
    const auto plan = backend->outputRestorePlan();
    ASSERT_TRUE(plan.has_value());
    // The target is the output seen during the failed prepare, not the DAC that was requested nor
    // the six-channel device prepared before it.
    EXPECT_EQ(plan->targetUid, "SimBuiltInOutput_UID");
    EXPECT_TRUE(plan->rememberedPhysicalOutput);
}

}  // namespace
}  // namespace velmora::live::test
