/*
 * Keeps the simulated audio world and changes it on request: devices, streams, defaults, faults,
 * taps and the acoustic rig all live in one State guarded by its mutex. A trigger locks that
 * state, edits it, publishes the changed properties and ends with finishTrigger, which turns the
 * pending changes into a batch of listener calls. Batches are then run by deliverAll, on the
 * calling thread in manual mode. Whenever a device comes, goes or changes shape, fixDefaults and
 * publishAggregateShape must follow, so that the defaults stay usable and aggregates announce
 * their new streams.
 */
#include "platform/sim/Machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sim/MachineState.h"

namespace velmora::sim {

namespace {

// True while this thread is running a batch in deliverAll. Being thread-local, it tells code
// called from a listener that it is inside a delivery without affecting other threads.
thread_local bool tlDelivering = false;

std::vector<StreamSpec> streamsOf(std::uint32_t channels)
{
    // No channels means no stream at all, not a stream with zero channels. Otherwise all channels
    // share one stream.
    if (channels == 0)
        return {};
    StreamSpec s;
    s.channels = channels;
    return {s};
}

// Amplitude gain, not power: -6 dB gives about 0.501 and -12 dB about 0.251.
float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

} // namespace

namespace detail {
bool delivering() { return tlDelivering; }
} // namespace detail

//==============================================================================
// Presets

DeviceSpec usbInterfaceSpec(std::string name, std::string uid, std::uint32_t ins, std::uint32_t outs)
{
    // The other presets start from this spec and change only what differs, so an edit here reaches
    // all of them.
    DeviceSpec d;
    d.name = std::move(name);
    d.uid = std::move(uid);
    d.transport = hal::transportUsb;
    d.inputStreams = streamsOf(ins);
    d.outputStreams = streamsOf(outs);
    // The pair holds element numbers, which count from one. A device with fewer than two outputs
    // keeps the spec's own default.
    if (outs >= 2)
        d.preferredStereo = std::make_pair(1u, 2u);
    return d;
}

DeviceSpec headphoneDacSpec(std::string name, std::string uid, std::uint32_t outs)
{
    // Zero inputs leave the device without input streams, so fixDefaults can never choose it as
    // the default input.
    auto d = usbInterfaceSpec(std::move(name), std::move(uid), 0, outs);
    d.controls[{hal::scopeOutput, 0}] = ControlSpec{true, 0.0f, true, 1.0f, true, false};
    return d;
}

DeviceSpec builtInOutputSpec(std::string name, std::string uid)
{
    auto d = usbInterfaceSpec(std::move(name), std::move(uid), 0, 2);
    d.transport = hal::transportBuiltIn;
    // channelGain uses the dB value when there is one, so this output starts at a gain of about
    // 0.251 whatever the scalar says.
    d.controls[{hal::scopeOutput, 0}] = ControlSpec{true, -12.0f, true, 0.75f, true, false};
    return d;
}

DeviceSpec builtInMicrophoneSpec(std::string name, std::string uid)
{
    auto d = usbInterfaceSpec(std::move(name), std::move(uid), 1, 0);
    d.transport = hal::transportBuiltIn;
    d.controls[{hal::scopeInput, 0}] = ControlSpec{true, 0.0f, true, 1.0f, true, false};
    return d;
}

DeviceSpec virtualDeviceSpec(std::string name, std::string uid, std::uint32_t ins, std::uint32_t outs)
{
    auto d = usbInterfaceSpec(std::move(name), std::move(uid), ins, outs);
    d.transport = hal::transportVirtual;
    return d;
}

DeviceSpec blackHole2chSpec(double rate)
{
    auto d = virtualDeviceSpec("BlackHole 2ch", blackHoleUid, 2, 2);
    d.sampleRate = rate;
    // Each range starts and ends at the same value, so these are three discrete rates and nothing
    // between them.
    d.rateRanges = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
    d.loopback = true;
    d.controls[{hal::scopeOutput, 0}] = ControlSpec{true, 0.0f, true, 1.0f, true, false};
    return d;
}

//==============================================================================
// Mutations

platform::hal::BufferList* CycleBuffers::makeList(std::uint32_t buffers)
{
    // The bytes are kept in scratch, so a list made here belongs to the CycleBuffers and must not
    // be used after it. They start at zero, which leaves each new buffer with null data and no
    // size until the caller fills it.
    scratch.emplace_back(hal::bufferListBytes(buffers), 0);
    auto* list = reinterpret_cast<hal::BufferList*>(scratch.back().data());
    list->count = buffers;
    return list;
}

// Returns zeroed samples, that is silence, owned by scratch in the same way as the lists.
float* CycleBuffers::makeData(std::size_t floats)
{
    scratch.emplace_back(floats * sizeof(float), 0);
    return reinterpret_cast<float*>(scratch.back().data());
}

namespace mutations {

namespace {
// Copies the descriptors but not the samples, so both lists point to the same data. Mutations can
// then spoil sizes, channels or pointers without touching the list they were given. Entries added
// through extra are still zero and must be filled by the caller.
hal::BufferList* copyList(CycleBuffers& c, const hal::BufferList* from, std::uint32_t extra = 0)
{
    auto* list = c.makeList(from->count + extra);
    for (std::uint32_t i = 0; i < from->count; ++i)
        list->buffers[i] = from->buffers[i];
    return list;
}
} // namespace

Mutation differentOutputFrameCounts()
{
    // Leaves the last output buffer one frame shorter than the others. With one stereo buffer of
    // 512 frames, 4096 bytes, a second is added and cut by 8 bytes to 4088, which is 511 frames.
    return [](CycleBuffers& c) {
        if (c.output == nullptr || c.output->count == 0)
            return;
        auto* list = copyList(c, c.output, c.output->count < 2 ? 1 : 0);
        if (c.output->count < 2)
        {
            list->buffers[1] = list->buffers[0];
            // The added buffer needs samples of its own; with the copied pointer, writing to it
            // would overwrite the first buffer.
            list->buffers[1].data = c.makeData(list->buffers[0].byteSize / 4);
        }
        auto& b = list->buffers[list->count - 1];
        b.byteSize -= 4 * b.channels;
        c.output = list;
    };
}

Mutation outputWithoutData(std::uint32_t buffer)
{
    return [buffer](CycleBuffers& c) {
        if (c.output == nullptr || buffer >= c.output->count)
            return;
        auto* list = copyList(c, c.output);
        // Only the pointer goes; byteSize and channels still describe a full buffer. An index
        // outside the list changes nothing.
        list->buffers[buffer].data = nullptr;
        c.output = list;
    };
}

Mutation zeroChannelBuffer(bool input, std::uint32_t buffer)
{
    return [input, buffer](CycleBuffers& c) {
        // A reference to the pointer itself, so the assignment at the end replaces the list in the
        // CycleBuffers and not just a local copy.
        auto*& target = input ? c.input : c.output;
        if (target == nullptr || buffer >= target->count)
            return;
        auto* list = copyList(c, target);
        list->buffers[buffer].channels = 0;
        target = list;
    };
}

Mutation badByteSize(bool input, std::uint32_t buffer)
{
    return [input, buffer](CycleBuffers& c) {
        auto*& target = input ? c.input : c.output;
        if (target == nullptr || buffer >= target->count)
            return;
        auto* list = copyList(c, target);
        // Two bytes are half a float, so the size no longer holds a whole number of samples: 4096
        // becomes 4094, or 1023.5 floats.
        list->buffers[buffer].byteSize -= 2;
        target = list;
    };
}

Mutation tooManyBuffers(bool input, std::uint32_t count)
{
    // Pads the list up to count with silent mono buffers of the cycle's length. A list that
    // already has that many buffers is left as it is.
    return [input, count](CycleBuffers& c) {
        auto*& target = input ? c.input : c.output;
        if (target == nullptr || target->count >= count)
            return;
        auto* list = copyList(c, target, count - target->count);
        // target still points to the old list here, so its count marks where the new entries
        // begin: growing from 1 to 3 fills indexes 1 and 2. Assigning target before this loop
        // would leave them empty.
        for (std::uint32_t i = target->count; i < count; ++i)
            list->buffers[i] = {1, c.frames * 4, c.makeData(c.frames)};
        target = list;
    };
}

Mutation missingInput()
{
    return [](CycleBuffers& c) { c.input = nullptr; };
}

Mutation missingOutput()
{
    return [](CycleBuffers& c) { c.output = nullptr; };
}

Mutation firstInputChannels(std::uint32_t channels)
{
    return [channels](CycleBuffers& c) {
        if (c.input == nullptr || c.input->count == 0)
            return;
        auto* list = copyList(c, c.input);
        // Size and data are rebuilt to fit the new channel count, so the buffer is consistent but
        // silent: 3 channels of 512 frames take 6144 bytes.
        list->buffers[0] = {channels, c.frames * 4 * channels, c.makeData(std::size_t(c.frames) * channels)};
        c.input = list;
    };
}

Mutation nanInInput()
{
    // Unlike the other mutations this one writes into the existing samples, not into a copy, so
    // everything that shares the data sees the NaN. Buffers without room for one float are
    // skipped.
    return [](CycleBuffers& c) {
        if (c.input == nullptr)
            return;
        for (std::uint32_t i = 0; i < c.input->count; ++i)
            if (auto* d = static_cast<float*>(c.input->buffers[i].data); d != nullptr && c.input->buffers[i].byteSize >= 4)
                d[0] = std::nanf("");
    };
}

} // namespace mutations

//==============================================================================
// State helpers

void Tap::add(std::int64_t frame, float v, bool accumulate)
{
    // The first frame added fixes where the recording starts, and every index is counted from it.
    // With a start of 1000, frame 1003 goes to index 3, and any frames skipped before it read as
    // zero.
    if (!anchored)
    {
        anchored = true;
        start = frame;
    }
    // Frames before the anchor have no index and are dropped; without this test the subtraction
    // would turn negative and the cast would make it huge.
    if (frame < start)
        return;
    auto i = std::size_t(frame - start);
    if (i >= values.size())
        values.resize(i + 1, 0.0f);
    // With accumulate, several writers of the same frame are summed; without it the last one wins.
    values[i] = accumulate ? values[i] + v : v;
}

DeviceObj* Machine::State::device(ObjectId id)
{
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second.get();
}

DeviceObj* Machine::State::deviceByUid(const std::string& uid)
{
    // Searches in list order, so if two devices share a UID the earlier one is found. Returns null
    // for an unknown UID.
    for (auto id : deviceList)
        if (auto* d = device(id); d != nullptr && d->spec.uid == uid)
            return d;
    return nullptr;
}

bool Machine::State::exists(ObjectId id) const
{
    // The system object has no entry in any map, yet it always exists.
    return id == hal::systemObject || devices.count(id) != 0 || streams.count(id) != 0 || subDevices.count(id) != 0;
}

std::string Machine::State::uidOf(ObjectId id) const
{
    if (auto it = devices.find(id); it != devices.end())
        return it->second->spec.uid;
    // A stream answers with the UID of its device, which lets a fault matched by UID also catch
    // calls on that device's streams. The system object and unknown ids give an empty string.
    if (auto it = streams.find(id); it != streams.end())
        return uidOf(it->second.device);
    if (auto it = subDevices.find(id); it != subDevices.end())
        return it->second.uid;
    return {};
}

void Machine::State::publish(ObjectId object, std::uint32_t selector, std::uint32_t scope, std::uint32_t element)
{
    // Only queues the change. Listeners are not looked up until endBatch, so several changes made
    // in one trigger arrive together.
    pending.push_back({object, {selector, scope, element}});
}

namespace {
bool addressMatches(const PropertyAddress& reg, const PropertyAddress& change)
{
    // A wildcard on either side matches, so a listener may register broadly and a change may also
    // be announced broadly.
    auto eq = [](std::uint32_t a, std::uint32_t b, std::uint32_t wild) { return a == wild || b == wild || a == b; };
    return eq(reg.selector, change.selector, hal::selectorWildcard) && eq(reg.scope, change.scope, hal::scopeWildcard)
        && eq(reg.element, change.element, hal::elementWildcard);
}
} // namespace

void Machine::State::endBatch()
{
    // Turns the pending changes into one batch with at most one call for each listener, carrying
    // all the addresses that concern it. Listeners are resolved now, so one registered later does
    // not hear of these changes.
    if (pending.empty())
        return;
    Batch batch;
    for (auto& reg : listeners)
    {
        if (!reg->live)
            continue;
        ListenerCall call{reg, {}};
        for (auto& c : pending)
            if (c.object == reg->object && addressMatches(reg->address, c.address))
            {
                // The same address can be published twice in one trigger, for example by
                // fixDefaults clearing the default input and then choosing another. The listener
                // gets it once.
                bool seen = false;
                for (auto& a : call.addresses)
                    seen = seen || (a.selector == c.address.selector && a.scope == c.address.scope && a.element == c.address.element);
                if (!seen)
                    call.addresses.push_back(c.address);
            }
        if (!call.addresses.empty())
            batch.calls.push_back(std::move(call));
    }
    // Cleared even when no listener matched, or a later listener would be told about old changes.
    pending.clear();
    if (!batch.calls.empty())
    {
        batches.push_back(std::move(batch));
        notifyCv.notify_all();
    }
}

void Machine::State::finishTrigger()
{
    // Callers in this file hold m when they get here, and in manual mode deliverAll locks it again
    // on the same thread. This depends on m allowing that, and it means listeners run before the
    // trigger returns. In the other modes the batch is left for whoever waits on notifyCv.
    endBatch();
    if (config.notifications == NotificationMode::manual)
        deliverAll();
}

void Machine::State::deliverAll()
{
    // Repeats until nothing is left, so changes published by a listener during delivery go out in
    // the same run.
    for (;;)
    {
        Batch batch;
        {
            // This scope locks m just long enough to take one batch, and releases it before any
            // listener is called.
            std::lock_guard lk(m);
            endBatch();
            if (batches.empty())
                return;
            batch = std::move(batches.front());
            batches.pop_front();
        }
        // The old value is restored afterwards, so a delivery nested in another one does not clear
        // the flag of the outer one.
        const bool was = tlDelivering;
        tlDelivering = true;
        for (auto& call : batch.calls)
        {
            std::lock_guard dl(deliveryMutex);
            // Tested again right before the call, since the listener may have been switched off
            // after the batch was resolved.
            if (call.reg->live)
                call.reg->proc(call.reg->object, std::uint32_t(call.addresses.size()), call.addresses.data(),
                               call.reg->client);
        }
        // A task runs on the delivering thread after the batch's listener calls; prompt answers
        // arrive this way.
        if (batch.task)
            batch.task();
        tlDelivering = was;
    }
}

bool Machine::State::matches(const Match& match, ObjectId object, const PropertyAddress& a) const
{
    // Zero for the object and an empty UID mean any. The selector is a wildcard only on the match
    // side, while scope and element may be wildcards on either side.
    if (match.object != 0 && match.object != object)
        return false;
    if (!match.uid.empty() && uidOf(object) != match.uid)
        return false;
    if (match.selector != hal::selectorWildcard && match.selector != a.selector)
        return false;
    if (match.scope != hal::scopeWildcard && a.scope != hal::scopeWildcard && match.scope != a.scope)
        return false;
    if (match.element != hal::elementWildcard && a.element != hal::elementWildcard && match.element != a.element)
        return false;
    return true;
}

// Returns the first fault that matches and is due, and counts the use. With skip 1 and times 2,
// the first matching call passes, the second and third get the fault and the fourth passes again.
// The pointer refers into faults and is valid only until that container changes.
Fault* Machine::State::findFault(FaultKind kind, ObjectId object, const PropertyAddress& address)
{
    for (auto& f : faults)
    {
        if (f.kind != kind || !matches(f.match, object, address))
            continue;
        ++f.seen;
        // A fault that is still skipping or used up does not end the search, so a later one can
        // apply to the same call.
        if (f.seen <= f.times.skip)
            continue;
        // A negative times never runs out.
        if (f.times.times >= 0 && f.applied >= f.times.times)
            continue;
        ++f.applied;
        return &f;
    }
    return nullptr;
}

void Machine::State::logCall(Call call, ObjectId object, const PropertyAddress& address, Status status)
{
    // The log keeps the recent calls; the counts cover every call since the last reset.
    if (log.size() >= 200000)
        log.erase(log.begin(), log.begin() + 100000);
    // The thread id is stored too, so a reader of the log can tell which thread made the call.
    log.push_back({call, object, address, status, std::this_thread::get_id()});
    ++callCounts[{int(call), address.selector}];
}

void Machine::State::buildStreams(DeviceObj& d, bool input, const std::vector<StreamSpec>& specs)
{
    // Replaces one direction of the device's streams with new objects under new ids. It does not
    // retire listeners on the old streams; a caller that replaces existing streams must call
    // killObject on them first, while the ids are still listed.
    auto& ids = input ? d.inStreams : d.outStreams;
    for (auto id : ids)
    {
        streams.erase(id);
        vanished.insert(id);
    }
    ids.clear();
    for (const auto& spec : specs)
    {
        StreamObj s;
        s.id = allocateId();
        s.device = d.id;
        s.input = input;
        s.channels = spec.channels;
        s.format = spec.format;
        // Zero in a format field means it is derived here, while a value given in the spec is
        // kept. Interleaved stereo with 32 bits takes 32 / 8 * 2 = 8 bytes per frame,
        // non-interleaved 4.
        if (s.format.sampleRate == 0.0)
            s.format.sampleRate = d.spec.sampleRate;
        if (s.format.channelsPerFrame == 0)
            s.format.channelsPerFrame = spec.channels;
        if (s.format.bytesPerFrame == 0)
            s.format.bytesPerFrame = (s.format.flags & hal::flagNonInterleaved) ? s.format.bitsPerChannel / 8
                                                                               : s.format.bitsPerChannel / 8 * spec.channels;
        // Depends on bytesPerFrame, so it has to come after that field is filled in.
        if (s.format.bytesPerPacket == 0)
            s.format.bytesPerPacket = s.format.bytesPerFrame * s.format.framesPerPacket;
        streams[s.id] = s;
        ids.push_back(s.id);
    }
}

ObjectId Machine::State::installDevice(const DeviceSpec& spec, std::size_t position)
{
    auto d = std::make_unique<DeviceObj>();
    // The id must be set before buildStreams, because every stream stores the id of its device.
    d->id = allocateId();
    d->spec = spec;
    buildStreams(*d, true, spec.inputStreams);
    buildStreams(*d, false, spec.outputStreams);
    const auto id = d->id;
    devices[id] = std::move(d);
    // A position past the end simply appends.
    position = std::min(position, deviceList.size());
    deviceList.insert(deviceList.begin() + std::ptrdiff_t(position), id);
    publish(hal::systemObject, hal::selDevices);
    // Aggregates remember their members by UID, so one that lists this UID gains streams the
    // moment the device appears.
    for (const auto& uid : std::vector<std::string>{spec.uid})
        publishAggregateShape(uid);
    // Runs once the device is in the list, since the search for a default goes through it. A
    // default that is still usable is not displaced by the newcomer.
    fixDefaults();
    return id;
}

void Machine::State::killObject(ObjectId id)
{
    // Retires an id for good. Its listeners move to deadListeners, where listeners() still reports
    // them but as no longer live.
    vanished.insert(id);
    for (auto it = listeners.begin(); it != listeners.end();)
    {
        if ((*it)->object == id)
        {
            // Calls already resolved still arrive; nothing new will.
            deadListeners.push_back(*it);
            it = listeners.erase(it);
        }
        else
            ++it;
    }
}

void Machine::State::removeDevice(ObjectId id, bool)
{
    auto* d = device(id);
    if (d == nullptr)
        return;
    // Copied because the device object is destroyed before the UID is needed for the aggregates.
    const std::string uid = d->spec.uid;
    // The running flag is cleared before the registrations are erased, so they are never dropped
    // while still marked as running.
    for (auto& reg : ioProcs)
        if (reg->device == id)
            reg->running = false;
    ioProcs.erase(std::remove_if(ioProcs.begin(), ioProcs.end(), [id](auto& r) { return r->device == id; }),
                  ioProcs.end());
    clocks.erase(id);
    for (auto s : d->inStreams)
    {
        streams.erase(s);
        killObject(s);
    }
    for (auto s : d->outStreams)
    {
        streams.erase(s);
        killObject(s);
    }
    // An aggregate owns its sub-device objects, so they go with it. The real devices behind them
    // stay.
    if (d->aggregate)
        for (auto sub : d->aggregate->subObjects)
        {
            subDevices.erase(sub);
            killObject(sub);
        }
    killObject(id);
    deviceList.erase(std::remove(deviceList.begin(), deviceList.end(), id), deviceList.end());
    devices.erase(id);
    publish(hal::systemObject, hal::selDevices);
    // Aggregates keep the UID of a missing member, so they can still be found here and told that
    // their streams changed.
    publishAggregateShape(uid);
    fixDefaults();
}

void Machine::State::fixDefaults()
{
    // A default must exist, be alive, be allowed as a default and have channels in the right
    // direction. Aggregates never qualify.
    auto usable = [&](ObjectId id, bool input) {
        auto* d = device(id);
        return d != nullptr && !d->aggregate && d->spec.canBeDefault && d->spec.alive && channelCount(*d, input) > 0;
    };
    // When the output is lost, the fallback UIDs are tried in order, then the first usable device
    // in the list. If none is left the default becomes 0, and that is announced too.
    if (defaultOutput != 0 && !usable(defaultOutput, false))
    {
        ObjectId next = 0;
        for (const auto& uid : outputFallback)
            if (auto* d = deviceByUid(uid); d != nullptr && usable(d->id, false))
            {
                next = d->id;
                break;
            }
        if (next == 0)
            for (auto id : deviceList)
                if (usable(id, false))
                {
                    next = id;
                    break;
                }
        defaultOutput = next;
        publish(hal::systemObject, hal::selDefaultOutput);
        // The clocks are refreshed whenever the default output moves; a change of the default
        // input does not need it.
        refreshAllClocks();
    }
    else if (defaultOutput == 0)
        for (auto id : deviceList)
            if (usable(id, false))
            {
                defaultOutput = id;
                publish(hal::systemObject, hal::selDefaultOutput);
                refreshAllClocks();
                break;
            }
    // The input has no fallback list. It drops to 0 first, so that the search below can pick the
    // first usable device.
    if (defaultInput != 0 && !usable(defaultInput, true))
        defaultInput = 0, publish(hal::systemObject, hal::selDefaultInput);
    if (defaultInput == 0)
        for (auto id : deviceList)
            if (usable(id, true))
            {
                defaultInput = id;
                publish(hal::systemObject, hal::selDefaultInput);
                break;
            }
}

// Gives the members that are plugged in, in the order the aggregate lists them. Absent devices and
// nested aggregates are left out. The pointers last only as long as the devices do.
std::vector<DeviceObj*> Machine::State::presentSubDevices(const DeviceObj& agg)
{
    std::vector<DeviceObj*> out;
    if (!agg.aggregate)
        return out;
    for (const auto& uid : agg.aggregate->subUids)
        if (auto* d = deviceByUid(uid); d != nullptr && !d->aggregate)
            out.push_back(d);
    return out;
}

std::vector<ObjectId> Machine::State::streamIds(const DeviceObj& d, bool input)
{
    if (!d.aggregate)
        return input ? d.inStreams : d.outStreams;
    // An aggregate has no streams of its own; it shows those of its present members, one member
    // after the other, under their own ids. A fault can replace the list, and then does so for
    // every aggregate.
    const auto& override = input ? aggregateFaults.inputStreams : aggregateFaults.outputStreams;
    if (override)
        return *override;
    std::vector<ObjectId> out;
    for (auto* sub : presentSubDevices(d))
        for (auto id : input ? sub->inStreams : sub->outStreams)
            out.push_back(id);
    return out;
}

double Machine::State::rateOf(const DeviceObj& d)
{
    if (!d.aggregate)
        return d.spec.sampleRate;
    // For an aggregate the order is: the rate forced by a fault, the master's rate, that of the
    // first present member, and last its own spec. A missing master is therefore not an error.
    if (aggregateFaults.rate)
        return *aggregateFaults.rate;
    if (auto* master = deviceByUid(d.aggregate->masterUid))
        return master->spec.sampleRate;
    auto subs = presentSubDevices(d);
    return subs.empty() ? d.spec.sampleRate : subs.front()->spec.sampleRate;
}

std::uint32_t Machine::State::bufferFramesOf(const DeviceObj& d)
{
    // The buffer size of an aggregate is its own setting and is not taken from its members.
    if (d.aggregate)
        return aggregateFaults.bufferFrames.value_or(d.aggregate->bufferFrames);
    return d.spec.bufferFrames;
}

std::uint32_t Machine::State::channelCount(const DeviceObj& d, bool input)
{
    std::uint32_t n = 0;
    for (auto id : streamIds(d, input))
        if (auto it = streams.find(id); it != streams.end())
            n += it->second.channels;
    return n;
}

// Compares UIDs and not ids, so it also finds aggregates whose member is unplugged or has come
// back under a new id.
std::vector<ObjectId> Machine::State::aggregatesContaining(const std::string& uid)
{
    std::vector<ObjectId> out;
    for (auto id : deviceList)
        if (auto* d = device(id); d != nullptr && d->aggregate
            && std::find(d->aggregate->subUids.begin(), d->aggregate->subUids.end(), uid) != d->aggregate->subUids.end())
            out.push_back(id);
    return out;
}

void Machine::State::publishAggregateShape(const std::string& uid)
{
    // Nothing is updated in the aggregate itself, because its streams are worked out on each
    // request. Only listeners need to be told.
    for (auto agg : aggregatesContaining(uid))
    {
        publish(agg, hal::selStreamConfiguration, hal::scopeInput);
        publish(agg, hal::selStreamConfiguration, hal::scopeOutput);
        publish(agg, hal::selStreams, hal::scopeInput);
        publish(agg, hal::selStreams, hal::scopeOutput);
        publish(agg, hal::selActiveSubDevices);
        publish(agg, hal::selOwnedObjects);
    }
}

void Machine::State::setRate(DeviceObj& d, double hz)
{
    // An unchanged rate sends no notification and leaves the clock alone.
    if (d.spec.sampleRate == hz)
        return;
    d.spec.sampleRate = hz;
    publish(d.id, hal::selNominalRate);
    for (auto* list : {&d.inStreams, &d.outStreams})
        for (auto id : *list)
        {
            // Stream formats carry a copy of the rate and must follow, or device and streams would
            // report different values.
            streams[id].format.sampleRate = hz;
            publish(id, hal::selVirtualFormat);
        }
    // Every aggregate with this member is notified, whether or not the device is its master.
    for (auto agg : aggregatesContaining(d.spec.uid))
        publish(agg, hal::selNominalRate);
    // The rig runs at the rate of its output device, so it follows only that one.
    if (rig.enabled() && rig.config().outputUid == d.spec.uid)
        rig.setSampleRate(hz);
    refreshClock(d.id);
}

ControlSpec* Machine::State::control(DeviceObj& d, std::uint32_t scope, std::uint32_t element)
{
    auto it = d.spec.controls.find({scope, element});
    return it == d.spec.controls.end() ? nullptr : &it->second;
}

float Machine::State::channelGain(DeviceObj& d, bool input, std::uint32_t channel)
{
    const auto scope = input ? hal::scopeInput : hal::scopeOutput;
    float gain = 1.0f;
    // Element 0 is the master and channel + 1 the channel's own control, since channels count from
    // zero. Their gains multiply: -12 dB on the master and -6 dB on the channel give 0.251 *
    // 0.501, about 0.126. An element without a control leaves the gain as it is.
    for (std::uint32_t element : {0u, channel + 1})
        if (auto* c = control(d, scope, element))
        {
            // One mute silences the channel, whichever of the two controls it sits on.
            if (c->hasMute && c->muted)
                return 0.0f;
            // dB is preferred and the scalar counts only without it; using both would apply the
            // same volume twice.
            if (c->hasDb)
                gain *= dbToGain(c->db);
            else if (c->hasScalar)
                gain *= c->scalar;
        }
    return gain;
}

//==============================================================================
// Machine: world set-up

Machine::Machine() : state_(new State) {}
// The threads work on the state, so they must stop before it is released.
Machine::~Machine() { state_->stopThreadsNow(); }

Machine& machine()
{
    // Created on first use and never deleted, so code that runs late during process exit can still
    // reach it.
    static Machine* instance = [] {
        auto* m = new Machine;
        return m;
    }();
    return *instance;
}

void Machine::reset(const MachineConfig& config)
{
    auto& s = *state_;
    // The threads are stopped before anything is cleared, so that none of them sees a half-emptied
    // world.
    s.stopThreadsNow();
    {
        std::lock_guard lk(s.m);
        std::vector<ObjectId> ids(s.deviceList.begin(), s.deviceList.end());
        for (auto& reg : s.ioProcs)
            reg->running = false;
        s.ioProcs.clear();
        s.clocks.clear();
        // Emptied before the objects are killed, so afterwards it holds just the listeners of the
        // world that is being dropped.
        s.deadListeners.clear();
        for (auto id : ids)
        {
            auto* d = s.device(id);
            // Streams and sub-devices have to be killed while the device still lists them;
            // clearing the maps first would lose their ids and leave their listeners in place.
            for (auto st : d->inStreams)
                s.killObject(st);
            for (auto st : d->outStreams)
                s.killObject(st);
            if (d->aggregate)
                for (auto sub : d->aggregate->subObjects)
                    s.killObject(sub);
            s.killObject(id);
        }
        s.devices.clear();
        s.streams.clear();
        s.subDevices.clear();
        s.deviceList.clear();
        s.unplugged.clear();
        s.outputFallback.clear();
        s.defaultOutput = s.defaultInput = 0;
        s.publish(hal::systemObject, hal::selDevices);
        s.publish(hal::systemObject, hal::selDefaultOutput);
        s.publish(hal::systemObject, hal::selDefaultInput);
        // The capture status and prompt policy are copied out of the configuration because both
        // can be changed later on their own.
        s.config = config;
        s.captureStatus = config.captureStatus;
        s.promptPolicy = config.promptPolicy;
        s.heldPrompts.clear();
        s.promptsShown = 0;
        s.faults.clear();
        s.aggregateFaults = {};
        s.juceFaults.clear();
        s.stallAfter.clear();
        s.mutations.clear();
        s.log.clear();
        s.callCounts.clear();
        s.outputTaps.clear();
        s.inputTaps.clear();
        s.outputRings.clear();
        s.loopRings.clear();
        s.sleeps = 0;
        s.sleptMs = 0.0;
        s.qos = 0;
        s.systemAudio = {};
        s.systemRenderedUpTo = -1;
        s.systemFrames = 0;
        s.rig.clear();
        s.virtualNow = 0.0;
        // Resolved while m is still held, so these changes form a batch of their own before
        // another thread can add to them.
        s.endBatch();
    }
    // The surviving system-object listeners hear about the new world at once.
    s.deliverAll();
    // Comes last, after the new configuration is in place and the listeners have heard of the
    // change.
    s.startRealtime();
}

MachineConfig Machine::config() const
{
    std::lock_guard lk(state_->m);
    return state_->config;
}

ObjectId Machine::addDevice(const DeviceSpec& spec)
{
    std::lock_guard lk(state_->m);
    // New devices go to the end of the list. The order matters, since fixDefaults takes the first
    // usable device when it has to search.
    auto id = state_->installDevice(spec, state_->deviceList.size());
    state_->finishTrigger();
    return id;
}

ObjectId Machine::addBlackHole2ch(double rate) { return addDevice(blackHole2chSpec(rate)); }
ObjectId Machine::addUsbInterface(std::string name, std::string uid, std::uint32_t ins, std::uint32_t outs)
{
    return addDevice(usbInterfaceSpec(std::move(name), std::move(uid), ins, outs));
}
ObjectId Machine::addHeadphoneDac(std::string name, std::string uid, std::uint32_t outs)
{
    return addDevice(headphoneDacSpec(std::move(name), std::move(uid), outs));
}
ObjectId Machine::addBuiltInOutput() { return addDevice(builtInOutputSpec()); }
ObjectId Machine::addBuiltInMicrophone() { return addDevice(builtInMicrophoneSpec()); }
ObjectId Machine::addVirtualDevice(std::string name, std::string uid, std::uint32_t ins, std::uint32_t outs)
{
    return addDevice(virtualDeviceSpec(std::move(name), std::move(uid), ins, outs));
}
ObjectId Machine::addLoopbackDriver(std::string uid, std::string name)
{
    // A plain virtual device with two channels each way; the loopback flag is the only difference.
    auto spec = virtualDeviceSpec(std::move(name), std::move(uid), 2, 2);
    spec.loopback = true;
    return addDevice(spec);
}

ObjectId Machine::deviceId(const std::string& uid) const
{
    std::lock_guard lk(state_->m);
    auto* d = state_->deviceByUid(uid);
    // Zero stands for no such device. An id is lost when the device is unplugged, so callers
    // should ask again after a replug.
    return d ? d->id : 0;
}

std::vector<ObjectId> Machine::deviceList() const
{
    std::lock_guard lk(state_->m);
    return state_->deviceList;
}

std::vector<ObjectId> Machine::streams(const std::string& uid, bool input) const
{
    std::lock_guard lk(state_->m);
    auto* d = state_->deviceByUid(uid);
    return d ? state_->streamIds(*d, input) : std::vector<ObjectId>{};
}

void Machine::setDefaultOutput(const std::string& uid)
{
    std::lock_guard lk(state_->m);
    auto* d = state_->deviceByUid(uid);
    // An unknown UID clears the default, and the next fixDefaults then picks a device again. A
    // known device is taken as it is, without the test for usability made there.
    const ObjectId id = d ? d->id : 0;
    if (state_->defaultOutput != id)
    {
        state_->defaultOutput = id;
        state_->publish(hal::systemObject, hal::selDefaultOutput);
        state_->refreshAllClocks();
    }
    // Runs even if nothing changed, so that anything still pending is sent.
    state_->finishTrigger();
}

void Machine::setDefaultInput(const std::string& uid)
{
    std::lock_guard lk(state_->m);
    auto* d = state_->deviceByUid(uid);
    const ObjectId id = d ? d->id : 0;
    if (state_->defaultInput != id)
    {
        state_->defaultInput = id;
        state_->publish(hal::systemObject, hal::selDefaultInput);
    }
    state_->finishTrigger();
}

void Machine::setDefaultOutputFallback(std::vector<std::string> uids)
{
    std::lock_guard lk(state_->m);
    // Just stored. The list is used the next time the default output is lost.
    state_->outputFallback = std::move(uids);
}

void Machine::reorderDevices(const std::vector<std::string>& uids)
{
    std::lock_guard lk(state_->m);
    auto& s = *state_;
    std::vector<ObjectId> order;
    // Named devices come first in the given order and the rest keep theirs: A, B, C with only C
    // named becomes C, A, B. Unknown UIDs and repeated names have no effect.
    for (const auto& uid : uids)
        for (auto id : s.deviceList)
            if (s.device(id)->spec.uid == uid && std::find(order.begin(), order.end(), id) == order.end())
                order.push_back(id);
    for (auto id : s.deviceList)
        if (std::find(order.begin(), order.end(), id) == order.end())
            order.push_back(id);
    if (order != s.deviceList)
    {
        s.deviceList = order;
        s.publish(hal::systemObject, hal::selDevices);
    }
    s.finishTrigger();
}

//==============================================================================
// Permission settings

void Machine::setCaptureStatus(int status)
{
    std::lock_guard lk(state_->m);
    // Changes the stored value alone; prompts that are held stay unanswered and nobody is
    // notified.
    state_->captureStatus = status;
}

int Machine::captureStatus() const
{
    std::lock_guard lk(state_->m);
    return state_->captureStatus;
}

void Machine::setPromptPolicy(PromptPolicy policy)
{
    std::lock_guard lk(state_->m);
    state_->promptPolicy = policy;
}

void Machine::answerPrompt(bool granted)
{
    std::vector<std::function<void(bool)>> held;
    {
        std::lock_guard lk(state_->m);
        // Taking the whole list at once makes sure that no completion is called twice. With no
        // prompt waiting the status stays as it was.
        held.swap(state_->heldPrompts);
        if (held.empty())
            return;
        // Set before the completions are queued, so one that reads the status already sees the
        // answer.
        state_->captureStatus = granted ? 3 : 2;
        for (auto& completion : held)
        {
            // Each completion gets a batch of its own and so arrives through the same queue as
            // property changes, behind those already waiting.
            Batch b;
            b.task = [completion, granted] { completion(granted); };
            state_->batches.push_back(std::move(b));
        }
        state_->notifyCv.notify_all();
    }
    // Outside the scope above, so in manual mode the completions run without this function holding
    // m.
    if (config().notifications == NotificationMode::manual)
        state_->deliverAll();
}

int Machine::promptsShown() const
{
    std::lock_guard lk(state_->m);
    return state_->promptsShown;
}

//==============================================================================
// Signal set-up

void Machine::setSystemAudio(const SystemAudio& audio)
{
    std::lock_guard lk(state_->m);
    state_->systemAudio = audio;
    // Position, phase and random generator start over, so a noise signal repeats exactly for the
    // same seed.
    state_->systemFrames = 0;
    state_->systemPhase = 0.0;
    state_->systemRng.seed(audio.seed);
    state_->refreshAllClocks();
}

void Machine::setRig(const RigConfig& rig)
{
    std::lock_guard lk(state_->m);
    auto* out = state_->deviceByUid(rig.outputUid);
    // Without the output device the rig assumes 48000, so add the device first. Later rate changes
    // reach the rig through setRate.
    state_->rig.configure(rig, out ? out->spec.sampleRate : 48000.0);
}

void Machine::clearRig()
{
    std::lock_guard lk(state_->m);
    state_->rig.clear();
}

void Machine::moveMicrophone(Ear ear)
{
    std::lock_guard lk(state_->m);
    state_->rig.moveMicrophone(ear);
}

//==============================================================================
// Triggers

void Machine::unplug(const std::string& uid)
{
    std::lock_guard lk(state_->m);
    auto& s = *state_;
    if (auto* d = s.deviceByUid(uid))
    {
        // The spec is remembered for replug, but its streams are read back from the live objects,
        // because setStreamLayout and setStreamFormat change those and not the spec.
        s.unplugged[uid] = d->spec;
        s.unplugged[uid].inputStreams.clear();
        s.unplugged[uid].outputStreams.clear();
        for (auto id : d->inStreams)
            s.unplugged[uid].inputStreams.push_back({s.streams[id].channels, s.streams[id].format});
        for (auto id : d->outStreams)
            s.unplugged[uid].outputStreams.push_back({s.streams[id].channels, s.streams[id].format});
        // A device that was already dead does not announce its death a second time.
        if (d->spec.alive)
            s.publish(d->id, hal::selAlive);
        d->spec.alive = false;
        s.endBatch(); // its own listeners still hear that it died
        s.removeDevice(d->id, false);
    }
    s.finishTrigger();
}

ObjectId Machine::replug(const std::string& uid)
{
    std::lock_guard lk(state_->m);
    auto& s = *state_;
    auto it = s.unplugged.find(uid);
    if (it == s.unplugged.end())
        return 0;
    // Copied before the entry is erased, which would destroy it. The device returns with its old
    // settings but with new ids, at the end of the list. A UID that is not unplugged gives 0.
    auto spec = it->second;
    spec.alive = true;
    s.unplugged.erase(it);
    auto id = s.installDevice(spec, s.deviceList.size());
    s.finishTrigger();
    return id;
}

ObjectId Machine::replaceDevice(const std::string& oldUid, DeviceSpec spec)
{
    std::lock_guard lk(state_->m);
    auto& s = *state_;
    auto* d = s.deviceByUid(oldUid);
    std::size_t position = s.deviceList.size();
    if (d != nullptr)
    {
        // The new device takes the place of the old one in the list; if the old UID is unknown it
        // is appended.
        position = std::size_t(std::find(s.deviceList.begin(), s.deviceList.end(), d->id) - s.deviceList.begin());
        if (spec.name.empty())
            spec.name = d->spec.name;
        s.publish(d->id, hal::selAlive);
        d->spec.alive = false;
        // Resolved before the removal, which retires the listeners that should hear this.
        s.endBatch();
        s.removeDevice(d->id, false);
    }
    // If the old device was a default, removeDevice has already looked for another one, so the
    // replacement becomes the default only if nothing else was usable.
    auto id = s.installDevice(spec, position);
    s.finishTrigger();
    return id;
}

namespace {
// Shared frame of the triggers below: lock, find the device, change it, finish. The callback runs
// with m held, and an unknown UID skips it without an error.
template <typename F>
void withDevice(Machine::State& s, const std::string& uid, F&& f)
{
    std::lock_guard lk(s.m);
    if (auto* d = s.deviceByUid(uid))
        f(*d);
    s.finishTrigger();
}
} // namespace

void Machine::rename(const std::string& uid, const std::string& name)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        d.spec.name = name;
        d.spec.nameIsNull = false;
        state_->publish(d.id, hal::selName);
    });
}

