/*
 * Takes the stereo sound macOS plays into the BlackHole loopback device and forwards it through a
 * consumer to a physical output. Preparing a route joins both devices in a private Core Audio
 * aggregate, reads its properties back to prove clock and channel order, and starts watching for
 * changes; opening it creates the audio callback, switches unwanted streams off and starts it.
 * Stopping takes all of this down again and must come before a new route is built. The callback
 * and the property listeners report through atomics, and a pending fault keeps the output silent
 * until the next preparation. Apart from playback, a physical output is remembered so that the
 * system output can be moved off BlackHole after a stop.
 */
#include "live/BlackHoleBackend.h"

#include "platform/Hal.h"
#include "platform/MainQueue.h"
#include "platform/Permission.h"
#include "platform/ThreadPriority.h"
#include "platform/Value.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace velmora::live {

namespace {

namespace hal = platform::hal;
namespace value = platform::value;
using hal::ObjectId;
using hal::PropertyAddress;

constexpr const char* kBlackHoleUid = "BlackHole2ch_UID";
constexpr const char* kAggregateName = "Velmora internal playback";
// createAggregate appends a fresh UUID, so two aggregates do not share a UID.
constexpr const char* kAggregateUidPrefix = "com.velmora.tavuno.internal-playback.";
// Together with the next constant this names the two permission states that get their own
// treatment. Any other status is handled as denied.
constexpr int kAuthorised = 3;
constexpr int kNotDetermined = 0;
// Sizes the fixed arrays in cycle, which spares the audio thread an allocation. A layout with more
// buffers is reported as a processing fault.
constexpr std::size_t kMaxBuffers = 64;

// Turns a Core Audio status into an exception that carries the failed step and the numeric code.
// The query methods catch it and fall back; prepare and open let it through.
void require(hal::Status status, const char* what)
{
    if (status != hal::statusOk)
        throw std::runtime_error(std::string(what) + " (Core Audio " + std::to_string(status) + ")");
}

// T must have the layout of the property that is read. The result starts zeroed, so bytes the call
// does not write read as zero.
template <typename T>
T read(ObjectId object, const PropertyAddress& address, const char* what = "Read audio property")
{
    T result{};
    std::uint32_t size = sizeof(T);
    require(hal::getProperty(object, address, 0, nullptr, &size, &result), what);
    return result;
}

template <typename T>
T get(ObjectId object, std::uint32_t selector)
{
    return read<T>(object, {selector, hal::scopeGlobal, hal::elementMain});
}

// An object-valued property, owned by the caller.
value::Holder objectProperty(ObjectId object, std::uint32_t selector)
{
    const value::Object* result = nullptr;
    std::uint32_t size = sizeof(result);
    require(hal::getProperty(object, {selector, hal::scopeGlobal, hal::elementMain}, 0, nullptr, &size, &result),
            "Read audio property");
    return value::Holder(result);
}

// A null string, or one that copyUtf8 refuses, gives an empty result, while a failed property read
// throws. Callers that must go on regardless need their own catch.
std::string stringProperty(ObjectId object, std::uint32_t selector)
{
    const value::Holder string = objectProperty(object, selector);
    if (!string)
        return {};
    std::array<char, 4096> buffer{};
    if (!value::copyUtf8(string.get(), buffer.data(), buffer.size()))
        return {};
    return std::string(buffer.data());
}

// Asks for the size first and the data second. The qualifier narrows the list for properties that
// support one.
std::vector<ObjectId> ids(ObjectId object, std::uint32_t selector, std::uint32_t scope,
                          std::uint32_t qualifierSize = 0, const void* qualifier = nullptr)
{
    const PropertyAddress address{selector, scope, hal::elementMain};
    std::uint32_t size = 0;
    require(hal::getPropertySize(object, address, qualifierSize, qualifier, &size), "Read device list size");
    std::vector<ObjectId> result(size / sizeof(ObjectId));
    if (result.empty())
        return result;
    size = static_cast<std::uint32_t>(result.size() * sizeof(ObjectId));
    require(hal::getProperty(object, address, qualifierSize, qualifier, &size, result.data()), "Read device list");
    // The list can shrink between the two calls, and size then holds the bytes really written.
    // With four-byte ids, 20 bytes announced and 16 delivered leave four ids instead of five with
    // a stale last one.
    result.resize(size / sizeof(ObjectId));
    return result;
}

// Sums the channels over all buffers of the device's stream configuration in one direction. A
// device without streams there gives 0.
std::uint32_t channels(ObjectId device, std::uint32_t scope)
{
    const PropertyAddress address{hal::selStreamConfiguration, scope, hal::elementMain};
    std::uint32_t size = 0;
    require(hal::getPropertySize(device, address, 0, nullptr, &size), "Read channel count");
    if (size < hal::bufferListBytes(0))
        return 0;
    std::vector<std::uint8_t> bytes(size);
    require(hal::getProperty(device, address, 0, nullptr, &size, bytes.data()), "Read channels");
    if (size < hal::bufferListBytes(0))
        return 0;
    // The data is copied out of the byte vector rather than cast, so nothing depends on the
    // vector's alignment.
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    // Counts the whole buffers that fit in the bytes received. If the header claims three and only
    // two fit, the loop reads two and stays inside the vector.
    const std::size_t complete = (size - hal::bufferListBytes(0)) / sizeof(hal::Buffer);
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(count, complete); ++i) {
        hal::Buffer buffer{};
        std::memcpy(&buffer, bytes.data() + hal::bufferListBytes(0) + i * sizeof(hal::Buffer), sizeof buffer);
        total += buffer.channels;
    }
    return total;
}

