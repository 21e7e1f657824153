// The machine's clock: device cycles, I/O procedures, output mixing,
// loopback, system audio and the threads of real-time mode.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/sim/MachineState.h"

namespace velmora::sim {

namespace {
// Slack for comparing due times: runNextCycle leaves a cycle due at its limit, or less than this
// before it, for the next call, so rounding cannot pull it in early.
constexpr double timeEpsilon = 1e-9;
constexpr double twoPi = 6.283185307179586476925;
} // namespace

// In manual mode time is whatever virtualNow holds. Otherwise it is the base plus scaled wall
// time: base 2.0, speed 10 and 0.5 s elapsed give 7.0.
double Machine::State::clockNow() const
{
    if (config.clock == ClockMode::manual)
        return virtualNow;
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - realtimeStart).count();
    return realtimeBase + elapsed * config.speed;
}

void Machine::State::refreshClock(ObjectId id)
{
    auto* d = device(id);
    if (d == nullptr)
    {
        clocks.erase(id);
        return;
    }
    // The default output needs a running clock while system audio plays, even with no I/O
    // procedure on it.
    bool active = id == defaultOutput && systemAudio.kind != SystemAudio::Kind::silence;
    for (auto& r : ioProcs)
        active = active || (r->device == id && r->running);
    auto& c = clocks[id];
    // Time and frame are set only on the change from idle to active, so refreshing a running clock
    // does not disturb its phase. The frame number follows from machine time: 1.5 s at 48000 Hz
    // starts at frame 72000.
    if (active && !c.active)
    {
        c.active = true;
        c.nextTime = clockNow();
        c.nextFrame = std::llround(c.nextTime * rateOf(*d));
    }
    else if (!active)
        c.active = false;
    // The clock thread may be asleep until an older due time, or waiting with no active clock, and
    // must choose again.
    clockCv.notify_all();
}

void Machine::State::refreshAllClocks()
{
    for (auto it = clocks.begin(); it != clocks.end();)
        it = device(it->first) == nullptr ? clocks.erase(it) : std::next(it);
    for (auto id : deviceList)
        refreshClock(id);
}

// Renders from systemRenderedUpTo up to, but not including, upTo. That mark makes repeated calls
// harmless: a second call with the same upTo has an empty range, so no frame is mixed twice.
void Machine::State::renderSystemAudio(DeviceObj& d, std::int64_t upTo)
{
    if (systemAudio.kind == SystemAudio::Kind::silence || d.id != defaultOutput)
        return;
    std::int64_t start = systemRenderedUpTo;
    // With no mark yet, or one more than half a ring behind, the gap is dropped and rendering
    // resumes one buffer before upTo. For upTo 96000 and a buffer of 512 that is frame 95488.
    if (start < 0 || start < upTo - FrameRing::capacity / 2)
        start = std::max<std::int64_t>(0, upTo - std::int64_t(bufferFramesOf(d)));
    const double rate = d.spec.sampleRate;
    // Decibels to linear amplitude: -20 dBFS gives 0.1. It scales the sine and the noise, while
    // supplied samples play at their own level.
    const float level = float(std::pow(10.0, systemAudio.levelDbfs / 20.0));
    std::uint32_t left = 0, right = 1;
    // Preferred channels count from one, the rings from zero: the pair 3, 4 becomes 2, 3.
    if (d.spec.preferredStereo)
        left = d.spec.preferredStereo->first - 1, right = d.spec.preferredStereo->second - 1;
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::int64_t n = start; n < upTo; ++n)
    {
        float x = 0.0f;
        switch (systemAudio.kind)
        {
            case SystemAudio::Kind::sine:
                x = level * float(std::sin(systemPhase));
                // The phase is kept between calls, so the tone continues without a click across
                // cycle borders. Wrapping at a full turn keeps it small enough to stay precise on
                // long runs.
                systemPhase = std::fmod(systemPhase + twoPi * systemAudio.frequencyHz / rate, twoPi);
                break;
            case SystemAudio::Kind::pinkNoise:
            {
                double w = normal(systemRng);
                // White noise through three one-pole low-pass filters, plus some of the raw noise,
                // approximates a pink spectrum. The filter states must persist between calls.
                systemPink[0] = 0.99765 * systemPink[0] + w * 0.0990460;
                systemPink[1] = 0.96300 * systemPink[1] + w * 0.2965164;
                systemPink[2] = 0.57000 * systemPink[2] + w * 1.0526913;
                x = level * float((systemPink[0] + systemPink[1] + systemPink[2] + w * 0.1848) * 0.3);
                break;
            }
            case SystemAudio::Kind::samples:
                // Samples repeat from the start when they run out. The empty check also guards the
                // modulo against a zero divisor. The index counts rendered frames, so a dropped
                // gap does not skip samples.
                if (!systemAudio.samples.empty())
                    x = systemAudio.samples[std::size_t(systemFrames) % systemAudio.samples.size()];
                break;
            case SystemAudio::Kind::silence: break;
        }
        if (systemFrames == systemAudio.nanAtFrame)
            x = std::numeric_limits<float>::quiet_NaN();
        ++systemFrames;
        for (auto ch : {left, right})
        {
            const float v = x * channelGain(d, false, ch);
            outputRings[d.spec.uid][int(ch)].add(n, v);
            if (auto it = outputTaps.find(d.spec.uid + "#" + std::to_string(ch)); it != outputTaps.end())
                it->second.add(n, v, true);
            // Unlike procedure output, system audio enters the loopback ring at its own frame,
            // because it is rendered before that cycle's input is read.
            if (d.spec.loopback)
                loopRings[d.spec.uid][int(ch)].add(n, v);
        }
    }
    // upTo can lie behind the mark, and the mark must not move back or frames would be rendered
    // again.
    systemRenderedUpTo = std::max(systemRenderedUpTo, upTo);
}

