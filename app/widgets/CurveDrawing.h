#pragma once
// Drawing the plot's curves, one over the other in their order. A rough
// curve costs the rasteriser far more than its few pixels suggest: every
// scan line it crosses holds hundreds of edges to sort. When the curves are
// that rough, the area they cover is cut into horizontal bands; worker
// threads fill each band's curves into a transparent image of the band's
// own, as filling them in place would, and the bands are then laid over
// the picture. Compositing rounds differently from blending in place by at
// most a level or two per pixel; nothing a person can see.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace velmora::app::curvedrawing
{

struct Curve
{
    std::vector<std::vector<juce::Point<float>>> polylines; // pixels
    juce::Colour colour;
    float width = 1.0f;
    std::vector<float> dashes; // none: a solid line
};

enum class Mode
{
    inPlace,     // every curve filled straight into the target
    inBands,     // bands on worker threads wherever the target allows it
    whereItPays, // bands only when the curves are rough enough to gain
};

// Whether curves this rough, on a target of `scale` physical pixels per
// pixel, are drawn faster in bands than in place.
bool paysToDrawInBands(const std::vector<Curve>& curves, float scale);

// Draws the curves in order, each stroked as one path without its hidden
// vertices (see CurveReduction.h).
void drawCurves(juce::Graphics& g, const std::vector<Curve>& curves, Mode mode = Mode::whereItPays);

} // namespace velmora::app::curvedrawing
