#include "app/widgets/AwakeningBackdrop.h"

#include <cmath>

namespace velmora::app::awakening
{
namespace
{

const juce::Colour canvasBlack(0xff0d1116);
const juce::Colour canvasBlueBlack(0xff111923);
const juce::Colour velmoraBlue(0xff306ec1);

constexpr double logoAspect = 3002.0 / 1884.0;

// Where the rings and the logo sit in a canvas of these bounds.
struct Geometry
{
    juce::Rectangle<float> bounds;
    bool compact = false;
    float cx = 0.0f, cy = 0.0f, R = 0.0f;

    explicit Geometry(juce::Rectangle<float> b) : bounds(b)
    {
        const float w = b.getWidth(), h = b.getHeight();
        compact = w <= 359 || h < 270;
        cx = b.getX() + 0.5f * w;
        cy = b.getY() + (compact ? 0.47f : 0.44f) * h;
        R = std::max(std::min(w, h) * (compact ? 0.42f : 0.47f), 54.0f);
    }

    int rings() const { return compact ? 2 : 4; }

    // The logo's box before the breathing scale k, centred above the rings' centre.
    juce::Rectangle<float> logoBox(float k) const
    {
        const float boxW = std::min(bounds.getWidth() * (compact ? 0.48f : 0.36f), 360.0f);
        const float boxH = std::min(bounds.getHeight() * (compact ? 0.36f : 0.30f), 198.0f);
        return juce::Rectangle<float>(boxW * k, boxH * k).withCentre({ cx, cy - 0.08f * R });
    }
};

bool tooSmall(juce::Rectangle<int> bounds)
{
    return bounds.getWidth() < 2 || bounds.getHeight() < 2;
}

void fillGlow(juce::Graphics& g, const Geometry& at, float blend)
{
    juce::ColourGradient glow(velmoraBlue.withAlpha(0.12f + 0.035f * blend), at.cx, at.cy,
                              canvasBlueBlack.withAlpha(0.0f), at.cx + 1.35f * at.R, at.cy + 0.8f * at.R, true);
    glow.addColour(0.52, velmoraBlue.withAlpha(0.035f + 0.02f * blend));
    g.setGradientFill(glow);
    g.fillRect(at.bounds);
}

// What the phase moves at one glow level: the rings from the outermost in,
// the centre dot and the logo's box, each with its alpha.
struct Motion
{
    struct Ring
    {
        juce::Rectangle<float> box;
        float alpha = 0.0f;
    };
    std::vector<Ring> rings;
    float stroke = 0.0f;
    juce::Rectangle<float> dot;
    float dotAlpha = 0.0f;
    juce::Rectangle<int> logoBox;
    float logoOpacity = 0.0f;

    Motion(const Geometry& at, float blend, double phase)
    {
        const float pulse = 0.5f + 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * float(phase));
        const int count = at.rings();
        for (int i = count; i >= 0; --i)
        {
            const float t = float(i) / float(count);
            const float u = float(std::fmod(0.19 * t + phase, 1.0));
            const float r = (0.33f + 0.15f * float(i) + 0.018f * u) * at.R;
            rings.push_back({ { at.cx - 1.12f * r, at.cy - 0.67f * r, 2.24f * r, 1.34f * r },
                              (1.0f - 0.34f * t) * (0.035f + 0.025f * blend) });
        }
        stroke = at.compact ? 0.7f : 0.9f;

        const float dotSize = at.compact ? 3.0f : 4.0f;
        dot = { at.cx - dotSize / 2, at.cy - dotSize / 2, dotSize, dotSize };
        dotAlpha = 0.08f + 0.06f * blend;

