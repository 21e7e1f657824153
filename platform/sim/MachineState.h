/*
 * Models one simulated audio machine: its devices and streams, listeners, I/O procedures, clocks,
 * injected faults and recorded signals. Objects refer to each other by numeric id and are found
 * through the maps in Machine::State, while uids name a device even when it is unplugged. Property
 * changes are published, grouped into batches of listener calls and then delivered. Audio advances
 * in cycles on per-device clocks, and samples pass through rings keyed by uid and channel, which
 * also give the rig its driver signals.
 */
#pragma once
// Internal state of the simulated machine, shared by its source files.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "platform/sim/Machine.h"
#include "platform/sim/RigEngine.h"

namespace velmora::sim {

namespace hal = platform::hal;

enum class ObjKind { device, stream, subDevice };

// Names its device by id, not by pointer. Allocated ids count upwards, so a link to a removed
// device ends in a failed lookup instead of a dangling pointer.
struct StreamObj
{
    ObjectId id = 0;
    ObjectId device = 0;
    bool input = false;
    std::uint32_t channels = 2;
    StreamFormat format{};
};

// Members are held in two forms: subUids can name a device that is not plugged in, while
// subObjects holds the ids of sub-device objects, which are separate from the ids of the devices
// they stand for.
struct AggregateData
{
    value::Holder description;
    std::vector<std::string> subUids;   // description order
    std::string masterUid;
    bool isPrivate = false;
    bool stacked = false;
    std::vector<ObjectId> subObjects;   // sub-device objects
    std::uint32_t bufferFrames = 512;
    int owndSizeReads = 0;
};

struct DeviceObj
{
    ObjectId id = 0;
    DeviceSpec spec;                    // streams below are authoritative, not spec.*Streams
    std::vector<ObjectId> inStreams, outStreams;
    // Null by default, so test it before use. Owning it this way makes DeviceObj movable but not
    // copyable.
    std::unique_ptr<AggregateData> aggregate;
};

struct SubDeviceObj
{
    ObjectId id = 0;
    ObjectId aggregate = 0;
    std::string uid;
    std::uint32_t drift = 0;
};

// The atomic member makes this type neither copyable nor movable, so the list in State has to hold
// pointers. Shared ownership lets a holder finish with a registration that has already left the
// list.
struct IoProcReg
{
    std::uintptr_t serial = 0;
    ObjectId device = 0;
    hal::IoProc proc = nullptr;
    void* client = nullptr;
    std::atomic<bool> running{false};
    std::vector<std::uint32_t> usageIn, usageOut;
    std::uint64_t cycles = 0;
    std::vector<std::vector<float>> lastOut;
};

struct ListenerReg
{
    ObjectId object = 0;
    PropertyAddress address;
    hal::ListenerProc proc = nullptr;
    void* client = nullptr;
    // A queued ListenerCall shares ownership, so the registration's memory can outlast its removal
    // from the list. A valid pointer therefore does not show that the registration still counts;
    // this flag can.
    std::atomic<bool> live{true};
};

struct Change
{
    ObjectId object;
    PropertyAddress address;
};

struct ListenerCall
{
    std::shared_ptr<ListenerReg> reg;
    std::vector<PropertyAddress> addresses;
};

// The listener calls one change (or one trigger) causes, resolved when it
// happened: a registration made afterwards is not told about it.
struct Batch
{
    std::vector<ListenerCall> calls;
    // May be empty, and calling an empty std::function throws std::bad_function_call, so test it
    // first.
    std::function<void()> task; // permission completion
};

enum class FaultKind
{
    failGet, failGetSize, returnBytes, returnNull, returnString, hasProperty, failSet, ignoreSet, storeOnSet,
    failAddListener, failCreateIoProc, failStartIo, streamUsageReadback
};

struct Fault
{
    FaultKind kind;
    Match match;
    Times times;
    Status status = 0;
    std::vector<std::uint8_t> bytes;
    std::string text;
    bool flag = false;
    // An absent count differs from a count of 0: test the optional itself, not its value.
    std::optional<std::uint32_t> count;
    std::optional<std::vector<std::uint32_t>> flags;
    int seen = 0;
    int applied = 0;
};

struct DeviceClock
{
    bool active = false;
    double nextTime = 0.0;      // virtual seconds of the next cycle
    std::int64_t nextFrame = 0; // timeline frame of the next cycle's first sample
    std::uint64_t framesRun = 0;
};

// Frame 0 is a valid start, so anchored is what separates a tap without an origin from one that
// begins at frame 0.
struct Tap
{
    bool anchored = false;
    std::int64_t start = 0;
    std::vector<float> values;
    void add(std::int64_t frame, float v, bool accumulate);
};

struct Machine::State
{
    // Mutable so that const members can lock it, and recursive so that a thread already holding it
    // can enter another locking function.
    mutable std::recursive_mutex m;
    MachineConfig config;
    // The first allocated id is 32, so smaller ids never belong to an object from allocateId, and
    // the 0 used as the initial value of id fields cannot match one.
    ObjectId nextId = 32;
    std::vector<ObjectId> deviceList;
    // Owns the devices: a DeviceObj pointer obtained from here dangles once its entry is erased.
    std::map<ObjectId, std::unique_ptr<DeviceObj>> devices;
    std::map<ObjectId, StreamObj> streams;
    std::map<ObjectId, SubDeviceObj> subDevices;
    std::set<ObjectId> vanished;
    ObjectId defaultOutput = 0, defaultInput = 0;
    std::vector<std::string> outputFallback;
    std::map<std::string, DeviceSpec> unplugged; // uid -> spec to replug

