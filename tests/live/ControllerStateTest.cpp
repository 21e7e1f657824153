// The controller's state machine against a scripted backend: start checks,
// stopping, suspension, retry, watchdog and the pause around audio checks.
#include "LiveFixtures.h"

#include <gtest/gtest.h>

#include <utility>

namespace velmora::live::test {
namespace {

using namespace std::chrono_literals;
using Clock = LivePlaybackController::Clock;

// A controller on top of a scripted backend. The script is shared with the backend, so a test can
// change the backend's behaviour after the controller has taken ownership of it.
struct Rig {
    std::shared_ptr<FakeBackend::Script> script = std::make_shared<FakeBackend::Script>();
    // Not owned: it points into the backend that the controller holds and is valid only as long as
    // the controller lives.
    FakeBackend* backend = nullptr;
    std::unique_ptr<LivePlaybackController> controller;

    Rig()
    {
        script->outputs = {headphones()};
        auto owned = std::make_unique<FakeBackend>(script);
        // The raw pointer has to be taken before the move below, which leaves `owned` empty.
        backend = owned.get();
        controller = std::make_unique<LivePlaybackController>(std::move(owned));
    }
    const LivePlaybackState& state() const { return controller->state(); }
    // Feeds one block of quiet audio so the controller sees progress.
    void feed(std::size_t frames = 256)
    {
        backend->runBlock(std::vector<float>(frames, 0.01f), std::vector<float>(frames, 0.01f));
    }
};

TEST(ControllerState, ConstructionTakesTheCapability)
{
    EXPECT_THROW(LivePlaybackController(nullptr), std::invalid_argument);

    Rig available;
    EXPECT_EQ(available.state().status, LivePlaybackStatus::Stopped);
    EXPECT_EQ(available.state().message, "Playback routing is stopped.");
    EXPECT_EQ(available.state().permission, Permission::Granted);

    LivePlaybackController unavailable(makeUnavailableBackend(false));
    EXPECT_EQ(unavailable.state().status, LivePlaybackStatus::Unavailable);
    EXPECT_EQ(unavailable.state().permission, Permission::Unsupported);
    EXPECT_EQ(unavailable.state().message,
              "Live EQ requires macOS 14.2 or later. Calibration and export are still available.");
}

TEST(ControllerState, StartRefusalsInOrder)
{
    struct Case {
        const char* what;
        // Receives the rig, the route to be requested and the measuring flag, so a case can spoil
        // the backend, the request or the caller's situation.
        std::function<void(Rig&, OutputRoute&, bool&)> setUp;
        std::string message;
    };
    const Case cases[] = {
        {"measuring beats missing permission",
         [](Rig& rig, OutputRoute&, bool& measuring) {
             // Two reasons to refuse at once; the expected message shows which one is checked
             // first.
             rig.script->capability.permission = Permission::Denied;
             measuring = true;
         },
         "Stop measurement or local-file audition before starting Live EQ."},
        {"permission", [](Rig& rig, OutputRoute&, bool&) { rig.script->capability.permission = Permission::Denied; },
         "System audio permission has not been granted."},
        {"malformed route", [](Rig&, OutputRoute& route, bool&) { route.leftChannel = route.rightChannel; },
         "Choose a usable physical stereo playback output."},
        {"rate changed", [](Rig& rig, OutputRoute&, bool&) { rig.script->outputs[0].sampleRate = 44100.0; },
         "The selected output route changed. Select it again."},
        {"prepare throws", [](Rig& rig, OutputRoute&, bool&) { rig.script->prepareError = "Prepared badly."; },
         "Prepared badly."},
        {"not verified",
         [](Rig& rig, OutputRoute&, bool&) { rig.script->capability.clockSynchronizationVerified = false; },
         "The playback route has not verified feedback exclusion and clock synchronization."},
        {"open throws", [](Rig& rig, OutputRoute&, bool&) { rig.script->openError = "Open failed."; },
         "Open failed."},
    };
    // A new rig for each case keeps the generation at 1 and prevents one case's script from
    // leaking into the next.
    for (const auto& c : cases) {
        Rig rig;
        OutputRoute route = headphones();
        bool measuring = false;
        c.setUp(rig, route, measuring);
        EXPECT_FALSE(rig.controller->startUncorrected(route, measuring)) << c.what;
        EXPECT_EQ(rig.state().status, LivePlaybackStatus::Failed) << c.what;
        EXPECT_EQ(rig.state().fault, Fault::StartFailed) << c.what;
        EXPECT_EQ(rig.state().message, c.message) << c.what;
        // Matters most for the cases that throw in prepare or open: a start that got that far must
        // still leave nothing open or running.
        EXPECT_FALSE(rig.controller->isOpen()) << c.what;
        EXPECT_FALSE(rig.backend->running()) << c.what;
        // A refused start uses up a generation number too, even when it is refused before the
        // backend is prepared.
        EXPECT_EQ(rig.state().generation, 1u) << c.what;
    }
}

TEST(ControllerState, StartWhileUnavailableIsNotAFailure)
{
    Rig rig;
    // Changed after construction, so the expected message can appear only if the start reads the
    // capability again.
    rig.script->capability.available = false;
    rig.script->capability.message = "Install it.";
    // Measuring is also true here, yet the unavailable state wins over the refusal for measuring,
    // and no fault is recorded.
    EXPECT_FALSE(rig.controller->startUncorrected(headphones(), true));
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Unavailable);
    EXPECT_EQ(rig.state().fault, Fault::None);
    EXPECT_EQ(rig.state().message, "Install it.");
}

TEST(ControllerState, RenamedRouteStartsAndRunsAfterFirstBlock)
{
    Rig rig;
    OutputRoute route = headphones();
    // The name is not part of the comparison between the requested route and the current one,
    // unlike the sample rate, whose change refuses a start.
    route.name = "Renamed";
    ASSERT_TRUE(rig.controller->startUncorrected(route, false));
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Connecting);
    EXPECT_EQ(rig.state().message, "Starting Live EQ.");
    EXPECT_TRUE(rig.state().routeOpen && rig.state().routingEngaged && rig.state().bypassed);
    EXPECT_EQ(rig.backend->generation(), 1u);
    EXPECT_EQ(rig.state().peakGuardLatencyFrames, 240u);

