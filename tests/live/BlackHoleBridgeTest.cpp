/*
 * Checks the bridge that carries captured system audio to a playback consumer, and the rules that
 * turn facts about a route into a user message, with plain memory buffers in place of devices. A
 * test builds a route, hands interleaved capture and output buffers to the bridge and lets a
 * simple consumer fill the route's channels, so placement, silence and gain can be read back
 * sample by sample. The bridge carries its gain from one block to the next, so the ramp test
 * depends on the order of its calls.
 */
#include "live/BlackHoleBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace velmora::live {
namespace {

// Writes the captured left and right unchanged to two chosen route channels
// and a marker to every other route channel.
struct Passthrough final : AudioConsumer {
    std::size_t leftChannel = 0, rightChannel = 1;
    // Shows whether a refused block was stopped before the consumer, which silent output buffers
    // alone could not tell.
    int calls = 0;
    void process(std::uint64_t, const float* left, const float* right, float* const* outputs, std::size_t count,
                 std::size_t frames, bool) noexcept override
    {
        ++calls;
        for (std::size_t c = 0; c < count; ++c)
            for (std::size_t k = 0; k < frames; ++k)
                outputs[c][k] = c == leftChannel ? left[k] : c == rightChannel ? right[k] : 0.5f;
    }
};

// The 8192-frame limit lies inside the bounds that the bridge's constructor enforces, so a test
// that wants a refusal has to overwrite a field or pass an extreme channel count.
OutputRoute route(std::uint32_t channels, std::uint32_t left, std::uint32_t right)
{
    OutputRoute r;
    r.uid = "dac";
    r.outputChannels = channels;
    r.leftChannel = left;
    r.rightChannel = right;
    r.sampleRate = 48000.0;
    r.maxBlockFrames = 8192;
    r.usable = true;
    return r;
}

TEST(BlackHoleBridge, RefusesUnboundedRoutes)
{
    // Channel counts 1 and 65 come with 512 frames, and block sizes 0 and 32769 with two channels,
    // so the two kinds of bound are tried apart.
    for (auto [channels, frames] : {std::pair{1u, 512ull}, {65u, 512ull}, {2u, 0ull}, {2u, 32769ull}}) {
        OutputRoute r = route(channels, 0, 1);
        r.maxBlockFrames = frames;
        try {
            BlackHoleBridge bridge(r);
            // Reached only if the constructor accepts the route. An exception of another type is
            // not caught below and fails the test too.
            ADD_FAILURE() << channels << " " << frames;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Invalid bounded PCM route");
        }
    }
    // The step is the gain change per frame of a 20 ms ramp: 48000 * 0.02 = 960 frames here, and
    // 44100 * 0.02 = 882 frames for the second route.
    EXPECT_EQ(BlackHoleBridge(route(2, 0, 1)).step, 1.0 / 960.0);
    OutputRoute cd = route(2, 0, 1);
    cd.sampleRate = 44100.0;
    EXPECT_EQ(BlackHoleBridge(cd).step, 1.0 / 882.0);
}

TEST(BlackHoleBridge, MonoCaptureBuffersAndChannelPlacement)
{
    // A 4-channel device playing on its channels 2 and 3: the aggregate's
    // outputs are BlackHole's two, then the device's four.
    BlackHoleBridge bridge(route(4, 2, 3));
    // Starting at full gain skips the start ramp, so the samples below can be compared exactly.
    bridge.gain = 1.0;
    Passthrough consumer;
    consumer.leftChannel = 2;
    consumer.rightChannel = 3;
    std::vector<float> monoLeft(64, 0.25f), monoRight(64, -0.5f);
    std::vector<float> blackHoleOut(2 * 64, 9.0f), deviceOut(4 * 64, 9.0f);
    // Two one-channel buffers instead of one interleaved pair: the bridge has to take left from
    // the first and right from the second.
    const PcmBuffer inputs[] = {{monoLeft.data(), 1, 64}, {monoRight.data(), 1, 64}};
    // Both outputs are interleaved, so channel c of frame k is at index channels * k + c. The 9.0
    // they were filled with would reveal a sample that was not written.
    const PcmBuffer outputs[] = {{blackHoleOut.data(), 2, 64}, {deviceOut.data(), 4, 64}};
    ASSERT_TRUE(bridge.process(consumer, 1, inputs, outputs));
    for (std::size_t k = 0; k < 64; ++k) {
        EXPECT_EQ(blackHoleOut[2 * k], 0.0f);
        EXPECT_EQ(blackHoleOut[2 * k + 1], 0.0f);
        EXPECT_EQ(deviceOut[4 * k + 0], 0.5f);   // aggregate channel 2: route channel 0
        EXPECT_EQ(deviceOut[4 * k + 1], 0.5f);   // aggregate channel 3: route channel 1
        EXPECT_EQ(deviceOut[4 * k + 2], 0.25f);  // aggregate channel 4: left
        EXPECT_EQ(deviceOut[4 * k + 3], -0.5f);  // aggregate channel 5: right
    }
}

TEST(BlackHoleBridge, UnusableBlocksAreSilent)
{
    struct Case {
        const char* what;
        std::size_t outputFrames2;
        std::size_t inputChannels;
        bool outputData2;
        std::size_t deviceChannels;
    };
    // Each row spoils one property of an otherwise valid block. The single one-channel buffer
    // gives one captured channel in total, unlike the mono pair in the test above.
    const Case cases[] = {
        {"output frame counts differ", 32, 2, true, 2},
        {"output without data", 64, 2, false, 2},
        {"one captured channel", 64, 1, true, 2},
        {"output channels not route + 2", 64, 2, true, 3},
    };
    for (const auto& c : cases) {
        BlackHoleBridge bridge(route(2, 0, 1));
        bridge.gain = 1.0;
        Passthrough consumer;
        std::vector<float> in(64 * 2, 0.3f), bh(2 * 64, 9.0f), dev(c.deviceChannels * 64, 9.0f);
        const PcmBuffer inputs[] = {{in.data(), c.inputChannels, 64}};
        const PcmBuffer outputs[] = {{bh.data(), 2, 64},
                                     {c.outputData2 ? dev.data() : nullptr, c.deviceChannels, c.outputFrames2}};
        EXPECT_FALSE(bridge.process(consumer, 1, inputs, outputs)) << c.what;
        EXPECT_EQ(consumer.calls, 0) << c.what;
        for (float v : bh)
            ASSERT_EQ(v, 0.0f) << c.what;
        if (c.outputData2) {
            // Only the declared frames count: the row with 32 frames checks 2 * 32 = 64 samples,
            // and the rest of the vector lies outside the buffer the bridge was given.
            for (std::size_t i = 0; i < c.deviceChannels * c.outputFrames2; ++i)
                ASSERT_EQ(dev[i], 0.0f) << c.what;
        }
    }
}

TEST(BlackHoleBridge, StartAndStopRamps)
{
    BlackHoleBridge bridge(route(2, 0, 1));
    Passthrough consumer;
    // With a constant input of 1.0, each output sample on the device equals the gain applied to
    // that frame.
    std::vector<float> in(2 * 480, 1.0f), bh(2 * 480), dev(2 * 480);
    const PcmBuffer inputs[] = {{in.data(), 2, 480}};
    const PcmBuffer outputs[] = {{bh.data(), 2, 480}, {dev.data(), 2, 480}};

    ASSERT_TRUE(bridge.process(consumer, 1, inputs, outputs));
    EXPECT_FLOAT_EQ(dev[0], static_cast<float>(1.0 / 960.0));
    // The gain is raised before it is applied: frame 0 gets 1/960 and frame 479 gets 480/960 =
    // 0.5.
    EXPECT_NEAR(dev[2 * 479], 480.0 / 960.0, 1e-6);
    ASSERT_TRUE(bridge.process(consumer, 1, inputs, outputs));
    // An exact comparison, so no rounding error from 960 additions may remain at the end of the
    // ramp.
    EXPECT_EQ(bridge.gain, 1.0);
    EXPECT_EQ(dev[2 * 479], 1.0f);

    bridge.beginStop();
    ASSERT_TRUE(bridge.process(consumer, 1, inputs, outputs));
    EXPECT_FALSE(bridge.isReadyToStop());
    ASSERT_TRUE(bridge.process(consumer, 1, inputs, outputs));  // 960 steps of 1/960
    EXPECT_TRUE(bridge.isReadyToStop());
    EXPECT_EQ(bridge.gain, 0.0);
    EXPECT_EQ(dev[2 * 479], 0.0f);

    // A bridge that never faded in is ready after its next block.
    BlackHoleBridge fresh(route(2, 0, 1));
    fresh.beginStop();
    // The gain is still 0 here, yet that is not enough: readiness needs a processed block after
    // the stop request.
    EXPECT_FALSE(fresh.isReadyToStop());
    ASSERT_TRUE(fresh.process(consumer, 1, inputs, outputs));
    EXPECT_TRUE(fresh.isReadyToStop());
}

TEST(BlackHoleRouteError, RulesInOrder)
{
    BlackHoleRouteFacts good;
    good.blackHolePresent = good.accessGranted = good.outputPhysical = good.systemOutputIsBlackHole = true;
    good.clockVerified = good.channelOrderVerified = true;
    good.blackHoleRate = good.outputRate = 48000.0;
    good.blackHoleInputChannels = good.blackHoleOutputChannels = 2;
    EXPECT_EQ(blackHoleRouteError(good, true), "");

    BlackHoleRouteFacts missing = good;
    missing.blackHolePresent = false;
    missing.accessGranted = false;  // installation is asked for first
    EXPECT_EQ(blackHoleRouteError(missing, false),
              "Install the official BlackHole 2ch device for this internal listening build.");
    BlackHoleRouteFacts sixteen = good;
    sixteen.blackHoleInputChannels = 16;
    EXPECT_EQ(blackHoleRouteError(sixteen, false),
              "Install the official BlackHole 2ch device for this internal listening build.");
    BlackHoleRouteFacts denied = good;
    denied.accessGranted = false;
    EXPECT_EQ(blackHoleRouteError(denied, false),
              "Allow Velmora microphone access in macOS Privacy settings for BlackHole capture. No physical "
              "microphone is used.");
    BlackHoleRouteFacts virtualOut = good;
    virtualOut.outputPhysical = false;
    EXPECT_EQ(blackHoleRouteError(virtualOut, false),
              "Choose physical headphones or a DAC, not BlackHole or a multi-output/aggregate device.");
    BlackHoleRouteFacts elsewhere = good;
    elsewhere.systemOutputIsBlackHole = false;
    EXPECT_EQ(blackHoleRouteError(elsewhere, false),
              "Set macOS Sound Output to BlackHole 2ch for the listening test. Do not use a multi-output mirror.");
    // The pairs are two supported rates that differ, two equal rates outside the supported set,
    // and NaN, which is not equal even to itself.
    for (auto [bh, out] : {std::pair{44100.0, 48000.0}, {88200.0, 88200.0}, {std::nan(""), std::nan("")}}) {
        BlackHoleRouteFacts rates = good;
        rates.blackHoleRate = bh;
        rates.outputRate = out;
        EXPECT_EQ(blackHoleRouteError(rates, false),
                  "Set BlackHole and the selected headphones/DAC to the same 44.1, 48 or 96 kHz rate in Audio MIDI "
                  "Setup.");
    }
    BlackHoleRouteFacts unverified = good;
    unverified.channelOrderVerified = false;
    // Without the second argument set, an unverified clock or channel order is no error, so the
    // same facts pass here and fail below.
    EXPECT_EQ(blackHoleRouteError(unverified, false), "");
    EXPECT_EQ(blackHoleRouteError(unverified, true),
              "The private playback route could not verify its clock or channel order.");
}

}  // namespace
}  // namespace velmora::live
