// The hardware-layer functions, answered from the machine's state.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Hal.h"
#include "platform/sim/MachineState.h"

namespace velmora::platform::hal {

using sim::Call;
using sim::DeviceObj;
using sim::FaultKind;
using State = sim::Machine::State;

namespace {

// Marks the thread that is running a device cycle, set through detail::setInCycle below.
// destroyAggregateDevice, destroyIoProc and stopIo read it before waiting on the cycle mutex: a
// call made from inside an I/O procedure would otherwise wait for the very cycle it is part of.
thread_local bool tlInCycleMarker = false;

State& st() { return sim::machine().state(); }

// A property's current value: plain bytes, an array of fixed-size elements,
// or one object reference.
struct Value
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t elementSize = 0; // arrays: whole elements only
    // When set, bytes is ignored and the property's size is that of one pointer. A null object is
    // still a successful value, not an error.
    bool isObject = false;
    value::Holder object;
};

// Leaves elementSize at 0, which makes getProperty insist that the caller's buffer hold the whole
// value. T must be trivially copyable, since its bytes are copied as they lie in memory.
template <typename T>
void putScalar(Value& v, const T& x)
{
    v.bytes.resize(sizeof(T));
    std::memcpy(v.bytes.data(), &x, sizeof(T));
}

// elementSize is set even for an empty list, so a reader gets statusOk with size 0 instead of an
// error. Three ids take 12 bytes.
void putIds(Value& v, const std::vector<ObjectId>& ids)
{
    v.elementSize = 4;
    v.bytes.resize(ids.size() * 4);
    if (!ids.empty())
        std::memcpy(v.bytes.data(), ids.data(), ids.size() * 4);
}

// With null set, the property reads successfully as a null reference; an empty string gives a real
// string object instead.
void putString(Value& v, const std::string& s, bool null = false)
{
    v.isObject = true;
    v.object = null ? value::Holder() : value::Holder(value::makeString(s));
}

// Properties that exist per direction pass their scope through this test, so a wildcard or other
// scope is answered as an unknown property and not taken to mean output.
bool scoped(std::uint32_t scope) { return scope == scopeInput || scope == scopeOutput; }

// Scope and element are not looked at here: the system object's answers depend on the selector
// alone.
Status readSystem(State& s, const PropertyAddress& a, Value& v)
{
    switch (a.selector)
    {
        case selDevices: putIds(v, s.deviceList); return statusOk;
        case selDefaultOutput: putScalar(v, s.defaultOutput); return statusOk;
        case selDefaultInput: putScalar(v, s.defaultInput); return statusOk;
        default: return statusUnknownProperty;
    }
}

// Answers for plain devices and aggregates alike; the first switch holds what both have, the
// second what only an aggregate has. forSize tells a size query from a data read and matters only
// to the owned-objects case, where size queries are counted.
Status readDevice(State& s, DeviceObj& d, const PropertyAddress& a, std::uint32_t qualifierSize, const void* qualifier,
                  Value& v, bool forSize)
{
    const bool input = a.scope == scopeInput;
    auto* agg = d.aggregate.get();
    switch (a.selector)
    {
        case selName: putString(v, d.spec.name, d.spec.nameIsNull); return statusOk;
        case selDeviceUid: putString(v, d.spec.uid); return statusOk;
        case selTransport: putScalar(v, agg ? transportAggregate : d.spec.transport); return statusOk;
        case selAlive: putScalar(v, std::uint32_t(d.spec.alive ? 1 : 0)); return statusOk;
        // The rate goes through the state's rateOf and not straight from the spec, because setting
        // an aggregate's rate in writeValue changes its sub-devices and leaves the aggregate's own
        // spec alone.
        case selNominalRate: putScalar(v, s.rateOf(d)); return statusOk;
        case selAvailableRates:
        {
            // An aggregate offers the ranges of its master sub-device. If no device with the
            // master's UID is found, the ranges in the aggregate's own spec stand.
            std::vector<ValueRange> ranges = d.spec.rateRanges;
            if (agg)
                if (auto* master = s.deviceByUid(agg->masterUid))
                    ranges = master->spec.rateRanges;
            v.elementSize = sizeof(ValueRange);
            v.bytes.resize(ranges.size() * sizeof(ValueRange));
            if (!ranges.empty())
                std::memcpy(v.bytes.data(), ranges.data(), v.bytes.size());
            return statusOk;
        }
        // writeValue stores an aggregate's buffer size in its AggregateData and a plain device's
        // in its spec, so the read has to go through a helper that knows both.
        case selBufferFrames: putScalar(v, s.bufferFramesOf(d)); return statusOk;
        case selBufferFrameRange: putScalar(v, d.spec.bufferFrameRange); return statusOk;
        case selStreamConfiguration:
        {
            if (!scoped(a.scope))
                return statusUnknownProperty;
            // The list has one buffer per stream with a null data pointer, as it describes the
            // layout and carries no audio. elementSize stays 0, so a caller whose buffer is too
            // small gets an error and not a shortened list.
            auto ids = s.streamIds(d, input);
            v.bytes.assign(bufferListBytes(std::uint32_t(ids.size())), 0);
            auto* list = reinterpret_cast<BufferList*>(v.bytes.data());
            list->count = std::uint32_t(ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i)
            {
                auto it = s.streams.find(ids[i]);
                // A stream id without an entry in the map still takes its place in the list, with
                // 0 channels, so buffer positions keep matching stream positions. A 2-channel
                // stream at 512 frames gives 2 * 4 * 512 = 4096 bytes.
                const std::uint32_t ch = it == s.streams.end() ? 0 : it->second.channels;
                list->buffers[i] = {ch, ch * 4 * d.spec.bufferFrames, nullptr};
            }
            return statusOk;
        }
        case selStreams:
            if (!scoped(a.scope))
                return statusUnknownProperty;
            putIds(v, s.streamIds(d, input));
            return statusOk;
        case selPreferredStereo:
        {
            // The pair exists for the output scope alone, and a device without one reports the
            // property as unknown rather than giving a default such as 1 and 2.
            if (a.scope != scopeOutput || !d.spec.preferredStereo)
                return statusUnknownProperty;
            std::uint32_t pair[2] = {d.spec.preferredStereo->first, d.spec.preferredStereo->second};
            v.bytes.resize(8);
            std::memcpy(v.bytes.data(), pair, 8);
            return statusOk;
        }
        case selVolumeDb:
        case selVolumeScalar:
        case selMute:
        {
            // The control is looked up by exact scope and element. Finding it is not enough: its
            // dB, scalar and mute parts exist separately, so a control with only hasMute set still
            // answers a volume read with statusUnknownProperty.
            auto* c = s.control(d, a.scope, a.element);
            if (!scoped(a.scope) || c == nullptr)
                return statusUnknownProperty;
            if (a.selector == selVolumeDb && c->hasDb)
                putScalar(v, c->db);
            else if (a.selector == selVolumeScalar && c->hasScalar)
                putScalar(v, c->scalar);
            else if (a.selector == selMute && c->hasMute)
                putScalar(v, std::uint32_t(c->muted ? 1 : 0));
            else
                return statusUnknownProperty;
            return statusOk;
        }
        case selChannelName:
        {
            // Channel elements count from 1; element 0 names no channel.
            if (!scoped(a.scope) || a.element == 0)
                return statusUnknownProperty;
            if (agg)
            {
                // Element numbers run across the sub-devices' channels.
                std::uint32_t base = 0;
                // base is the number of channels before the current sub-device. With sub-devices
                // of 2 and 4 channels, element 5 passes the first (base becomes 2), falls in the
                // second since 5 <= 2 + 4, and reads that device's element 3. A sub-device left
                // out by presentSubDevices takes up no numbers, so later channels move down.
                for (auto* sub : s.presentSubDevices(d))
                {
                    const auto n = s.channelCount(*sub, input);
                    if (a.element > base && a.element <= base + n)
                    {
                        auto it = sub->spec.channelNames.find({a.scope, a.element - base});
                        if (it == sub->spec.channelNames.end())
                            return statusUnknownProperty;
                        putString(v, it->second);
                        return statusOk;
                    }
                    base += n;
                }
                return statusUnknownProperty;
            }
            auto it = d.spec.channelNames.find({a.scope, a.element});
            if (it == d.spec.channelNames.end())
                return statusUnknownProperty;
            putString(v, it->second);
            return statusOk;
        }
        case selLatency:
            if (!scoped(a.scope))
                return statusUnknownProperty;
            putScalar(v, input ? d.spec.inputLatencyFrames : d.spec.outputLatencyFrames);
            return statusOk;
        case selOwnedObjects:
        {
            // The qualifier may narrow the list to one class. Without one, or with class 0, the
            // streams come first and then the sub-device objects; classSubDevice gives the
            // sub-device objects alone, and another class gives an empty list with statusOk.
            ClassId cls = 0;
            if (qualifierSize >= 4 && qualifier != nullptr)
                std::memcpy(&cls, qualifier, 4);
            std::vector<ObjectId> ids;
            if (cls == 0 || cls != classSubDevice)
            {
                if (cls == 0)
                {
                    for (auto id : d.inStreams)
                        ids.push_back(id);
                    for (auto id : d.outStreams)
                        ids.push_back(id);
                }
            }
            if (agg && (cls == 0 || cls == classSubDevice))
            {
                // Only size queries qualified with classSubDevice advance the counter, so data
                // reads, hasProperty and unqualified queries do not bring the sub-devices closer.
                if (forSize && cls == classSubDevice)
                    ++agg->owndSizeReads;
                // Models sub-devices that turn up late. With k = 3 the first two counted size
                // queries report none and the third reports them; data reads follow the same
                // counter. With k = 0 they stay hidden.
                const int k = s.aggregateFaults.subDevicesAppearOnAttempt;
                if (k > 0 && agg->owndSizeReads >= k)
                    for (auto id : agg->subObjects)
                        ids.push_back(id);
            }
            putIds(v, ids);
            return statusOk;
        }
        default: break;
    }
    // What follows exists on aggregates only, so a plain device ends here for any selector the
    // first switch did not answer.
    if (agg == nullptr)
        return statusUnknownProperty;
    switch (a.selector)
    {
        case selMainSubDevice: putString(v, s.aggregateFaults.mainSubDevice.value_or(agg->masterUid)); return statusOk;
        case selActiveSubDevices:
        {
            // A set fault list replaces the real answer outright, even when it is empty, and its
            // ids are not checked against existing devices.
            if (s.aggregateFaults.activeList)
            {
                putIds(v, *s.aggregateFaults.activeList);
                return statusOk;
            }
            std::vector<ObjectId> ids;
            for (auto* sub : s.presentSubDevices(d))
                ids.push_back(sub->id);
            putIds(v, ids);
            return statusOk;
        }
        case selFullSubDevices:
        {
            // Lists the UIDs the aggregate was created with, including those of devices that are
            // absent; selActiveSubDevices gives the ids of the present ones.
            const auto& uids = s.aggregateFaults.fullList ? *s.aggregateFaults.fullList : agg->subUids;
            // items owns the strings while the array is built, and raw holds plain pointers to the
            // strings themselves, so growth of items does not invalidate what raw points to.
            std::vector<value::Holder> items;
            std::vector<const value::Object*> raw;
            for (const auto& u : uids)
            {
                items.emplace_back(value::makeString(u));
                raw.push_back(items.back().get());
            }
            v.isObject = true;
            v.object = value::Holder(value::makeArray(raw.data(), raw.size()));
            return statusOk;
        }
        // Without a fault this is the very description passed to createAggregateDevice, so it does
        // not follow later changes to the sub-devices.
        case selComposition:
        {
            v.isObject = true;
            if (s.aggregateFaults.composition)
                v.object = s.aggregateFaults.composition;
            else
                v.object = agg->description;
            return statusOk;
        }
        default: return statusUnknownProperty;
    }
}

// Finds which kind of object the id belongs to and reads from it. Statuses tell the cases apart:
// statusUnknownProperty means the object exists but lacks the property, statusBadObject that no
// kind of object has this id.
Status readValue(State& s, ObjectId object, const PropertyAddress& a, std::uint32_t qualifierSize, const void* qualifier,
                 Value& v, bool forSize)
{
    if (object == systemObject)
        return readSystem(s, a, v);
    if (auto* d = s.device(object))
        return readDevice(s, *d, a, qualifierSize, qualifier, v, forSize);
    if (auto it = s.streams.find(object); it != s.streams.end())
    {
        // A stream answers for its virtual format and nothing else.
        if (a.selector != selVirtualFormat)
            return statusUnknownProperty;
        putScalar(v, it->second.format);
        return statusOk;
    }
    if (auto it = s.subDevices.find(object); it != s.subDevices.end())
    {
        if (a.selector == selDeviceUid)
            putString(v, it->second.uid);
        else if (a.selector == selDriftCompensation)
            putScalar(v, it->second.drift);
        else
            return statusUnknownProperty;
        return statusOk;
    }
    return statusBadObject;
}

// An IoProcId is the registration's serial number dressed as a pointer, to be compared and not
// dereferenced. The device must match too, so an id created on one device is refused on another.
// The result is a plain pointer into s.ioProcs, good only while s.m is held.
sim::IoProcReg* findProc(State& s, ObjectId device, IoProcId id)
{
    for (auto& r : s.ioProcs)
        if (r->device == device && reinterpret_cast<IoProcId>(r->serial) == id)
            return r.get();
    return nullptr;
}

// Records a call when it goes out of scope, whichever return was taken. It must be declared after
// the lock guard: destruction runs in reverse order, so the log entry and endBatch happen while
// s.m is still held. A return that does not pass its status through operator() is logged as
// statusOk.
struct Logged
{
    State& s;
    Call call;
    ObjectId object;
    PropertyAddress address;
    Status status = statusOk;
    ~Logged()
    {
        s.logCall(call, object, address, status);
        s.endBatch();
    }
    Status operator()(Status st) { return status = st; }
};

} // namespace