        // A faint breathing of the logo that calms as the glow rises.
        const auto box = at.logoBox(1.0f + 0.008f * pulse * (1.0f - 0.55f * blend));
        logoBox = { juce::roundToInt(box.getX()), juce::roundToInt(box.getY()), juce::roundToInt(box.getWidth()),
                    juce::roundToInt(box.getHeight()) };
        logoOpacity = 0.54f + 0.24f * blend;
    }
};

const auto logoPlacement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;

// The logo scaled into its box, whose corner is the origin of `g`.
void drawLogoWithin(juce::Graphics& g, const juce::Image& logo, juce::Rectangle<int> box)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImageWithin(logo, box.getX(), box.getY(), box.getWidth(), box.getHeight(), logoPlacement);
}

// The rings and the centre dot: faint enough that the vignette, at most
// 0.04 where they run, changes their blue by well under one level.
void paintRings(juce::Graphics& g, const Motion& motion)
{
    for (const auto& ring : motion.rings)
    {
        g.setColour(velmoraBlue.withAlpha(ring.alpha));
        g.drawEllipse(ring.box, motion.stroke);
    }
    g.setColour(velmoraBlue.withAlpha(motion.dotAlpha));
    g.fillEllipse(motion.dot);
}

void fillVignette(juce::Graphics& g, const Geometry& at)
{
    const auto& b = at.bounds;
    juce::ColourGradient vignette(canvasBlack.withAlpha(0.0f), at.cx, b.getY() + 0.5f * b.getHeight(),
                                  canvasBlack.withAlpha(0.72f), b.getRight(), b.getBottom(), true);
    vignette.addColour(0.72, canvasBlack.withAlpha(0.04f));
    g.setGradientFill(vignette);
    g.fillRect(b);
}

} // namespace

juce::Rectangle<int> logoRegion(int width, int height)
{
    const juce::Rectangle<int> whole(0, 0, width, height);
    if (width <= 0 || height <= 0 || std::abs(double(width) / double(height) - logoAspect) > 0.02)
        return whole;
    const double w = width, h = height;
    const juce::Rectangle<int> region(juce::roundToInt(w * 194.0 / 3002.0), juce::roundToInt(h * 272.0 / 1884.0),
                                      juce::roundToInt(w * 2570.0 / 3002.0), juce::roundToInt(h * 1378.0 / 1884.0));
    const auto clipped = region.getIntersection(whole);
    return clipped.isEmpty() ? whole : clipped;
}

void paintBackdrop(juce::Graphics& g, juce::Rectangle<int> bounds, float blend, double phase, const juce::Image& logo)
{
    g.setColour(canvasBlack);
    g.fillRect(bounds);
    if (tooSmall(bounds))
        return;
    const Geometry at(bounds.toFloat());
    fillGlow(g, at, blend);
    const Motion motion(at, blend, phase);
    paintRings(g, motion);
    if (logo.isValid())
    {
        g.setOpacity(motion.logoOpacity);
        drawLogoWithin(g, logo, motion.logoBox);
        g.setOpacity(1.0f);
    }
    fillVignette(g, at);
}

juce::Rectangle<int> animatedArea(juce::Rectangle<int> bounds, bool hasLogo)
{
    if (tooSmall(bounds))
        return {};
    const Geometry at(bounds.toFloat());
    // The outer ring at its widest phase, its stroke and a pixel of
    // antialiasing; the logo at its largest breathing, rounded outwards.
    const float r = (0.33f + 0.15f * float(at.rings()) + 0.018f) * at.R;
    auto area = juce::Rectangle<float>(2.24f * r, 1.34f * r).withCentre({ at.cx, at.cy }).expanded(2.0f);
    if (hasLogo)
        area = area.getUnion(at.logoBox(1.008f).expanded(2.0f));
    return area.getSmallestIntegerContainer().getIntersection(bounds);
}

int phaseSteps(juce::Rectangle<int> bounds)
{
    if (tooSmall(bounds))
        return 1;
    // Over a cycle a ring widens by 1.12 x 0.018 R on each side.
    const Geometry at(bounds.toFloat());
    return std::max(16, int(std::ceil(1.12f * 0.018f * at.R * 4.0f)));
}

