/*
 * Turns device names into CoreAudio ids, joins a microphone and a headphone device into one
 * private aggregate device, and reads the gain set on a device channel. Name lookups share one
 * process-wide index that is rebuilt when a listener has marked it stale. Gain readings register
 * listeners in a second process-wide table, whose counters tell a caller whether a gain or mute
 * notification has arrived since an earlier look. Each of the two has its own mutex, while the
 * listener callbacks touch nothing but atomics.
 */
#include "audio/MacDevicePair.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ThreadPriority.h"
#include "platform/Value.h"

namespace velmora::audio {
namespace {

namespace hal = platform::hal;
namespace value = platform::value;
using hal::ObjectId;
using hal::PropertyAddress;

// Through the platform layer, so that a test machine on its manual clock
// counts the wait instead of sleeping.
void pause25ms() { platform::thread::sleepMs(25); }

// Every hardware-layer string goes through one zero-filled 4096-byte buffer; a
// string that does not fit reads as empty.
juce::String toText(const value::Object* string) {
    char buffer[4096] = {};
    value::copyUtf8(string, buffer, sizeof buffer);
    return juce::String::fromUTF8(buffer);
}

// A global, element-0 string property read with the size of one pointer; null
// on any error. The caller releases it.
const value::Object* stringProperty(ObjectId object, std::uint32_t selector) {
    const value::Object* result = nullptr;
    std::uint32_t size = sizeof result;
    const PropertyAddress address{selector, hal::scopeGlobal, hal::elementMain};
    if (hal::getProperty(object, address, 0, nullptr, &size, &result) != hal::statusOk) return nullptr;
    return result;
}

// Adds up the channels of the device's stream buffers in one direction: buffers of 2 and 1
// channels give 3. Zero is returned both for a device without channels and for a failed read, so
// callers that must tell these apart pass ok.
int channels(ObjectId device, bool isInput, bool* ok) {
    if (ok != nullptr) *ok = false;
    const PropertyAddress address{hal::selStreamConfiguration, isInput ? hal::scopeInput : hal::scopeOutput,
                                  hal::elementMain};
    std::uint32_t size = 0;
    // The buffer count copied below takes four bytes, so a shorter answer cannot be parsed.
    if (hal::getPropertySize(device, address, 0, nullptr, &size) != hal::statusOk || size < 4) return 0;
    std::vector<std::uint8_t> bytes(size);
    if (hal::getProperty(device, address, 0, nullptr, &size, bytes.data()) != hal::statusOk) return 0;
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    // A list that the bytes do not hold completely tells nothing.
    if (hal::bufferListBytes(count) > size) return 0;
    int total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        hal::Buffer buffer{};
        // The byte size of a list with i buffers is also the offset of buffer i. Copying it out
        // avoids relying on the alignment of the byte vector.
        std::memcpy(&buffer, bytes.data() + hal::bufferListBytes(i), sizeof buffer);
        total += static_cast<int>(buffer.channels);
    }
    if (ok != nullptr) *ok = true;
    return total;
}

// The process-wide index of device names per direction. Listeners on the
// device list, every device's name and its stream layouts mark it dirty; the
// next lookup then enumerates again.
class DeviceIndex {
public:
    // Removing a listener takes the same object and address it was added with, so both are kept.
    struct Watch {
        ObjectId object = 0;
        PropertyAddress address;
    };

    // The listeners hold this object's address as their client pointer and must be gone before it
    // is destroyed.
    ~DeviceIndex() {
        const std::lock_guard<std::mutex> lock(mutex);
        removeWatches();
    }

    // Returns 0 when the name is unknown or the device list cannot be read. The match is
    // case-sensitive, and the position in the name list is also the position in the id list, so
    // the two must grow together.
    ObjectId find(const juce::String& name, bool isInput) {
        const std::lock_guard<std::mutex> lock(mutex);
        // The flag is cleared before enumerating, so a change that arrives during the rebuild sets
        // it again and the next lookup repeats the work. If a listener could not be registered,
        // changes might go unnoticed, and lookups rebuild regardless of the flag.
        if (dirty.exchange(false) || !listening) {
            if (!rebuild()) return 0;
        }
        const auto& names = isInput ? inputNames : outputNames;
        const auto& ids = isInput ? inputIds : outputIds;
        const int at = names.indexOf(name, false);
        return at >= 0 ? ids[static_cast<std::size_t>(at)] : 0;
    }