void Machine::setNominalRate(const std::string& uid, double hz)
{
    withDevice(*state_, uid, [&](DeviceObj& d) { state_->setRate(d, hz); });
}

void Machine::setStreamLayout(const std::string& uid, bool input, const std::vector<StreamSpec>& specs)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        auto& s = *state_;
        // Has to come before buildStreams, which clears the list of ids.
        for (auto id : input ? d.inStreams : d.outStreams)
            s.killObject(id);
        s.buildStreams(d, input, specs);
        const auto scope = input ? hal::scopeInput : hal::scopeOutput;
        s.publish(d.id, hal::selStreamConfiguration, scope);
        s.publish(d.id, hal::selStreams, scope);
        s.publishAggregateShape(d.spec.uid);
        // The usage flags have one entry per stream, so their number must follow the new layout.
        // All streams start as used again.
        for (auto& reg : s.ioProcs)
            if (reg->device == d.id)
                (input ? reg->usageIn : reg->usageOut).assign((input ? d.inStreams : d.outStreams).size(), 1);
        // The device may have lost its last channel in this direction, or gained its first, and
        // both affect the defaults.
        s.fixDefaults();
    });
}

void Machine::setStreamFormat(const std::string& uid, bool input, std::size_t index, const StreamFormat& format)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        auto& ids = input ? d.inStreams : d.outStreams;
        if (index < ids.size())
        {
            // The format is stored as given; zero fields are not filled in as buildStreams does.
            // The stream's own channel count does not change either, so channelCount stays the
            // same. An index past the end does nothing.
            state_->streams[ids[index]].format = format;
            state_->publish(ids[index], hal::selVirtualFormat);
        }
    });
}

