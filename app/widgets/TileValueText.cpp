/*
 * Fits a short text into a small room and draws it there. tileValueLayout() walks down from the
 * wanted font size, asking narrowestLines() at each size for the best one- or two-line form, and
 * stops at the first size that fits. At the smallest size it settles for a sideways squeeze.
 * drawTileValue() paints that result with the same line spacing the fit was judged by.
 */
#include "app/widgets/TileValueText.h"

#include <algorithm>

namespace velmora::app
{

namespace
{

// Lines stand this much apart, as a multiple of the size.
constexpr float lineSpacing = 1.1f;

float widthOf(const juce::String& line, float fontHeight)
{
    return juce::Font(fontHeight).getStringWidthFloat(line);
}

float widestOf(const juce::StringArray& lines, float fontHeight)
{
    float widest = 0.0f;
    for (const auto& line : lines)
        widest = std::max(widest, widthOf(line, fontHeight));
    return widest;
}

// The text on one line, and at each space on two: the first whose widest line fits, else the narrowest.
juce::StringArray narrowestLines(const juce::String& text, float width, float fontHeight, bool twoLinesFit)
{
    // Each space is tried and the narrowest split wins; the strict comparison keeps the single
    // line, or the earlier split, on a tie.
    juce::StringArray best { text };
    if (!twoLinesFit || widthOf(text, fontHeight) <= width)
        return best;
    float bestWidth = widthOf(text, fontHeight);
    for (int at = text.indexOfChar(' '); at > 0; at = text.indexOfChar(at + 1, ' '))
    {
        const juce::StringArray split { text.substring(0, at).trimEnd(), text.substring(at + 1).trimStart() };
        if (const float widest = widestOf(split, fontHeight); widest < bestWidth)
        {
            best = split;
            bestWidth = widest;
        }
    }
    return best;
}

} // namespace

TileValueLayout tileValueLayout(const juce::String& text, float width, float height, float fontHeight)
{
    TileValueLayout layout;
    // With a height of 18 and a start of 11, two lines are refused down to 8.5 (2 × 1.1 × 8.5 =
    // 18.7) and allowed at 8 (17.6).
    for (float size = fontHeight;; size = std::max(size - 0.5f, smallestTileValueHeight))
    {
        const bool twoLinesFit = 2.0f * lineSpacing * size <= height;
        layout.lines = narrowestLines(text, width, size, twoLinesFit);
        layout.fontHeight = size;
        const float widest = widestOf(layout.lines, size);
        if (widest <= width)
            return layout;
        if (size <= smallestTileValueHeight)
        {
            // Reached only when widest exceeds width, so the scale is below 1.
            layout.horizontalScale = width / widest;
            return layout;
        }
    }
}

void drawTileValue(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float fontHeight)
{
    const auto layout = tileValueLayout(text, area.getWidth(), area.getHeight(), fontHeight);
    g.setFont(juce::Font(layout.fontHeight).withHorizontalScale(layout.horizontalScale));
    const float pitch = lineSpacing * layout.fontHeight;
    float top = area.getCentreY() - pitch * float(layout.lines.size()) / 2.0f;
    for (const auto& line : layout.lines)
    {
        // The final false turns off the ellipsis, so the text isn't shortened.
        g.drawText(line, juce::Rectangle<float>(area.getX(), top, area.getWidth(), pitch), juce::Justification::centred,
                   false);
        top += pitch;
    }
}

} // namespace velmora::app