    // Set by listener callbacks without the mutex, hence atomic. It starts true so that the first
    // lookup fills the index.
    std::atomic<bool> dirty{true};
    std::mutex mutex;
    juce::StringArray outputNames;
    juce::StringArray inputNames;
    std::vector<ObjectId> outputIds;
    std::vector<ObjectId> inputIds;
    std::vector<Watch> watches;
    bool listening = true;
    // Whatever replaces this reader must hand over a reference, because the rebuild releases the
    // returned string.
    std::function<const value::Object*(ObjectId, std::uint32_t)> readName = stringProperty;
    std::function<int(ObjectId, bool, bool*)> countChannels = channels;

private:
    // Takes no lock, so it can run while a lookup holds the mutex and is calling into the hardware
    // layer.
    static hal::Status changed(ObjectId, std::uint32_t, const PropertyAddress*, void* client) {
        static_cast<DeviceIndex*>(client)->dirty.exchange(true);
        return hal::statusOk;
    }

    void removeWatches() {
        for (const auto& w : watches) hal::removeListener(w.object, w.address, &DeviceIndex::changed, this);
        watches.clear();
    }

    void watch(ObjectId object, std::uint32_t selector, std::uint32_t scope) {
        const PropertyAddress address{selector, scope, hal::elementMain};
        // A failed registration is not recorded, which keeps the watch list to listeners that can
        // actually be removed.
        if (hal::addListener(object, address, &DeviceIndex::changed, this) != hal::statusOk) {
            listening = false;
            return;
        }
        watches.push_back({object, address});
    }

    // False when the device list could not be read; the index stays dirty.
    bool rebuild() {
        // Old listeners go first; otherwise those on devices that remain would be registered again
        // with each rebuild.
        removeWatches();
        listening = true;
        outputNames.clear();
        inputNames.clear();
        outputIds.clear();
        inputIds.clear();

        // Listening starts before the list is read, so a device that appears between the two steps
        // still marks the index dirty.
        watch(hal::systemObject, hal::selDevices, hal::scopeGlobal);
        const PropertyAddress devices{hal::selDevices, hal::scopeGlobal, hal::elementMain};
        std::uint32_t size = 0;
        if (hal::getPropertySize(hal::systemObject, devices, 0, nullptr, &size) != hal::statusOk) {
            // The lookup has already cleared the flag, so it must be set again for the next one to
            // retry.
            dirty.exchange(true);
            return false;
        }
        std::vector<ObjectId> ids(size / sizeof(ObjectId));
        // Read no more than the whole ids the buffer holds, whatever size was announced.
        size = static_cast<std::uint32_t>(ids.size() * sizeof(ObjectId));
        if (hal::getProperty(hal::systemObject, devices, 0, nullptr, &size, ids.data()) != hal::statusOk) {
            dirty.exchange(true);
            return false;
        }
        // The list may have shrunk since its size was asked for; size now tells how many bytes
        // were really filled.
        ids.resize(std::min<std::size_t>(ids.size(), size / sizeof(ObjectId)));

        for (const auto id : ids) {
            watch(id, hal::selName, hal::scopeGlobal);
            const value::Object* nameObject = readName(id, hal::selName);
            const bool named = nameObject != nullptr;
            const auto name = named ? toText(nameObject) : juce::String();
            value::release(nameObject);
            // A device without a readable name is left out for now, and the dirty flag makes the
            // next lookup try it again.
            if (!named) dirty.exchange(true);

            // A device with channels in both directions enters both lists under the same id, which
            // is what sameNativeDevice compares.
            for (const bool isInput : {false, true}) {
                watch(id, hal::selStreamConfiguration, isInput ? hal::scopeInput : hal::scopeOutput);
                bool ok = false;
                const int count = countChannels(id, isInput, &ok);
                if (!ok) {
                    dirty.exchange(true);
                } else if (named && count > 0) {
                    (isInput ? inputNames : outputNames).add(name);
                    (isInput ? inputIds : outputIds).push_back(id);
                }
            }
        }
        // The same numbering as JUCE's own device list, so its names resolve here.
        outputNames.appendNumbersToDuplicates(false, true);
        // Two devices called "USB Audio" become "USB Audio (1)" and "USB Audio (2)", so the bare
        // name then matches neither. The order is unchanged, which keeps names and ids aligned.
        inputNames.appendNumbersToDuplicates(false, true);
        return true;
    }
};

// The index is created on the first call and shared by all MacDevicePair objects; an empty name is
// answered without a lookup.
ObjectId find(const juce::String& name, bool isInput) {
    static DeviceIndex index;
    if (name.isEmpty()) return 0;
    return index.find(name, isInput);
}

juce::String uidOf(ObjectId device) {
    const auto* uid = stringProperty(device, hal::selDeviceUid);
    const auto text = uid != nullptr ? toText(uid) : juce::String();
    value::release(uid);
    return text;
}

// ---------------------------------------------------------------------------
// Gain watches

class GainWatch {
public:
    struct Property {
        ObjectId object = 0;
        PropertyAddress address;
    };