void Machine::setChannelName(const std::string& uid, std::uint32_t scope, std::uint32_t element, const std::string& name)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        d.spec.channelNames[{scope, element}] = name;
        state_->publish(d.id, hal::selChannelName, scope, element);
    });
}

void Machine::setPreferredStereo(const std::string& uid, std::optional<std::pair<std::uint32_t, std::uint32_t>> pair)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        d.spec.preferredStereo = pair;
        state_->publish(d.id, hal::selPreferredStereo, hal::scopeOutput);
    });
}

void Machine::setVolumeDb(const std::string& uid, std::uint32_t scope, std::uint32_t element, float db)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        // Indexing creates the control if the device had none for this element.
        auto& c = d.spec.controls[{scope, element}];
        c.hasDb = true;
        c.db = db;
        // The scalar covers the range from -96 to 0 dB in a straight line: -24 dB gives 72 / 96 =
        // 0.75, and values outside end at 0 or 1. Keeping both in step avoids two different
        // answers for one volume.
        if (c.hasScalar)
            c.scalar = std::clamp((db + 96.0f) / 96.0f, 0.0f, 1.0f);
        state_->publish(d.id, hal::selVolumeDb, scope, element);
        state_->publish(d.id, hal::selVolumeScalar, scope, element);
    });
}