// Measures a property by reading it in full and reporting the length. Because forSize is passed as
// true, this is also the call that makes late sub-devices appear.
Status getPropertySize(ObjectId object, const PropertyAddress& address, std::uint32_t qualifierSize,
                       const void* qualifier, std::uint32_t* outSize)
{
    auto& s = st();
    std::lock_guard lk(s.m);
    Logged r{s, Call::getPropertySize, object, address};
    if (outSize == nullptr)
        return r(statusIllegalOperation);
    if (!s.exists(object))
        return r(statusBadObject);
    if (auto* f = s.findFault(FaultKind::failGetSize, object, address))
        return r(f->status);
    // Stream usage belongs to an I/O procedure as well as a device, so readValue does not know it.
    // The size depends only on the stream count and needs no procedure id.
    if (address.selector == selIoProcStreamUsage)
    {
        auto* d = s.device(object);
        if (d == nullptr || !d->aggregate || !scoped(address.scope))
            return r(statusUnknownProperty);
        *outSize = std::uint32_t(streamUsageBytes(std::uint32_t(s.streamIds(*d, address.scope == scopeInput).size())));
        return r(statusOk);
    }
    Value v;
    if (auto status = readValue(s, object, address, qualifierSize, qualifier, v, true); status != statusOk)
        return r(status);
    // Looked up after the real read has succeeded, so replacement bytes cannot conjure up a
    // property the object lacks. getProperty keeps the same order, which keeps size and data in
    // step.
    if (auto* f = s.findFault(FaultKind::returnBytes, object, address))
    {
        *outSize = std::uint32_t(f->bytes.size());
        return r(statusOk);
    }
    *outSize = v.isObject ? std::uint32_t(sizeof(void*)) : std::uint32_t(v.bytes.size());
    return r(statusOk);
}

