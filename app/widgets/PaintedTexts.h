#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

// A widget that draws some of its texts in paint() rather than holding them
// in child labels: it says which texts it draws in its current state, taken
// from the same members paint() draws, so what is read and what is painted
// cannot differ.
class PaintedTexts
{
public:
    virtual ~PaintedTexts() = default;
    virtual juce::StringArray paintedTexts() const = 0;
};

} // namespace velmora::app