void Machine::setVolumeScalar(const std::string& uid, std::uint32_t scope, std::uint32_t element, float scalar)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        auto& c = d.spec.controls[{scope, element}];
        c.hasScalar = true;
        c.scalar = scalar;
        // The inverse of the mapping in setVolumeDb: 0.75 gives 72 - 96 = -24 dB. The scalar
        // itself is stored without clamping.
        if (c.hasDb)
            c.db = scalar * 96.0f - 96.0f;
        state_->publish(d.id, hal::selVolumeDb, scope, element);
        state_->publish(d.id, hal::selVolumeScalar, scope, element);
    });
}

void Machine::setMute(const std::string& uid, std::uint32_t scope, std::uint32_t element, bool muted)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        auto& c = d.spec.controls[{scope, element}];
        c.hasMute = true;
        c.muted = muted;
        state_->publish(d.id, hal::selMute, scope, element);
    });
}

void Machine::setControls(const std::string& uid, std::uint32_t scope, std::uint32_t element, const ControlSpec& control)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        // The whole control is replaced, so volume and mute may each have changed, appeared or
        // gone, and all three properties are announced.
        d.spec.controls[{scope, element}] = control;
        state_->publish(d.id, hal::selVolumeDb, scope, element);
        state_->publish(d.id, hal::selVolumeScalar, scope, element);
        state_->publish(d.id, hal::selMute, scope, element);
    });
}

