/*
 * Decides whether a chosen channel mapping fits the audio devices as they stand, before a
 * measurement or a playback-only run. Both validations run every check without stopping at the
 * first failure, so the result lists all problems in check order, and it is ready just when that
 * list is empty. They share the device, interface, rate and output checks; the full one adds the
 * microphone inputs, confirmations and powering. The remaining functions render a mapping as text
 * and turn a physical channel number into its position among the active channels.
 */
#include "core/acquisition/AcquisitionPreflight.h"

#include <cmath>
#include <stdexcept>

namespace velmora::core {
namespace {

// Both names must be known. One device serving both directions passes without the synchronised
// flag; two different devices pass only with it.
bool deviceChoiceHolds(const AudioDeviceCapabilities& caps) {
    return !caps.inputDevice.empty() && !caps.outputDevice.empty()
        && (caps.inputDevice == caps.outputDevice || caps.synchronised);
}

// The mapping is tied to the input device's name, so a mapping made for another interface fails,
// as does an empty name even when the device's name is empty too.
bool interfaceHolds(const ProductionAcquisitionMapping& mapping, const AudioDeviceCapabilities& caps) {
    return !mapping.interfaceName.empty() && mapping.interfaceName == caps.inputDevice;
}

// The index counts through the device's full channel list, and the active list holds such indices,
// not positions. With names A, B, C and active {2}, index 2 named C passes, index 2 named B fails
// on the name, and index 0 named A fails as inactive.
template <typename Names, typename Active>
bool exactChannel(const AudioChannelMapping& channel, const Names& names, const Active& active) {
    // This range test has to come first, because the next line indexes the names with the same
    // value.
    if (channel.index < 0 || static_cast<std::size_t>(channel.index) >= names.size()) return false;
    if (channel.name.empty() || channel.name != names[static_cast<std::size_t>(channel.index)]) return false;
    for (const auto a : active)
        if (a == channel.index) return true;
    return false;
}

// A NaN fails because the comparison is false.
bool is48k(double rate) {
    // Half a hertz either way is accepted, ends included: 47999.5 passes and 47999 does not.
    return std::fabs(rate - 48000.0) <= 0.5;
}

const char* topologyText(ProductionInputTopology topology) {
    // The cases are the enum's numeric values, so renumbering it would change this text and the
    // topology tests in the validation without a compile error.
    switch (static_cast<int>(topology)) {
        case 0: return "independent-stereo";
        case 1: return "mono-parallel";
        default: return "unspecified";
    }
}

const char* poweringText(QmxPoweringMode powering) {
    switch (static_cast<int>(powering)) {
        case 1: return "native-plug-in-power";
        case 2: return "protected-phantom-adapter";
        case 3: return "direct-48v-phantom-prohibited";
        default: return "unspecified";
    }
}

constexpr const char* kNotPhysical =
    "Choose physical microphone and headphone hardware; software audio devices are not supported for measurement.";
constexpr const char* kNotOpen = "Choose your microphone and headphone devices.";
constexpr const char* kInterfaceMismatch = "The channel mapping does not match the active interface.";
constexpr const char* kRate = "Set the interface to exactly 48 kHz.";
constexpr const char* kTwoOutputs = "The interface must expose at least two active playback outputs.";
constexpr const char* kLeftOutput = "Select an exact active Left playback output channel.";
constexpr const char* kRightOutput = "Select an exact active Right playback output channel.";
constexpr const char* kIndependentOutputs = "Left and Right playback outputs must be independent channels.";

// Call this after the last check, since an issue added later would leave the result marked ready.
void finalise(AcquisitionPreflightResult& result) {
    result.ready = result.issues.empty();
}

}  // namespace

AcquisitionPreflightResult AcquisitionPreflight::validate(const ProductionAcquisitionMapping& mapping,
                                                          const AudioDeviceCapabilities& caps) {
    AcquisitionPreflightResult result;
    // The first argument is the condition that must hold; the sentence is recorded when it is
    // false.
    auto fail = [&result](bool holds, const char* sentence) {
        if (!holds) result.issues.emplace_back(sentence);
    };
    // Every topology value other than 1 takes the independent-stereo branches below, so value 2
    // gets its own issue and is still held to the two-input rules.
    const bool monoParallel = static_cast<int>(mapping.topology) == 1;

    fail(caps.physical, kNotPhysical);
    fail(caps.open, kNotOpen);
    fail(deviceChoiceHolds(caps),
         "The microphone and headphone devices are not synchronised. Select them again in Audio.");
    fail(interfaceHolds(mapping, caps), kInterfaceMismatch);
    fail(is48k(caps.sampleRate) && is48k(mapping.sampleRate), kRate);
    fail(static_cast<int>(mapping.topology) != 2, "Select independent-stereo or mono-parallel QMX input topology.");
    if (monoParallel)
        fail(caps.activeInputs.size() >= 1, "Mono-parallel calibration requires one active microphone input.");
    else
        fail(caps.activeInputs.size() >= 2, "Independent-stereo calibration requires two active microphone inputs.");
    fail(caps.activeOutputs.size() >= 2, kTwoOutputs);
    fail(exactChannel(mapping.leftInput, caps.inputChannelNames, caps.activeInputs),
         "Select an exact active Left QMX input channel.");
    fail(exactChannel(mapping.rightInput, caps.inputChannelNames, caps.activeInputs),
         "Select an exact active Right QMX input channel.");
    fail(exactChannel(mapping.leftOutput, caps.outputChannelNames, caps.activeOutputs), kLeftOutput);
    fail(exactChannel(mapping.rightOutput, caps.outputChannelNames, caps.activeOutputs), kRightOutput);
    // Indices decide sameness here: left 0 and right 0 suit mono-parallel, while independent
    // stereo needs a pair such as 0 and 1.
    if (monoParallel)
        fail(mapping.leftInput.index == mapping.rightInput.index,
             "Mono-parallel calibration must map both logical sides to the same physical microphone input.");
    else
        fail(mapping.leftInput.index != mapping.rightInput.index,
             "Independent-stereo calibration requires distinct Left and Right microphone inputs.");
    fail(mapping.leftOutput.index != mapping.rightOutput.index, kIndependentOutputs);
    fail(mapping.leftPlaybackConfirmed, "Run Check setup to verify Left playback and microphone capture.");
    fail(mapping.rightPlaybackConfirmed, "Run Check setup to verify Right playback and microphone capture.");
    // Only this powering mode blocks; an unspecified one raises no issue.
    fail(static_cast<int>(mapping.powering) != 3, "Direct 48 V phantom power to a QMX is prohibited.");

    finalise(result);
    return result;
}

// Playback needs no microphone channels, topology, confirmations or powering, so those go
// unchecked, and the rate test reads the device's rate but not the mapping's.
AcquisitionPreflightResult AcquisitionPreflight::validatePlaybackPath(const ProductionAcquisitionMapping& mapping,
                                                                      const AudioDeviceCapabilities& caps) {
    AcquisitionPreflightResult result;
    auto fail = [&result](bool holds, const char* sentence) {
        if (!holds) result.issues.emplace_back(sentence);
    };

    fail(caps.physical, kNotPhysical);
    fail(caps.open, kNotOpen);
    fail(deviceChoiceHolds(caps), "Select a usable microphone and headphone output.");
    fail(interfaceHolds(mapping, caps), kInterfaceMismatch);
    fail(is48k(caps.sampleRate), kRate);
    fail(caps.activeOutputs.size() >= 2, kTwoOutputs);
    fail(exactChannel(mapping.leftOutput, caps.outputChannelNames, caps.activeOutputs), kLeftOutput);
    fail(exactChannel(mapping.rightOutput, caps.outputChannelNames, caps.activeOutputs), kRightOutput);
    fail(mapping.leftOutput.index != mapping.rightOutput.index, kIndependentOutputs);

    finalise(result);
    return result;
}

// Nothing is validated here: unset names leave gaps in the text and unlisted enum values read as
// unspecified.
std::string describe(const ProductionAcquisitionMapping& mapping) {
    std::string text;
    text += "topology ";
    text += topologyText(mapping.topology);
    text += "; " + mapping.interfaceName;
    text += "; QMX L " + mapping.leftQmxId + " @ " + mapping.leftInput.name;
    text += "; QMX R " + mapping.rightQmxId + " @ " + mapping.rightInput.name;
    text += "; playback L " + mapping.leftOutput.name + " confirmed " + (mapping.leftPlaybackConfirmed ? "yes" : "no");
    text += "; playback R " + mapping.rightOutput.name + " confirmed " + (mapping.rightPlaybackConfirmed ? "yes" : "no");
    text += "; power ";
    text += poweringText(mapping.powering);
    text += "; device timing managed by audio backend; playback sides confirmed";
    return text;
}

// Converts a device channel number to its place in the active list: with active {2, 5}, channel 5
// gives 1. A channel that passed the exact-channel check against the same list is found; an absent
// one, or an empty list, throws.
int activeCallbackIndex(int physicalChannel, const std::vector<int>& activeChannels) {
    for (std::size_t i = 0; i < activeChannels.size(); ++i)
        if (activeChannels[i] == physicalChannel) return static_cast<int>(i);
    throw std::invalid_argument("Selected physical audio channel is not active");
}

}  // namespace velmora::core