namespace {

// The record goes both ways: the caller fills in proc to say whose usage is wanted, and the count
// and flags are written behind it. That is why at least the 12 bytes before the flags must be
// present on entry.
Status readStreamUsage(State& s, ObjectId object, const PropertyAddress& a, std::uint32_t* ioSize, void* out)
{
    auto* d = s.device(object);
    if (d == nullptr || !d->aggregate || !scoped(a.scope))
        return statusUnknownProperty;
    if (*ioSize < 12)
        return statusBadPropertySize;
    auto* rec = static_cast<StreamUsage*>(out);
    auto* reg = findProc(s, object, rec->proc);
    if (reg == nullptr)
        return statusIllegalOperation;
    const bool input = a.scope == scopeInput;
    // A copy, so neither the padding nor a fault changes the registration. Streams added since the
    // procedure was created count as on.
    auto usage = input ? reg->usageIn : reg->usageOut;
    usage.resize(s.streamIds(*d, input).size(), 1);
    std::uint32_t count = std::uint32_t(usage.size());
    if (auto* f = s.findFault(FaultKind::streamUsageReadback, object, a))
    {
        if (f->count)
            count = *f->count;
        if (f->flags)
            usage = *f->flags;
    }
    rec->count = count;
    // The count reports the full number even when the flags do not fit. With 3 streams and a
    // 20-byte buffer, fit is (20 - 12) / 4 = 2, so the count says 3, two flags are written and the
    // size becomes 20.
    const std::uint32_t fit = std::min<std::uint32_t>((*ioSize - 12) / 4, std::uint32_t(usage.size()));
    for (std::uint32_t i = 0; i < fit; ++i)
        rec->isOn[i] = usage[i];
    *ioSize = std::uint32_t(12 + 4 * fit);
    return statusOk;
}

} // namespace

