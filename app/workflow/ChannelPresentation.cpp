#include "app/workflow/ChannelPresentation.h"

#include <cmath>
#include <cstdio>

namespace velmora::app::channelpresentation
{

std::string formatSampleRate(double hz)
{
    if (!std::isfinite(hz) || hz <= 0.0)
        return {};
    const double khz = hz / 1000.0;
    char text[64];
    if (std::fabs(khz - std::round(khz)) <= 0.001)
        std::snprintf(text, sizeof(text), "%.0f kHz", std::round(khz));
    else
        std::snprintf(text, sizeof(text), "%.1f kHz", khz);
    return text;
}

} // namespace velmora::app::channelpresentation