// A device whose UID cannot be read cannot be the one asked for; it is passed
// over rather than making the lookup fail for every other device.
ObjectId findUid(const std::string& uid)
{
    for (const ObjectId device : ids(hal::systemObject, hal::selDevices, hal::scopeGlobal)) {
        try {
            if (stringProperty(device, hal::selDeviceUid) == uid)
                return device;
        } catch (const std::runtime_error&) {
        }
    }
    // Reached when no device matches. A failure to list the devices at all still throws.
    return hal::objectNone;
}

// Accepts a device by a short list of wired transports, after refusing known loopback drivers by a
// piece of their UID, whatever transport they report. Bluetooth, AirPlay and virtual devices fail
// the transport test. A failed lookup may be passed in and gives false, but an unreadable UID
// throws.
bool physical(ObjectId device)
{
    if (device == hal::objectNone)
        return false;
    const std::string uid = stringProperty(device, hal::selDeviceUid);
    for (const char* loopback : {"BlackHole", "EQM", "eqMac", "Soundflower", "MSLoopback"})
        if (uid.find(loopback) != std::string::npos)
            return false;
    const auto transport = get<std::uint32_t>(device, hal::selTransport);
    return transport == hal::transportBuiltIn || transport == hal::transportUsb || transport == hal::transportPci
           || transport == hal::transportFireWire || transport == hal::transportThunderbolt;
}

ObjectId defaultOutput()
{
    return get<std::uint32_t>(hal::systemObject, hal::selDefaultOutput);
}

double nominalRate(ObjectId device)
{
    return get<double>(device, hal::selNominalRate);
}

// Turns a decibel reading into text and swaps any failure for the given wording, so a device
// without a readable level does not spoil the longer message around it.
std::string levelText(ObjectId device, std::uint32_t element, const char* label, const char* failure)
{
    try {
        const auto db = read<float>(device, {hal::selVolumeDb, hal::scopeOutput, element}, label);
        char text[64];
        std::snprintf(text, sizeof text, "%.1f dB", static_cast<double>(db));
        return text;
    } catch (const std::exception&) {
        return failure;
    }
}

std::string outputLevel(ObjectId device, std::uint32_t element)
{
    return levelText(device, element, "Read output level", "not exposed");
}

std::string restoreLevel(ObjectId device, std::uint32_t element)
{
    return levelText(device, element, "Read restore level", "not exposed; check the device control");
}

// Some devices have one volume for the whole output, others one per channel. The answer decides
// which elements the level texts read.
bool hasMainOutputVolume(ObjectId device)
{
    return hal::hasProperty(device, {hal::selVolumeDb, hal::scopeOutput, hal::elementMain});
}