    ~GainWatch() {
        for (const auto& p : properties) hal::removeListener(p.object, p.address, &GainWatch::changed, this);
    }

    // Listens to whichever of the three controls the element has; an absent control is no failure.
    // Repeated calls add nothing for controls already listed, so one change is not counted twice.
    // The list has no lock of its own: the caller holds gainWatchMutex.
    bool observe(ObjectId device, std::uint32_t scope, std::uint32_t element) {
        for (const auto selector : {hal::selVolumeDb, hal::selVolumeScalar, hal::selMute}) {
            const PropertyAddress address{selector, scope, element};
            if (!hal::hasProperty(device, address)) continue;
            bool listed = false;
            for (const auto& p : properties)
                listed = listed
                      || (p.object == device && p.address.selector == selector && p.address.scope == scope
                          && p.address.element == element);
            if (listed) continue;
            if (hal::addListener(device, address, &GainWatch::changed, this) != hal::statusOk) return false;
            properties.push_back({device, address});
        }
        return true;
    }

    // Counts notifications rather than storing values, so a gain that was moved and then put back
    // still shows as a change.
    std::atomic<std::uint64_t> revision{0};
    std::vector<Property> properties;

private:
    static hal::Status changed(ObjectId, std::uint32_t, const PropertyAddress*, void* client) {
        static_cast<GainWatch*>(client)->revision.fetch_add(1);
        return hal::statusOk;
    }
};

std::mutex gainWatchMutex;
// Keyed by device UID and direction. Entries are never erased, so a counter keeps its value for
// later comparisons.
std::map<std::pair<std::string, bool>, std::unique_ptr<GainWatch>> gainWatches;

// Leaves level untouched unless a finite four-byte value was read.
bool readLevel(ObjectId device, std::uint32_t scope, std::uint32_t element, float& level) {
    float value = 0.0f;
    std::uint32_t size = sizeof value;
    const PropertyAddress address{hal::selVolumeDb, scope, element};
    if (hal::getProperty(device, address, 0, nullptr, &size, &value) != hal::statusOk || size != 4
        || !std::isfinite(value))
        return false;
    level = value;
    return true;
}

// A missing or unreadable mute control counts as not muted.
bool muted(ObjectId device, std::uint32_t scope, std::uint32_t element) {
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    const PropertyAddress address{hal::selMute, scope, element};
    return hal::getProperty(device, address, 0, nullptr, &size, &value) == hal::statusOk && value != 0;
}

}  // namespace

MacDevicePair::~MacDevicePair() { clear(); }

// Can be called repeatedly, since the zeroed id prevents a second destroy.
void MacDevicePair::clear() {
    if (aggregateDevice != 0) hal::destroyAggregateDevice(aggregateDevice);
    aggregateDevice = 0;
    aggregateName.clear();
    inputDevice.clear();
    outputDevice.clear();
    inputChannelCount = 0;
    outputChannelCount = 0;
    outputChannelOffset = 0;
}

juce::String MacDevicePair::nativeUid(const juce::String& name, bool isInput) {
    const auto device = find(name, isInput);
    return device != 0 ? uidOf(device) : juce::String();
}

bool MacDevicePair::resolves(const juce::String& name, bool isInput) { return find(name, isInput) != 0; }

// Unknown devices and unreadable transport types count as not physical. The UID comparison comes
// first, so the devices it names are refused whatever transport they report.
bool MacDevicePair::isPhysical(const juce::String& name, bool isInput) {
    const auto device = find(name, isInput);
    if (device == 0) return false;
    const auto uid = uidOf(device);
    if (uid == "EQMDevice" || uid.startsWithIgnoreCase("EQMAC") || uid.startsWithIgnoreCase("MSLoopbackDriver")
        || uid.startsWithIgnoreCase("SoundflowerEngine"))
        return false;
    std::uint32_t transport = 0;
    std::uint32_t size = sizeof transport;
    const PropertyAddress address{hal::selTransport, hal::scopeGlobal, hal::elementMain};
    if (hal::getProperty(device, address, 0, nullptr, &size, &transport) != hal::statusOk) return false;
    return transport != hal::transportUnknown && transport != hal::transportAggregate
        && transport != hal::transportVirtual;
}

