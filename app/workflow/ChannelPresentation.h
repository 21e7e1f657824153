#pragma once
// How the Audio sheet names channels and rates, and which channels a pair of
// route choices activates. Plain values in, plain values out.

#include "core/model/AcquisitionMapping.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::app::channelpresentation
{

enum class LogicalSide : int { Left = 0, Right = 1 };
enum class RouteKind : int { Input = 0, Output = 1 };

// "Left <- Input 1", "Right -> Output 2": the side, the direction and the
// one-based channel number.
std::string routeLabel(LogicalSide side, RouteKind kind, std::size_t index);

// The zero-based channels to activate for a Left and a Right choice id (id =
// channel + 1, 0 = nothing chosen) on a device with `count` channels; the Left
// one first, a channel chosen twice only once.
std::vector<int> selectedRouteIndices(int leftId, int rightId, std::size_t count);

// A rate in Hz as kHz: "48 kHz", "44.1 kHz"; empty for a rate that is not a
// positive finite number.
std::string formatSampleRate(double hz);

// The text that changes whenever the open device's names, rate, channel names
// or active channels change; the route choices are rebuilt only then.
std::string capabilitySignature(const core::AudioDeviceCapabilities& capabilities);

} // namespace velmora::app::channelpresentation
