#include "app/widgets/AwakeningCanvas.h"

#include "app/presentation/Motion.h"

#include <cmath>

namespace velmora::app
{
namespace
{

const juce::Colour canvasBlack(0xff0d1116);
const juce::Colour canvasBlueBlack(0xff111923);
const juce::Colour velmoraBlue(0xff306ec1);

const juce::Colour restingTitle(0xffe6ebef);
const juce::Colour attentionTitle(0xffe8b45b);
const juce::Colour guidanceText(0xffaab9c6);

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

// The rings, the centre dot and the logo: what the phase moves.
void paintMotion(juce::Graphics& g, const Geometry& at, float blend, double phase, const juce::Image& logo)
{
    const float pulse = 0.5f + 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * float(phase));
    const int rings = at.rings();
    for (int i = rings; i >= 0; --i)
    {
        const float t = float(i) / float(rings);
        g.setColour(velmoraBlue.withAlpha((1.0f - 0.34f * t) * (0.035f + 0.025f * blend)));
        const float u = float(std::fmod(0.19 * t + phase, 1.0));
        const float r = (0.33f + 0.15f * float(i) + 0.018f * u) * at.R;
        g.drawEllipse(at.cx - 1.12f * r, at.cy - 0.67f * r, 2.24f * r, 1.34f * r, at.compact ? 0.7f : 0.9f);
    }

    g.setColour(velmoraBlue.withAlpha(0.08f + 0.06f * blend));
    const float dotSize = at.compact ? 3.0f : 4.0f;
    g.fillEllipse(at.cx - dotSize / 2, at.cy - dotSize / 2, dotSize, dotSize);

    if (logo.isValid())
    {
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.setOpacity(0.54f + 0.24f * blend);
        const auto box = at.logoBox(1.0f + 0.008f * pulse * (1.0f - 0.55f * blend));
        g.drawImageWithin(logo, juce::roundToInt(box.getX()), juce::roundToInt(box.getY()),
                          juce::roundToInt(box.getWidth()), juce::roundToInt(box.getHeight()),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        g.setOpacity(1.0f);
    }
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

namespace awakening
{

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
    paintMotion(g, at, blend, phase, logo);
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

} // namespace awakening

AwakeningCanvas::AwakeningCanvas(juce::Image logoImage, AwakeningState initialState)
    : state(initialState), blend(blendTargetFor(initialState))
{
    setName("Velmora awakening canvas");
    setTitle("Velmora");
    setDescription("Velmora calibration workspace before measurement data is available");
    setOpaque(true);
    setInterceptsMouseClicks(false, true);

    titleLabel.setFont(juce::Font(24.0f));
    titleLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(titleLabel);

    guidanceEditor.setName("Next step");
    guidanceEditor.setReadOnly(true);
    guidanceEditor.setMultiLine(true, true);
    guidanceEditor.setScrollbarsShown(false);
    guidanceEditor.setJustification(juce::Justification::centredTop);
    guidanceEditor.setFont(juce::Font(14.4f));
    guidanceEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    guidanceEditor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    guidanceEditor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    guidanceEditor.setColour(juce::TextEditor::textColourId, guidanceText);
    addAndMakeVisible(guidanceEditor);

    setLogoImage(std::move(logoImage));
    startTimerHz(20);
}

AwakeningCanvas::~AwakeningCanvas()
{
    stopTimer();
}

float AwakeningCanvas::blendTargetFor(AwakeningState s)
{
    switch (s)
    {
    case AwakeningState::resting:
        return 0.0f;
    case AwakeningState::preparing:
        return 0.56f;
    case AwakeningState::ready:
        return 1.0f;
    }
    return 0.0f;
}

void AwakeningCanvas::setLogoImage(juce::Image image)
{
    if (!image.isValid())
        logo = {};
    else
        logo = image.getClippedImage(awakening::logoRegion(image.getWidth(), image.getHeight()));
    repaint();
}

void AwakeningCanvas::setState(AwakeningState newState)
{
    if (newState == state)
        return;
    state = newState;
    switch (state)
    {
    case AwakeningState::resting:
        setDescription("Velmora is resting");
        break;
    case AwakeningState::preparing:
        setDescription("Velmora is preparing Left and Right measurement paths");
        break;
    case AwakeningState::ready:
        setDescription("Velmora is ready to measure Left and Right");
        break;
    }
    repaint();
}

void AwakeningCanvas::setGuidance(const juce::String& title, const juce::String& text, bool attention)
{
    titleLabel.setText(title, juce::dontSendNotification);
    titleLabel.setColour(juce::Label::textColourId, attention ? attentionTitle : restingTitle);
    if (guidanceEditor.getText() != text)
    {
        guidanceEditor.setText(text, false);
        guidanceEditor.moveCaretToTop(false);
    }
    setDescription(title + ". " + text);
}

void AwakeningCanvas::resized()
{
    const int w = getWidth(), h = getHeight();
    const int textW = w >= 500 ? 460 : std::max(w, 40) - 40;
    const int textY = int(float(h) * 0.69f);
    const int textX = (w - textW) / 2;
    titleLabel.setBounds(textX, textY, textW, 34);
    guidanceEditor.setBounds(textX, textY + 38, textW, std::max(h - textY, 48) - 48);
}

void AwakeningCanvas::timerCallback()
{
    if (!isShowing())
    {
        lastTick = 0.0;
        // Nothing paints while hidden; the layers are made again on showing.
        glowLayer = {};
        vignetteLayer = {};
        return;
    }
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double dt = motion::tickSeconds(now, lastTick);
    lastTick = now;
    const float before = blend;
    blend = motion::easeBlend(blend, blendTargetFor(state), dt);
    phase = motion::advancePhase(phase, blend, dt);
    // A steady glow leaves everything but the rings and the logo as it was.
    if (blend == before)
        repaint(awakening::animatedArea(getLocalBounds(), logo.isValid()));
    else
        repaint();
}

void AwakeningCanvas::refreshLayers()
{
    const auto bounds = getLocalBounds();
    if (glowLayer.isValid() && glowLayer.getBounds() == bounds && layersBlend == blend)
        return;
    const Geometry at(bounds.toFloat());
    if (!vignetteLayer.isValid() || vignetteLayer.getBounds() != bounds)
    {
        vignetteLayer = juce::Image(juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        juce::Graphics layer(vignetteLayer);
        fillVignette(layer, at);
    }
    glowLayer = juce::Image(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), false);
    juce::Graphics layer(glowLayer);
    layer.fillAll(canvasBlack);
    fillGlow(layer, at, blend);
    layersBlend = blend;
}

// The picture of awakening::paintBackdrop, with the glow and the vignette
// taken from their layers.
void AwakeningCanvas::paint(juce::Graphics& g)
{
    if (tooSmall(getLocalBounds()))
    {
        g.fillAll(canvasBlack);
        return;
    }
    refreshLayers();
    g.drawImageAt(glowLayer, 0, 0);
    paintMotion(g, Geometry(getLocalBounds().toFloat()), blend, phase, logo);
    g.drawImageAt(vignetteLayer, 0, 0);
}

} // namespace velmora::app
