#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

#include "core/model/CaptureProvenance.h"
#include "platform/Hal.h"

namespace velmora::audio {

// The bridge between JUCE's device names and the hardware layer's devices:
// resolves a name and direction to a device and its UID, decides whether a
// device is physical hardware, and joins a separate microphone interface and
// headphone device into one private aggregate device on one clock. Gain
// evidence of those devices is read here too.
class MacDevicePair {
public:
    MacDevicePair() = default;
    ~MacDevicePair();
    MacDevicePair(const MacDevicePair&) = delete;
    MacDevicePair& operator=(const MacDevicePair&) = delete;

    // Builds the private aggregate of the two devices and verifies drift
    // compensation; empty on success, otherwise the sentence for the user. On
    // failure the pair is left cleared.
    juce::String create(const juce::String& inputDevice, const juce::String& outputDevice);
    // Destroys the aggregate, if any, and returns to the cleared state.
    void clear();

    static juce::String nativeUid(const juce::String& name, bool isInput);
    // Whether the name names exactly one device of that direction right now.
    static bool resolves(const juce::String& name, bool isInput);
    static bool isPhysical(const juce::String& name, bool isInput);
    static bool sameNativeDevice(const juce::String& inputName, const juce::String& outputName);

    // Evidence of the gain of one device channel, and the change counter of the
    // controls behind an observed level.
    static core::GainEvidence observedGain(const juce::String& deviceName, bool isInput, int channel,
                                           const juce::String& expectedUid, const juce::String& observedAtUtc);
    static std::uint64_t gainRevision(const juce::String& uid, bool isInput);

    juce::String aggregateName;
    juce::String inputDevice;
    juce::String outputDevice;
    std::int32_t inputChannelCount = 0;
    std::int32_t outputChannelCount = 0;
    std::int32_t outputChannelOffset = 0;
    platform::hal::ObjectId aggregateDevice = 0;
};

}  // namespace velmora::audio