void Machine::setAlive(const std::string& uid, bool alive)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        // Unlike unplug, the device keeps its place, ids and listeners. Only its fitness as a
        // default changes, so the defaults are checked again.
        if (d.spec.alive != alive)
        {
            d.spec.alive = alive;
            state_->publish(d.id, hal::selAlive);
            state_->fixDefaults();
        }
    });
}

void Machine::setTransport(const std::string& uid, std::uint32_t transport)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        d.spec.transport = transport;
        state_->publish(d.id, hal::selTransport);
    });
}

void Machine::setBufferFrames(const std::string& uid, std::uint32_t frames)
{
    withDevice(*state_, uid, [&](DeviceObj& d) {
        // bufferFramesOf reads an aggregate's size from a different place than a plain device's,
        // so the value has to be stored there.
        if (d.aggregate)
            d.aggregate->bufferFrames = frames;
        else
            d.spec.bufferFrames = frames;
        state_->publish(d.id, hal::selBufferFrames);
    });
}

void Machine::notifyOnly(const std::string& uid, const PropertyAddress& address)
{
    // Announces a change although nothing was changed, so a listener that reads the property again
    // finds the old value.
    withDevice(*state_, uid, [&](DeviceObj& d) { state_->publish(d.id, address.selector, address.scope, address.element); });
}

