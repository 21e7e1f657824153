#pragma once
// The simulated audio machine behind the hardware layer: devices, streams,
// controls, aggregates, I/O procedures on a clock, listeners, capture
// permission, the BlackHole-like loopback device and the acoustic rig.
// One machine per process; tests reset its world instead of replacing it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Hal.h"
#include "platform/Value.h"
#include "platform/sim/Rig.h"

namespace velmora::sim {

namespace value = platform::value;
using platform::hal::IoProcId;
using platform::hal::ObjectId;
using platform::hal::PropertyAddress;
using platform::hal::Status;
using platform::hal::StreamFormat;
using platform::hal::ValueRange;

struct StreamSpec
{
    std::uint32_t channels = 2;
    // Filled from the device's rate when left at 0; float32 interleaved by default.
    StreamFormat format{0.0, platform::hal::formatLinearPcm,
                        platform::hal::flagFloat | platform::hal::flagPacked, 0, 1, 0, 0, 32, 0};
};

struct ControlSpec
{
    bool hasDb = false;
    float db = 0.0f;
    bool hasScalar = false;
    float scalar = 1.0f;
    bool hasMute = false;
    bool muted = false;
};

using ControlKey = std::pair<std::uint32_t, std::uint32_t>; // (scope, element)

struct DeviceSpec
{
    std::string uid;
    std::string name;
    bool nameIsNull = false;  // the name reads successfully as a null string
    std::uint32_t transport = platform::hal::transportUsb;
    bool alive = true;
    double sampleRate = 48000.0;
    std::vector<ValueRange> rateRanges{{44100, 44100}, {48000, 48000}, {96000, 96000}};
    std::uint32_t bufferFrames = 512;
    ValueRange bufferFrameRange{15, 4096};
    std::vector<StreamSpec> inputStreams;
    std::vector<StreamSpec> outputStreams;
    std::map<ControlKey, ControlSpec> controls;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> preferredStereo; // 1-based, output scope
    std::map<ControlKey, std::string> channelNames; // (scope, 1-based element) -> name
    std::uint32_t inputLatencyFrames = 0;
    std::uint32_t outputLatencyFrames = 0;
    double clockDriftPpm = 0.0;
    bool canBeDefault = true;
    bool loopback = false; // its inputs carry what reached its outputs, one cycle later
};

// Device presets.
DeviceSpec usbInterfaceSpec(std::string name, std::string uid, std::uint32_t ins, std::uint32_t outs);
DeviceSpec headphoneDacSpec(std::string name, std::string uid, std::uint32_t outs = 2);
DeviceSpec builtInOutputSpec(std::string name = "Sim Built-in Output", std::string uid = "SimBuiltInOutput_UID");
DeviceSpec builtInMicrophoneSpec(std::string name = "Sim Built-in Microphone",
                                 std::string uid = "SimBuiltInMicrophone_UID");
DeviceSpec virtualDeviceSpec(std::string name, std::string uid, std::uint32_t ins, std::uint32_t outs);
DeviceSpec blackHole2chSpec(double rate = 48000.0);
inline constexpr const char* blackHoleUid = "BlackHole2ch_UID";

enum class ClockMode { manual, realtime };
enum class NotificationMode { manual, thread };
enum class PromptPolicy { grant, deny, dismiss, hold };

struct MachineConfig
{
    ClockMode clock = ClockMode::manual;
    double speed = 1.0;  // real-time mode: virtual seconds per wall second
    NotificationMode notifications = NotificationMode::manual;
    int captureStatus = 3; // 0 not determined, 1 restricted, 2 denied, 3 authorised
    PromptPolicy promptPolicy = PromptPolicy::grant;
};

// What "the computer plays" into the default output device.
struct SystemAudio
{
    enum class Kind { silence, sine, pinkNoise, samples };
    Kind kind = Kind::silence;
    double frequencyHz = 1000.0;
    double levelDbfs = -20.0;      // peak for sine, RMS for noise
    std::vector<float> samples;    // mono, looped
    std::int64_t nanAtFrame = -1;  // inject one NaN at this frame of the stream (both channels)
    std::uint32_t seed = 7;
};

// Selects objects for a fault: by id or by UID (a device's, aggregate's or
// sub-device's; a stream matches its device's UID), selector, scope and element.
struct Match
{
    ObjectId object = 0;
    std::string uid;
    std::uint32_t selector = platform::hal::selectorWildcard;
    std::uint32_t scope = platform::hal::scopeWildcard;
    std::uint32_t element = platform::hal::elementWildcard;
};

// How often a fault applies: skip the first `skip` matching calls, then apply
// `times` times (negative: always).
struct Times
{
    int times = -1;
    int skip = 0;
    static Times once() { return {1, 0}; }
    static Times always() { return {-1, 0}; }
    static Times after(int n) { return {-1, n}; }
};

struct AggregateFaults
{
    std::optional<Status> createFails;
    // The sub-device objects appear on this 'ownd' size read (1 = at once, 0 = never).
    int subDevicesAppearOnAttempt = 1;
    std::optional<std::string> mainSubDevice;
    std::optional<std::vector<ObjectId>> activeList;
    std::optional<std::vector<std::string>> fullList;
    value::Holder composition; // replaces the composition dictionary when set
    std::optional<double> rate;
    std::optional<std::uint32_t> bufferFrames;
    std::optional<std::vector<ObjectId>> inputStreams, outputStreams;
    std::optional<Status> destroyFails;
};

// Faults a JUCE device over the machine applies, keyed by its JUCE name.
struct JuceDeviceFaults
{
    std::string openError;
    std::optional<std::vector<int>> activateOnlyInputs, activateOnlyOutputs;
    double openChangesRateTo = 0.0;
    bool closesAfterOpen = false;
    int deliverInputs = -1, deliverOutputs = -1; // fewer channel pointers than active
    std::vector<std::pair<bool, int>> nullChannels; // (isInput, position among active)
    std::string errorText;
    std::vector<std::int64_t> errorAtFrames; // audioDeviceError(errorText) when each frame is reached
    std::int64_t stopAsDeadAtFrame = -1;
    std::int64_t restartAtFrame = -1;
};

// Buffers of one device cycle handed to a mutation before the I/O procedures run.
struct CycleBuffers
{
    platform::hal::BufferList* input = nullptr;
    platform::hal::BufferList* output = nullptr;
    std::uint32_t frames = 0;
    // Storage a mutation may use for replacement lists and data.
    std::vector<std::vector<std::uint8_t>> scratch;
    platform::hal::BufferList* makeList(std::uint32_t buffers);
    float* makeData(std::size_t floats);
};
using Mutation = std::function<void(CycleBuffers&)>;

namespace mutations {
Mutation differentOutputFrameCounts();
Mutation outputWithoutData(std::uint32_t buffer = 0);
Mutation zeroChannelBuffer(bool input, std::uint32_t buffer = 0);
Mutation badByteSize(bool input, std::uint32_t buffer = 0);
Mutation tooManyBuffers(bool input, std::uint32_t count = 65);
Mutation missingInput();
Mutation missingOutput();
Mutation firstInputChannels(std::uint32_t channels);
Mutation nanInInput();
} // namespace mutations

enum class Call
{
    getPropertySize, getProperty, setProperty, hasProperty, addListener, removeListener,
    createAggregate, destroyAggregate, createIoProc, destroyIoProc, startIo, stopIo
};

struct CallRecord
{
    Call call;
    ObjectId object;
    PropertyAddress address;
    Status status;
    std::thread::id thread;
};

struct ListenerInfo
{
    ObjectId object;
    PropertyAddress address;
    platform::hal::ListenerProc proc;
    void* client;
    bool live;
};

struct AggregateInfo
{
    ObjectId id;
    std::string uid;
    std::string name;
    value::Holder description;
    std::vector<ObjectId> subDeviceObjects;
};

struct IoProcInfo
{
    ObjectId device;
    IoProcId id;
    bool running;
    std::vector<std::uint32_t> inputUsage, outputUsage;
    std::uint64_t cycles;
};

class Machine
{
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Replaces the world: every device, aggregate, stream and sub-device
    // vanishes (ids are never reused), their listener registrations die,
    // faults, rig, taps and counters are cleared; the system object and its
    // registrations survive and are told the device list changed.
    void reset(const MachineConfig& config = {});
    MachineConfig config() const;