    // Opening alone does not count as playing: without a block, a poll leaves the status at
    // Connecting. The poll after the first block changes it to Running.
    rig.controller->poll(Clock::now());
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Connecting);
    rig.feed();
    rig.controller->poll(Clock::now());
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Running);
    EXPECT_EQ(rig.state().message, "Playing without EQ. No correction loaded.");
}

TEST(ControllerState, PublishedPeakGuardLatencyIsItsLookAhead)
{
    // The guard looks ahead ceil(5 ms) of frames; its fixed interpolation
    // delay is not part of the published look-ahead.
    const std::pair<double, std::uint64_t> cases[] = {{44100.0, 221u}, {48000.0, 240u}, {96000.0, 480u}};
    // Rounding up shows only at 44.1 kHz, where 5 ms are 220.5 frames and become 221. The other
    // two rates give whole numbers, 240 and 480.
    for (const auto& [rate, lookAhead] : cases) {
        Rig rig;
        rig.script->outputs = {headphones(rate)};
        ASSERT_TRUE(rig.controller->startUncorrected(headphones(rate), false)) << rate;
        EXPECT_EQ(rig.state().peakGuardLatencyFrames, lookAhead) << rate;
    }
}

TEST(ControllerState, GracefulStop)
{
    Rig rig;
    // Nothing open: stopped, also from Failed.
    rig.script->prepareError = "x";
    // This start is meant to fail; it only brings the controller to Failed with nothing open.
    rig.controller->startUncorrected(headphones(), false);
    ASSERT_EQ(rig.state().status, LivePlaybackStatus::Failed);
    rig.controller->requestStop();
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Stopped);
    EXPECT_EQ(rig.state().message, "Playback routing is stopped.");

    // Open, backend never ready: done after 250 ms.
    rig.script->prepareError.clear();
    // With the backend never reporting ready, only the time limit can end the stop.
    rig.script->ready = false;
    ASSERT_TRUE(rig.controller->startUncorrected(headphones(), false));
    rig.feed();
    rig.controller->requestStop();
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Stopping);
    EXPECT_EQ(rig.backend->beginStops, 1);
    rig.feed();
    // Time is passed in as an argument, so the test needs no sleeping: 100 ms lies before the 250
    // ms limit and 300 ms after it.
    rig.controller->poll(Clock::now() + 100ms);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Stopping);
    rig.controller->poll(Clock::now() + 300ms);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Stopped);
    EXPECT_EQ(rig.state().message, "Playback routing is stopped.");
    EXPECT_FALSE(rig.backend->running());

    // Ready backend and a dry output: done at the next tick.
    rig.script->ready = true;
    ASSERT_TRUE(rig.controller->startUncorrected(headphones(), false));
    rig.controller->requestStop();
    rig.feed();
    // No time is added here, so the time limit cannot be what ends this stop.
    rig.controller->poll(Clock::now());
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Stopped);
}