void Machine::notifyOnly(ObjectId object, const PropertyAddress& address)
{
    // Takes any id, including streams and the system object, and does not check that it exists.
    std::lock_guard lk(state_->m);
    state_->publish(object, address.selector, address.scope, address.element);
    state_->finishTrigger();
}

// Runs all waiting batches on the calling thread, whatever the notification mode.
void Machine::deliverNotifications() { state_->deliverAll(); }

std::thread::id Machine::notificationThreadId() const
{
    std::lock_guard lk(state_->m);
    return state_->notifyThreadId;
}

//==============================================================================
// Faults

namespace {
void addFault(Machine::State& s, Fault f)
{
    std::lock_guard lk(s.m);
    // New faults go to the back and findFault takes the first that is due, so an older fault wins
    // over a newer one with the same match.
    s.faults.push_back(std::move(f));
}
} // namespace

void Machine::failGet(const Match& m, Status status, Times t) { addFault(*state_, {FaultKind::failGet, m, t, status}); }
void Machine::failGetSize(const Match& m, Status status, Times t)
{
    addFault(*state_, {FaultKind::failGetSize, m, t, status});
}
void Machine::returnBytes(const Match& m, std::vector<std::uint8_t> bytes, Times t)
{
    Fault f{FaultKind::returnBytes, m, t};
    f.bytes = std::move(bytes);
    addFault(*state_, std::move(f));
}
void Machine::returnNull(const Match& m, Times t) { addFault(*state_, {FaultKind::returnNull, m, t}); }
void Machine::returnString(const Match& m, std::string text, Times t)
{
    Fault f{FaultKind::returnString, m, t};
    f.text = std::move(text);
    addFault(*state_, std::move(f));
}
void Machine::overrideHasProperty(const Match& m, bool has, Times t)
{
    Fault f{FaultKind::hasProperty, m, t};
    f.flag = has;
    addFault(*state_, std::move(f));
}
void Machine::failSet(const Match& m, Status status, Times t) { addFault(*state_, {FaultKind::failSet, m, t, status}); }
void Machine::ignoreSet(const Match& m, Times t) { addFault(*state_, {FaultKind::ignoreSet, m, t}); }
void Machine::storeOnSet(const Match& m, std::vector<std::uint8_t> bytes, Times t)
{
    Fault f{FaultKind::storeOnSet, m, t};
    f.bytes = std::move(bytes);
    addFault(*state_, std::move(f));
}
void Machine::failAddListener(const Match& m, Status status, Times t)
{
    addFault(*state_, {FaultKind::failAddListener, m, t, status});
}
// Takes no match, so a caller cannot tie this fault to one device.
void Machine::failCreateIoProc(Status status, Times t) { addFault(*state_, {FaultKind::failCreateIoProc, {}, t, status}); }
void Machine::failStartIo(Status status, Times t) { addFault(*state_, {FaultKind::failStartIo, {}, t, status}); }
void Machine::streamUsageReadback(std::uint32_t scope, std::optional<std::uint32_t> count,
                                  std::optional<std::vector<std::uint32_t>> flags, Times t)
{
    // Object 0 and an empty UID let this apply to any device; only the selector and the scope
    // narrow it. Count and flags are separate, so either can be falsified alone.
    Fault f{FaultKind::streamUsageReadback, Match{0, {}, hal::selIoProcStreamUsage, scope}, t};
    f.count = count;
    f.flags = std::move(flags);
    addFault(*state_, std::move(f));
}

