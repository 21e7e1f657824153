#pragma once

#include <string>
#include <vector>

#include "core/model/AcquisitionMapping.h"

namespace velmora::core {

// Checks the rig's wiring against what the open measurement device offers.
// Neither check throws nor stops at the first problem: every failed rule adds
// one complete sentence, so the user sees all of them at once.
class AcquisitionPreflight {
public:
    // The full check before a sweep is played.
    static AcquisitionPreflightResult validate(const ProductionAcquisitionMapping& mapping,
                                               const AudioDeviceCapabilities& capabilities);

    // The playback side only, before a setup test tone that records the microphone.
    static AcquisitionPreflightResult validatePlaybackPath(const ProductionAcquisitionMapping& mapping,
                                                           const AudioDeviceCapabilities& capabilities);
};

// The one-line record of a mapping kept with a measurement and a profile.
std::string describe(const ProductionAcquisitionMapping& mapping);

// Position of a physical channel among the active channels, which is where the
// audio callback delivers it. Throws std::invalid_argument
// "Selected physical audio channel is not active" when it is not active.
int activeCallbackIndex(int physicalChannel, const std::vector<int>& activeChannels);

}  // namespace velmora::core