// On entry *ioSize is the room in out, on success the bytes written. The checks run in a fixed
// order: arguments, object, failGet fault, real read, then faults that alter the result, so a
// fault of the last kind affects only reads that would have succeeded.
Status getProperty(ObjectId object, const PropertyAddress& address, std::uint32_t qualifierSize, const void* qualifier,
                   std::uint32_t* ioSize, void* out)
{
    auto& s = st();
    std::lock_guard lk(s.m);
    Logged r{s, Call::getProperty, object, address};
    if (ioSize == nullptr || out == nullptr)
        return r(statusIllegalOperation);
    if (!s.exists(object))
        return r(statusBadObject);
    if (auto* f = s.findFault(FaultKind::failGet, object, address))
        return r(f->status);
    if (address.selector == selIoProcStreamUsage)
        return r(readStreamUsage(s, object, address, ioSize, out));
    Value v;
    if (auto status = readValue(s, object, address, qualifierSize, qualifier, v, false); status != statusOk)
        return r(status);
    if (auto* f = s.findFault(FaultKind::returnBytes, object, address))
    {
        // Replacement bytes are cut to the caller's buffer and copied raw, whatever the property's
        // type; a short result comes back as statusOk with the smaller size.
        const auto n = std::min<std::size_t>(*ioSize, f->bytes.size());
        if (n > 0)
            std::memcpy(out, f->bytes.data(), n);
        *ioSize = std::uint32_t(n);
        return r(statusOk);
    }
    if (v.isObject)
    {
        // returnNull wins over returnString when both match. Neither touches properties made of
        // plain bytes.
        if (auto* f = s.findFault(FaultKind::returnNull, object, address); f != nullptr)
            v.object = value::Holder();
        else if (auto* g = s.findFault(FaultKind::returnString, object, address); g != nullptr)
            v.object = value::Holder(value::makeString(g->text));
        // Checked before the reference leaves its holder, so a refused call leaves it with v,
        // which still releases it.
        if (*ioSize < sizeof(void*))
            return r(statusBadPropertySize);
        // The reference is moved out to the caller, who must release it. Copying the pointer
        // without taking it would leave the caller with an object that v gives up on return.
        const value::Object* ref = v.object.take();
        std::memcpy(out, &ref, sizeof ref);
        *ioSize = sizeof(void*);
        return r(statusOk);
    }
    if (v.elementSize > 0)
    {
        // Arrays are cut to whole elements: for 3 ids (12 bytes) and a 10-byte buffer, n is min(10
        // / 4, 3) = 2 and 8 bytes are written with statusOk.
        const std::size_t n = std::min<std::size_t>(*ioSize / v.elementSize, v.bytes.size() / v.elementSize);
        if (n > 0)
            std::memcpy(out, v.bytes.data(), n * v.elementSize);
        *ioSize = std::uint32_t(n * v.elementSize);
        return r(statusOk);
    }
    // A scalar is not cut short. A larger buffer is accepted and *ioSize shrinks to the real
    // length.
    if (*ioSize < v.bytes.size())
        return r(statusBadPropertySize);
    std::memcpy(out, v.bytes.data(), v.bytes.size());
    *ioSize = std::uint32_t(v.bytes.size());
    return r(statusOk);
}

