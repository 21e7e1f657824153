#pragma once
// The machine the application runs on: a microphone interface, a headphone
// DAC, a built-in output and microphone and the BlackHole-like device, with
// an acoustic path from the DAC through two ears to the interface inputs.

#include "platform/sim/Machine.h"

namespace velmora::sim {

inline constexpr const char* defaultInterfaceName = "Sim Mic Interface";
inline constexpr const char* defaultInterfaceUid = "SimMicInterface_UID";
inline constexpr const char* defaultDacName = "Sim Headphone DAC";
inline constexpr const char* defaultDacUid = "SimHeadphoneDAC_UID";
// Product IDs of the default rig's in-ear capsules, as their calibration files name them.
inline constexpr const char* defaultLeftCapsuleId = "24117";
inline constexpr const char* defaultRightCapsuleId = "24118";

// The acoustic path of the default rig: DAC outputs 1/2 -> left/right ear ->
// interface inputs 1/2, with a plausible ear and headphone response and two
// in-ear capsules that are not flat.
RigConfig defaultRigConfig();

// Adds the default rig's devices and rig to `machine` (which should be empty).
void buildDefaultRig(Machine& machine);

// One 2-in/2-out interface driving the headphones and reading the microphones.
void buildSingleInterfaceRig(Machine& machine);

// Resets the process-wide machine for the application: real-time clock,
// notifications on their own thread, capture permission not yet decided,
// and the default rig.
void startApplicationMachine();

} // namespace velmora::sim
