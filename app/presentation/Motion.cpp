/*
 * Computes each animation value from the clock readings and elapsed time passed in, and keeps no
 * state between calls.
 */
#include "app/presentation/Motion.h"

#include <algorithm>
#include <cmath>

namespace velmora::app::motion {

double activityBarOffset(double milliseconds)
{
    if (!std::isfinite(milliseconds))
        return 0.0;
    // fmod keeps the sign of a negative reading: -100 ms gives -3.5, which the next line turns
    // into 56.5.
    const double offset = std::fmod(milliseconds * 0.035, 60.0);
    return offset < 0.0 ? offset + 60.0 : offset;
}

double tickSeconds(double nowMilliseconds, double lastTickMilliseconds)
{
    if (!(lastTickMilliseconds > 0.0))
        return 0.05;
    // A stalled message loop must not make the animation jump.
    return std::min(std::max((nowMilliseconds - lastTickMilliseconds) / 1000.0, 0.0), 0.1);
}

float easeBlend(float blend, float target, double seconds)
{
    // The exponential makes the easing independent of the tick rate: two ticks of 0.05 s reach as
    // far as one of 0.1 s.
    const float next = blend + (target - blend) * (1.0f - std::exp(-4.2f * static_cast<float>(seconds)));
    return std::abs(target - next) < 0.0005f ? target : next;
}

double advancePhase(double phase, float blend, double seconds)
{
    return std::fmod(phase + (0.035 * blend + 0.035) * seconds, 1.0);
}

}  // namespace velmora::app::motion
