#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::core {

enum class ProductionInputTopology : std::int32_t {
    IndependentStereo = 0,  // "independent-stereo"
    MonoParallel = 1,       // "mono-parallel"
    Unspecified = 2,        // "unspecified"; the preflight treats exactly 2 as not chosen
};

enum class QmxPoweringMode : std::int32_t {
    Unspecified = 0,                 // "unspecified"
    NativePlugInPower = 1,           // "native-plug-in-power"
    ProtectedPhantomAdapter = 2,     // "protected-phantom-adapter"
    Direct48vPhantomProhibited = 3,  // "direct-48v-phantom-prohibited"
};

// Any value outside the named texts reads "unspecified".
std::string toString(ProductionInputTopology value);
std::string toString(QmxPoweringMode value);

// One physical channel choice; index -1 means nothing chosen.
struct AudioChannelMapping {
    std::int32_t index = -1;
    std::string name;
};

// How the user wired the rig. Indexes are physical channel numbers, not
// positions among the active channels. Not validated on construction.
struct ProductionAcquisitionMapping {
    ProductionInputTopology topology = ProductionInputTopology::IndependentStereo;
    std::string interfaceName;
    double sampleRate = 48000.0;
    AudioChannelMapping leftInput;
    AudioChannelMapping rightInput;
    AudioChannelMapping leftOutput;
    AudioChannelMapping rightOutput;
    std::string leftQmxId;
    std::string rightQmxId;
    // The four confirmations are never stored; a restored mapping reads them false.
    bool qmxIdentityVerified = false;
    bool leftPlaybackConfirmed = false;
    bool rightPlaybackConfirmed = false;
    bool oneClockConfirmed = false;
    QmxPoweringMode powering = QmxPoweringMode::Unspecified;
};

// What the open measurement device offers. `physical` stays true while no device
// is open so that a closed device is reported only as missing.
struct AudioDeviceCapabilities {
    bool open = false;
    bool physical = true;
    bool synchronised = false;
    std::string inputDevice;
    std::string outputDevice;
    double sampleRate = 0.0;
    std::vector<std::string> inputChannelNames;   // by physical index; empty name = not choosable
    std::vector<std::string> outputChannelNames;  // by physical index; empty name = not choosable
    std::vector<std::int32_t> activeInputs;       // ascending physical indexes
    std::vector<std::int32_t> activeOutputs;      // ascending physical indexes
};

// Outcome of the pre-measurement check.
struct AcquisitionPreflightResult {
    bool ready = false;
    std::vector<std::string> issues;  // one sentence per failed check, in check order

    // "Ready to measure." when ready; otherwise the issues joined by single line
    // feeds (empty when there are none).
    std::string message() const;
};

}  // namespace velmora::core
