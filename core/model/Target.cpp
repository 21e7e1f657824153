/*
 * Turns the four target enumerations into text, each function ending in a fallback instead of an
 * error.
 */
#include "core/model/Target.h"

namespace velmora::core {

std::string toString(TargetKind value) {
    // Tests one value only, so a stray 7 reads as "numerical_generic".
    return value == TargetKind::MeasuredReference ? "measured_reference" : "numerical_generic";
}

std::string toString(TargetPopulation value) {
    switch (value) {
        case TargetPopulation::Individual: return "individual";
        case TargetPopulation::Population: return "population";
        default: return "unspecified";
    }
}

std::string toString(TargetOrigin value) {
    switch (value) {
        case TargetOrigin::Measured: return "measured";
        case TargetOrigin::Derived: return "derived";
        case TargetOrigin::Extrapolated: return "extrapolated";
        default: return "unspecified";
    }
}

std::string toString(TargetChannelApplicability value) {
    switch (value) {
        case TargetChannelApplicability::Left: return "left";
        case TargetChannelApplicability::Right: return "right";
        // Stereo has no case of its own and shares this branch with out-of-range values, so the
        // text cannot tell them apart.
        default: return "stereo";
    }
}

}  // namespace velmora::core
