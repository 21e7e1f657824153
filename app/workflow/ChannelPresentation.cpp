/*
 * Turns audio routes, rates and device capabilities into short texts, and a pair of choice ids
 * into channel indices. The functions share no state and do not call each other.
 */
#include "app/workflow/ChannelPresentation.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

namespace velmora::app::channelpresentation
{

std::string routeLabel(LogicalSide side, RouteKind kind, std::size_t index)
{
    std::string text = side == LogicalSide::Left ? "Left" : "Right";
    text += kind == RouteKind::Input ? " <- Input " : " -> Output ";
    return text + std::to_string(index + 1);
}

std::vector<int> selectedRouteIndices(int leftId, int rightId, std::size_t count)
{
    // With two channels, ids 1 and 2 pass while 0 and 3 are dropped.
    const auto valid = [count](int id) { return id >= 1 && static_cast<std::size_t>(id) <= count; };
    std::vector<int> indices;
    const bool leftTaken = valid(leftId);
    if (leftTaken)
        indices.push_back(leftId - 1);
    if (valid(rightId) && !(leftTaken && rightId == leftId))
        indices.push_back(rightId - 1);
    return indices;
}

std::string formatSampleRate(double hz)
{
    if (!std::isfinite(hz) || !(hz > 0.0))
        return {};
    const double k = hz / 1000.0;
    const double nearest = std::round(k); // halves away from zero
    char buffer[64];
    // 47999.5 Hz is 47.9995 kHz, within 0.001 of 48, and prints as 48; 44100 Hz is 0.1 away from
    // 44 and keeps its decimal.
    if (std::abs(k - nearest) <= 0.001)
        std::snprintf(buffer, sizeof buffer, "%.0f", nearest);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f", k);
    return std::string(buffer) + " kHz";
}

std::string capabilitySignature(const core::AudioDeviceCapabilities& capabilities)
{
    std::ostringstream out;
    // A global locale with digit grouping could otherwise write 48,000 and change the text for the
    // same device.
    out.imbue(std::locale::classic());
    out << capabilities.inputDevice << '|' << capabilities.outputDevice << '|' << capabilities.sampleRate;
    for (const auto index : capabilities.activeInputs)
        out << "|i" << index;
    for (const auto index : capabilities.activeOutputs)
        out << "|o" << index;
    // The length before each name keeps a name that contains the separator from reading like two
    // names.
    for (const auto& name : capabilities.inputChannelNames)
        out << "|in" << name.size() << ':' << name;
    for (const auto& name : capabilities.outputChannelNames)
        out << "|out" << name.size() << ':' << name;
    return out.str();
}

} // namespace velmora::app::channelpresentation