// Mixes one channel of interleaved data into the device's rings from frame0 on; data points at the
// channel's first sample and stride is the distance to its next one.
void Machine::State::writeOutput(DeviceObj& phys, int channel, std::int64_t frame0, const float* data,
                                 std::uint32_t frames, std::size_t stride)
{
    const float gain = channelGain(phys, false, std::uint32_t(channel));
    auto tap = outputTaps.find(phys.spec.uid + "#" + std::to_string(channel));
    auto& rings = outputRings[phys.spec.uid];
    // Silence is judged before gain. An all-zero block does not create a ring, but is still added
    // to one that exists. NaN compares unequal to zero and so counts as sound.
    bool silent = true;
    for (std::uint32_t k = 0; k < frames && silent; ++k)
        silent = data[k * stride] == 0.0f;
    FrameRing* ring = nullptr;
    if (!silent || rings.count(channel) != 0)
        ring = &rings[channel];
    FrameRing* loop = phys.spec.loopback && !silent ? &loopRings[phys.spec.uid][channel] : nullptr;
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        const float v = data[k * stride] * gain;
        if (ring != nullptr)
            ring->add(frame0 + k, v);
        // The input for frame0 was already read when this runs. With frame0 1024 and 512 frames,
        // the first sample lands at 1536, where the next cycle starts reading.
        if (loop != nullptr)
            loop->add(frame0 + frames + k, v); // loopback: heard one cycle later
        if (tap != outputTaps.end())
            tap->second.add(frame0 + k, v, true);
    }
}

// Fills every requested sample of one channel, from the loopback ring on loopback devices,
// otherwise from the rig if enabled, and with zeros when neither supplies data.
void Machine::State::readInput(DeviceObj& phys, int channel, std::int64_t frame0, float* out, std::uint32_t frames,
                               std::size_t stride)
{
    const float gain = channelGain(phys, true, std::uint32_t(channel));
    bool filled = false;
    if (phys.spec.loopback)
    {
        // The system audio for these frames has to be in the ring before it is read; if the cycle
        // has already rendered it, this does nothing.
        renderSystemAudio(phys, frame0 + frames);
        auto& rings = loopRings[phys.spec.uid];
        if (auto it = rings.find(channel); it != rings.end())
        {
            for (std::uint32_t k = 0; k < frames; ++k)
                out[k * stride] = it->second.read(frame0 + k) * gain;
            filled = true;
        }
    }
    else if (rig.enabled())
    {
        auto it = outputRings.find(rig.config().outputUid);
        filled = rig.microphone(phys.spec.uid, channel, frame0, frames, out, stride,
                                it == outputRings.end() ? nullptr : &it->second, gain);
    }
    if (!filled)
        for (std::uint32_t k = 0; k < frames; ++k)
            out[k * stride] = 0.0f;
    // The tap records what procedures will receive: after gain, and including the zeros of an
    // unfilled channel.
    if (auto tap = inputTaps.find(phys.spec.uid + "#" + std::to_string(channel)); tap != inputTaps.end())
        for (std::uint32_t k = 0; k < frames; ++k)
            tap->second.add(frame0 + k, out[k * stride], false);
}

