#pragma once
// The square tile with its title row below, shared by the sheet controls and
// the dock tiles: for a component of width W and height H the tile side is
// the smallest of W - 10, 68 and the height left above the title row less
// 13, centred horizontally, 5 px below the top of the space left for it.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace velmora::app
{

struct TileGeometry
{
    float side = 0;
    float left = 0;
    float top = 0;

    TileGeometry(float width, float height)
    {
        const float room = std::max(height - 49.0f, 0.0f);
        side = std::max(std::min({ width - 10.0f, 68.0f, room }), 0.0f);
        left = (width - side) / 2.0f;
        top = (room - side) / 2.0f + 5.0f;
    }

    juce::Rectangle<float> tile() const { return { left, top, side, side }; }

    // The outline runs half a pixel inside the tile.
    juce::Rectangle<float> outline() const
    {
        return { left + 0.5f, top + 0.5f, std::max(side - 1.0f, 0.0f), std::max(side - 1.0f, 0.0f) };
    }

    // A square of `fraction` of the side, centred horizontally, its centre
    // `centreDown` × side below the tile top.
    juce::Rectangle<float> glyphBox(float fraction, float centreDown) const
    {
        const float size = fraction * side;
        return { left + (side - size) / 2.0f, top + centreDown * side - size / 2.0f, size, size };
    }

    static juce::Rectangle<int> titleRow(int width, int height) { return { 0, height - 36, width, 36 }; }
};

// The sweep burst of the measure icons: two sine periods under a half-sine
// envelope, amplitude 0.22 of the height, 29 points across the box less 1 at
// each side, centred 2 above mid height.
inline juce::Path sweepBurstPath(juce::Rectangle<float> box)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    juce::Path path;
    const float left = box.getX() + 1.0f;
    const float width = std::max(box.getWidth() - 2.0f, 0.0f);
    const float centreY = box.getCentreY() - 2.0f;
    for (int i = 0; i < 29; ++i)
    {
        const float t = float(i) / 28.0f;
        const float y = centreY - 0.22f * box.getHeight() * std::sin(pi * t) * std::sin(4.0f * pi * t);
        if (i == 0)
            path.startNewSubPath(left + t * width, y);
        else
            path.lineTo(left + t * width, y);
    }
    return path;
}

} // namespace velmora::app
