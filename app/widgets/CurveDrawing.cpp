#include "app/widgets/CurveDrawing.h"

#include "app/widgets/CurveReduction.h"
#include "core/parallel/ParallelTasks.h"

#include <algorithm>
#include <cmath>

namespace velmora::app::curvedrawing
{
namespace
{

struct Shape
{
    juce::Path outline;
    juce::Colour colour;
};

// The rows of physical pixels the curves' segments cross, summed: about
// the edges the rasteriser sorts, scan line by scan line. A smooth curve
// across the main window's plot crosses a few hundred, a curve ±2 dB rough
// point to point some hundred thousand.
double rowsCrossed(const std::vector<Curve>& curves, float scale)
{
    double rows = 0.0;
    for (const auto& curve : curves)
        for (const auto& polyline : curve.polylines)
            for (std::size_t i = 1; i < polyline.size(); ++i)
                rows += std::abs(double(polyline[i].y) - double(polyline[i - 1].y));
    return rows * double(scale);
}

// Below this, filling in place costs about as little as setting up the
// bands' images and threads and laying the bands over the picture.
constexpr double bandsPayFrom = 20000.0;

// The threads filling bands, this one among them (the others, when they
// cannot be started, leave their bands to it).
unsigned workerCount()
{
    return std::min(core::parallelThreads(), 8u);
}

// A band's image is laid over the picture pixel for pixel only at a whole
// number of physical pixels per pixel.
bool bandsPossible(float scale)
{
    return workerCount() > 1 && scale >= 1.0f && scale == std::round(scale);
}

// One band (in the target's pixels) of every curve, filled into a
// transparent image of its own at the target's scale.
juce::Image fillBand(const std::vector<Shape>& shapes, juce::Rectangle<int> band, float scale)
{
    const int s = int(scale);
    juce::Image image(juce::Image::ARGB, band.getWidth() * s, band.getHeight() * s, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::translation(float(-band.getX()), float(-band.getY())).scaled(scale));
    for (const auto& shape : shapes)
    {
        g.setColour(shape.colour);
        g.fillPath(shape.outline);
    }
    return image;
}

// The rows of `area` cut into at most `count` bands of about equal work:
// filling a row costs a little for the row and more for each segment
// crossing it.
std::vector<juce::Rectangle<int>> cutIntoBands(const std::vector<Curve>& curves, juce::Rectangle<int> area, int count)
{
    const auto rows = std::size_t(area.getHeight());
    std::vector<double> startsAndEnds(rows + 1, 0.0);
    const auto rowOf = [&](double y) { return std::size_t(std::clamp(y - area.getY(), 0.0, double(rows))); };
    for (const auto& curve : curves)
        for (const auto& polyline : curve.polylines)
            for (std::size_t i = 1; i < polyline.size(); ++i)
            {
                const auto [low, high] = std::minmax(polyline[i - 1].y, polyline[i].y);
                startsAndEnds[rowOf(std::floor(low - curve.width))] += 1.0;
                startsAndEnds[rowOf(std::ceil(high + curve.width))] -= 1.0;
            }
    std::vector<double> workAbove(rows + 1, 0.0);
    double crossing = 0.0;
    for (std::size_t r = 0; r < rows; ++r)
    {
        crossing += startsAndEnds[r];
        workAbove[r + 1] = workAbove[r] + 1.0 + crossing;
    }

    std::vector<juce::Rectangle<int>> bands;
    std::size_t top = 0;
    for (int b = 1; b <= count && top < rows; ++b)
    {
        const double goal = workAbove[rows] * b / count;
        const auto bottom = std::max(top + 1, std::size_t(std::lower_bound(workAbove.begin(), workAbove.end(), goal)
                                                          - workAbove.begin()));
        bands.emplace_back(area.getX(), area.getY() + int(top), area.getWidth(), int(std::min(bottom, rows) - top));
        top = std::min(bottom, rows);
    }
    return bands;
}

void fillInBands(juce::Graphics& g, const std::vector<Curve>& curves, const std::vector<Shape>& shapes, float scale)
{
    juce::Rectangle<float> covered;
    for (const auto& shape : shapes)
        covered = covered.getUnion(shape.outline.getBounds());
    const auto area = g.getClipBounds().getIntersection(covered.getSmallestIntegerContainer());
    if (area.isEmpty())
        return;

    const auto bands = cutIntoBands(curves, area, int(workerCount()));
    std::vector<juce::Image> images(bands.size());
    core::runInParallel(bands.size(), [&](std::size_t b) { images[b] = fillBand(shapes, bands[b], scale); },
                        workerCount());

    g.setOpacity(1.0f);
    for (std::size_t b = 0; b < bands.size(); ++b)
        g.drawImageTransformed(images[b], juce::AffineTransform::scale(1.0f / scale)
                                              .translated(float(bands[b].getX()), float(bands[b].getY())));
}

} // namespace

bool paysToDrawInBands(const std::vector<Curve>& curves, float scale)
{
    return bandsPossible(scale) && rowsCrossed(curves, scale) >= bandsPayFrom;
}

void drawCurves(juce::Graphics& g, const std::vector<Curve>& curves, Mode mode)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool inBands = mode == Mode::inBands       ? bandsPossible(scale)
                         : mode == Mode::whereItPays ? paysToDrawInBands(curves, scale)
                                                     : false;
    std::vector<Shape> shapes(curves.size());
    const auto makeShape = [&](std::size_t i) {
        const auto& curve = curves[i];
        shapes[i] = { curvereduction::outline(curve.polylines, juce::PathStrokeType(curve.width), curve.dashes, scale),
                      curve.colour };
    };
    if (inBands)
    {
        core::runInParallel(curves.size(), makeShape, workerCount());
        fillInBands(g, curves, shapes, scale);
        return;
    }
    for (std::size_t i = 0; i < curves.size(); ++i)
    {
        makeShape(i);
        g.setColour(shapes[i].colour);
        g.fillPath(shapes[i].outline);
    }
}

} // namespace velmora::app::curvedrawing