// Runs the single earliest cycle due before until and returns false when there is none. Callers
// loop on it, which interleaves devices in time order. The lock is released before runCycle, which
// takes it itself.
bool Machine::State::runNextCycle(double until)
{
    ObjectId next = 0;
    {
        std::lock_guard lk(m);
        double best = std::numeric_limits<double>::infinity();
        for (auto& [id, c] : clocks)
            if (c.active && c.nextTime < until - timeEpsilon && c.nextTime < best)
            {
                best = c.nextTime;
                next = id;
            }
        if (next == 0)
            return false;
        // Manual time jumps to the start of the chosen cycle, so code called during it sees that
        // time; max keeps time from running backwards.
        if (config.clock == ClockMode::manual)
            virtualNow = std::max(virtualNow, best);
    }
    runCycle(next);
    return true;
}

namespace {
// Holds the device's uid, not a pointer, because the device can disappear while runCycle has the
// lock released.
struct StreamRef
{
    std::string uid;
    std::uint32_t channels;
    std::uint32_t first; // first channel of this stream within its device's scope
};

// One procedure's share of a cycle. The shared pointer keeps the registration alive while the lock
// is released, and buffers points into the vectors here, so they must outlive the callback.
struct ProcCycle
{
    std::shared_ptr<IoProcReg> reg;
    std::vector<std::uint8_t> inList, outList;
    std::vector<std::vector<float>> outData;
    CycleBuffers buffers;
};
} // namespace