// Asks by trying the read, so the answer follows the same rules as getProperty. An absent property
// is a normal answer and is logged as statusOk; only an unknown object is logged as an error.
bool hasProperty(ObjectId object, const PropertyAddress& address)
{
    auto& s = st();
    std::lock_guard lk(s.m);
    Logged r{s, Call::hasProperty, object, address};
    if (!s.exists(object))
        return r(statusBadObject), false;
    // The fault's flag decides in both directions: it can hide a property that is there or claim
    // one that is not, and a later getProperty still gives the real result.
    if (auto* f = s.findFault(FaultKind::hasProperty, object, address))
        return f->flag;
    if (address.selector == selIoProcStreamUsage)
    {
        auto* d = s.device(object);
        return d != nullptr && d->aggregate && scoped(address.scope);
    }
    Value v;
    // The read is made with forSize false, so probing for owned objects does not count as one of
    // the size queries that make sub-devices appear.
    std::uint32_t cls = classSubDevice;
    return readValue(s, object, address, 4, &cls, v, false) == statusOk;
}

namespace {

// Takes exactly 4 bytes; a larger size is refused too. On failure *out keeps its old value.
bool readU32(const void* data, std::uint32_t size, std::uint32_t* out)
{
    if (size != 4 || data == nullptr)
        return false;
    std::memcpy(out, data, 4);
    return true;
}

// Validates and stores a value, publishing a change only when the stored value differs, so setting
// the current value again succeeds without a notification. The selector is checked before the
// size, so an unknown property with a wrong size reports statusUnknownProperty.
Status writeValue(State& s, ObjectId object, const PropertyAddress& a, std::uint32_t size, const void* data)
{
    if (object == systemObject)
    {
        std::uint32_t id = 0;
        if (a.selector != selDefaultOutput && a.selector != selDefaultInput)
            return statusUnknownProperty;
        if (!readU32(data, size, &id))
            return statusBadPropertySize;
        const bool input = a.selector == selDefaultInput;
        auto* d = s.device(id);
        // A default device must exist, be alive and have at least one channel in the direction
        // asked for; id 0 or an output-only device as default input is refused and the old default
        // stays.
        if (d == nullptr || !d->spec.alive || s.channelCount(*d, input) == 0)
            return statusIllegalOperation;
        auto& target = input ? s.defaultInput : s.defaultOutput;
        if (target != id)
        {
            target = id;
            s.publish(systemObject, a.selector);
            s.refreshAllClocks();
        }
        return statusOk;
    }
    if (auto it = s.subDevices.find(object); it != s.subDevices.end())
    {
        std::uint32_t v = 0;
        if (a.selector != selDriftCompensation)
            return statusUnknownProperty;
        if (!readU32(data, size, &v))
            return statusBadPropertySize;
        if (it->second.drift != v)
        {
            it->second.drift = v;
            s.publish(object, selDriftCompensation);
        }
        return statusOk;
    }
    // Nothing on a stream can be set through this layer, not even the format it reports.
    if (s.streams.count(object) != 0)
        return statusUnsupported;
    auto* d = s.device(object);
    if (d == nullptr)
        return statusBadObject;
    switch (a.selector)
    {
        case selNominalRate:
        {
            double hz = 0;
            // The rate is a double, so 8 bytes are required; a 4-byte float is refused.
            if (size != 8 || data == nullptr)
                return statusBadPropertySize;
            std::memcpy(&hz, data, 8);
            // Both ends of a range count, so {44100, 44100} admits exactly 44100. A NaN fails both
            // comparisons and is unsupported.
            auto supported = [&](DeviceObj& x) {
                for (auto& r : x.spec.rateRanges)
                    if (hz >= r.minimum && hz <= r.maximum)
                        return true;
                return false;
            };
            if (d->aggregate)
            {
                // Two passes: the sub-devices are all asked before one is changed, so a refusal by
                // the last does not leave the earlier ones at a new rate.
                auto subs = s.presentSubDevices(*d);
                for (auto* sub : subs)
                    if (!supported(*sub))
                        return statusUnsupported;
                for (auto* sub : subs)
                    s.setRate(*sub, hz);
                return statusOk;
            }
            if (!supported(*d))
                return statusUnsupported;
            s.setRate(*d, hz);
            return statusOk;
        }
        case selBufferFrames:
        {
            std::uint32_t frames = 0;
            if (!readU32(data, size, &frames))
                return statusBadPropertySize;
            // Both limits are allowed: with the default range of 15 to 4096, 14 and 4097 are
            // refused. An aggregate is created with its own range, up to 8192.
            if (frames < d->spec.bufferFrameRange.minimum || frames > d->spec.bufferFrameRange.maximum)
                return statusUnsupported;
            // A reference to wherever this kind of device keeps its size, so the assignment below
            // changes the stored value.
            auto& current = d->aggregate ? d->aggregate->bufferFrames : d->spec.bufferFrames;
            if (current != frames)
            {
                current = frames;
                s.publish(object, selBufferFrames);
            }
            return statusOk;
        }
        case selIoProcStreamUsage:
        {
            if (!d->aggregate || !scoped(a.scope))
                return statusUnknownProperty;
            // The fixed part must be there before rec->count can be read. After that the count has
            // to equal the present number of streams and the size has to fit that count exactly,
            // which also bounds the copy of the flags.
            if (size < 12 || data == nullptr)
                return statusBadPropertySize;
            auto* rec = static_cast<const StreamUsage*>(data);
            const bool input = a.scope == scopeInput;
            const auto streams = s.streamIds(*d, input).size();
            if (rec->count != streams || size != streamUsageBytes(rec->count))
                return statusBadPropertySize;
            auto* reg = findProc(s, object, rec->proc);
            if (reg == nullptr)
                return statusIllegalOperation;
            auto& usage = input ? reg->usageIn : reg->usageOut;
            usage.assign(rec->isOn, rec->isOn + rec->count);
            return statusOk; // no notification: usage belongs to one procedure
        }
        default:
        {
            // Nothing else can be set. A trial read decides the error: a property that exists
            // gives statusUnsupported, one that does not gives statusUnknownProperty.
            Value v;
            std::uint32_t cls = 0;
            return readValue(s, object, a, 4, &cls, v, false) == statusOk ? statusUnsupported : statusUnknownProperty;
        }
    }
}

} // namespace

