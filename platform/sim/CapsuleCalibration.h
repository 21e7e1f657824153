#pragma once
// The calibration file a rig's in-ear capsule would ship with: its response in
// dB over frequency, with the Product ID and channel in header lines, in the
// text format the application reads for its microphones. Made from the rig's
// own definition, so the sample files and the simulated capsules cannot part.

#include <string>

#include "platform/sim/Rig.h"

namespace velmora::sim {

struct CapsuleCalibrationFile
{
    std::string fileName;  // "QMX-<product id>_<L|R>.txt"
    std::string text;
};

// The sample rate the capsule's response is written at: the measurement rate.
inline constexpr double capsuleCalibrationRate = 48000.0;

// The file of the capsule that hears `ear`. Rows run in 1/24-octave steps from
// 10 Hz to the last step below 24 kHz; frequencies with two decimals, dB with
// three. The same rig always gives the same bytes.
CapsuleCalibrationFile capsuleCalibrationFile(const RigConfig& rig, Ear ear);

} // namespace velmora::sim
