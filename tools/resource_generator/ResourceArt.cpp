#include "tools/resource_generator/ResourceArt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora::tools
{
namespace
{

const juce::Colour velmoraBlue(0xff306ec1);

// The mark: a ring and, inside it, a sweep whose period shortens from left to
// right under a rising-then-falling envelope.
void drawMark(juce::Graphics& g, juce::Point<float> centre, float radius, float stroke)
{
    g.setColour(velmoraBlue);
    g.drawEllipse(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius, stroke);

    juce::Path sweep;
    const int points = 400;
    const float halfWidth = 0.72f * radius;
    for (int i = 0; i <= points; ++i)
    {
        const double t = double(i) / points;
        const double phase = 2 * juce::MathConstants<double>::pi * (1.1 * t + 2.2 * t * t);
        const double envelope = std::sin(juce::MathConstants<double>::pi * t);
        const float x = centre.x - halfWidth + float(t) * 2 * halfWidth;
        const float y = centre.y - float(0.42 * radius * envelope * std::sin(phase));
        if (i == 0)
            sweep.startNewSubPath(x, y);
        else
            sweep.lineTo(x, y);
    }
    g.strokePath(sweep, juce::PathStrokeType(0.62f * stroke, juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}

constexpr float pi = juce::MathConstants<float>::pi;

// Monoline letters in units of the x-height, baseline at y 0, y growing
// downwards; each returns its advance width.
float letterV(juce::Path& p, float x)
{
    p.startNewSubPath(x, -1.45f);
    p.lineTo(x + 0.5f, 0.0f);
    p.lineTo(x + 1.0f, -1.45f);
    return 1.0f;
}

float letterE(juce::Path& p, float x)
{
    p.startNewSubPath(x, -0.5f);
    p.lineTo(x + 1.0f, -0.5f);
    p.addCentredArc(x + 0.5f, -0.5f, 0.5f, 0.5f, 0.0f, pi / 2, -1.25f * pi);
    return 1.0f;
}

float letterL(juce::Path& p, float x)
{
    p.startNewSubPath(x, -1.55f);
    p.lineTo(x, 0.0f);
    return 0.0f;
}

float letterM(juce::Path& p, float x)
{
    p.startNewSubPath(x, 0.0f);
    p.lineTo(x, -1.0f);
    for (int hump = 0; hump < 2; ++hump)
    {
        const float left = x + 0.5f * float(hump);
        p.startNewSubPath(left, -0.75f);
        p.addCentredArc(left + 0.25f, -0.75f, 0.25f, 0.25f, 0.0f, -pi / 2, pi / 2);
        p.lineTo(left + 0.5f, 0.0f);
    }
    return 1.0f;
}

float letterO(juce::Path& p, float x)
{
    p.addEllipse(x, -1.0f, 1.0f, 1.0f);
    return 1.0f;
}

float letterR(juce::Path& p, float x)
{
    p.startNewSubPath(x, 0.0f);
    p.lineTo(x, -1.0f);
    p.startNewSubPath(x, -0.45f);
    p.addCentredArc(x + 0.55f, -0.45f, 0.55f, 0.55f, 0.0f, -pi / 2, 0.0f);
    return 0.55f;
}

float letterA(juce::Path& p, float x)
{
    p.addEllipse(x, -1.0f, 1.0f, 1.0f);
    p.startNewSubPath(x + 1.0f, -1.0f);
    p.lineTo(x + 1.0f, 0.0f);
    return 1.0f;
}

juce::Path wordmarkPath()
{
    juce::Path p;
    float x = 0;
    const float gap = 0.38f;
    for (auto* letter : { letterV, letterE, letterL, letterM, letterO, letterR, letterA })
        x += letter(p, x) + gap;
    return p;
}

// Draws the wordmark so that its outline box (stroke included) is centred on
// `centre` with the given cap height in pixels.
void drawWordmark(juce::Graphics& g, juce::Point<float> centre, float capHeight)
{
    const float unit = capHeight / 1.55f;
    auto path = wordmarkPath();
    const float strokeUnits = 0.17f;
    auto bounds = path.getBounds().expanded(strokeUnits / 2);
    path.applyTransform(juce::AffineTransform::translation(-bounds.getCentreX(), -bounds.getCentreY())
                            .scaled(unit)
                            .translated(centre));
    g.setColour(velmoraBlue);
    g.strokePath(path, juce::PathStrokeType(strokeUnits * unit, juce::PathStrokeType::curved,
                                            juce::PathStrokeType::rounded));
}

juce::Image transparentImage(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    return image;
}

// Gaussian bump over octaves, the building block of the synthetic response.
double bump(double f, double centre, double gainDb, double widthOctaves)
{
    const double octaves = std::log2(f / centre);
    return gainDb * std::exp(-0.5 * (octaves / widthOctaves) * (octaves / widthOctaves));
}

// Quadratic fall above a corner frequency: gentle at first, steep near 20 kHz.
double rollOff(double f, double corner, double dbPerOctaveSquared)
{
    if (f <= corner)
        return 0.0;
    const double octaves = std::log2(f / corner);
    return -dbPerOctaveSquared * octaves * octaves;
}

struct EarShape
{
    double bassGain, presenceGain, presenceHz, notchGain, notchHz, airGain, airHz, topFall;
    double ripplePhase;
};

double earLevel(double f, const EarShape& e)
{
    double level = 0.0;
    level += e.bassGain / (1.0 + std::pow(f / 140.0, 2.0));             // low shelf
    level += f < 40.0 ? -3.2 * std::pow(std::log2(40.0 / f), 2.0) : 0.0; // bass roll-off
    level += bump(f, 420.0, -1.2, 0.9);
    level += bump(f, e.presenceHz, e.presenceGain, 0.55);
    level += bump(f, e.notchHz, e.notchGain, 0.28);
    level += bump(f, e.airHz, e.airGain, 0.32);
    level += rollOff(f, 13500.0, e.topFall);
    // A slow ripple that grows with frequency, so the curve looks measured
    // rather than drawn with a ruler, yet stays smooth point to point.
    const double weight = std::clamp(std::log2(f / 500.0) / 5.0, 0.0, 1.0);
    level += 0.45 * weight * std::sin(2.0 * juce::MathConstants<double>::pi * 1.7 * std::log2(f) + e.ripplePhase);
    return level;
}

std::string fourDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    if (s == "-0.0000")
        s = "0.0000";
    return s;
}

} // namespace

juce::Image drawLogo()
{
    auto image = transparentImage(3002, 1884);
    juce::Graphics g(image);
    const float centreX = (194.0f + 2764.0f) / 2.0f;
    drawMark(g, { centreX, 690.0f }, 330.0f, 56.0f);
    drawWordmark(g, { centreX, 1380.0f }, 360.0f);
    return image;
}

juce::Image drawSymbol()
{
    auto image = transparentImage(819, 513);
    juce::Graphics g(image);
    drawMark(g, { 409.5f, 256.5f }, 190.0f, 34.0f);
    return image;
}

std::string previewResponseCsv()
{
    const EarShape left { 3.4, 6.2, 3100.0, -5.5, 6600.0, 8.4, 10400.0, 95.0, 0.3 };
    const EarShape right { 2.9, 5.4, 3300.0, -4.1, 7000.0, 6.6, 11000.0, 58.0, 1.4 };
    // Both ears are shifted by one common amount so that their mean sits at
    // 0 dB on the grid point nearest 1 kHz; what stays between them is real.
    const double kilohertz = 20.0 * std::pow(2.0, 542.0 / 96.0);
    const double reference = 0.5 * (earLevel(kilohertz, left) + earLevel(kilohertz, right));

    std::string text = "Frequency_Hz,Left_Measured_dB,Right_Measured_dB\n";
    for (int k = 0; k < 957; ++k)
    {
        const double f = 20.0 * std::pow(2.0, k / 96.0);
        text += fourDecimals(f) + "," + fourDecimals(earLevel(f, left) - reference) + ","
              + fourDecimals(earLevel(f, right) - reference) + "\n";
    }
    return text;
}

} // namespace velmora::tools
