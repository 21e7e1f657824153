#pragma once
// The JUCE audio device type over the hardware layer: lists, opens and runs
// the machine's devices for juce::AudioDeviceManager the way the platform's
// own device type does (names per direction, duplicates numbered, one device
// when input and output are the same, a combined device otherwise).

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

namespace velmora::platform {

// The type's name; nothing compares it.
inline constexpr const char* machineDeviceTypeName = "Velmora Audio";

std::unique_ptr<juce::AudioIODeviceType> makeMachineDeviceType();

// Makes the machine's device type the manager's only device type. Call it
// before anything asks the manager for devices (before initialise()); the
// manager then creates no device type of its own.
void installMachineDeviceType(juce::AudioDeviceManager& manager);

} // namespace velmora::platform
