#pragma once
// The art and data behind the program's embedded resources: a simple mark
// (a ring holding a rising sweep), the "Velmora" wordmark in monoline
// letters built from lines and arcs, and a smooth synthetic left/right
// headphone response. Everything is computed here; nothing is traced or
// measured.

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace velmora::tools
{

// 3002 x 1884, blue on transparent; everything drawn lies inside
// x 194..2764, y 272..1650, the part the start-up backdrop shows.
juce::Image drawLogo();

// 819 x 513, blue on transparent; everything drawn lies inside a 24 px margin.
juce::Image drawSymbol();

// "Frequency_Hz,Left_Measured_dB,Right_Measured_dB" and 957 rows on the
// 1/96-octave grid from 20 Hz, four decimals, LF line ends.
std::string previewResponseCsv();

} // namespace velmora::tools