void Machine::setAggregateFaults(AggregateFaults faults)
{
    std::lock_guard lk(state_->m);
    // Replaces all aggregate faults at once: a field left unset in the new value ends the override
    // it had before.
    state_->aggregateFaults = std::move(faults);
}

// A stall is the case of zero frames. The entry stays until unstall, clearFaults or a reset.
void Machine::stall(const std::string& uid) { stallAfter(uid, 0); }
void Machine::stallAfter(const std::string& uid, std::uint64_t frames)
{
    std::lock_guard lk(state_->m);
    state_->stallAfter[uid] = frames;
}
void Machine::unstall(const std::string& uid)
{
    std::lock_guard lk(state_->m);
    state_->stallAfter.erase(uid);
}

void Machine::mutateNextCycles(const std::string& uid, int cycles, Mutation mutation)
{
    std::lock_guard lk(state_->m);
    // One mutation per device: a new one replaces the last, even if that one still had cycles to
    // go.
    state_->mutations[uid] = {cycles, std::move(mutation)};
}

void Machine::setJuceDeviceFaults(const std::string& name, JuceDeviceFaults faults)
{
    std::lock_guard lk(state_->m);
    state_->juceFaults[name] = std::move(faults);
}

JuceDeviceFaults Machine::juceDeviceFaults(const std::string& name) const
{
    std::lock_guard lk(state_->m);
    auto it = state_->juceFaults.find(name);
    // These faults are looked up by device name, not by UID. A name without an entry gets default
    // values.
    return it == state_->juceFaults.end() ? JuceDeviceFaults{} : it->second;
}