// Works in three steps: under m it advances the clock and prepares buffers, then it calls the
// procedures without m, then it takes m again to mix their output. Anything looked up in the first
// step may be gone by the third.
void Machine::State::runCycle(ObjectId id)
{
    std::vector<ProcCycle> procs;
    std::vector<StreamRef> ins, outs;
    std::vector<std::vector<float>> inData;
    std::int64_t f0 = 0;
    std::uint32_t frames = 0;
    {
        std::lock_guard lk(m);
        auto* d = device(id);
        auto cit = clocks.find(id);
        if (d == nullptr || cit == clocks.end() || !cit->second.active)
            return;
        auto& clk = cit->second;
        // At least one frame, since a zero-length cycle would leave nextTime in place and
        // runNextCycle would choose it forever.
        frames = std::max<std::uint32_t>(1, bufferFramesOf(*d));
        const double rate = rateOf(*d);
        double ppm = d->spec.clockDriftPpm;
        // An aggregate keeps time by its master device, so the master's drift replaces its own.
        if (d->aggregate)
            if (auto* master = deviceByUid(d->aggregate->masterUid))
                ppm = master->spec.clockDriftPpm;
        f0 = clk.nextFrame;
        clk.nextFrame += frames;
        // Drift changes when cycles fall due, not how frames are numbered. At 48000 Hz and +100
        // ppm, 512 frames take about 10.6656 ms instead of 10.6667 ms.
        clk.nextTime += double(frames) / (rate * (1.0 + ppm * 1e-6));
        clk.framesRun += frames;

        std::vector<DeviceObj*> members;
        if (d->aggregate)
            members = presentSubDevices(*d);
        else
            members.push_back(d);
        // Comes before the early return below, so system audio goes on when the device is stalled
        // or has no running procedure.
        for (auto* p : members)
            renderSystemAudio(*p, f0 + frames);

        bool stalled = false;
        std::vector<std::string> uids{d->spec.uid};
        for (auto* p : members)
            if (p != d)
                uids.push_back(p->spec.uid);
        // Each entry is a budget of frames before the stall. With 1000 left and cycles of 512 it
        // goes 1000, 488, 0, and the third cycle calls no procedure. An aggregate stalls if it or
        // a present member does.
        for (const auto& uid : uids)
                if (auto st = stallAfter.find(uid); st != stallAfter.end())
                {
                    if (st->second == 0)
                        stalled = true;
                    else
                        st->second = st->second > frames ? st->second - frames : 0;
                }
        for (auto& r : ioProcs)
            if (r->device == id && r->running)
                procs.push_back({r, {}, {}, {}, {}});
        if (stalled || procs.empty())
            return;

        for (auto* p : members)
        {
            std::uint32_t first = 0;
            for (auto sid : p->inStreams)
            {
                ins.push_back({p->spec.uid, streams[sid].channels, first});
                first += streams[sid].channels;
            }
            first = 0;
            for (auto sid : p->outStreams)
            {
                outs.push_back({p->spec.uid, streams[sid].channels, first});
                first += streams[sid].channels;
            }
        }
        inData.resize(ins.size());
        for (std::size_t i = 0; i < ins.size(); ++i)
        {
            inData[i].assign(std::size_t(frames) * ins[i].channels, 0.0f);
            auto* phys = deviceByUid(ins[i].uid);
            // Each channel is read once per cycle and the result is shared by all procedures.
            // Samples are interleaved: in a stereo stream channel 1 fills indices 1, 3, 5 and so
            // on.
            for (std::uint32_t c = 0; c < ins[i].channels; ++c)
                readInput(*phys, int(ins[i].first + c), f0, inData[i].data() + c, frames, ins[i].channels);
        }
        for (auto& pc : procs)
        {
            // Streams without a usage flag yet start enabled; existing flags are kept.
            pc.reg->usageIn.resize(ins.size(), 1);
            pc.reg->usageOut.resize(outs.size(), 1);
            pc.inList.assign(hal::bufferListBytes(std::uint32_t(ins.size())), 0);
            auto* in = reinterpret_cast<hal::BufferList*>(pc.inList.data());
            in->count = std::uint32_t(ins.size());
            // Sizes are in bytes, four per float sample: 512 stereo frames make 4096. A disabled
            // input keeps its entry and size but has a null data pointer.
            for (std::size_t i = 0; i < ins.size(); ++i)
                in->buffers[i] = {ins[i].channels, frames * 4 * ins[i].channels,
                                  pc.reg->usageIn[i] ? static_cast<void*>(inData[i].data()) : nullptr};
            pc.outList.assign(hal::bufferListBytes(std::uint32_t(outs.size())), 0);
            auto* out = reinterpret_cast<hal::BufferList*>(pc.outList.data());
            out->count = std::uint32_t(outs.size());
            pc.outData.resize(outs.size());
            for (std::size_t i = 0; i < outs.size(); ++i)
            {
                // Every output stream gets data, enabled or not; the sentinel
                // shows a procedure that forgets to write.
                pc.outData[i].assign(std::size_t(frames) * outs[i].channels, 0.25f);
                out->buffers[i] = {outs[i].channels, frames * 4 * outs[i].channels, pc.outData[i].data()};
            }
            pc.buffers.input = in;
            pc.buffers.output = out;
            pc.buffers.frames = frames;
        }
        // The mutation sees the finished buffers of each procedure before any is called. Its
        // counter drops once per cycle, however many procedures there are.
        if (auto mt = mutations.find(d->spec.uid); mt != mutations.end())
        {
            for (auto& pc : procs)
                mt->second.second(pc.buffers);
            if (--mt->second.first <= 0)
                mutations.erase(mt);
        }
    }

    {
        // m is free here so that a procedure can call back into the machine; cycleMutex keeps the
        // callbacks of two cycles from overlapping.
        std::lock_guard cl(cycleMutex);
        const hal::TimeStamp stamp{double(f0), std::uint64_t(f0)};
        platform::hal::detail::setInCycle(true);
        // Running is checked again because an earlier procedure in this loop may have stopped a
        // later one.
        for (auto& pc : procs)
            if (pc.reg->running)
                pc.reg->proc(id, &stamp, pc.buffers.input, &stamp, pc.buffers.output, &stamp, pc.reg->client);
        platform::hal::detail::setInCycle(false);
    }

    std::lock_guard lk(m);
    if (device(id) == nullptr)
        return;
    for (auto& pc : procs)
    {
        ++pc.reg->cycles;
        // Keeps the output as the procedure left it, before gain and including streams that are
        // disabled and not mixed below.
        pc.reg->lastOut = pc.outData;
        for (std::size_t i = 0; i < outs.size(); ++i)
        {
            if (i < pc.reg->usageOut.size() && pc.reg->usageOut[i] == 0)
                continue;
            // Looked up again by uid, since a member device may have gone during the callbacks;
            // its streams are then dropped.
            auto* phys = deviceByUid(outs[i].uid);
            if (phys == nullptr)
                continue;
            for (std::uint32_t c = 0; c < outs[i].channels; ++c)
                writeOutput(*phys, int(outs[i].first + c), f0, pc.outData[i].data() + c, frames, outs[i].channels);
        }
    }
}

