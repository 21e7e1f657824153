#include "app/widgets/AwakeningCanvas.h"

#include "app/presentation/Motion.h"

namespace velmora::app
{
namespace
{

const juce::Colour restingTitle(0xffe6ebef);
const juce::Colour attentionTitle(0xffe8b45b);
const juce::Colour guidanceText(0xffaab9c6);

// Visible itself and in every parent up to a window on the screen, which may
// still be minimised.
bool visibleInAWindow(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return component.getPeer() != nullptr;
}

} // namespace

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
    layers.clear();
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
    if (!visibleInAWindow(*this))
    {
        rest();
        return;
    }
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double dt = motion::tickSeconds(now, lastTick);
    lastTick = now;
    const float blendBefore = blend;
    const double phaseBefore = phase;
    blend = motion::easeBlend(blend, blendTargetFor(state), dt);
    phase = motion::advancePhase(phase, blend, dt);
    // A steady glow leaves everything but the rings and the logo as it was,
    // and those change only when the phase reaches its next step.
    const auto area = awakening::tickRepaint(getLocalBounds(), logo.isValid(), blendBefore, blend, phaseBefore, phase);
    if (area.isEmpty())
        return;
    // Whether the window is minimised takes a round trip to the window
    // system, so it is asked only when there is something to paint.
    if (!isShowing())
    {
        rest();
        return;
    }
    repaint(area);
}

// Hidden behind the graph or the Measurements page, the canvas has nothing
// to animate: its timer rests until the canvas shows again.
void AwakeningCanvas::visibilityChanged()
{
    if (!isVisible())
    {
        stopTimer();
        rest();
    }
    else if (!isTimerRunning())
    {
        startTimerHz(20);
    }
}

// Nothing paints while the canvas is not seen; the layers are made again
// when it shows, and the first tick then counts as a normal one.
void AwakeningCanvas::rest()
{
    lastTick = 0.0;
    layers.clear();
}

// The backdrop at the phase's step, from the layers.
void AwakeningCanvas::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    layers.paint(g, bounds, blend, awakening::shownPhase(phase, awakening::phaseSteps(bounds)), logo);
}

} // namespace velmora::app