std::string peakText(float peak)
{
    // Written as a negated comparison so that NaN is caught along with zero and neither reaches
    // the logarithm. A peak of 0.5 gives "-6.0 dBFS".
    if (!(peak > 0.0f))
        return "silent";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

Permission permissionOf(int status)
{
    if (status == kAuthorised)
        return Permission::Granted;
    if (status == kNotDetermined)
        return Permission::NotDetermined;
    return Permission::Denied;
}

// The order of use is prepare, open, beginStop, waiting for readyToStop, then stop. The audio
// callback reads the bridge, the consumer and the generation without a lock, so these are set
// before audio starts and changed only after it has stopped. Data that crosses threads while audio
// runs goes through the atomics.
class BlackHoleBackend final : public SystemAudioBackend {
public:
    BlackHoleBackend() = default;
    // The callback and the listeners hold a raw pointer to this object, so they must be withdrawn
    // before its memory goes.
    ~BlackHoleBackend() override { stop(); }

    // Core Audio keeps the address of this object, which a copy would not share.
    BlackHoleBackend(const BlackHoleBackend&) = delete;
    BlackHoleBackend& operator=(const BlackHoleBackend&) = delete;

    // Notes the current system output as the place to return to, provided it is physical. If
    // BlackHole is already selected, nothing is remembered and prepare picks a fallback later.
    void rememberPhysicalDefault()
    {
        try {
            const ObjectId device = defaultOutput();
            if (physical(device)) {
                restoreUid_ = stringProperty(device, hal::selDeviceUid);
                restoreName_ = stringProperty(device, hal::selName);
                remembered_ = true;
            }
        } catch (const std::exception&) {
            // Without a readable system output there is simply no restore target yet.
        }
    }

    // Permission is judged before the device, so a user without access is asked for it first, even
    // when BlackHole is absent. The route is available only with access and exactly two channels
    // in each direction.
    Capability capability() const override
    {
        Capability result;
        try {
            const ObjectId blackHole = findUid(kBlackHoleUid);
            const int status = platform::permission::captureStatus();
            if (status == kAuthorised) {
                result.permission = Permission::Granted;
                if (blackHole != hal::objectNone && channels(blackHole, hal::scopeInput) == 2
                    && channels(blackHole, hal::scopeOutput) == 2) {
                    result.available = true;
                    // Both flags follow prepared_, which prepare sets only after the clock and the
                    // channel order have passed their checks.
                    result.feedbackExclusionVerified = prepared_;
                    result.clockSynchronizationVerified = prepared_;
                } else {
                    result.message = "Install official BlackHole 2ch for this internal listening build. Calibration "
                                     "and export are still available.";
                }
            } else if (status == kNotDetermined) {
                result.permission = Permission::NotDetermined;
                result.message = "Allow audio access in the macOS permission dialog so Tavuno can receive BlackHole "
                                 "audio. No physical microphone is used.";
            } else {
                result.permission = Permission::Denied;
                result.message = "Capture access is denied or restricted. Open Apple menu > System Settings > "
                                 "Privacy & Security > Microphone and enable Velmora. No physical microphone is used.";
            }
        } catch (const std::exception& error) {
            // An exception can strike after some fields were filled in, for example with
            // permission already granted. Starting afresh keeps such half-finished answers from
            // the caller.
            result = Capability{};
            result.permission = Permission::NotDetermined;
            result.message = error.what();
        }
        return result;
    }

    // Lists the devices that can carry playback. A device that fails a test is skipped, and if the
    // device list itself is unreadable the result is empty. Prepare calls this again to confirm a
    // saved route.
    std::vector<OutputRoute> outputs() const override
    {
        std::vector<OutputRoute> routes;
        std::vector<ObjectId> devices;
        try {
            devices = ids(hal::systemObject, hal::selDevices, hal::scopeGlobal);
        } catch (const std::exception&) {
            return routes;
        }
        for (const ObjectId device : devices) {
            try {
                if (!physical(device) || get<std::uint32_t>(device, hal::selAlive) == 0)
                    continue;
                const std::uint32_t count = channels(device, hal::scopeOutput);
                const double rate = nominalRate(device);
                if (count < 2 || count > 64)
                    continue;
                // The rates are compared exactly, so a device running at 88200 Hz, for instance,
                // is not offered until its rate is changed.
                if (rate != 96000.0 && rate != 44100.0 && rate != 48000.0)
                    continue;
                const auto pair = read<std::array<std::uint32_t, 2>>(
                    device, {hal::selPreferredStereo, hal::scopeOutput, hal::elementMain});
                // The preferred stereo pair counts channels from 1, so zero is no channel. Both
                // numbers must exist on the device and differ, or left and right would fall
                // together.
                if (pair[0] == 0 || pair[1] == 0 || pair[0] > count || pair[1] > count || pair[0] == pair[1])
                    continue;
                OutputRoute route;
                route.uid = stringProperty(device, hal::selDeviceUid);
                route.name = stringProperty(device, hal::selName);
                route.outputChannels = count;
                // The route counts from 0 while Core Audio counts from 1: a pair of 3 and 4
                // becomes channels 2 and 3.
                route.leftChannel = pair[0] - 1;
                route.rightChannel = pair[1] - 1;
                route.sampleRate = rate;
                // Prepare holds the aggregate's real block size against this limit before the
                // bridge is built.
                route.maxBlockFrames = 8192;
                route.usable = true;
                routes.push_back(std::move(route));
            } catch (const std::exception&) {
                // A device that cannot be read is not offered; the others still are.
            }
        }
        return routes;
    }

    bool receivingSystemOutput() const override
    {
        try {
            return stringProperty(defaultOutput(), hal::selDeviceUid) == kBlackHoleUid;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Builds the advice from the current system output. While BlackHole is selected it tells how
    // to get back, and otherwise how to begin; the signal figures join in only during playback.
    std::string routingGuidance() const override
    {
        try {
            const std::string uid = stringProperty(defaultOutput(), hal::selDeviceUid);
            if (uid == kBlackHoleUid) {
                std::string text = volumeGuidance();
                if (running_)
                    text += signalDiagnostics();
                text += "macOS output is BlackHole. After Stop routing or a failure, Restore output needs a "
                        "direct-output volume check";
                if (!restoreName_.empty())
                    text += " to return to " + restoreName_
                            + ". Other players must use System Default output. After app exit or device loss, check "
                              "macOS output and its volume before resuming.";
                else
                    text += " or select your headphones in macOS Sound settings.";
                return text;
            }
            return volumeGuidance()
                   + "For an attended test, select BlackHole 2ch as macOS Sound Output, not a multi-output device. "
                     "Choose physical headphones here. Restore output switches to direct playback, bypassing "
                     "BlackHole volume. Pause music and check the physical output level first. App exit or device "
                     "failure may stop forwarding; no automatic crash handoff is guaranteed.";
        } catch (const std::exception&) {
            return volumeGuidance() + "Check macOS Sound Output before and after the listening test.";
        }
    }

    // The physical levels are read only while running, since outputDevice_ and route_ then
    // describe a live route.
    std::string volumeGuidance() const
    {
        if (!running_)
            return "Your macOS/BlackHole listening volume is preserved when Live EQ starts and stops.\n";
        std::uint32_t leftElement = hal::elementMain;
        std::uint32_t rightElement = hal::elementMain;
        // Without a main volume the two channels are read one by one. Volume elements count from
        // 1, with 0 for the whole device, hence the added one: route channels 0 and 1 read
        // elements 1 and 2.
        if (!hasMainOutputVolume(outputDevice_)) {
            leftElement = route_.leftChannel + 1;
            rightElement = route_.rightChannel + 1;
        }
        return "Listening volume: use macOS volume (BlackHole). Current level: " + outputLevel(blackHole_, 0)
               + ". Start and stop preserve this setting.\nPhysical output: Left "
               + outputLevel(outputDevice_, leftElement) + ", Right " + outputLevel(outputDevice_, rightElement)
               + ". At 0 dB, the physical device adds no attenuation and BlackHole provides the full "
                 "listening-volume range.\n";
    }

    // The values are loaded one after another while audio runs, so they may stem from neighbouring
    // callbacks. That is enough for a text meant for people.
    std::string signalDiagnostics() const
    {
        return "Signal trace (session peaks): BlackHole capture " + peakText(capturePeak_.load())
               + "; physical output buffer " + peakText(outputPeak_.load()) + "; callbacks "
               + std::to_string(callbackCount_.load())
               + ". These are digital samples, not confirmation of audible sound.\n";
    }

    std::string restoreVolumeDescription(ObjectId device) const
    {
        if (hasMainOutputVolume(device))
            return "Master " + restoreLevel(device, hal::elementMain);
        try {
            const auto pair =
                read<std::array<std::uint32_t, 2>>(device, {hal::selPreferredStereo, hal::scopeOutput, 0});
            // These numbers come straight from the device and already count from 1, so they serve
            // as volume elements unchanged.
            if (pair[0] != 0 && pair[1] != 0)
                return "Left " + restoreLevel(device, pair[0]) + ", Right " + restoreLevel(device, pair[1]);
        } catch (const std::exception&) {
        }
        return "not exposed; check the device control";
    }

    // Builds and proves the route without starting audio. A failed check throws, and whatever was
    // set up before it stays in the fields until stop releases it, here at the next call or in the
    // destructor.
    void prepare(const OutputRoute& route) override
    {
        stop();
        // Cleared after stop, not before: stop removes the listeners, which could otherwise raise
        // a change of the old route again.
        pendingEvent_.store(0);
        route_ = route;
        capturePeak_.exchange(0.0f);
        outputPeak_.exchange(0.0f);
        callbackCount_.exchange(0);

        blackHole_ = findUid(kBlackHoleUid);
        outputDevice_ = findUid(route.uid);
        // The findings are gathered first and judged in one place, so the user gets a message
        // about the route instead of the first Core Audio error.
        BlackHoleRouteFacts facts;
        facts.blackHolePresent = blackHole_ != hal::objectNone;
        facts.accessGranted = platform::permission::captureStatus() == kAuthorised;
        facts.outputPhysical = physical(outputDevice_);

        const ObjectId systemOutput = defaultOutput();
        // Refreshes the restore target while the system output is still physical. If it is
        // BlackHole by now, the target noted earlier stays.
        if (physical(systemOutput)) {
            restoreUid_ = stringProperty(systemOutput, hal::selDeviceUid);
            restoreName_ = stringProperty(systemOutput, hal::selName);
            remembered_ = true;
        }
        facts.systemOutputIsBlackHole = systemOutput == blackHole_;
        // Reading channels from a missing device would throw a bare Core Audio error. Skipping the
        // read lets the missing device itself be reported below.
        if (blackHole_ != hal::objectNone) {
            facts.blackHoleInputChannels = channels(blackHole_, hal::scopeInput);
            facts.blackHoleOutputChannels = channels(blackHole_, hal::scopeOutput);
            facts.blackHoleRate = nominalRate(blackHole_);
        }
        if (outputDevice_ != hal::objectNone)
            facts.outputRate = nominalRate(outputDevice_);

        // The first judgement comes before the aggregate exists, so an unsuitable route leaves no
        // device behind. The clock and order findings are still open at this point.
        if (std::string error = blackHoleRouteError(facts, false); !error.empty())
            throw std::runtime_error(error);

        // A route may have been saved long before, so it is matched against a fresh listing. The
        // name is left out of the comparison because a renamed device still works.
        bool listed = false;
        for (const auto& candidate : outputs())
            listed = listed
                     || (candidate.uid == route.uid && candidate.outputChannels == route.outputChannels
                         && candidate.leftChannel == route.leftChannel && candidate.rightChannel == route.rightChannel
                         && candidate.sampleRate == route.sampleRate
                         && candidate.maxBlockFrames == route.maxBlockFrames);
        if (!listed)
            throw std::runtime_error("Physical output mapping changed. Select the device again.");

        // No physical system output has been seen, so the chosen playback device serves as the
        // return target. remembered_ stays false, and the restore plan passes that difference on.
        if (!remembered_) {
            restoreUid_ = route.uid;
            restoreName_ = route.name;
        }

        createAggregate(route);
        const ObjectId subDevice = findBlackHoleSubDevice();

        const std::uint32_t one = 1;
        // The aggregate's description already asks for drift correction. It is set again on the
        // sub-device and then read back, since two devices with separate clocks would slowly run
        // apart without it.
        require(hal::setProperty(subDevice, {hal::selDriftCompensation, hal::scopeGlobal, hal::elementMain}, 0,
                                 nullptr, sizeof one, &one),
                "Enable private input drift correction");
        // The clock counts as verified only when the correction reads back as on and the physical
        // output leads the aggregate. BlackHole is then the side that is adjusted.
        if (get<std::uint32_t>(subDevice, hal::selDriftCompensation) == 1)
            facts.clockVerified = stringProperty(aggregate_, hal::selMainSubDevice) == route.uid;

        const std::vector<ObjectId> active = ids(aggregate_, hal::selActiveSubDevices, hal::scopeGlobal);
        const value::Holder full = objectProperty(aggregate_, hal::selFullSubDevices);
        const value::Holder composition = objectProperty(aggregate_, hal::selComposition);
        const bool stacked = value::truthy(value::dictionaryGet(composition.get(), "stacked"), false);
        const bool isPrivate = value::truthy(value::dictionaryGet(composition.get(), "private"), false);
        const std::uint32_t aggregateOutputs = channels(aggregate_, hal::scopeOutput);

        // The order of the full list matters: cycle takes the first two input channels as
        // BlackHole's, and restrictStreams counts its streams from the front.
        const bool fullOrder = value::arraySize(full.get()) == 2
                               && value::text(value::arrayAt(full.get(), 0)) == kBlackHoleUid
                               && value::text(value::arrayAt(full.get(), 1)) == route.uid;
        // The active list only has to hold both devices, in either order. This shows that both
        // take part, not merely that they were asked for.
        const bool activePair =
            active.size() == 2
            && ((active[0] == blackHole_ && active[1] == outputDevice_)
                || (active[0] == outputDevice_ && active[1] == blackHole_));
        // The aggregate must offer the physical channels plus BlackHole's two, so an eight-channel
        // interface has to show ten. A stacked device would play the same sound on both members
        // instead of laying their channels side by side.
        facts.channelOrderVerified = fullOrder && activePair && !stacked && isPrivate
                                     && aggregateOutputs == route.outputChannels + 2;

        if (std::string error = blackHoleRouteError(facts, true); !error.empty())
            throw std::runtime_error(error + " Clock verified: " + (facts.clockVerified ? "1" : "0")
                                     + "; channel order verified: " + (facts.channelOrderVerified ? "1" : "0")
                                     + "; output channels: " + std::to_string(aggregateOutputs) + " (expected "
                                     + std::to_string(route.outputChannels + 2) + ").");

        if (nominalRate(aggregate_) != route.sampleRate)
            throw std::runtime_error("Aggregate rate differs from the saved playback route.");
        validateFormats(hal::scopeInput);
        validateFormats(hal::scopeOutput);
        const auto blockFrames = get<std::uint32_t>(aggregate_, hal::selBufferFrames);
        // Zero would leave the bridge nothing to process, and a block above the limit would exceed
        // the capacity the route promises.
        if (blockFrames == 0 || blockFrames > route.maxBlockFrames)
            throw std::runtime_error("Audio block exceeds the prepared playback capacity.");

        // Created only after all checks have passed. readyToStop and beginStop take a missing
        // bridge to mean that nothing is playing.
        bridge_ = std::make_unique<BlackHoleBridge>(route);
        prepared_ = true;

        // From here on a change to anything verified above raises RouteChanged: drift correction,
        // stereo pair, presence, rate or stream layout. The stream formats are already watched by
        // validateFormats.
        listen(subDevice, hal::selDriftCompensation, hal::scopeGlobal);
        listen(outputDevice_, hal::selPreferredStereo, hal::scopeOutput);
        for (const ObjectId device : {blackHole_, outputDevice_, aggregate_}) {
            listen(device, hal::selAlive, hal::scopeGlobal);
            listen(device, hal::selNominalRate, hal::scopeGlobal);
        }
        listen(aggregate_, hal::selStreamConfiguration, hal::scopeInput);
        listen(aggregate_, hal::selStreamConfiguration, hal::scopeOutput);
    }

    // Starts the route that prepare has proven. The caller must keep the consumer alive until
    // stop, because only its address is stored.
    void open(const OutputRoute& route, std::uint64_t generation, AudioConsumer& consumer) override
    {
        // The route must be the prepared one, and no change may have been reported since. A
        // pending event cannot be waved through here; prepare has to run again.
        if (!prepared_ || route.uid != route_.uid || route.leftChannel != route_.leftChannel
            || route.rightChannel != route_.rightChannel || pendingEvent_.load() != 0)
            throw std::runtime_error("Playback route is not prepared.");
        // These two are asked again because the user can change them in System Settings between
        // preparation and start, and no listener covers them.
        if (platform::permission::captureStatus() != kAuthorised || defaultOutput() != blackHole_)
            throw std::runtime_error("Permission or system output changed before playback started.");

        // Generation and consumer are in place before the callback exists, since its first run may
        // come as soon as audio starts.
        generation_ = generation;
        consumer_ = &consumer;
        require(hal::createIoProc(aggregate_, &BlackHoleBackend::callback, this, &ioProc_), "Create playback callback");

        // Stream use is stored per callback, so the callback must be created first. It is
        // restricted before the start so that no block runs with a physical input or BlackHole's
        // output switched on.
        restrictStreams(hal::scopeInput);
        restrictStreams(hal::scopeOutput);

        require(hal::startIo(aggregate_, ioProc_), "Start BlackHole playback");
        running_ = true;
    }

    // Only tells the bridge to wind down; audio keeps running. The caller polls readyToStop and
    // then calls stop, which itself does not wait for the bridge.
    void beginStop() override
    {
        if (bridge_)
            bridge_->beginStop();
    }

    bool readyToStop() const override { return !bridge_ || bridge_->isReadyToStop(); }

    // May be called at any time and repeatedly, since each step tests whether there is something
    // to undo. The restore target and a pending event survive it.
    void stop() override
    {
        // The callback goes first, because it uses the bridge and the consumer that are released
        // further down.
        if (ioProc_ != nullptr && aggregate_ != hal::objectNone) {
            hal::stopIo(aggregate_, ioProc_);
            hal::destroyIoProc(aggregate_, ioProc_);
            ioProc_ = nullptr;
        }
        running_ = false;
        // The listeners are removed while the aggregate still exists, as several of them watch it
        // or its streams.
        for (const auto& [object, address] : listeners_)
            hal::removeListener(object, address, &BlackHoleBackend::changed, this);
        listeners_.clear();
        if (aggregate_ != hal::objectNone) {
            hal::destroyAggregateDevice(aggregate_);
            aggregate_ = hal::objectNone;
        }
        bridge_.reset();
        consumer_ = nullptr;
        prepared_ = false;
    }

    // Reads the fault without clearing it, so repeated calls report the same one until prepare
    // resets it. The generation tells the caller which playback it belongs to.
    BackendEvent takeEvent() override
    {
        return {generation_, static_cast<Fault>(pendingEvent_.load())};
    }

    bool canRequestCapturePermission() const override
    {
        return platform::permission::captureStatus() == kNotDetermined;
    }

    void requestCapturePermission(PermissionCallback callback) override
    {
        // An empty callback is refused at once, since it would otherwise fail later on the main
        // queue, far from the caller.
        if (!callback)
            throw std::bad_function_call();
        // macOS asks the user only while the choice is open. Once it is made, the callback gets
        // the known answer before this method returns, on the caller's own thread.
        if (platform::permission::captureStatus() != kNotDetermined) {
            callback(permissionOf(platform::permission::captureStatus()));
            return;
        }
        // The system answers on a thread of its own; the answer is handed to the
        // main queue, where the callback always runs.
        platform::permission::requestCaptureAccess([callback](bool granted) {
            // Only the callback and the answer are captured, not this object, so the reply may
            // arrive after the backend is gone.
            platform::mainqueue::post(
                [callback, granted] { callback(granted ? Permission::Granted : Permission::Denied); });
        });
    }

    // Offers a way back only when it can work now: playback stopped, the target present, physical
    // and alive, and BlackHole still the system output. Any doubt or read error gives no plan.
    std::optional<OutputRestorePlan> outputRestorePlan() const override
    {
        try {
            if (running_ || restoreUid_.empty())
                return std::nullopt;
            const ObjectId target = findUid(restoreUid_);
            if (target == hal::objectNone || !physical(target))
                return std::nullopt;
            // If the user has already chosen another output, that choice is left alone.
            if (stringProperty(defaultOutput(), hal::selDeviceUid) != kBlackHoleUid)
                return std::nullopt;
            if (get<std::uint32_t>(target, hal::selAlive) == 0)
                return std::nullopt;
            OutputRestorePlan plan;
            plan.targetUid = restoreUid_;
            plan.targetName = stringProperty(target, hal::selName);
            plan.rememberedPhysicalOutput = remembered_;
            const std::string destination = restoreVolumeDescription(target);
            plan.levelDescription = "BlackHole output: " + restoreLevel(findUid(kBlackHoleUid), 0)
                                    + ".\nDirect destination level: " + destination + ".";
            return plan;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Success and failure both come back as text for the user. The plan is worked out again,
    // because devices or the system output may have changed while the user was reading the old
    // one.
    std::string restoreOutput(const OutputRestorePlan& plan) override
    {
        const auto fresh = outputRestorePlan();
        if (!fresh || fresh->targetUid != plan.targetUid)
            return "Playback destination changed. Review Restore output again.";
        try {
            // The plan carries the UID because object ids are handed out by the running system and
            // can differ after a device is plugged in again.
            const ObjectId target = findUid(plan.targetUid);
            require(hal::setProperty(hal::systemObject, {hal::selDefaultOutput, hal::scopeGlobal, hal::elementMain},
                                     0, nullptr, sizeof target, &target),
                    "Restore playback output");
            // An accepted call does not yet prove the switch, so the system output is read back
            // before success is reported.
            if (defaultOutput() != target)
                throw std::runtime_error("Output restoration was not confirmed.");
            return "Direct playback selected: " + fresh->targetName
                   + ". BlackHole volume no longer controls this route.";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

private:
    // Runs on a thread chosen by Core Audio, so it does no more than set the flag. cycle sees it
    // on its next run and goes silent, and takeEvent passes it on.
    static hal::Status changed(ObjectId, std::uint32_t, const PropertyAddress*, void* client)
    {
        static_cast<BlackHoleBackend*>(client)->pendingEvent_.exchange(static_cast<std::uint32_t>(Fault::RouteChanged));
        return hal::statusOk;
    }

    // Leads from the C callback to the object given as client. It reports success to Core Audio
    // even after a fault, which travels through pendingEvent_ instead.
    static hal::Status callback(ObjectId, const hal::TimeStamp*, const hal::BufferList* input, const hal::TimeStamp*,
                                hal::BufferList* output, const hal::TimeStamp*, void* client)
    {
        static_cast<BlackHoleBackend*>(client)->cycle(input, output);
        return hal::statusOk;
    }

    // Handles one block on the audio thread: silence the output, check the layout, measure the
    // input, let the bridge process, measure the output. It must not throw, so trouble is flagged
    // as ProcessingFailed.
    void cycle(const hal::BufferList* input, hal::BufferList* output) noexcept
    {
        // Zeroing comes first so that each early return below leaves silence, not old data from
        // the buffer.
        if (output != nullptr) {
            for (std::uint32_t i = 0; i < output->count; ++i)
                if (output->buffers[i].data != nullptr)
                    std::memset(output->buffers[i].data, 0, output->buffers[i].byteSize);
        }
        // After a fault the output stays silent for the rest of the session, because only prepare
        // clears the flag.
        if (pendingEvent_.load() != 0)
            return;
        const auto failed = [this] { pendingEvent_.exchange(static_cast<std::uint32_t>(Fault::ProcessingFailed)); };
        if (input == nullptr || output == nullptr || input->count > kMaxBuffers || output->count > kMaxBuffers
            || consumer_ == nullptr || !bridge_) {
            failed();
            return;
        }

        std::array<PcmBuffer, kMaxBuffers> inputs{};
        std::size_t inputCount = 0;
        std::size_t collected = 0;
        // Collects leading buffers until two channels are found, either one stereo buffer or two
        // mono ones. What follows belongs to the physical device and is not touched.
        for (std::uint32_t i = 0; i < input->count && collected < 2; ++i) {
            const hal::Buffer& buffer = input->buffers[i];
            // A sample takes four bytes, so the size must be a whole number of frames. A buffer
            // that would bring the total above two channels does not fit the expected layout.
            if (buffer.channels == 0 || buffer.byteSize % (4u * buffer.channels) != 0
                || collected + buffer.channels > 2) {
                failed();
                return;
            }
            // For a stereo buffer of 4096 bytes this gives 4096 / (4 * 2) = 512 frames.
            inputs[inputCount++] = {static_cast<float*>(buffer.data), buffer.channels,
                                    buffer.byteSize / (4u * buffer.channels)};
            collected += buffer.channels;
        }
        if (collected != 2) {
            failed();
            return;
        }

        std::array<PcmBuffer, kMaxBuffers> outputs{};
        // All output buffers are described, BlackHole's included, so that positions in the
        // aggregate's layout stay intact. A switched-off stream may come with a null data pointer,
        // which is allowed through here.
        for (std::uint32_t i = 0; i < output->count; ++i) {
            const hal::Buffer& buffer = output->buffers[i];
            if (buffer.channels == 0 || buffer.byteSize % (4u * buffer.channels) != 0) {
                failed();
                return;
            }
            outputs[i] = {static_cast<float*>(buffer.data), buffer.channels, buffer.byteSize / (4u * buffer.channels)};
        }

        // Continues from the session's highest value so far. A NaN sample leaves it unchanged,
        // because std::max keeps its first argument when the comparison is false.
        float capture = capturePeak_.load();
        for (std::size_t i = 0; i < inputCount; ++i)
            if (inputs[i].data != nullptr)
                for (std::size_t s = 0; s < inputs[i].channels * inputs[i].frames; ++s)
                    capture = std::max(capture, std::fabs(inputs[i].data[s]));
        capturePeak_.exchange(capture);

        if (!bridge_->process(*consumer_, generation_, std::span<const PcmBuffer>(inputs.data(), inputCount),
                              std::span<const PcmBuffer>(outputs.data(), output->count))) {
            failed();
            return;
        }

        // Measured after processing, over the physical channels only. The first two channels
        // belong to BlackHole, so with two stereo buffers the first is skipped and the second,
        // starting at base 2, is measured.
        float peak = outputPeak_.load();
        std::size_t base = 0;
        for (std::uint32_t i = 0; i < output->count; ++i) {
            const PcmBuffer& buffer = outputs[i];
            if (buffer.data != nullptr)
                for (std::size_t local = 0; local < buffer.channels; ++local)
                    if (base + local >= 2)
                        for (std::size_t k = 0; k < buffer.frames; ++k)
                            peak = std::max(peak, std::fabs(buffer.data[k * buffer.channels + local]));
            base += buffer.channels;
        }
        outputPeak_.exchange(peak);
        // Counts completed blocks only; one that ended in a fault is left out.
        callbackCount_.fetch_add(1);
    }

    // Describes the aggregate in a dictionary and has Core Audio create it. The holders keep the
    // parts alive until the device exists.
    void createAggregate(const OutputRoute& route)
    {
        const std::string uid = kAggregateUidPrefix + juce::Uuid().toDashedString().toUpperCase().toStdString();
        const value::Holder blackHoleUid(value::makeString(kBlackHoleUid));
        const value::Holder outputUid(value::makeString(route.uid));

        value::Object* blackHoleEntry = value::makeDictionary();
        const value::Holder blackHoleEntryHolder(blackHoleEntry);
        value::dictionarySet(blackHoleEntry, "drift", value::boolean(true));
        value::dictionarySet(blackHoleEntry, "uid", blackHoleUid.get());
        value::Object* outputEntry = value::makeDictionary();
        const value::Holder outputEntryHolder(outputEntry);
        value::dictionarySet(outputEntry, "uid", outputUid.get());
        // BlackHole stands first, which puts its streams and channels ahead of the physical ones.
        // The checks in prepare and the channel positions in cycle rely on this order.
        const value::Object* entries[] = {blackHoleEntry, outputEntry};
        const value::Holder subDevices(value::makeArray(entries, 2));

        value::Object* description = value::makeDictionary();
        const value::Holder descriptionHolder(description);
        const value::Holder name(value::makeString(kAggregateName));
        const value::Holder uidText(value::makeString(uid));
        value::dictionarySet(description, "name", name.get());
        value::dictionarySet(description, "uid", uidText.get());
        // A private aggregate is visible to this process alone, so it does not show up among the
        // user's sound devices.
        value::dictionarySet(description, "private", value::boolean(true));
        value::dictionarySet(description, "stacked", value::boolean(false));
        // The physical output sets the clock, so its playback is not resampled and BlackHole
        // follows by drift correction.
        value::dictionarySet(description, "master", outputUid.get());
        value::dictionarySet(description, "subdevices", subDevices.get());

        ObjectId aggregate = hal::objectNone;
        require(hal::createAggregateDevice(description, &aggregate), "Create private playback clock route");
        // Stored only after success, since stop destroys whatever this field names.
        aggregate_ = aggregate;
    }

    // Inside an aggregate BlackHole is represented by a sub-device object with an id of its own,
    // and the drift setting belongs to that object. It is recognised by the UID it shares with the
    // device.
    ObjectId findBlackHoleSubDevice()
    {
        const hal::ClassId subDeviceClass = hal::classSubDevice;
        const PropertyAddress owned{hal::selOwnedObjects, hal::scopeGlobal, hal::elementMain};
        // A new aggregate may need a moment before its parts appear. Twenty tries with 25 ms
        // between them wait about half a second before giving up.
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::uint32_t size = 0;
            // A failed status is no error yet, only a reason to try again, so require is not used
            // here.
            if (hal::getPropertySize(aggregate_, owned, sizeof subDeviceClass, &subDeviceClass, &size)
                == hal::statusOk) {
                std::vector<ObjectId> list(size / sizeof(ObjectId));
                size = static_cast<std::uint32_t>(list.size() * sizeof(ObjectId));
                if (hal::getProperty(aggregate_, owned, sizeof subDeviceClass, &subDeviceClass, &size, list.data())
                    == hal::statusOk) {
                    list.resize(size / sizeof(ObjectId));
                    for (const ObjectId candidate : list)
                        if (stringProperty(candidate, hal::selDeviceUid) == kBlackHoleUid)
                            return candidate;
                }
            }
            platform::thread::sleepMs(25);
        }
        throw std::runtime_error("BlackHole clock drift correction could not be verified.");
    }

    // Proves that the streams carry the 32-bit float samples that cycle reads without conversion.
    // For output all streams of the aggregate are tested, for input only BlackHole's.
    void validateFormats(std::uint32_t scope)
    {
        std::vector<ObjectId> streams = ids(aggregate_, hal::selStreams, scope);
        // Input streams of the physical device, such as a microphone, follow BlackHole's. They are
        // cut off the list because they will be switched off and their format does not matter.
        if (scope == hal::scopeInput) {
            const std::size_t n = ids(blackHole_, hal::selStreams, hal::scopeInput).size();
            if (streams.size() < n)
                throw std::runtime_error("Capture streams changed.");
            streams.resize(n);
        }
        for (const ObjectId stream : streams) {
            const auto format = get<hal::StreamFormat>(stream, hal::selVirtualFormat);
            const bool nonInterleaved = (format.flags & hal::flagNonInterleaved) != 0;
            // Without interleaving each channel has its own buffer, so a frame takes 4 bytes
            // there; interleaved stereo takes 8.
            const std::uint32_t frameBytes = nonInterleaved ? 4u : 4u * format.channelsPerFrame;
            const bool native = format.formatId == hal::formatLinearPcm && (format.flags & hal::flagFloat) != 0
                                && (format.flags & hal::flagBigEndian) == 0 && format.bitsPerChannel == 32
                                && format.framesPerPacket == 1 && format.bytesPerFrame == frameBytes
                                && format.sampleRate == route_.sampleRate;
            if (!native)
                throw std::runtime_error("Playback requires native 32-bit float PCM at the selected rate.");
            listen(stream, hal::selVirtualFormat, hal::scopeGlobal);
        }
    }

    void listen(ObjectId object, std::uint32_t selector, std::uint32_t scope)
    {
        const PropertyAddress address{selector, scope, hal::elementMain};
        // The pair is recorded only after registration succeeds, so stop removes exactly what was
        // added.
        require(hal::addListener(object, address, &BlackHoleBackend::changed, this), "Watch playback device");
        listeners_.emplace_back(object, address);
    }

    // Input: only BlackHole's streams, which come first; output: only the
    // physical device's streams, which follow BlackHole's. Both are read back,
    // since a system that ignored the restriction would open a feedback path.
    void restrictStreams(std::uint32_t scope)
    {
        const bool input = scope == hal::scopeInput;
        const std::size_t all = ids(aggregate_, hal::selStreams, scope).size();
        const std::size_t blackHoleStreams = ids(blackHole_, hal::selStreams, scope).size();
        // An output-only physical device adds no input streams, so equal counts are fine for
        // input. Output needs at least one stream beyond BlackHole's, or there would be nothing to
        // play to.
        if (blackHoleStreams == 0 || (input ? all < blackHoleStreams : all <= blackHoleStreams))
            throw std::runtime_error(input ? "BlackHole input stream layout changed."
                                           : "Physical playback stream layout changed.");
        const auto count = static_cast<std::uint32_t>(all);
        // With one BlackHole stream and one physical stream, input switches on the first and
        // leaves the second off, and output does the reverse.
        const auto wanted = [&](std::size_t i) { return input ? i < blackHoleStreams : i >= blackHoleStreams; };

        // The structure ends in an array with one flag per stream, so its size depends on the
        // count and it is laid out in a byte vector.
        std::vector<std::uint8_t> bytes(hal::streamUsageBytes(count), 0);
        auto* usage = reinterpret_cast<hal::StreamUsage*>(bytes.data());
        usage->proc = ioProc_;
        usage->count = count;
        for (std::size_t i = 0; i < all; ++i)
            usage->isOn[i] = wanted(i) ? 1u : 0u;
        const PropertyAddress address{hal::selIoProcStreamUsage, scope, hal::elementMain};
        require(hal::setProperty(aggregate_, address, 0, nullptr, static_cast<std::uint32_t>(bytes.size()),
                                 bytes.data()),
                input ? "Restrict input to BlackHole" : "Restrict playback to physical output");

        // The flags are wiped before reading back; otherwise the check could pass on the values
        // just written. The callback id must be filled in again, as it tells Core Audio whose
        // settings are wanted.
        std::fill(bytes.begin(), bytes.end(), 0);
        usage->proc = ioProc_;
        usage->count = count;
        auto size = static_cast<std::uint32_t>(bytes.size());
        require(hal::getProperty(aggregate_, address, 0, nullptr, &size, bytes.data()),
                input ? "Verify BlackHole-only capture" : "Verify physical-only playback");
        if (usage->count != count)
            throw std::runtime_error(input ? "Input stream restriction changed." : "Output stream restriction changed.");
        // Any nonzero flag counts as on, so the comparison is made on the meaning and not on the
        // number.
        for (std::size_t i = 0; i < all; ++i)
            if ((usage->isOn[i] != 0) != wanted(i))
                throw std::runtime_error(input ? "Physical microphone capture was not disabled."
                                               : "BlackHole playback was not disabled.");
    }

    // Created by this object and destroyed in stop. The two ids below are merely looked up and
    // belong to the system.
    ObjectId aggregate_ = hal::objectNone;
    ObjectId blackHole_ = hal::objectNone;
    ObjectId outputDevice_ = hal::objectNone;
    hal::IoProcId ioProc_ = nullptr;
    // Given by the caller in open, handed to the bridge with each block and returned with events,
    // so a late fault can be matched to its playback.
    std::uint64_t generation_ = 0;
    bool prepared_ = false;
    bool running_ = false;
    OutputRoute route_;
    // Survives stop, because restoring the output is possible only after playback has ended.
    std::string restoreUid_;
    std::string restoreName_;
    bool remembered_ = false;
    // Borrowed from the caller of open and used by the audio thread until stop clears it.
    AudioConsumer* consumer_ = nullptr;
    std::unique_ptr<BlackHoleBridge> bridge_;
    // Holds a Fault as a number, with 0 for none. Listeners and the callback write it, and the
    // control side reads it.
    std::atomic<std::uint32_t> pendingEvent_{0};
    // Linear absolute values since the last prepare, turned into decibels only for display.
    std::atomic<float> capturePeak_{0.0f};
    std::atomic<float> outputPeak_{0.0f};
    std::atomic<std::uint64_t> callbackCount_{0};
    std::vector<std::pair<ObjectId, PropertyAddress>> listeners_;
};

}  // namespace

std::unique_ptr<SystemAudioBackend> makeBlackHoleBackend()
{
    auto backend = std::make_unique<BlackHoleBackend>();
    // Done before the backend is handed out, while the system output is likely still the user's
    // own device and not yet BlackHole.
    backend->rememberPhysicalDefault();
    return backend;
}

}  // namespace velmora::live
