// Curves filled in bands on worker threads against the same curves filled in
// place: the two pictures compared pixel by pixel.
#include "app/widgets/CurveDrawing.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

namespace
{

using namespace velmora::app;
using curvedrawing::Curve;
using curvedrawing::Mode;
using Point = juce::Point<float>;

const juce::Colour background(0xff16191d);

// What the graph draws at the main window's size: six 4096-point curves
// across a 1338 px plot, headphone-like and shifted apart, the first
// `roughCount` scattered by up to ±`roughDb` per point (20.8 px per dB), the
// last four dashed when `dashed`, and a smooth 31-point target over them.
std::vector<Curve> curves(double roughDb, int roughCount, bool dashed)
{
    std::vector<Curve> all;
    for (int c = 0; c < 6; ++c)
    {
        std::mt19937 random(std::uint32_t(17 + c));
        std::uniform_real_distribution<double> jitter(-roughDb, roughDb);
        std::vector<Point> points;
        for (int i = 0; i < 4096; ++i)
        {
            const double t = i / 4095.0, f = 20.0 * std::pow(1000.0, t), octave = std::log2(f / 1000.0);
            double db = 3.0 / (1.0 + (f / 140.0) * (f / 140.0)) + 6.0 * std::exp(-0.5 * std::pow((octave - 1.6) / 0.55, 2))
                      - 5.0 * std::exp(-0.5 * std::pow((octave - 2.7) / 0.3, 2)) + 0.4 * c - 1.0;
            if (c < roughCount)
                db += jitter(random);
            points.emplace_back(float(72.0 + 1338.0 * t), float(327.0 - 20.8 * db));
        }
        all.push_back({ { points }, juce::Colour(c % 2 == 0 ? 0xffffffffu : 0xffe32636u), 1.8f,
                        dashed && c >= 2 ? std::vector<float> { 8.0f, 5.0f } : std::vector<float> {} });
    }
    Curve target { { {} }, juce::Colour(0xff56c8ffu), 2.0f, {} };
    for (int i = 0; i <= 30; ++i)
        target.polylines[0].emplace_back(float(72.0 + 1338.0 * i / 30.0), float(327.0 - 41.6 * std::sin(i * 0.4)));
    all.push_back(target);
    return all;
}

struct Target
{
    float scale = 1.0f;
    juce::Point<int> origin;       // where the plot's component sits
    juce::Rectangle<int> clip;     // in the plot's pixels
    juce::Rectangle<int> excluded; // a hole in the clip, as a partly covered repaint leaves
};

// The curves drawn over the graph's background into an opaque picture, as
// the graph draws them into its buffer or the window.
juce::Image picture(const std::vector<Curve>& curves, Mode mode, const Target& target)
{
    juce::Image image(juce::Image::RGB, int(1480 * target.scale), int(700 * target.scale), true);
    juce::Graphics g(image);
    g.fillAll(background);
    g.addTransform(juce::AffineTransform::scale(target.scale));
    g.setOrigin(target.origin);
    g.reduceClipRegion(target.clip);
    g.excludeClipRegion(target.excluded);
    curvedrawing::drawCurves(g, curves, mode);
    return image;
}

struct Difference
{
    long painted = 0;   // pixels of the curves drawn in place
    long differing = 0; // pixels whose levels differ at all
    int largest = 0;    // largest difference of one level of one pixel
};

Difference compare(const juce::Image& inPlace, const juce::Image& inBands)
{
    Difference d;
    for (int y = 0; y < inPlace.getHeight(); ++y)
        for (int x = 0; x < inPlace.getWidth(); ++x)
        {
            const auto a = inPlace.getPixelAt(x, y), b = inBands.getPixelAt(x, y);
            const int largest = std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                           std::abs(a.getBlue() - b.getBlue()) });
            d.painted += a != background;
            d.differing += largest != 0;
            d.largest = std::max(d.largest, largest);
        }
    return d;
}

TEST(CurveDrawing, CurvesFilledInBandsLookLikeCurvesFilledInPlace)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: curves are always filled in place";
    const juce::Rectangle<int> plot(72, 46, 1338, 562);
    struct Case
    {
        const char* name;
        double roughDb;
        bool dashed;
        Target target;
    };
    const Case cases[] = {
        { "six rough", 1.0, false, { 1.0f, {}, plot, {} } },
        { "six rough, part dashed, moved, partly repainted", 1.0, true,
          { 1.0f, { 13, 7 }, { 300, 150, 700, 300 }, { 500, 250, 120, 60 } } },
        { "six very rough, twice the pixels, moved", 3.0, false, { 2.0f, { 5, 3 }, plot, {} } },
        { "six rough, part dashed, twice the pixels, partly repainted", 1.0, true,
          { 2.0f, { 0, 11 }, { 72, 200, 900, 200 }, { 400, 260, 50, 50 } } },
        { "smooth", 0.0, false, { 1.0f, {}, plot, {} } },
    };
    for (const auto& c : cases)
    {
        const auto drawn = curves(c.roughDb, 6, c.dashed);
        const auto inPlace = picture(drawn, Mode::inPlace, c.target);
        const auto inBands = picture(drawn, Mode::inBands, c.target);
        const auto d = compare(inPlace, inBands);
        std::cout << c.name << ": " << d.differing << " of " << d.painted << " curve pixels differ, at most by "
                  << d.largest << " levels" << std::endl;
        EXPECT_GT(d.painted, 10000) << c.name;
        EXPECT_LE(d.largest, 2) << c.name;
        if (&c == &cases[0])
            velmora::test::savePicturesAndDifference(inPlace, inBands, { "curves-in-place.png", "curves-in-bands.png",
                                                                         "curves-difference.png" });
    }
}

TEST(CurveDrawing, OnlyRoughCurvesOnWholePixelsAreDrawnInBands)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: curves are always filled in place";
    struct Case
    {
        const char* name;
        double roughDb;
        int roughCount;
        bool dashed;
        float scale;
        bool inBands;
    };
    const Case cases[] = {
        { "six rough", 1.0, 6, false, 1.0f, true },
        { "measured pair rough", 1.0, 2, false, 1.0f, true },
        { "six rough, part dashed, twice the pixels", 1.0, 6, true, 2.0f, true },
        { "smooth", 0.0, 0, false, 1.0f, false },
        { "smooth, part dashed, twice the pixels", 0.0, 0, true, 2.0f, false },
        { "six rough, one and a half pixels per pixel", 1.0, 6, false, 1.5f, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(curvedrawing::paysToDrawInBands(curves(c.roughDb, c.roughCount, c.dashed), c.scale), c.inBands)
            << c.name;
}

} // namespace