TEST(ControllerState, EventsOfTheCurrentGenerationOnly)
{
    Rig rig;
    ASSERT_TRUE(rig.controller->startUncorrected(headphones(), false));
    // A second start replaces the open route and moves the generation to 2, which makes events
    // marked 1 outdated.
    ASSERT_TRUE(rig.controller->startUncorrected(headphones(), false));
    ASSERT_EQ(rig.state().generation, 2u);
    rig.feed();

    // An event carries the generation it belongs to. This one names the first opening, so the poll
    // ignores it and goes on to Running because of the block fed above.
    rig.script->event = {1, Fault::RouteChanged};
    rig.controller->poll(Clock::now());
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Running);

    // These faults suspend playback rather than end it: the backend is closed but routing stays
    // engaged, so the controller can try again. One code is given as a bare number and is handled
    // the same way.
    for (Fault code : {Fault::RouteChanged, static_cast<Fault>(5), Fault::NoAudioProgress}) {
        Rig r;
        ASSERT_TRUE(r.controller->startUncorrected(headphones(), false));
        r.script->event = {1, code};
        r.controller->poll(Clock::now());
        EXPECT_EQ(r.state().status, LivePlaybackStatus::Waiting);
        EXPECT_EQ(r.state().fault, code);
        EXPECT_EQ(r.state().message, "Playback interrupted. Waiting for the selected route to return.");
        EXPECT_TRUE(r.state().routingEngaged);
        EXPECT_FALSE(r.backend->running());
    }

    // The generation matches this time, and a processing failure ends in Failed instead of
    // Waiting.
    rig.script->event = {2, Fault::ProcessingFailed};
    rig.controller->poll(Clock::now());
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Failed);
    EXPECT_EQ(rig.state().fault, Fault::ProcessingFailed);
    EXPECT_EQ(rig.state().message, "Live EQ stopped because the audio route changed or failed.");
}

TEST(ControllerState, WatchdogOnlyWhileTheSystemOutputIsReceived)
{
    Rig rig;
    ASSERT_TRUE(rig.controller->startUncorrected(headphones(), false));
    rig.script->receiving = false;
    // Five seconds without a block would trip the watchdog, but it does not count while macOS
    // plays to another output.
    rig.controller->poll(Clock::now() + 5s);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Connecting);
    rig.feed();
    rig.controller->poll(Clock::now() + 10s);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Running);
    EXPECT_EQ(rig.state().message, "macOS is using another output. Tavuno resumes when you return to BlackHole.");
    rig.controller->poll(Clock::now() + 20s);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Running);

    // Back on BlackHole: a stall of two seconds suspends.
    rig.script->receiving = true;
    // Later than the polls above, which went up to 20 s ahead, so the controller's clock never
    // runs backwards.
    const auto t = Clock::now() + 30s;
    rig.feed();
    rig.controller->poll(t);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Running);
    // No block has arrived since the poll at t, and 2100 ms is just over the two-second limit.
    rig.controller->poll(t + 2100ms);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Waiting);
    EXPECT_EQ(rig.state().fault, Fault::NoAudioProgress);
    EXPECT_EQ(rig.state().message, "Waiting for system audio to return.");

    Rig silent;
    ASSERT_TRUE(silent.controller->startUncorrected(headphones(), false));
    // The watchdog also covers a route that never delivers its first block, so Connecting cannot
    // last forever while the system output is received.
    silent.controller->poll(Clock::now() + 2100ms);
    EXPECT_EQ(silent.state().status, LivePlaybackStatus::Waiting);
    EXPECT_EQ(silent.state().fault, Fault::NoAudioProgress);
}

