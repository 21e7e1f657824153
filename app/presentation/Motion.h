#pragma once

// The small time functions behind the graph's activity bar and the start-up
// backdrop's glow, kept apart from painting so they can be checked alone.
namespace velmora::app::motion {

// Left edge (px) of the activity bar's moving segment at a millisecond clock
// reading: 35 px/s, jumping back every 60 px. Always in [0, 60).
double activityBarOffset(double milliseconds);

// Seconds since the previous tick, limited to 0..0.1; 0.05 when there was no
// previous tick (lastTickMilliseconds <= 0).
double tickSeconds(double nowMilliseconds, double lastTickMilliseconds);

// The glow eased toward its target with a time constant of 1/4.2 s, snapping
// to the target within 0.0005.
float easeBlend(float blend, float target, double seconds);

// The ring phase (cycles, 0..1) advanced by (0.035 x blend + 0.035) per second.
double advancePhase(double phase, float blend, double seconds);

}  // namespace velmora::app::motion