double shownPhase(double phase, int steps)
{
    const int n = std::max(steps, 1);
    return std::fmod(std::round(phase * n) / n, 1.0);
}

juce::Rectangle<int> tickRepaint(juce::Rectangle<int> bounds, bool hasLogo, float blendBefore, float blendAfter,
                                 double phaseBefore, double phaseAfter)
{
    if (blendAfter != blendBefore)
        return bounds;
    const int steps = phaseSteps(bounds);
    if (shownPhase(phaseAfter, steps) != shownPhase(phaseBefore, steps))
        return animatedArea(bounds, hasLogo);
    return {};
}

void LayeredBackdrop::clear()
{
    still = {};
    stillBlend = -1.0f;
    logoLayers.clear();
}

void LayeredBackdrop::paint(juce::Graphics& g, juce::Rectangle<int> bounds, float blend, double phase,
                            const juce::Image& logo)
{
    if (tooSmall(bounds))
    {
        g.setColour(canvasBlack);
        g.fillRect(bounds);
        return;
    }
    if (!still.isValid() || still.getBounds() != bounds.withZeroOrigin())
    {
        clear();
        still = juce::Image(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), false);
    }
    const Geometry at(bounds.toFloat());
    if (stillBlend != blend)
    {
        juce::Graphics layer(still);
        layer.setOrigin(-bounds.getPosition());
        layer.setColour(canvasBlack);
        layer.fillRect(bounds);
        fillGlow(layer, at, blend);
        fillVignette(layer, at);
        stillBlend = blend;
    }
    g.drawImageAt(still, bounds.getX(), bounds.getY());
    const Motion motion(at, blend, phase);
    paintRings(g, motion);
    if (logo.isValid() && !motion.logoBox.isEmpty())
    {
        g.setOpacity(motion.logoOpacity);
        g.drawImageAt(logoLayer(bounds, motion.logoBox, logo), motion.logoBox.getX(), motion.logoBox.getY());
        g.setOpacity(1.0f);
    }
}

// The logo in its box as it shows through the vignette: the vignette's black
// laid over each pixel in proportion to the logo's own coverage, so that the
// layer drawn over the vignetted glow gives what the logo drawn under the
// vignette would.
const juce::Image& LayeredBackdrop::logoLayer(juce::Rectangle<int> bounds, juce::Rectangle<int> box,
                                              const juce::Image& logo)
{
    for (const auto& [where, layer] : logoLayers)
        if (where == box)
            return layer;
    // The breathing visits only a few boxes; more means another size.
    if (logoLayers.size() >= 8)
        logoLayers.clear();

    juce::Image layer(juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    {
        juce::Graphics g(layer);
        drawLogoWithin(g, logo, box.withZeroOrigin());
    }
    juce::Image shade(juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    {
        juce::Graphics g(shade);
        g.setOrigin(-box.getPosition());
        fillVignette(g, Geometry(bounds.toFloat()));
    }
    const juce::Image::BitmapData pixels(layer, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData shadePixels(shade, juce::Image::BitmapData::readOnly);
    const auto mix = [](int own, int shadow, int clear, int coverage) {
        return juce::uint8((own * clear + shadow * coverage + 127) / 255);
    };
    for (int y = 0; y < box.getHeight(); ++y)
        for (int x = 0; x < box.getWidth(); ++x)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, y));
            const auto* v = reinterpret_cast<const juce::PixelARGB*>(shadePixels.getPixelPointer(x, y));
            const int coverage = p->getAlpha(), clear = 255 - v->getAlpha();
            p->setARGB(juce::uint8(coverage), mix(p->getRed(), v->getRed(), clear, coverage),
                       mix(p->getGreen(), v->getGreen(), clear, coverage), mix(p->getBlue(), v->getBlue(), clear, coverage));
        }
    logoLayers.emplace_back(box, layer);
    return logoLayers.back().second;
}

} // namespace velmora::app::awakening
