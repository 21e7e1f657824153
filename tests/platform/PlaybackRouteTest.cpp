// The live playback route as its backend drives the layer: a private
// aggregate of BlackHole and a DAC, verified, watched, restricted by stream
// usage and run, carrying system audio from BlackHole to the DAC.

#include <atomic>
#include <cmath>

#include "platform/ThreadPriority.h"
#include "tests/platform/MachineFixture.h"

using namespace velmora::platform::testing;
namespace sim = velmora::sim;

namespace {

// Client of both the listener and the IO proc. A notification sets pendingEvent, and the IO proc
// then outputs silence instead of audio.
struct Route
{
    // Zero means that nothing watched has changed. Nothing in this route sets it back to zero, so
    // one change silences it for good.
    std::atomic<std::uint32_t> pendingEvent{0};
    std::atomic<int> blocks{0};
    static hal::Status changed(hal::ObjectId, std::uint32_t, const hal::PropertyAddress*, void* client)
    {
        static_cast<Route*>(client)->pendingEvent.exchange(4);
        return 0;
    }
    // Copies BlackHole's stereo capture to the DAC's channels (aggregate outputs 2 and 3).
    static hal::Status io(hal::ObjectId, const hal::TimeStamp*, const hal::BufferList* in, const hal::TimeStamp*,
                          hal::BufferList* out, const hal::TimeStamp*, void* client)
    {
        auto* r = static_cast<Route*>(client);
        // Silence goes out first, so an early return below never leaves stale samples in a buffer.
        // A sample is 4 bytes.
        for (std::uint32_t b = 0; b < out->count; ++b)
            std::fill_n(static_cast<float*>(out->buffers[b].data), out->buffers[b].byteSize / 4, 0.0f);
        // Besides the pending event, this guards the accesses below, which need a stereo first
        // input buffer and a second output buffer.
        if (r->pendingEvent != 0 || in == nullptr || in->count == 0 || in->buffers[0].channels != 2 || out->count < 2)
            return 0;
        const auto& bh = in->buffers[0];
        // A stereo float frame is 2 × 4 = 8 bytes, so 4096 bytes hold 512 frames.
        const auto frames = bh.byteSize / 8;
        // Buffer 1 is the DAC because it comes second in the aggregate's description; buffer 0
        // belongs to BlackHole.
        auto& dac = out->buffers[1];
        // The target index steps by the DAC's own channel count. With 4 channels, frame 3 would
        // fill samples 12 and 13 and leave 14 and 15 silent.
        for (std::uint32_t k = 0; k < frames; ++k)
            for (std::uint32_t c = 0; c < 2; ++c)
                static_cast<float*>(dac.data)[k * dac.channels + c] = static_cast<const float*>(bh.data)[k * 2 + c];
        // Counts only blocks that carried audio, so silenced calls do not show up in the checks.
        ++r->blocks;
        return 0;
    }
};

} // namespace