TEST(ControllerState, RetryAfterSuspension)
{
    Rig rig;
    ASSERT_TRUE(rig.controller->startUncorrected(headphones(), false));
    rig.feed();
    rig.script->event = {1, Fault::RouteChanged};
    // A fixed starting point for all later polls; attempts are at least one second apart, counted
    // from here and then from the last attempt.
    const auto t0 = Clock::now();
    rig.controller->poll(t0);
    ASSERT_EQ(rig.state().status, LivePlaybackStatus::Waiting);

    rig.controller->poll(t0 + 500ms);  // not yet due
    EXPECT_EQ(rig.backend->opens, 1);

    rig.script->receiving = false;
    // An attempt is due, but the system output is elsewhere, so only the message changes and
    // nothing is opened.
    rig.controller->poll(t0 + 1s);
    EXPECT_EQ(rig.state().message, "macOS is using another output. Tavuno will resume when you return.");

    rig.script->receiving = true;
    rig.script->outputs.clear();
    // Due again, and now the output list is empty: the wait goes on with a different reason and
    // the route marked as not available.
    rig.controller->poll(t0 + 2s);
    EXPECT_EQ(rig.state().message, "Waiting for the selected headphone output and channel settings to return.");
    EXPECT_FALSE(rig.state().routeAvailable);

    // The route is back but the start fails: still waiting, old route, new generation.
    rig.script->outputs = {headphones()};
    rig.script->prepareError = "Device busy.";
    rig.controller->poll(t0 + 3s);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Waiting);
    EXPECT_EQ(rig.state().message, "Waiting for playback to recover: Device busy.");
    // The failed attempt used generation 2, so the one that succeeds later gets 3.
    EXPECT_EQ(rig.state().generation, 2u);
    EXPECT_EQ(rig.state().route.uid, "dac-uid");
    EXPECT_TRUE(rig.state().routingEngaged);
    EXPECT_FALSE(rig.state().routeOpen);

    rig.script->prepareError.clear();
    rig.controller->poll(t0 + 3500ms);  // a second has not passed since the last attempt
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Waiting);
    rig.controller->poll(t0 + 4s);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Connecting);
    EXPECT_EQ(rig.state().generation, 3u);
    EXPECT_EQ(rig.backend->generation(), 3u);
    // An event of the earlier opening is ignored now.
    rig.feed();
    rig.controller->poll(t0 + 4s);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Running);
}

TEST(ControllerState, PauseAndResumeAroundAudioChecks)
{
    Rig rig;
    // With nothing paused there is nothing to restart, which counts as success.
    EXPECT_TRUE(rig.controller->resumeAfterAudioCheck());
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Stopped);

    ASSERT_TRUE(rig.controller->startUncorrected(headphones(), false));
    rig.controller->pauseForAudioCheck();
    // Unlike a requested stop, the pause takes effect at once, without a Stopping phase or a poll.
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Stopped);
    EXPECT_FALSE(rig.backend->running());
    EXPECT_TRUE(rig.controller->resumeAfterAudioCheck());
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Connecting);
    // Resuming is a fresh start of the same route, with a new generation and the bypass kept.
    EXPECT_EQ(rig.state().generation, 2u);
    EXPECT_TRUE(rig.state().bypassed);

    rig.controller->pauseForAudioCheck();
    rig.script->receiving = false;
    EXPECT_FALSE(rig.controller->resumeAfterAudioCheck());
    EXPECT_EQ(rig.state().message, "Playback not resumed because the system output changed.");
    // The refusal above dropped the remembered playback, so this call finds nothing to resume and
    // returns true, although the system output is still elsewhere.
    EXPECT_TRUE(rig.controller->resumeAfterAudioCheck());  // forgotten
}

TEST(ControllerState, AvailabilityPermissionAndRestore)
{
    Rig rig;
    Capability missing;
    missing.available = false;
    missing.permission = Permission::NotDetermined;
    missing.message = "Ask first.";
    rig.controller->refreshAvailability(missing);
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Unavailable);
    EXPECT_EQ(rig.state().message, "Ask first.");

    int answers = 0;
    rig.controller->requestCapturePermission([&](Permission) { ++answers; });
    EXPECT_EQ(rig.backend->permissionRequests, 0);  // the backend cannot ask
    rig.script->canRequest = true;
    rig.controller->requestCapturePermission([&](Permission) { ++answers; });
    // Counts both requests: one answer in total.
    EXPECT_EQ(answers, 1);

    OutputRestorePlan plan;
    plan.targetUid = "dac-uid";
    // The identical plan is refused here and carried out two lines later, once the script's plan
    // matches it, so an outdated plan does not switch the output.
    EXPECT_EQ(rig.controller->restoreOutput(plan), "Playback destination changed. Review Restore output again.");
    rig.script->plan = plan;
    EXPECT_EQ(rig.controller->restoreOutput(plan), "restored dac-uid");

    // Possible despite the unavailable state above, because the start reads the capability from
    // the script, which was never changed.
    ASSERT_TRUE(rig.controller->startUncorrected(headphones(), false));
    rig.controller->refreshAvailability(missing);  // ignored while open
    EXPECT_EQ(rig.state().status, LivePlaybackStatus::Connecting);
    EXPECT_EQ(rig.controller->restoreOutput(plan), "Stop routing before restoring output.");
    rig.controller->requestCapturePermission([&](Permission) { ++answers; });
    EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace velmora::live::test