// Continues machine time from virtualNow. A thread that is still joinable is not started a second
// time.
void Machine::State::startRealtime()
{
    std::lock_guard lk(m);
    stopThreads = false;
    realtimeStart = std::chrono::steady_clock::now();
    realtimeBase = virtualNow;
    if (config.notifications == NotificationMode::thread && !notifyThread.joinable())
        notifyThread = std::thread([this] {
            std::unique_lock lk2(m);
            notifyThreadId = std::this_thread::get_id();
            while (!stopThreads)
            {
                if (batches.empty())
                {
                    // After any wake-up the loop tests stopThreads and the queue again, so
                    // spurious wake-ups do no harm.
                    notifyCv.wait(lk2);
                    continue;
                }
                lk2.unlock();
                deliverAll();
                lk2.lock();
            }
        });
    if (config.clock == ClockMode::realtime && !clockThread.joinable())
        clockThread = std::thread([this] {
            std::unique_lock lk2(m);
            while (!stopThreads)
            {
                double best = std::numeric_limits<double>::infinity();
                for (auto& [id, c] : clocks)
                    if (c.active)
                        best = std::min(best, c.nextTime);
                if (!std::isfinite(best))
                {
                    clockCv.wait(lk2);
                    continue;
                }
                const double now = clockNow();
                if (best > now)
                {
                    // The wait is machine time converted to wall time: 0.1 s ahead at speed 10
                    // sleeps 0.01 s. The lower bound on speed avoids a division by zero.
                    clockCv.wait_for(lk2, std::chrono::duration<double>((best - now) / std::max(config.speed, 1e-6)));
                    continue;
                }
                lk2.unlock();
                // runNextCycle subtracts one epsilon from its limit, so two are added here;
                // otherwise a cycle due exactly now would be refused and this loop would spin.
                runNextCycle(now + 2 * timeEpsilon);
                lk2.lock();
            }
        });
}

// Freezes real time into virtualNow so a later start resumes from there. The lock must be released
// before joining, because both threads need it to leave their loops.
void Machine::State::stopThreadsNow()
{
    {
        std::lock_guard lk(m);
        if (config.clock == ClockMode::realtime)
            virtualNow = clockNow();
        stopThreads = true;
        notifyCv.notify_all();
        clockCv.notify_all();
    }
    if (clockThread.joinable())
        clockThread.join();
    if (notifyThread.joinable())
        notifyThread.join();
    std::lock_guard lk(m);
    notifyThreadId = {};
    stopThreads = false;
}

// Runs all cycles due before the target, in time order. From 0 with 512 frames at 48000 Hz,
// advancing 0.01 s runs the cycle at 0 and leaves the one at 0.01067. Does nothing in real-time
// mode.
void Machine::advance(double seconds)
{
    auto& s = *state_;
    if (config().clock != ClockMode::manual)
        return;
    double target = 0.0;
    {
        std::lock_guard lk(s.m);
        target = s.virtualNow + seconds;
    }
    const bool manualNotifications = config().notifications == NotificationMode::manual;
    // Delivering after each cycle lets handlers act before the next cycle is chosen, so a device
    // they start or stop takes effect within the same advance.
    while (s.runNextCycle(target))
        if (manualNotifications)
            s.deliverAll();
    {
        std::lock_guard lk(s.m);
        // The last cycle usually starts before the target, so the remaining time is added here;
        // max also keeps a negative step from turning time back.
        s.virtualNow = std::max(s.virtualNow, target);
    }
    if (manualNotifications)
        s.deliverAll();
}

// The caller's rate sets the duration, whatever the devices run at: 480 frames at 48000 Hz advance
// 0.01 s.
void Machine::advanceFrames(std::uint64_t frames, double rate) { advance(double(frames) / rate); }

double Machine::now() const
{
    std::lock_guard lk(state_->m);
    return state_->clockNow();
}

} // namespace velmora::sim
