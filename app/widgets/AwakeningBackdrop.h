#pragma once
// The picture behind the start-up backdrop: a blue glow with rings around the
// logo under a vignette, at a glow level and a ring phase. Painted afresh
// layer by layer, or from layers made once and reused, which is what the
// canvas shows twenty times a second.

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace velmora::app::awakening
{

// The part of a logo the backdrop shows: for a picture of the logo's own
// proportions (3002 x 1884, within 0.02) the region around the artwork,
// clipped to the image; otherwise, or when that is empty, the whole image.
juce::Rectangle<int> logoRegion(int width, int height);

// The backdrop of a canvas with these bounds at a glow level and ring phase,
// every layer painted afresh: black, glow, rings, centre dot, logo, vignette.
void paintBackdrop(juce::Graphics& g, juce::Rectangle<int> bounds, float blend, double phase, const juce::Image& logo);

// The part of the backdrop that the ring phase moves while the glow holds
// still: the outer ring, the centre dot and the logo at its largest, with
// room for their antialiasing. Nothing outside it changes with the phase.
juce::Rectangle<int> animatedArea(juce::Rectangle<int> bounds, bool hasLogo);

// How many ring phases one cycle shows at these bounds: enough that a ring
// moves at most a quarter of a pixel from one to the next.
int phaseSteps(juce::Rectangle<int> bounds);

// The phase as drawn: the step of the cycle nearest to it, in 0..1.
double shownPhase(double phase, int steps);

// What one animation tick must paint again: the whole canvas when the glow
// changed, the animated area when the drawn phase moved to another step, and
// nothing otherwise.
juce::Rectangle<int> tickRepaint(juce::Rectangle<int> bounds, bool hasLogo, float blendBefore, float blendAfter,
                                 double phaseBefore, double phaseAfter);

// The backdrop of paintBackdrop from layers kept between frames: the black,
// glow and vignette per size and glow level, and the logo as the vignette
// darkens it per box its breathing gives it. A frame copies the still layer
// and draws the rings and the shaded logo over it. The rings stay in their
// own blue: the vignette is at most 0.04 where they run, which changes them
// by well under one level.
class LayeredBackdrop
{
public:
    void paint(juce::Graphics& g, juce::Rectangle<int> bounds, float blend, double phase, const juce::Image& logo);

    // Frees the layers, for a hidden canvas or a new logo.
    void clear();

private:
    const juce::Image& logoLayer(juce::Rectangle<int> bounds, juce::Rectangle<int> box, const juce::Image& logo);

    juce::Image still;
    float stillBlend = -1.0f;
    std::vector<std::pair<juce::Rectangle<int>, juce::Image>> logoLayers;
};

} // namespace velmora::app::awakening
