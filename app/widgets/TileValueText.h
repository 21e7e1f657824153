#pragma once
// A tile's value in the short room under its glyph, never cut: on one line at
// the tile's own size when it fits, else on two lines broken at a space, else
// smaller, down to the smallest size that still reads, and only at that size
// squeezed sideways.

#include <juce_graphics/juce_graphics.h>

namespace velmora::app
{

struct TileValueLayout
{
    juce::StringArray lines;
    float fontHeight = 0.0f;
    float horizontalScale = 1.0f; // below 1 only at the smallest size
};

inline constexpr float smallestTileValueHeight = 8.0f;

// The layout of `text` in a room `width` wide and `height` high at `fontHeight` or below.
TileValueLayout tileValueLayout(const juce::String& text, float width, float height, float fontHeight);

// Draws it centred in `area`.
void drawTileValue(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float fontHeight);

} // namespace velmora::app