// Faults are tried in order: failSet refuses, ignoreSet reports success and stores nothing, so
// only reading back shows it, and storeOnSet puts its own bytes in place of the caller's. The
// qualifier is not used.
Status setProperty(ObjectId object, const PropertyAddress& address, std::uint32_t /*qualifierSize*/,
                   const void* /*qualifier*/, std::uint32_t size, const void* data)
{
    auto& s = st();
    std::lock_guard lk(s.m);
    Logged r{s, Call::setProperty, object, address};
    if (!s.exists(object))
        return r(statusBadObject);
    if (auto* f = s.findFault(FaultKind::failSet, object, address))
        return r(f->status);
    if (s.findFault(FaultKind::ignoreSet, object, address) != nullptr)
        return r(statusOk);
    // The substitute bytes pass through the same validation as a caller's, so a wrong length or an
    // unsupported value still fails, and a real change still notifies.
    if (auto* f = s.findFault(FaultKind::storeOnSet, object, address))
        return r(writeValue(s, object, address, std::uint32_t(f->bytes.size()), f->bytes.data()));
    return r(writeValue(s, object, address, size, data));
}

// Checks the object but not whether it has the property. Registering the same procedure and client
// twice makes two registrations, and each removeListener call takes away one. client is kept as a
// bare pointer, so it must outlive the registration.
Status addListener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client)
{
    auto& s = st();
    std::lock_guard lk(s.m);
    Logged r{s, Call::addListener, object, address};
    if (proc == nullptr)
        return r(statusIllegalOperation);
    if (!s.exists(object))
        return r(statusBadObject);
    if (auto* f = s.findFault(FaultKind::failAddListener, object, address))
        return r(f->status);
    auto reg = std::make_shared<sim::ListenerReg>();
    reg->object = object;
    reg->address = address;
    reg->proc = proc;
    reg->client = client;
    s.listeners.push_back(std::move(reg));
    return r(statusOk);
}