bool MacDevicePair::sameNativeDevice(const juce::String& inputName, const juce::String& outputName) {
    const auto input = find(inputName, true);
    // The test for 0 keeps two unresolved names from counting as the same device.
    return input != 0 && input == find(outputName, false);
}

// Returns an empty string on success and otherwise a sentence for the user. The previous pair is
// torn down first, so after a failure no pair is left open.
juce::String MacDevicePair::create(const juce::String& input, const juce::String& output) {
    clear();
    // A name that names no device (or a duplicated name) is reported as such,
    // not as software audio.
    const auto inputId = find(input, true);
    const auto outputId = find(output, false);
    if (inputId == 0 || outputId == 0)
        return "Could not uniquely identify the selected microphone and headphone devices.";
    if (!isPhysical(input, true) || !isPhysical(output, false))
        return "Choose physical microphone and headphone devices; virtual audio is not supported for measurement.";

    const auto* inputUid = stringProperty(inputId, hal::selDeviceUid);
    const auto* outputUid = stringProperty(outputId, hal::selDeviceUid);
    // One of the two may have been read, so both go through release.
    if (inputUid == nullptr || outputUid == nullptr) {
        value::release(inputUid);
        value::release(outputUid);
        return "Could not read audio device identities.";
    }

    aggregateName = "Velmora session " + juce::Uuid().toString();

    // The headphone device is the clock master; the microphone interface is
    // resampled to it by drift compensation. Private to this process.
    const auto* name = value::makeString(aggregateName.toStdString());
    const auto* one = value::makeInt(1);
    // The microphone device is listed first and the headphones second; outputChannelOffset below
    // depends on this order.
    auto* first = value::makeDictionary();
    value::dictionarySet(first, "uid", inputUid);
    value::dictionarySet(first, "drift", one);
    auto* second = value::makeDictionary();
    value::dictionarySet(second, "uid", outputUid);
    const value::Object* subdevices[2] = {first, second};
    const auto* list = value::makeArray(subdevices, 2);
    auto* description = value::makeDictionary();
    value::dictionarySet(description, "name", name);
    value::dictionarySet(description, "uid", name);
    value::dictionarySet(description, "subdevices", list);
    value::dictionarySet(description, "master", outputUid);
    value::dictionarySet(description, "private", one);

    ObjectId created = 0;
    const bool made = hal::createAggregateDevice(description, &created) == hal::statusOk && created != 0;
    // The two UID strings are kept beyond this point because the verification loop still compares
    // against the first.
    value::release(description);
    value::release(first);
    value::release(second);
    value::release(list);
    value::release(name);
    value::release(one);

    // The sub-devices may not be ready right after creation, so the check is tried up to 20 times
    // with 25 ms pauses, about half a second in total. Without a created device the loop is
    // skipped.
    bool verified = false;
    for (int attempt = 0; made && attempt < 20 && !verified; ++attempt) {
        // Narrows the owned objects to sub-devices, leaving out streams and controls.
        const hal::ClassId qualifier = hal::classSubDevice;
        const PropertyAddress owned{hal::selOwnedObjects, hal::scopeGlobal, hal::elementMain};
        std::uint32_t size = 0;
        if (hal::getPropertySize(created, owned, sizeof qualifier, &qualifier, &size) == hal::statusOk) {
            std::vector<ObjectId> subs(size / sizeof(ObjectId));
            size = static_cast<std::uint32_t>(subs.size() * sizeof(ObjectId));
            if (hal::getProperty(created, owned, sizeof qualifier, &qualifier, &size, subs.data()) == hal::statusOk) {
                subs.resize(std::min<std::size_t>(subs.size(), size / sizeof(ObjectId)));
                for (const auto sub : subs) {
                    const auto* uid = stringProperty(sub, hal::selDeviceUid);
                    if (uid == nullptr) continue;
                    if (value::equal(uid, inputUid)) {
                        const PropertyAddress drift{hal::selDriftCompensation, hal::scopeGlobal, hal::elementMain};
                        const std::uint32_t on = 1;
                        // The result of the write is ignored because the value read back decides:
                        // the pair is accepted when the microphone's sub-device reports drift
                        // compensation as on.
                        hal::setProperty(sub, drift, 0, nullptr, sizeof on, &on);
                        std::uint32_t state = 0;
                        std::uint32_t stateSize = sizeof state;
                        if (hal::getProperty(sub, drift, 0, nullptr, &stateSize, &state) == hal::statusOk
                            && state != 0)
                            verified = true;
                    }
                    value::release(uid);
                }
            }
        }
        if (!verified) pause25ms();
    }
    value::release(inputUid);
    value::release(outputUid);

    if (made && verified) {
        aggregateDevice = created;
        inputDevice = input;
        outputDevice = output;
        inputChannelCount = channels(inputId, true, nullptr);
        outputChannelCount = channels(outputId, false, nullptr);
        // The headphone channels follow the microphone device's own outputs in the aggregate. An
        // interface with 2 outputs therefore puts the first headphone channel at index 2; a
        // microphone without outputs gives 0.
        outputChannelOffset = channels(inputId, false, nullptr);
        return {};
    }
    // The new id has not been stored in aggregateDevice yet, so clear() would not destroy it.
    if (made) hal::destroyAggregateDevice(created);
    clear();
    return "macOS could not synchronise the selected devices. Reconnect them and try again.";
}