// Does not use the machine fixture, so it resets the machine itself at both ends.
TEST(PlaybackRoute, BlackHoleToAPhysicalOutputThroughAPrivateAggregate)
{
    auto& m = sim::machine();
    m.reset();
    auto blackHole = m.addBlackHole2ch();
    auto dac = m.addHeadphoneDac("Sim Headphone DAC", "DAC_UID");
    // System audio plays to the default output, so BlackHole receives it and offers it again as
    // input.
    m.setDefaultOutput(sim::blackHoleUid);
    sim::SystemAudio music;
    music.kind = sim::SystemAudio::Kind::sine;
    music.levelDbfs = -12.0;
    m.setSystemAudio(music);
    sim::AggregateFaults late;
    // Nothing is found on the first attempt, which forces the polling loop below through exactly
    // one sleep.
    late.subDevicesAppearOnAttempt = 2;
    m.setAggregateFaults(late);

    // The order decides the layout: BlackHole comes first in the stream and buffer order and gets
    // the drift key, and the DAC follows as master.
    auto desc = aggregateDescription("Velmora internal playback", "com.example.playback.0A1B", {sim::blackHoleUid, "DAC_UID"},
                                     "DAC_UID", false);
    hal::ObjectId agg = 0;
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);

    // Find the BlackHole sub-device, polling as the backend does.
    hal::ObjectId sub = 0;
    // At most 20 tries with 25 ms between them, about 500 ms on the virtual clock.
    for (int attempt = 0; attempt < 20 && sub == 0; ++attempt)
    {
        // The class id is passed as a 4-byte qualifier that limits the owned objects to
        // sub-devices. size starts from 0 on each try.
        std::uint32_t cls = hal::classSubDevice, size = 0;
        if (hal::getPropertySize(agg, addr(hal::selOwnedObjects), 4, &cls, &size) == hal::statusOk && size >= 4)
        {
            std::vector<hal::ObjectId> ids(size / 4);
            hal::getProperty(agg, addr(hal::selOwnedObjects), 4, &cls, &size, ids.data());
            for (auto id : ids)
                if (readString(id, addr(hal::selDeviceUid)) == sim::blackHoleUid)
                    sub = id;
        }
        if (sub == 0)
            velmora::platform::thread::sleepMs(25);
    }
    ASSERT_NE(sub, 0u);
    EXPECT_EQ(m.sleepCount(), 1);
    // drift starts at 0, so reading back 1 shows that the write took effect.
    std::uint32_t one = 1, drift = 0;
    ASSERT_EQ(hal::setProperty(sub, addr(hal::selDriftCompensation), 0, nullptr, 4, &one), hal::statusOk);
    readScalar(sub, addr(hal::selDriftCompensation), drift);
    EXPECT_EQ(drift, 1u);
    EXPECT_EQ(readString(agg, addr(hal::selMainSubDevice)), "DAC_UID");
    auto active = readIds(agg, addr(hal::selActiveSubDevices));
    EXPECT_EQ(active, (std::vector<hal::ObjectId>{blackHole, dac}));
    EXPECT_EQ(channelCount(agg, false), 4u);

    // Every examined stream is native interleaved 32-bit float at the route's rate.
    for (auto scope : {hal::scopeInput, hal::scopeOutput})
        for (auto stream : readIds(agg, addr(hal::selStreams, scope)))
        {
            hal::StreamFormat f{};
            ASSERT_EQ(readScalar(stream, addr(hal::selVirtualFormat), f), hal::statusOk);
            EXPECT_EQ(f.formatId, hal::formatLinearPcm);
            EXPECT_TRUE(f.flags & hal::flagFloat);
            EXPECT_FALSE(f.flags & hal::flagBigEndian);
            EXPECT_EQ(f.bitsPerChannel, 32u);
            EXPECT_EQ(f.framesPerPacket, 1u);
            // Holds for interleaved samples: two channels give 8 bytes, the frame size the IO proc
            // divides by.
            EXPECT_EQ(f.bytesPerFrame, 4u * f.channelsPerFrame);
            EXPECT_EQ(f.sampleRate, 48000.0);
        }
    std::uint32_t frames = 0;
    // frames starts at 0, so a failed read is caught by the lower bound.
    readScalar(agg, addr(hal::selBufferFrames), frames);
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 8192u);

    Route route;
    // One list serves both registration and removal, so the two cannot drift apart.
    std::vector<std::pair<hal::ObjectId, hal::PropertyAddress>> watched = {
        {sub, addr(hal::selDriftCompensation)},           {dac, addr(hal::selPreferredStereo, hal::scopeOutput)},
        {blackHole, addr(hal::selAlive)},                 {blackHole, addr(hal::selNominalRate)},
        {dac, addr(hal::selAlive)},                       {dac, addr(hal::selNominalRate)},
        {agg, addr(hal::selAlive)},                       {agg, addr(hal::selNominalRate)},
        {agg, addr(hal::selStreamConfiguration, hal::scopeInput)}, {agg, addr(hal::selStreamConfiguration, hal::scopeOutput)}};
    for (auto& [object, a] : watched)
        ASSERT_EQ(hal::addListener(object, a, &Route::changed, &route), hal::statusOk);
    // Flushes the queue after registering. The queued drift write must not count as a change to
    // the route, or it would be silent from the start.
    m.deliverNotifications();
    EXPECT_EQ(route.pendingEvent, 0u); // the drift write came before the watch

    hal::IoProcId proc = nullptr;
    ASSERT_EQ(hal::createIoProc(agg, &Route::io, &route, &proc), hal::statusOk);
    // Input stream 0 is on. Of the outputs, BlackHole's is off and the DAC's is on, since writing
    // to BlackHole would feed the route's audio back into its own input.
    for (auto [scope, flags] : {std::pair{hal::scopeInput, std::vector<std::uint32_t>{1}},
                                std::pair{hal::scopeOutput, std::vector<std::uint32_t>{0, 1}}})
    {
        std::vector<std::uint8_t> rec(hal::streamUsageBytes(std::uint32_t(flags.size())));
        auto* u = reinterpret_cast<hal::StreamUsage*>(rec.data());
        u->proc = proc;
        u->count = std::uint32_t(flags.size());
        std::copy(flags.begin(), flags.end(), u->isOn);
        ASSERT_EQ(hal::setProperty(agg, addr(hal::selIoProcStreamUsage, scope), 0, nullptr, std::uint32_t(rec.size()), rec.data()),
                  hal::statusOk);
        // Overwrites the flags with 7, a value never written to the device, so the comparison
        // passes only if getProperty filled them in.
        std::fill(u->isOn, u->isOn + flags.size(), 7u);
        std::uint32_t size = std::uint32_t(rec.size());
        ASSERT_EQ(hal::getProperty(agg, addr(hal::selIoProcStreamUsage, scope), 0, nullptr, &size, rec.data()), hal::statusOk);
        EXPECT_EQ(u->count, flags.size());
        EXPECT_TRUE(std::equal(flags.begin(), flags.end(), u->isOn));
    }
    // The taps are set before the start, so they cover the whole run.
    m.tapOutput("DAC_UID", 0);
    m.tapOutput(sim::blackHoleUid, 0);
    ASSERT_EQ(hal::startIo(agg, proc), hal::statusOk);
    m.advance(0.5);
    m.deliverNotifications();
    EXPECT_EQ(route.pendingEvent, 0u); // running and stream usage notify nothing
    // Half a second at 48000 Hz is 24000 frames; blocks of 512, for example, would make about 46.
    EXPECT_GT(route.blocks, 40);
    auto dacOut = m.outputTap("DAC_UID", 0);
    float peak = 0;
    // Only the second half is measured, which leaves out any silence while the route starts up.
    for (std::size_t i = dacOut.size() / 2; i < dacOut.size(); ++i)
        peak = std::max(peak, std::fabs(dacOut[i]));
    // The copy applies no gain, so the sine keeps its level: a peak of about 0.251 is -12 dBFS.
    EXPECT_NEAR(20 * std::log10(peak), -12.0, 0.05);
    // Only the system audio reaches BlackHole's outputs; the route's own BlackHole stream is off.
    auto bhOut = m.outputTap(sim::blackHoleUid, 0);
    float bhPeak = 0;
    for (float v : bhOut)
        bhPeak = std::max(bhPeak, std::fabs(v));
    // A second copy of the sine in phase would double the peak and read about -6 dB.
    EXPECT_NEAR(20 * std::log10(bhPeak), -12.0, 0.05);

    // Any watched change invalidates the route.
    m.setPreferredStereo("DAC_UID", std::make_pair(2u, 1u));
    EXPECT_EQ(route.pendingEvent, 4u);

    ASSERT_EQ(hal::stopIo(agg, proc), hal::statusOk);
    // Taken after the stop, so the later check shows that advancing the clock runs the IO proc no
    // more.
    const int blocks = route.blocks;
    hal::destroyIoProc(agg, proc);
    // Listeners go before the aggregate does, because route is their client and the aggregate's
    // own properties are among those watched.
    for (auto& [object, a] : watched)
        hal::removeListener(object, a, &Route::changed, &route);
    ASSERT_EQ(hal::destroyAggregateDevice(agg), hal::statusOk);
    m.advance(0.1);
    EXPECT_EQ(route.blocks, blocks);
    for (auto id : readIds(hal::systemObject, addr(hal::selDevices)))
        EXPECT_NE(id, agg);
    m.reset();
}