Status removeListener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client)
{
    auto& s = st();
    // Kept outside the locked block so that the registration stays alive through the wait below.
    // That wait must happen without s.m: a listener in flight may itself call getProperty, which
    // needs s.m, and the two threads would block each other.
    std::shared_ptr<sim::ListenerReg> removed;
    Status status = statusOk;
    {
        std::lock_guard lk(s.m);
        Logged r{s, Call::removeListener, object, address};
        // The address is compared field by field as stored; a wildcard here matches only a
        // registration made with that wildcard. Requiring live means the same registration cannot
        // be removed twice.
        auto same = [&](const std::shared_ptr<sim::ListenerReg>& x) {
            return x->object == object && x->proc == proc && x->client == client && x->address.selector == address.selector
                && x->address.scope == address.scope && x->address.element == address.element && x->live;
        };
        if (auto it = std::find_if(s.listeners.begin(), s.listeners.end(), same); it != s.listeners.end())
        {
            removed = *it;
            s.listeners.erase(it);
        }
        else if (auto jt = std::find_if(s.deadListeners.begin(), s.deadListeners.end(), same); jt != s.deadListeners.end())
        {
            // The listener's object has vanished, so the caller gets statusBadObject, but the
            // registration is still retired and waited for. The client can therefore be released
            // after this result too.
            removed = *jt;
            status = statusBadObject;
        }
        else
            status = s.exists(object) ? statusIllegalOperation : statusBadObject;
        if (removed)
            removed->live = false;
        r(status);
    }
    // Wait for a call of this registration that is in flight on the notification thread.
    if (removed && !sim::detail::delivering())
        std::lock_guard dl(s.deliveryMutex);
    return status;
}

// Builds the aggregate completely before entering it in the state, so a refused description leaves
// no trace. The description needs a non-empty uid and a subdevices array; name, master, private
// and stacked may be absent.
Status createAggregateDevice(const value::Object* description, ObjectId* outDevice)
{
    auto& s = st();
    std::lock_guard lk(s.m);
    Logged r{s, Call::createAggregate, 0, {}};
    if (outDevice == nullptr || value::kindOf(description) != value::Kind::dictionary)
        return r(statusIllegalOperation);
    if (s.aggregateFaults.createFails)
        return r(*s.aggregateFaults.createFails);
    const auto uid = value::text(value::dictionaryGet(description, "uid"));
    const auto name = value::text(value::dictionaryGet(description, "name"));
    const auto* subs = value::dictionaryGet(description, "subdevices");
    if (uid.empty() || value::kindOf(subs) != value::Kind::array)
        return r(statusIllegalOperation);
    if (s.deviceByUid(uid) != nullptr)
        return r(statusAlreadyExists);
    auto agg = std::make_unique<sim::AggregateData>();
    agg->description = value::Holder::retained(description);
    for (std::size_t i = 0; i < value::arraySize(subs); ++i)
    {
        // One entry without a UID refuses the whole aggregate. A UID that matches no present
        // device is accepted and kept in subUids.
        const auto sub = value::text(value::dictionaryGet(value::arrayAt(subs, i), "uid"));
        if (sub.empty())
            return r(statusIllegalOperation);
        agg->subUids.push_back(sub);
    }
    agg->masterUid = value::text(value::dictionaryGet(description, "master"));
    // Without a named master the first sub-device takes the role: for A and B with no master
    // given, masterUid becomes A.
    if (agg->masterUid.empty() && !agg->subUids.empty())
        agg->masterUid = agg->subUids.front();
    agg->isPrivate = value::truthy(value::dictionaryGet(description, "private"), false);
    agg->stacked = value::truthy(value::dictionaryGet(description, "stacked"), false);

    sim::DeviceSpec spec;
    spec.uid = uid;
    spec.name = name;
    spec.transport = transportAggregate;
    spec.canBeDefault = false;
    spec.bufferFrameRange = {15, 8192};
    auto dev = std::make_unique<DeviceObj>();
    // The id is taken before the loop because each sub-device object records which aggregate it
    // belongs to.
    dev->id = s.allocateId();
    dev->spec = spec;
    dev->aggregate = std::move(agg);
    // Sub-device objects are made only for UIDs that match a present device that is not itself an
    // aggregate. They have ids of their own, distinct from the devices they stand for, and carry
    // the drift setting.
    for (const auto& sub : dev->aggregate->subUids)
        if (auto* d = s.deviceByUid(sub); d != nullptr && !d->aggregate)
        {
            sim::SubDeviceObj o;
            o.id = s.allocateId();
            o.aggregate = dev->id;
            o.uid = sub;
            s.subDevices[o.id] = o;
            dev->aggregate->subObjects.push_back(o.id);
            // The aggregate starts at its master's rate; if the master is not present it keeps the
            // DeviceSpec default of 48000.
            if (sub == dev->aggregate->masterUid)
                dev->spec.sampleRate = d->spec.sampleRate;
        }
    // Saved first, because dev is empty once it has been moved into the map.
    const auto id = dev->id;
    s.devices[id] = std::move(dev);
    s.deviceList.push_back(id);
    s.publish(systemObject, selDevices);
    *outDevice = id;
    return r(statusOk);
}