// Ends everything the functions above can set up, but leaves the devices and the call log alone.
void Machine::clearFaults()
{
    std::lock_guard lk(state_->m);
    state_->faults.clear();
    state_->aggregateFaults = {};
    state_->juceFaults.clear();
    state_->stallAfter.clear();
    state_->mutations.clear();
}

//==============================================================================
// Observation

std::vector<CallRecord> Machine::callLog() const
{
    std::lock_guard lk(state_->m);
    // A copy, so it can be read without the lock. Long runs lose their oldest entries here, and
    // callCount is the one to use for totals.
    return state_->log;
}

std::size_t Machine::callCount(Call call, std::uint32_t selector) const
{
    std::lock_guard lk(state_->m);
    std::size_t n = 0;
    for (const auto& [key, count] : state_->callCounts)
        if (key.first == int(call) && (selector == hal::selectorWildcard || key.second == selector))
            n += count;
    return n;
}

void Machine::clearCallLog()
{
    std::lock_guard lk(state_->m);
    state_->log.clear();
    state_->callCounts.clear();
}

std::vector<ListenerInfo> Machine::listeners() const
{
    std::lock_guard lk(state_->m);
    std::vector<ListenerInfo> out;
    // Listeners of removed objects are listed as well, with live false, which shows registrations
    // that were still in place when their object went.
    for (auto* list : {&state_->listeners, &state_->deadListeners})
        for (auto& r : *list)
            out.push_back({r->object, r->address, r->proc, r->client, list == &state_->listeners && r->live.load()});
    return out;
}

std::vector<AggregateInfo> Machine::aggregates() const
{
    std::lock_guard lk(state_->m);
    std::vector<AggregateInfo> out;
    for (auto id : state_->deviceList)
        if (auto* d = state_->device(id); d->aggregate)
            out.push_back({id, d->spec.uid, d->spec.name, d->aggregate->description, d->aggregate->subObjects});
    return out;
}

std::vector<IoProcInfo> Machine::ioProcs() const
{
    std::lock_guard lk(state_->m);
    std::vector<IoProcInfo> out;
    // The id is a serial number cast to the handle type. It is good for comparison but must not be
    // dereferenced.
    for (auto& r : state_->ioProcs)
        out.push_back({r->device, reinterpret_cast<IoProcId>(r->serial), r->running.load(), r->usageIn, r->usageOut,
                       r->cycles});
    return out;
}

std::vector<std::vector<float>> Machine::lastOutputBuffers(IoProcId proc) const
{
    std::lock_guard lk(state_->m);
    for (auto& r : state_->ioProcs)
        if (reinterpret_cast<IoProcId>(r->serial) == proc)
            return r->lastOut;
    // Also the answer for a registration that has been removed since.
    return {};
}

namespace {
// Joins device and channel into one map key: channel 1 of a device with UID X becomes X#1.
std::string tapKey(const std::string& uid, int channel) { return uid + "#" + std::to_string(channel); }
} // namespace

void Machine::tapOutput(const std::string& uid, int channel)
{
    std::lock_guard lk(state_->m);
    // A fresh tap drops whatever was recorded under the same key and finds its start again with
    // the next frame it gets.
    state_->outputTaps[tapKey(uid, channel)] = Tap{};
}

void Machine::tapInput(const std::string& uid, int channel)
{
    std::lock_guard lk(state_->m);
    state_->inputTaps[tapKey(uid, channel)] = Tap{};
}

std::vector<float> Machine::outputTap(const std::string& uid, int channel) const
{
    std::lock_guard lk(state_->m);
    auto it = state_->outputTaps.find(tapKey(uid, channel));
    if (it == state_->outputTaps.end())
        return {};
    // The copy is limited to the range from -1 to 1, so a sum of 1.4 reads as 1.0, while the
    // stored values keep their full size.
    auto v = it->second.values;
    for (auto& x : v)
        x = std::clamp(x, -1.0f, 1.0f);
    return v;
}

std::vector<float> Machine::inputTap(const std::string& uid, int channel) const
{
    std::lock_guard lk(state_->m);
    auto it = state_->inputTaps.find(tapKey(uid, channel));
    // Input samples are returned as recorded, without the limit that outputTap applies.
    return it == state_->inputTaps.end() ? std::vector<float>{} : it->second.values;
}

void Machine::clearTaps()
{
    std::lock_guard lk(state_->m);
    // Removes the taps themselves and not just their samples, so recording goes on only after
    // tapOutput or tapInput is called again.
    state_->outputTaps.clear();
    state_->inputTaps.clear();
}

int Machine::sleepCount() const
{
    std::lock_guard lk(state_->m);
    // This counter and the two below start from zero at a reset; clearCallLog leaves them as they
    // are.
    return state_->sleeps;
}

double Machine::sleptMilliseconds() const
{
    std::lock_guard lk(state_->m);
    return state_->sleptMs;
}

int Machine::qosCalls() const
{
    std::lock_guard lk(state_->m);
    return state_->qos;
}

} // namespace velmora::sim