    // Permission.
    int captureStatus = 3;
    PromptPolicy promptPolicy = PromptPolicy::grant;
    std::vector<std::function<void(bool)>> heldPrompts;
    int promptsShown = 0;

    // Listeners and delivery.
    std::vector<std::shared_ptr<ListenerReg>> listeners;
    std::vector<std::shared_ptr<ListenerReg>> deadListeners;
    std::vector<Change> pending;
    std::deque<Batch> batches;
    std::mutex deliveryMutex;
    // The _any variant works with any lock type, including one on the recursive m. A wait releases
    // a single level of a recursive mutex, so the waiting thread must hold it just once.
    std::condition_variable_any notifyCv;
    // Must be joined or detached before State is destroyed, since destroying a joinable
    // std::thread ends the program. The same holds for clockThread.
    std::thread notifyThread;
    std::thread::id notifyThreadId;
    // A plain bool, so writers and the threads that read it need a common lock.
    bool stopThreads = false;

    // I/O.
    std::uintptr_t nextProcSerial = 1;
    std::vector<std::shared_ptr<IoProcReg>> ioProcs;
    std::map<ObjectId, DeviceClock> clocks;
    // Not recursive, unlike m: a thread that holds it must not lock it again.
    std::mutex cycleMutex;
    double virtualNow = 0.0;
    std::thread clockThread;
    std::condition_variable_any clockCv;
    double realtimeBase = 0.0;
    std::chrono::steady_clock::time_point realtimeStart;
    // Look entries up with find: operator[] would insert 0 for a missing uid, and 0 means stalled.
    std::map<std::string, std::uint64_t> stallAfter; // uid -> frames left (0 = stalled)
    std::map<std::string, std::pair<int, Mutation>> mutations;

    // Faults and observation.
    std::vector<Fault> faults;
    AggregateFaults aggregateFaults;
    std::map<std::string, JuceDeviceFaults> juceFaults;
    std::vector<CallRecord> log;
    std::map<std::pair<int, std::uint32_t>, std::size_t> callCounts;
    std::map<std::string, Tap> outputTaps, inputTaps; // key uid#channel
    int sleeps = 0;
    double sleptMs = 0.0;
    int qos = 0;

    // Signal path.
    SystemAudio systemAudio;
    std::int64_t systemRenderedUpTo = -1;
    std::int64_t systemFrames = 0;
    double systemPhase = 0.0;
    double systemPink[3] = {0, 0, 0};
    std::mt19937 systemRng;
    // Keyed by uid, then channel; the inner map has the type RigEngine::microphone takes as its
    // outputs. Each ring allocates 131072 slots of 12 bytes, about 1.5 MiB, as soon as it is
    // created.
    std::map<std::string, std::map<int, FrameRing>> outputRings, loopRings;
    RigEngine rig;

    // Helpers (callers hold m).
    DeviceObj* device(ObjectId id);
    DeviceObj* deviceByUid(const std::string& uid);
    bool exists(ObjectId id) const;
    std::string uidOf(ObjectId id) const;
    ObjectId allocateId() { return nextId++; }
    void publish(ObjectId object, std::uint32_t selector, std::uint32_t scope = hal::scopeGlobal,
                 std::uint32_t element = hal::elementMain);
    void endBatch();
    void finishTrigger(); // end batch and deliver in manual mode
    void deliverAll();
    // Do not keep the result while faults are added: the vector stores them by value and may move
    // them as it grows.
    Fault* findFault(FaultKind kind, ObjectId object, const PropertyAddress& address);
    bool matches(const Match& match, ObjectId object, const PropertyAddress& address) const;
    void logCall(Call call, ObjectId object, const PropertyAddress& address, Status status);

    ObjectId installDevice(const DeviceSpec& spec, std::size_t position);
    void buildStreams(DeviceObj& d, bool input, const std::vector<StreamSpec>& specs);
    void removeDevice(ObjectId id, bool destroyAggregate);
    void killObject(ObjectId id);
    void fixDefaults();
    std::vector<DeviceObj*> presentSubDevices(const DeviceObj& aggregate);
    std::vector<ObjectId> streamIds(const DeviceObj& d, bool input);
    double rateOf(const DeviceObj& d);
    std::uint32_t bufferFramesOf(const DeviceObj& d);
    std::uint32_t channelCount(const DeviceObj& d, bool input);
    std::vector<ObjectId> aggregatesContaining(const std::string& uid);
    void publishAggregateShape(const std::string& uid);
    void setRate(DeviceObj& d, double hz);
    ControlSpec* control(DeviceObj& d, std::uint32_t scope, std::uint32_t element);
    float channelGain(DeviceObj& d, bool input, std::uint32_t channel);

    // I/O engine (MachineIo.cpp).
    void refreshClock(ObjectId device);
    void refreshAllClocks();
    double clockNow() const;
    void renderSystemAudio(DeviceObj& d, std::int64_t upTo);
    void writeOutput(DeviceObj& phys, int channel, std::int64_t frame0, const float* data, std::uint32_t frames,
                     std::size_t stride);
    void readInput(DeviceObj& phys, int channel, std::int64_t frame0, float* out, std::uint32_t frames,
                   std::size_t stride);
    bool runNextCycle(double until); // false when none is due
    void runCycle(ObjectId device);
    void startRealtime();
    void stopThreadsNow();
};

namespace detail {
bool delivering(); // the calling thread is delivering notifications
} // namespace detail

} // namespace velmora::sim

namespace velmora::platform::hal::detail {
void setInCycle(bool inCycle); // the calling thread runs I/O procedures
bool inCycle();
} // namespace velmora::platform::hal::detail