    // World set-up.
    ObjectId addDevice(const DeviceSpec& spec);
    ObjectId addBlackHole2ch(double rate = 48000.0);
    ObjectId addUsbInterface(std::string name, std::string uid, std::uint32_t ins, std::uint32_t outs);
    ObjectId addHeadphoneDac(std::string name, std::string uid, std::uint32_t outs = 2);
    ObjectId addBuiltInOutput();
    ObjectId addBuiltInMicrophone();
    ObjectId addVirtualDevice(std::string name, std::string uid, std::uint32_t ins, std::uint32_t outs);
    ObjectId addLoopbackDriver(std::string uid, std::string name = "Loopback Driver");
    ObjectId deviceId(const std::string& uid) const; // first in list order; 0 when absent
    std::vector<ObjectId> deviceList() const;
    std::vector<ObjectId> streams(const std::string& uid, bool input) const;
    void setDefaultOutput(const std::string& uid);
    void setDefaultInput(const std::string& uid);
    void setDefaultOutputFallback(std::vector<std::string> uids);
    void reorderDevices(const std::vector<std::string>& uids);

    // Capture permission.
    void setCaptureStatus(int status);
    int captureStatus() const;
    void setPromptPolicy(PromptPolicy policy);
    void answerPrompt(bool granted); // for PromptPolicy::hold
    int promptsShown() const;

    void setSystemAudio(const SystemAudio& audio);
    void setRig(const RigConfig& rig);
    void clearRig();
    void moveMicrophone(Ear ear);

