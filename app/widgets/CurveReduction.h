#pragma once
// Drawing a plotted curve with no more work than its picture needs. A curve
// of thousands of points across a plot a thousand-odd pixels wide has many
// vertices that lie so close to the line through their neighbours that no
// pixel can show them; they are left out before the curve is stroked, and
// every other vertex stays. A rough curve, whose vertices all show, is
// stroked whole.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace velmora::app::curvereduction
{

// How far (pixels) a vertex may lie from the line through its kept
// neighbours and still be left out: a 128th of a pixel, two steps of the
// rasteriser's 256ths, which shades an edge no more differently than drawing
// the same straight line through extra points does.
inline constexpr float hiddenVertexTolerance = 1.0f / 128.0f;

// The polyline with every vertex dropped that lies within `tolerance` pixels
// of the straight line joining the vertices kept on either side of it. The
// first and last vertices always stay.
std::vector<juce::Point<float>> dropHiddenVertices(const std::vector<juce::Point<float>>& polyline, float tolerance);

// The shape that stroking the polylines (pixels) as one path, each without
// its hidden vertices, fills: dashed by `dashes` when given. `scale` is the
// target's physical pixels per pixel, which the stroker's accuracy follows.
juce::Path outline(const std::vector<std::vector<juce::Point<float>>>& polylines, const juce::PathStrokeType& stroke,
                   const std::vector<float>& dashes, float scale);

} // namespace velmora::app::curvereduction
