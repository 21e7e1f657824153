#pragma once

#include <string>

namespace velmora::app::channelpresentation
{

// A sample rate for people: "48 kHz", "44.1 kHz"; empty when the rate is not a
// positive finite number.
std::string formatSampleRate(double hz);

} // namespace velmora::app::channelpresentation
