/*
 * Gives the session's topology and sensor mode their text names.
 */
#include "core/model/CalibrationSession.h"

namespace velmora::core {

std::string toString(MeasurementTopology value) {
    switch (value) {
        case MeasurementTopology::MonoParallelSequential: return "mono-parallel-sequential";
        case MeasurementTopology::StereoIndependentSequential: return "stereo-independent-sequential";
        // No enumerator leads here, only a number cast to the type, such as 2; for SensorMode the
        // first such number is 3.
        default: return "unspecified";
    }
}

std::string toString(SensorMode value) {
    switch (value) {
        case SensorMode::PlugBlockedEntrance: return "plug-blocked-entrance";
        case SensorMode::Probe: return "probe";
        case SensorMode::Tip: return "tip";
        default: return "unspecified";
    }
}

}  // namespace velmora::core
