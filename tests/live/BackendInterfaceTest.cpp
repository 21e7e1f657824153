/*
 * Fixes the behaviour that callers of a system audio backend can count on without any audio
 * device: enumerator numbers, the base class defaults, the comparison and validation of routes,
 * and the backend used where live capture is unavailable. The route tests start from goodRoute and
 * change a property of it, so that route must itself stay well formed. BareBackend overrides only
 * the pure methods, which leaves the base class to answer the remaining calls.
 */
#include "live/SystemAudioBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora::live {
namespace {

// The baseline for the route tests. Channel indices count from 0, so 0 and 1 are the two channels
// of this device.
OutputRoute goodRoute()
{
    OutputRoute route;
    route.uid = "dac";
    route.name = "DAC";
    route.outputChannels = 2;
    route.leftChannel = 0;
    route.rightChannel = 1;
    route.sampleRate = 48000.0;
    route.maxBlockFrames = 512;
    route.usable = true;
    return route;
}

// Only the pure slots, so that every other slot shows the base behaviour.
class BareBackend final : public SystemAudioBackend {
public:
    Capability capability() const override { return {}; }
    std::vector<OutputRoute> outputs() const override { return {}; }
    void open(const OutputRoute&, std::uint64_t, AudioConsumer&) override {}
    void stop() override {}
    BackendEvent takeEvent() override { return {}; }
};

// The casts compare against plain numbers, so inserting or reordering enumerators fails here even
// if the code using them still compiles.
TEST(BackendInterface, EnumeratorValuesAreFixed)
{
    EXPECT_EQ(static_cast<int>(Permission::NotDetermined), 0);
    EXPECT_EQ(static_cast<int>(Permission::Granted), 1);
    EXPECT_EQ(static_cast<int>(Permission::Denied), 2);
    EXPECT_EQ(static_cast<int>(Permission::Unsupported), 3);
    EXPECT_EQ(static_cast<int>(Fault::ProcessingFailed), 1);
    EXPECT_EQ(static_cast<int>(Fault::BlockFlagged), 2);
    EXPECT_EQ(static_cast<int>(Fault::NonFiniteAudio), 3);
    EXPECT_EQ(static_cast<int>(Fault::RouteChanged), 4);
    // The value after 4 in this list is 6, so these numbers must not be worked out by counting
    // lines.
    EXPECT_EQ(static_cast<int>(Fault::NoAudioProgress), 6);
    EXPECT_EQ(static_cast<int>(Fault::StartFailed), 7);
}

TEST(BackendInterface, BaseDefaults)
{
    BareBackend backend;
    EXPECT_FALSE(backend.canRequestCapturePermission());
    EXPECT_EQ(backend.routingGuidance(), "");
    // True by default, as is readyToStop, so a backend without external routing or a delayed stop
    // need not override either.
    EXPECT_TRUE(backend.receivingSystemOutput());
    EXPECT_FALSE(backend.outputRestorePlan().has_value());
    EXPECT_EQ(backend.restoreOutput({}), "No external output routing to restore.");
    EXPECT_TRUE(backend.readyToStop());
    // An optional tells a callback that was not run from one that reported some permission.
    std::optional<Permission> answer;
    backend.requestCapturePermission([&](Permission p) { answer = p; });
    // The answer is read right after the call, so the base class must run the callback before it
    // returns.
    EXPECT_EQ(answer, Permission::Unsupported);
    // An empty callback is called without a check, and std::function then throws this exception.
    EXPECT_THROW(backend.requestCapturePermission({}), std::bad_function_call);
}

TEST(BackendInterface, RouteIdentityIgnoresOnlyTheName)
{
    OutputRoute renamed = goodRoute();
    renamed.name = "Other name";
    EXPECT_TRUE(isSameRoute(goodRoute(), renamed));

    OutputRoute nan = goodRoute();
    nan.sampleRate = std::numeric_limits<double>::quiet_NaN();
    // NaN is not equal to itself, so a route with such a rate does not even match itself. It also
    // has to fail the range check below.
    EXPECT_FALSE(isSameRoute(nan, nan));
    EXPECT_FALSE(isWellFormedForPlayback(nan));

    OutputRoute otherRate = goodRoute();
    otherRate.sampleRate = 44100.0;
    EXPECT_FALSE(isSameRoute(goodRoute(), otherRate));
    OutputRoute otherUsable = goodRoute();
    otherUsable.usable = false;
    // Usability is part of the identity: a device that turns unusable counts as a changed route.
    EXPECT_FALSE(isSameRoute(goodRoute(), otherUsable));
}

TEST(BackendInterface, WellFormedRoutes)
{
    struct Case {
        const char* what;
        std::function<void(OutputRoute&)> change;
        bool wellFormed;
    };
    // The accepted ranges include both ends: 2 to 64 channels, 8000 to 192000 Hz and 1 to 32768
    // frames. nextafter gives the closest double beyond a rate limit, so no gap is left untested.
    // With 64 channels the highest index is 63; with 2 channels, index 2 is already out of range.
    // The 65-channel case keeps channels 0 and 1, so only the count is wrong.
    const Case cases[] = {
        {"as is", [](OutputRoute&) {}, true},
        {"64 channels", [](OutputRoute& r) { r.outputChannels = 64; r.rightChannel = 63; }, true},
        {"8 kHz", [](OutputRoute& r) { r.sampleRate = 8000.0; }, true},
        {"192 kHz", [](OutputRoute& r) { r.sampleRate = 192000.0; }, true},
        {"1 frame", [](OutputRoute& r) { r.maxBlockFrames = 1; }, true},
        {"32768 frames", [](OutputRoute& r) { r.maxBlockFrames = 32768; }, true},
        {"1 channel", [](OutputRoute& r) { r.outputChannels = 1; }, false},
        {"65 channels", [](OutputRoute& r) { r.outputChannels = 65; }, false},
        {"below 8 kHz", [](OutputRoute& r) { r.sampleRate = std::nextafter(8000.0, 0.0); }, false},
        {"above 192 kHz", [](OutputRoute& r) { r.sampleRate = std::nextafter(192000.0, 1e9); }, false},
        {"infinite rate", [](OutputRoute& r) { r.sampleRate = INFINITY; }, false},
        {"0 frames", [](OutputRoute& r) { r.maxBlockFrames = 0; }, false},
        {"32769 frames", [](OutputRoute& r) { r.maxBlockFrames = 32769; }, false},
        {"left equals right", [](OutputRoute& r) { r.rightChannel = 0; }, false},
        {"channel index equals count", [](OutputRoute& r) { r.rightChannel = 2; }, false},
        {"empty uid", [](OutputRoute& r) { r.uid.clear(); }, false},
        {"not usable", [](OutputRoute& r) { r.usable = false; }, false},
    };
    for (const auto& c : cases) {
        // Each case gets a new route, so changes do not add up.
        OutputRoute route = goodRoute();
        c.change(route);
        EXPECT_EQ(isWellFormedForPlayback(route), c.wellFormed) << c.what;
    }
}

TEST(BackendInterface, UnavailableBackend)
{
    // The argument selects the reason given: false yields Unsupported and names the required
    // system, true yields NotDetermined and blames the build. Neither backend is available.
    const auto old = makeUnavailableBackend(false);
    const Capability oldCap = old->capability();
    EXPECT_FALSE(oldCap.available);
    EXPECT_EQ(oldCap.permission, Permission::Unsupported);
    EXPECT_EQ(oldCap.message, "Live EQ requires macOS 14.2 or later. Calibration and export are still available.");

    const auto recent = makeUnavailableBackend(true);
    const Capability cap = recent->capability();
    EXPECT_FALSE(cap.available);
    EXPECT_FALSE(cap.feedbackExclusionVerified);
    EXPECT_FALSE(cap.clockSynchronizationVerified);
    EXPECT_EQ(cap.permission, Permission::NotDetermined);
    EXPECT_EQ(cap.message,
              "Live EQ native capture is not available in this build. Calibration and export are still available.");
    EXPECT_TRUE(recent->outputs().empty());
    // With nothing to report, takeEvent returns an event with code None instead of failing.
    EXPECT_EQ(recent->takeEvent().code, Fault::None);
    EXPECT_EQ(recent->restoreOutput({}), "No external output routing to restore.");

    // open takes its consumer by reference, so one has to exist even for a call that is refused.
    struct NullConsumer : AudioConsumer {
        void process(std::uint64_t, const float*, const float*, float* const*, std::size_t, std::size_t,
                     bool) noexcept override
        {
        }
    } consumer;
    // A try block instead of EXPECT_THROW, because the message is checked as well. FAIL covers an
    // open that returns normally.
    try {
        recent->open(goodRoute(), 1, consumer);
        FAIL() << "open must refuse";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Native system-audio capture is not linked in this build");
    }
    // Stopping after a refused open must not throw.
    recent->stop();
}

}  // namespace
}  // namespace velmora::live