    // Runtime triggers; each notifies the listeners concerned.
    void unplug(const std::string& uid);
    ObjectId replug(const std::string& uid); // returns under a new id
    ObjectId replaceDevice(const std::string& oldUid, DeviceSpec spec); // same place in the list, new UID
    void rename(const std::string& uid, const std::string& name);
    void setNominalRate(const std::string& uid, double hz);
    void setStreamLayout(const std::string& uid, bool input, const std::vector<StreamSpec>& streams);
    void setStreamFormat(const std::string& uid, bool input, std::size_t stream, const StreamFormat& format);
    void setChannelName(const std::string& uid, std::uint32_t scope, std::uint32_t element, const std::string& name);
    void setPreferredStereo(const std::string& uid, std::optional<std::pair<std::uint32_t, std::uint32_t>> pair);
    void setVolumeDb(const std::string& uid, std::uint32_t scope, std::uint32_t element, float db);
    void setVolumeScalar(const std::string& uid, std::uint32_t scope, std::uint32_t element, float scalar);
    void setMute(const std::string& uid, std::uint32_t scope, std::uint32_t element, bool muted);
    void setControls(const std::string& uid, std::uint32_t scope, std::uint32_t element, const ControlSpec& control);
    void setAlive(const std::string& uid, bool alive);
    void setTransport(const std::string& uid, std::uint32_t transport);
    void setBufferFrames(const std::string& uid, std::uint32_t frames);
    void notifyOnly(const std::string& uid, const PropertyAddress& address);
    void notifyOnly(ObjectId object, const PropertyAddress& address);

    // Clock and delivery (manual modes). advance runs every due device cycle
    // in time order on the calling thread, delivering notifications between them.
    void advance(double seconds);
    void advanceFrames(std::uint64_t frames, double rate = 48000.0);
    double now() const; // virtual seconds
    void deliverNotifications();
    std::thread::id notificationThreadId() const; // thread mode only

    // Faults.
    void failGet(const Match& m, Status status, Times t = {});
    void failGetSize(const Match& m, Status status, Times t = {});
    void returnBytes(const Match& m, std::vector<std::uint8_t> bytes, Times t = {});
    void returnNull(const Match& m, Times t = {});
    void returnString(const Match& m, std::string text, Times t = {});
    void overrideHasProperty(const Match& m, bool has, Times t = {});
    void failSet(const Match& m, Status status, Times t = {});
    void ignoreSet(const Match& m, Times t = {});
    void storeOnSet(const Match& m, std::vector<std::uint8_t> bytes, Times t = {});
    void failAddListener(const Match& m, Status status, Times t = {});
    void failCreateIoProc(Status status, Times t = {});
    void failStartIo(Status status, Times t = {});
    void streamUsageReadback(std::uint32_t scope, std::optional<std::uint32_t> count,
                             std::optional<std::vector<std::uint32_t>> flags, Times t = {});
    void driftIgnored() { ignoreSet({0, {}, platform::hal::selDriftCompensation}); }
    void failSetDefaultOutput(Status status) { failSet({platform::hal::systemObject, {}, platform::hal::selDefaultOutput}, status); }
    void ignoreSetDefaultOutput() { ignoreSet({platform::hal::systemObject, {}, platform::hal::selDefaultOutput}); }
    void setAggregateFaults(AggregateFaults faults);
    void stall(const std::string& uid);
    void stallAfter(const std::string& uid, std::uint64_t frames);
    void unstall(const std::string& uid);
    void mutateNextCycles(const std::string& uid, int cycles, Mutation mutation);
    void setJuceDeviceFaults(const std::string& juceName, JuceDeviceFaults faults);
    JuceDeviceFaults juceDeviceFaults(const std::string& juceName) const;
    void clearFaults();

    // Observation.
    std::vector<CallRecord> callLog() const;
    std::size_t callCount(Call call, std::uint32_t selector = platform::hal::selectorWildcard) const;
    void clearCallLog();
    std::vector<ListenerInfo> listeners() const;
    std::vector<AggregateInfo> aggregates() const;
    std::vector<IoProcInfo> ioProcs() const;
    std::vector<std::vector<float>> lastOutputBuffers(IoProcId proc) const; // per buffer, interleaved
    // Taps record, per device channel, what reached an output after mixing,
    // volume, mute and clipping, or what an input delivered; frame 0 is the
    // first frame recorded.
    void tapOutput(const std::string& uid, int channel);
    void tapInput(const std::string& uid, int channel);
    std::vector<float> outputTap(const std::string& uid, int channel) const;
    std::vector<float> inputTap(const std::string& uid, int channel) const;
    void clearTaps();
    int sleepCount() const;
    double sleptMilliseconds() const;
    int qosCalls() const;

    struct State;
    State& state() { return *state_; }

private:
    State* state_;
};

// The process-wide machine, created on first use and never destroyed.
Machine& machine();

} // namespace velmora::sim