// Removes an aggregate and returns once no cycle is running. A plain device is refused, and a
// destroyFails fault leaves the aggregate in place. The wait comes after s.m is released, since an
// I/O procedure in flight may need that lock to finish.
Status destroyAggregateDevice(ObjectId device)
{
    auto& s = st();
    {
        std::lock_guard lk(s.m);
        Logged r{s, Call::destroyAggregate, device, {}};
        auto* d = s.device(device);
        if (d == nullptr)
            return r(statusBadObject);
        if (!d->aggregate)
            return r(statusIllegalOperation);
        if (s.aggregateFaults.destroyFails)
            return r(*s.aggregateFaults.destroyFails);
        s.removeDevice(device, true);
        r(statusOk);
    }
    // A cycle of the destroyed device may still be running on the clock thread.
    if (!tlInCycleMarker)
        std::lock_guard cl(s.cycleMutex);
    return statusOk;
}

// Registers a procedure without starting it; startIo does that. client is passed on as a bare
// pointer and must stay valid until destroyIoProc has returned.
Status createIoProc(ObjectId device, IoProc proc, void* client, IoProcId* outProc)
{
    auto& s = st();
    std::lock_guard lk(s.m);
    Logged r{s, Call::createIoProc, device, {}};
    auto* d = s.device(device);
    if (d == nullptr)
        return r(statusBadObject);
    if (proc == nullptr || outProc == nullptr)
        return r(statusIllegalOperation);
    // Creating a procedure involves no property, so the fault is matched with an empty address.
    if (auto* f = s.findFault(FaultKind::failCreateIoProc, device, {}))
        return r(f->status);
    auto reg = std::make_shared<sim::IoProcReg>();
    // Serials count upwards and are not handed out again, so an id kept after destroyIoProc finds
    // nothing instead of a newer procedure.
    reg->serial = s.nextProcSerial++;
    reg->device = device;
    reg->proc = proc;
    reg->client = client;
    // Streams start switched on, in both directions, until the caller writes selIoProcStreamUsage.
    reg->usageIn.assign(s.streamIds(*d, true).size(), 1);
    reg->usageOut.assign(s.streamIds(*d, false).size(), 1);
    *outProc = reinterpret_cast<IoProcId>(reg->serial);
    s.ioProcs.push_back(std::move(reg));
    return r(statusOk);
}

Status destroyIoProc(ObjectId device, IoProcId proc)
{
    auto& s = st();
    {
        std::lock_guard lk(s.m);
        Logged r{s, Call::destroyIoProc, device, {}};
        if (s.device(device) == nullptr)
            return r(statusBadObject);
        auto it = std::find_if(s.ioProcs.begin(), s.ioProcs.end(), [&](auto& x) {
            return x->device == device && reinterpret_cast<IoProcId>(x->serial) == proc;
        });
        if (it == s.ioProcs.end())
            return r(statusIllegalOperation);
        (*it)->running = false;
        // The list holds shared pointers, so erasing an entry need not end the registration;
        // running was cleared first so that another holder sees it as stopped. The clock is
        // refreshed after the erase so that it no longer counts this procedure.
        s.ioProcs.erase(it);
        s.refreshClock(device);
        r(statusOk);
    }
    // Taking and at once releasing the mutex waits for a cycle in flight, after which the caller
    // may free client. Called from inside a cycle there is no wait, and that cycle is still
    // running on return.
    if (!tlInCycleMarker)
        std::lock_guard cl(s.cycleMutex);
    return statusOk;
}

// The fault is looked up only once device and procedure are known to be valid, and it leaves the
// procedure as it was. Starting a running procedure again succeeds.
Status startIo(ObjectId device, IoProcId proc)
{
    auto& s = st();
    std::lock_guard lk(s.m);
    Logged r{s, Call::startIo, device, {}};
    if (s.device(device) == nullptr)
        return r(statusBadObject);
    auto* reg = findProc(s, device, proc);
    if (reg == nullptr)
        return r(statusIllegalOperation);
    if (auto* f = s.findFault(FaultKind::failStartIo, device, {}))
        return r(f->status);
    reg->running = true;
    s.refreshClock(device);
    return r(statusOk);
}

// The registration and its stream usage stay, so startIo can resume with the same id. Stopping a
// procedure that is not running succeeds as well.
Status stopIo(ObjectId device, IoProcId proc)
{
    auto& s = st();
    {
        std::lock_guard lk(s.m);
        Logged r{s, Call::stopIo, device, {}};
        if (s.device(device) == nullptr)
            return r(statusBadObject);
        auto* reg = findProc(s, device, proc);
        if (reg == nullptr)
            return r(statusIllegalOperation);
        reg->running = false;
        s.refreshClock(device);
        r(statusOk);
    }
    // Synchronous: wait out a cycle in flight unless called from inside one.
    if (!tlInCycleMarker)
        std::lock_guard cl(s.cycleMutex);
    return statusOk;
}

namespace detail {
// Acts on the calling thread alone, so it has to be called on the thread that runs the cycle and
// be cleared there afterwards; left set, later stop and destroy calls on that thread would no
// longer wait.
void setInCycle(bool v) { tlInCycleMarker = v; }
bool inCycle() { return tlInCycleMarker; }
} // namespace detail

} // namespace velmora::platform::hal
