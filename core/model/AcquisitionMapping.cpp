/*
 * Turns the wiring choices and the preflight outcome into text, with a fallback for enum values
 * that have no name.
 */
#include "core/model/AcquisitionMapping.h"

namespace velmora::core {

std::string toString(ProductionInputTopology value) {
    switch (value) {
        case ProductionInputTopology::IndependentStereo: return "independent-stereo";
        case ProductionInputTopology::MonoParallel: return "mono-parallel";
        default: return "unspecified";
    }
}

std::string toString(QmxPoweringMode value) {
    switch (value) {
        case QmxPoweringMode::NativePlugInPower: return "native-plug-in-power";
        case QmxPoweringMode::ProtectedPhantomAdapter: return "protected-phantom-adapter";
        case QmxPoweringMode::Direct48vPhantomProhibited: return "direct-48v-phantom-prohibited";
        default: return "unspecified";
    }
}

std::string AcquisitionPreflightResult::message() const {
    // ready alone decides: any issues present are then left out.
    if (ready) return "Ready to measure.";
    std::string text;
    for (std::size_t i = 0; i < issues.size(); ++i) {
        // The separator precedes each issue but the first, so "a" and "b" give "a", a line feed,
        // "b", with none at the end.
        if (i > 0) text += '\n';
        text += issues[i];
    }
    return text;
}

}  // namespace velmora::core