// Each early return leaves kind at 0 and gives the reason in source; kind becomes 1 once a level
// has been read and its controls are being watched.
core::GainEvidence MacDevicePair::observedGain(const juce::String& deviceName, bool isInput, int channel,
                                               const juce::String& expectedUid, const juce::String& observedAtUtc) {
    core::GainEvidence evidence;
    evidence.kind = 0;
    evidence.source = "Device gain is not exposed in dB";
    const char* unverified = "Gain device identity could not be verified";

    if (channel < 0 || observedAtUtc.isEmpty() || expectedUid.isEmpty() || !isPhysical(deviceName, isInput)) {
        evidence.source = unverified;
        return evidence;
    }
    // A name can come to mean another device after a reconnection, so the UID it has now must
    // equal the one the caller expects.
    if (nativeUid(deviceName, isInput) != expectedUid) {
        evidence.source = unverified;
        return evidence;
    }
    const auto device = find(deviceName, isInput);
    if (device == 0) return evidence;
    if (channel >= channels(device, isInput, nullptr)) return evidence;

    const auto scope = isInput ? hal::scopeInput : hal::scopeOutput;
    // Channels count from 0, but element 0 is the main control, so channel 0 is read from element
    // 1.
    const auto channelElement = static_cast<std::uint32_t>(channel) + 1;
    float mainLevel = 0.0f, channelLevel = 0.0f;
    const bool hasMain = readLevel(device, scope, hal::elementMain, mainLevel);
    const bool hasChannel = readLevel(device, scope, channelElement, channelLevel);
    // With a level on both elements, neither value alone can be given as the gain of the channel.
    if (hasMain && hasChannel) {
        evidence.source = "Ambiguous master and channel gain controls";
        return evidence;
    }
    if (!hasMain && !hasChannel) return evidence;
    // A mute on either element silences the channel, and the dB value would then not describe what
    // it passes.
    if (muted(device, scope, hal::elementMain) || muted(device, scope, channelElement)) {
        evidence.source = "Selected device channel is muted";
        return evidence;
    }

    bool watching = false;
    {
        // The lock covers both finding the entry and registering its listeners, so two threads
        // cannot add the same listener twice.
        const std::lock_guard<std::mutex> lock(gainWatchMutex);
        auto& watch = gainWatches[{expectedUid.toStdString(), isInput}];
        if (watch == nullptr) watch = std::make_unique<GainWatch>();
        watching = watch->observe(device, scope, hasMain ? hal::elementMain : channelElement);
    }
    if (!watching) {
        evidence.source = "Gain change notifications are unavailable";
        return evidence;
    }
    evidence.kind = 1;
    evidence.db = static_cast<double>(hasMain ? mainLevel : channelLevel);
    evidence.source = "CoreAudio exposed " + std::string(isInput ? "input" : "output") + " volume dB; uid="
                    + expectedUid.toStdString() + (hasMain ? "; master" : "; channel");
    evidence.timestampUtc = observedAtUtc.toStdString();
    return evidence;
}

// Returns 0 both for a UID that was never watched and for one without notifications so far. A
// comparison therefore means something only after observedGain has set up the watch for this UID
// and direction.
std::uint64_t MacDevicePair::gainRevision(const juce::String& uid, bool isInput) {
    const std::lock_guard<std::mutex> lock(gainWatchMutex);
    const auto it = gainWatches.find({uid.toStdString(), isInput});
    return it != gainWatches.end() ? it->second->revision.load() : 0;
}

}  // namespace velmora::audio
