#pragma once
// Drawing a plotted curve with no more work than its picture needs.
//
// A curve of thousands of points on a plot a thousand-odd pixels wide strokes
// into one outline with thousands of edges. Where the curve is smooth, many
// of its vertices sit so close to the line through their neighbours that no
// pixel shows them; they are left out. Where it is rough (neighbours closer
// together than half the stroke width, swinging up and down by more than the
// stroke width), its strokes pile up into a band that the framework's
// rasteriser builds from thousands of crossings per pixel row; there each
// pixel's coverage is measured directly from the strokes that reach it and
// painted as a mask. The pictures agree to within a few levels in most
// pixels; the tests compare them.

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace velmora::app::curvereduction
{

// The polyline with every vertex dropped that lies within `tolerance` pixels
// of the straight line joining the vertices kept on either side of it. The
// first and last vertices always stay.
std::vector<juce::Point<float>> dropHiddenVertices(const std::vector<juce::Point<float>>& polyline, float tolerance);

// The runs of pixel columns (first, last) where a polyline (pixels, x
// increasing) stroked `width` wide is rough enough to be painted as a band:
// at least four columns holding swings, with no more than three columns
// between neighbouring ones.
std::vector<std::pair<int, int>> roughColumns(const std::vector<juce::Point<float>>& polyline, float width);

// Draws polylines (pixels, x increasing) in `colour` as one curve, looking as
// stroking them all as one path with `stroke` (dashed by `dashes` when given)
// does.
void drawCurve(juce::Graphics& g, const std::vector<std::vector<juce::Point<float>>>& polylines, juce::Colour colour,
               const juce::PathStrokeType& stroke, const std::vector<float>& dashes);

} // namespace velmora::app::curvereduction
