// Drawing curves without their hidden vertices against stroking every point:
// the pictures are compared pixel by pixel.
#include "app/widgets/CurveDrawing.h"
#include "app/widgets/CurveReduction.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>

namespace
{

using namespace velmora::app;
using Point = juce::Point<float>;

// A 4096-point curve across a 1338 px plot: a smooth headphone-like shape,
// and `roughDb` of point-to-point scatter on top (20.8 px per dB).
std::vector<Point> curve(double roughDb, std::uint32_t seed = 3)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-roughDb, roughDb);
    std::vector<Point> p;
    for (int i = 0; i < 4096; ++i)
    {
        const double t = i / 4095.0;
        const double octave = std::log2(20.0 * std::pow(1000.0, t) / 1000.0);
        double db = 3.0 / (1.0 + std::pow(20.0 * std::pow(1000.0, t) / 140.0, 2))
                  + 6.0 * std::exp(-0.5 * std::pow((octave - 1.6) / 0.55, 2))
                  - 5.0 * std::exp(-0.5 * std::pow((octave - 2.7) / 0.3, 2));
        if (roughDb > 0)
            db += jitter(random);
        p.emplace_back(float(72.0 + 1338.0 * t), float(46.0 + 281.0 - 20.8 * db));
    }
    return p;
}

// The curve stroked as one path through every point, or drawn as the graph
// draws it; both clipped to a plot box as the graph clips its curves.
juce::Image draw(const std::vector<std::vector<Point>>& polylines, bool asTheGraphDoes, const std::vector<float>& dashes = {},
                 float width = 1.8f)
{
    juce::Image image(juce::Image::RGB, 1440, 680, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff16191d));
    g.reduceClipRegion(72, 46, 1338, 562);
    g.setColour(juce::Colours::white);
    const juce::PathStrokeType stroke(width);
    if (asTheGraphDoes)
        curvedrawing::drawCurves(g, { { polylines, juce::Colours::white, width, dashes } }, curvedrawing::Mode::inPlace);
    else
    {
        juce::Path path;
        for (const auto& polyline : polylines)
        {
            path.startNewSubPath(polyline.front());
            for (std::size_t i = 1; i < polyline.size(); ++i)
                path.lineTo(polyline[i]);
        }
        if (dashes.empty())
            g.strokePath(path, stroke);
        else
        {
            juce::Path dashed;
            stroke.createDashedStroke(dashed, path, dashes.data(), int(dashes.size()));
            g.fillPath(dashed);
        }
    }
    return image;
}

// How two pictures of the same curve differ: pixel by pixel, and as a person
// sees them, by the mean of each 4 x 4 pixel block.
struct Difference
{
    long painted = 0;   // pixels of the curve in the full picture
    long differing = 0; // pixels that differ at all
    long visible = 0;   // pixels that differ by more than 8 levels
    int largest = 0;    // largest difference of one pixel, in levels
    double largestBlock = 0; // largest difference of a block's mean, in levels
    double ink = 1;     // brightness above the background, drawn / stroked
};

Difference compare(const juce::Image& full, const juce::Image& drawn)
{
    const int background = 0x16;
    Difference d;
    double inkFull = 0, inkDrawn = 0;
    for (int by = 0; by + 4 <= full.getHeight(); by += 4)
        for (int bx = 0; bx + 4 <= full.getWidth(); bx += 4)
        {
            double blockFull = 0, blockDrawn = 0;
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x)
                {
                    const int a = full.getPixelAt(x, y).getRed(), b = drawn.getPixelAt(x, y).getRed();
                    d.painted += a != background;
                    d.differing += a != b;
                    d.visible += std::abs(a - b) > 8;
                    d.largest = std::max(d.largest, std::abs(a - b));
                    blockFull += a - background, blockDrawn += b - background;
                }
            inkFull += blockFull, inkDrawn += blockDrawn;
            d.largestBlock = std::max(d.largestBlock, std::abs(blockFull - blockDrawn) / 16.0);
        }
    d.ink = inkDrawn / inkFull;
    return d;
}

TEST(CurveReduction, DrawnCurvesLookLikeOneStrokeOfTheWholeCurve)
{
    struct Case
    {
        const char* name;
        double roughDb;
        std::vector<float> dashes;
        float width;
    };
    const Case cases[] = {
        { "smooth", 0.0, {}, 1.8f },
        { "smooth dashed", 0.0, { 8.0f, 5.0f }, 2.1f },
        { "rough", 1.0, {}, 1.8f },
        { "very rough", 3.0, {}, 2.1f },
        { "rough dashed", 1.0, { 8.0f, 5.0f }, 1.8f },
    };
    for (const auto& c : cases)
    {
        // Two stretches, as clipping at the top of the plot leaves them, and
        // points beyond the plot on both sides.
        auto whole = curve(c.roughDb);
        for (auto& p : whole)
            p.x = (p.x - 72.0f) * 1.05f + 60.0f;
        const std::vector<std::vector<Point>> polylines { { whole.begin(), whole.begin() + 1800 },
                                                          { whole.begin() + 1900, whole.end() } };

        const auto d = compare(draw(polylines, false, c.dashes, c.width), draw(polylines, true, c.dashes, c.width));
        std::cout << c.name << ": " << d.differing << " of " << d.painted << " curve pixels differ, " << d.visible
                  << " by more than 8 levels, at most " << d.largest << "; 4 x 4 blocks at most " << d.largestBlock
                  << " levels apart; ink ratio " << d.ink << std::endl;
        // What a person sees: block means as close as rounding allows and as
        // much ink.
        EXPECT_LE(d.largestBlock, 4.0) << c.name;
        EXPECT_NEAR(d.ink, 1.0, 0.002) << c.name;
        // Pixel by pixel: a rough curve keeps its vertices and so its picture;
        // a smooth one moves by at most 1/128 of a pixel, yet the rasteriser
        // shades a steep edge differently with and without collinear vertices
        // on it (a straight line through them differs by up to 14 levels).
        EXPECT_LE(d.largest, c.roughDb > 0.0 ? 3 : 40) << c.name;
    }
}

TEST(CurveReduction, HiddenVerticesAreDroppedWithinTheTolerance)
{
    // A straight run keeps only its ends; a corner stays; points within the
    // tolerance of the chord go, points beyond it stay; a zigzag keeps all.
    const std::vector<Point> straight { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 } };
    EXPECT_EQ(curvereduction::dropHiddenVertices(straight, 0.01f), (std::vector<Point> { { 0, 0 }, { 4, 4 } }));
    const std::vector<Point> corner { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 1 }, { 4, 2 } };
    EXPECT_EQ(curvereduction::dropHiddenVertices(corner, 0.01f), (std::vector<Point> { { 0, 0 }, { 2, 0 }, { 4, 2 } }));
    const std::vector<Point> bump { { 0, 0 }, { 1, 0.02f }, { 2, 0 } };
    EXPECT_EQ(curvereduction::dropHiddenVertices(bump, 0.03f).size(), 2u);
    EXPECT_EQ(curvereduction::dropHiddenVertices(bump, 0.01f).size(), 3u);
    std::vector<Point> zigzag;
    for (int i = 0; i < 300; ++i)
        zigzag.emplace_back(10.0f + float(i) / 3.0f, (i % 2) != 0 ? 40.0f : 60.0f);
    EXPECT_EQ(curvereduction::dropHiddenVertices(zigzag, curvereduction::hiddenVertexTolerance), zigzag);
}

} // namespace
