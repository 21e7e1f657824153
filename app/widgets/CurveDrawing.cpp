#include "app/widgets/CurveDrawing.h"

#include "app/widgets/CurveReduction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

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

unsigned workerCount()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// A band's image is laid over the picture pixel for pixel only at a whole
// number of physical pixels per pixel.
bool bandsPossible(float scale)
{
    return workerCount() > 1 && scale >= 1.0f && scale == std::round(scale);
}

// Runs job(0) ... job(count - 1) on up to workerCount() threads, this one
// among them.
template <typename Job>
void inParallel(std::size_t count, const Job& job)
{
    std::atomic<std::size_t> next { 0 };
    const auto work = [&] {
        for (std::size_t i; (i = next++) < count;)
            job(i);
    };
    std::vector<std::future<void>> helpers;
    for (std::size_t i = 1; i < std::min<std::size_t>(workerCount(), count); ++i)
        helpers.push_back(std::async(std::launch::async, work));
    work();
    for (auto& helper : helpers)
        helper.get();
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
    inParallel(bands.size(), [&](std::size_t b) { images[b] = fillBand(shapes, bands[b], scale); });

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
        inParallel(curves.size(), makeShape);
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
