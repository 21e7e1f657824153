/*
 * Paints square tile controls with small line drawings and keeps their accessible titles,
 * descriptions and tooltips in step with the values shown. A paint call builds a TileGeometry from
 * the component's current size, picks one opacity from its enabled state, then layers fill, glyph,
 * texts and focus ring, so the order of the calls decides what lies on top. Glyphs go through one
 * switch that sets the colour, and most of its helpers draw in whatever colour the graphics
 * context then holds. Setters store state, refresh the accessible texts where these depend on it,
 * and request a repaint.
 */
#include "app/widgets/SheetControls.h"

#include "app/widgets/TileGeometry.h"
#include "app/widgets/TileValueText.h"

#include <cmath>

namespace velmora::app
{
namespace
{

// The sheet-control palette.
const juce::Colour tileBackground(0xff252b32);
const juce::Colour tileHover(0xff303842);
const juce::Colour tileOutline(0xff414a54);
// Equal to the default accentColour of SheetIconButton in the header. Change both together, or
// selected icon tiles stop matching toggles that are on and text tiles in focus.
const juce::Colour velmoraBlue(0xff306ec1);
const juce::Colour primaryText(0xfff2f4f6);
const juce::Colour secondaryText(0xffaeb7c0);
const juce::Colour completedColour(0xff55c88a);

const juce::Colour pageGlyphGrey(0xff677580);
const juce::Colour meterLit(0xff6dcaa2);
const juce::Colour meterUnlit(0xff3d4852);
const juce::Colour badgeCheck(0xff102018);

// A factor on a colour's own alpha, not a replacement for it: a fill already at 0.82 ends near
// 0.28 when disabled.
constexpr float disabledAlpha = 0.34f;
constexpr float pi = juce::MathConstants<float>::pi;

using Box = juce::Rectangle<float>;

// Insets larger than the box leave an empty shape at the inset position.
Box inset(Box box, float dx, float dy)
{
    return { box.getX() + dx, box.getY() + dy, std::max(box.getWidth() - 2 * dx, 0.0f),
             std::max(box.getHeight() - 2 * dy, 0.0f) };
}

Box inset(Box box, float d)
{
    return inset(box, d, d);
}

juce::PathStrokeType roundStroke(float thickness)
{
    // Curved joints and rounded ends keep corners and open line ends soft at the small sizes used
    // here.
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Strokes one open path through the points, so corners get curved joints instead of the gaps
// separate lines would show. The caller sets the colour first.
void polyline(juce::Graphics& g, std::initializer_list<juce::Point<float>> points, float stroke)
{
    juce::Path p;
    bool first = true;
    for (auto pt : points)
    {
        // A sub-path has to be started at the first point; the later points extend it.
        if (first)
            p.startNewSubPath(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    g.strokePath(p, roundStroke(stroke));
}

void line(juce::Graphics& g, float x1, float y1, float x2, float y2, float stroke)
{
    g.drawLine(x1, y1, x2, y2, stroke);
}

void dot(juce::Graphics& g, float cx, float cy, float diameter)
{
    g.fillEllipse(cx - diameter / 2, cy - diameter / 2, diameter, diameter);
}

// Leaves its bold font set in the graphics context, so text drawn afterwards has to set its own
// font, as paintTitle does.
void letter(juce::Graphics& g, const char* text, Box area)
{
    g.setFont(juce::Font(11.4f, juce::Font::bold));
    g.drawText(text, area, juce::Justification::centred, false);
}

// Sets its own colour and a fixed stroke of 2, unlike the helpers that inherit both from the
// caller. The points are fractions of the box, so the tick scales from a full glyph down to the
// small toggle badge.
void drawCheck(juce::Graphics& g, Box b, juce::Colour colour)
{
    g.setColour(colour);
    polyline(g,
             { { b.getX() + 0.18f * b.getWidth(), b.getY() + 0.52f * b.getHeight() },
               { b.getX() + 0.42f * b.getWidth(), b.getY() + 0.74f * b.getHeight() },
               { b.getX() + 0.82f * b.getWidth(), b.getY() + 0.24f * b.getHeight() } },
             2.0f);
}

// The open tray of load and save, its walls from `wallTop` down.
void tray(juce::Graphics& g, Box b, float wallTop, float stroke)
{
    polyline(g,
             { { b.getX() + 3, wallTop }, { b.getX() + 3, b.getBottom() - 3 }, { b.getRight() - 3, b.getBottom() - 3 },
               { b.getRight() - 3, wallTop } },
             stroke);
}

// A vertical arrow from `fromY` to the tip at `tipY`, barbs 5 back and 5 sideways.
void verticalArrow(juce::Graphics& g, float x, float fromY, float tipY, float stroke)
{
    // Y grows downwards, so the barbs lie above the tip of a downward arrow and below the tip of
    // an upward one. With fromY 2 and tipY 23 the arrow points down and the barbs start at 18.
    const float back = tipY > fromY ? -5.0f : 5.0f;
    line(g, x, fromY, x, tipY, stroke);
    polyline(g, { { x - 5, tipY + back }, { x, tipY }, { x + 5, tipY + back } }, stroke);
}

void sineLine(juce::Graphics& g, Box b, float stroke)
{
    juce::Path p;
    for (int i = 0; i <= 24; ++i)
    {
        // The 24 segments cover two full periods, 12 per period; fewer would make the curve
        // visibly angular.
        const float t = float(i) / 24.0f;
        const float x = b.getX() + t * b.getWidth();
        // Subtracting makes the first half wave rise on screen, where y grows downwards. The swing
        // is 0.24 of the height to either side of the middle, so the wave fills 0.48 of the box.
        const float y = b.getCentreY() - 0.24f * b.getHeight() * std::sin(2 * pi * 2 * t);
        i == 0 ? p.startNewSubPath(x, y) : p.lineTo(x, y);
    }
    g.strokePath(p, roundStroke(stroke));
}

void sweepBurst(juce::Graphics& g, Box b, float stroke)
{
    g.strokePath(sweepBurstPath(b), roundStroke(stroke));
}

// A small round input or output jack on the mid line with a lead to the right.
void routeGlyph(juce::Graphics& g, Box b, bool arrowHead, const char* side, float stroke)
{
    // The circle is a fixed 10 across and the lead starts at its right edge, x + 10, so the two
    // meet without the line crossing the circle. A box narrower than 10 would turn the lead
    // backwards.
    const float cy = b.getCentreY();
    g.drawEllipse(b.getX(), cy - 5, 10, 10, stroke);
    line(g, b.getX() + 10, cy, b.getRight(), cy, stroke);
    if (arrowHead)
        polyline(g, { { b.getRight() - 5, cy - 4 }, { b.getRight(), cy }, { b.getRight() - 5, cy + 4 } }, stroke);
    // The letter takes the lower 0.53 of the box, starting 0.47 down, so it sits mostly below the
    // mid line and the lead.
    letter(g, side, { b.getX(), b.getY() + 0.47f * b.getHeight(), b.getWidth(), 0.53f * b.getHeight() });
}

void playGlyph(juce::Graphics& g, Box b, const char* side, float stroke)
{
    juce::Path p;
    p.startNewSubPath(b.getX() + 5, b.getY() + 3);
    p.lineTo(b.getX() + 5, b.getBottom() - 3);
    p.lineTo(b.getRight() - 3, b.getCentreY());
    p.closeSubPath();
    g.strokePath(p, roundStroke(stroke));
    // The letter's area keeps the box's size but moves, which puts its centre at 0.81 of the width
    // and 0.75 of the height. It therefore reaches past the glyph box to the right and below.
    letter(g, side, b.translated(0.31f * b.getWidth(), 0.25f * b.getHeight()));
}

void microphoneGlyph(juce::Graphics& g, Box b, const char* side, float stroke)
{
    // A corner radius of 5 on a width of 10 gives the capsule fully round ends.
    g.drawRoundedRectangle(b.getCentreX() - 5, b.getY() + 2, 10, 0.62f * b.getHeight(), 5, stroke);
    // The stem starts at 0.64 of the height while the capsule ends at 0.62 plus 2, so they overlap
    // in boxes less than 100 high. At height 40 the stem starts at 25.6 and the capsule ends at
    // 26.8.
    line(g, b.getCentreX(), b.getY() + 0.64f * b.getHeight(), b.getCentreX(), b.getBottom() - 2, stroke);
    if (side != nullptr)
        letter(g, side, b.translated(0.31f * b.getWidth(), 0.26f * b.getHeight()));
}

// The frame uses the colour already set in the context, while the tick needs it passed in because
// drawCheck sets its own. Callers have to supply the same colour in both ways for a uniform glyph.
void checkGlyph(juce::Graphics& g, Box b, juce::Colour colour, float stroke)
{
    g.drawRoundedRectangle(inset(b, 2), 5, stroke);
    drawCheck(g, inset(b, 5), colour);
}

void boxWithArrow(juce::Graphics& g, Box b, bool fromRight, float stroke)
{
    const auto r = inset(b, 3, 5);
    g.drawRoundedRectangle(r, 3, stroke);
    const float cx = b.getCentreX(), cy = b.getCentreY();
    const float from = fromRight ? r.getRight() : r.getX();
    // The barbs lie on the side the line comes from, so the tip at the centre points away from
    // that edge: coming from the right, they sit at cx + 4 and the arrow points left.
    const float back = fromRight ? 4.0f : -4.0f;
    line(g, from, cy, cx, cy, stroke);
    polyline(g, { { cx + back, cy - 4 }, { cx, cy }, { cx + back, cy + 4 } }, stroke);
}

// Adding a glyph takes an enum value and a case here; a value without a case draws nothing. The
// shapes mix fractions of the box with fixed offsets, so their proportions shift with the box size
// and should be looked at in both tiles and page headers.
void drawGlyph(juce::Graphics& g, SheetGlyph glyph, Box b, juce::Colour colour, float stroke)
{
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float right = b.getRight(), bottom = b.getBottom(), cx = b.getCentreX(), cy = b.getCentreY();
    // Has to come before the switch, since most cases and helpers stroke in the current colour.
    g.setColour(colour);
    switch (glyph)
    {
    case SheetGlyph::remove:
    {
        const auto r = inset(b, 3);
        line(g, r.getX(), r.getY(), r.getRight(), r.getBottom(), stroke);
        line(g, r.getRight(), r.getY(), r.getX(), r.getBottom(), stroke);
        break;
    }
    case SheetGlyph::back:
        line(g, x, cy, right, cy, stroke);
        polyline(g, { { cx, y }, { x, cy }, { cx, bottom } }, stroke);
        break;
    case SheetGlyph::load:
        // The walls start below the middle so that the arrow coming down from the top has a clear
        // opening; its tip ends just 1 below the wall tops.
        tray(g, b, cy + 2, stroke);
        verticalArrow(g, cx, y + 2, cy + 3, stroke);
        break;
    case SheetGlyph::save:
    case SheetGlyph::exportFile:
        tray(g, b, cy - 2, stroke);
        verticalArrow(g, cx, bottom - 2, cy - 3, stroke);
        break;
    case SheetGlyph::input:
        boxWithArrow(g, b, true, stroke);
        break;
    case SheetGlyph::output:
        boxWithArrow(g, b, false, stroke);
        break;
    case SheetGlyph::sampleRate:
        sineLine(g, b, stroke);
        break;
    case SheetGlyph::buffer:
        // The bars start at 0.06 of the width and repeat every 0.24. The last one ends at 0.06 +
        // 0.72 + 0.16 = 0.94, which leaves equal margins left and right.
        for (int i = 0; i < 4; ++i)
            g.drawRoundedRectangle(x + 0.06f * w + float(i) * 0.24f * w, y + 4, 0.16f * w, std::max(h - 8, 0.0f), 2,
                                   stroke);
        break;
    case SheetGlyph::leftInput:
        routeGlyph(g, b, true, "L", stroke);
        break;
    case SheetGlyph::rightInput:
        routeGlyph(g, b, true, "R", stroke);
        break;
    case SheetGlyph::leftOutput:
        routeGlyph(g, b, false, "L", stroke);
        break;
    case SheetGlyph::rightOutput:
        routeGlyph(g, b, false, "R", stroke);
        break;
    case SheetGlyph::power:
    {
        // The arc leaves a gap of ±0.817 rad around twelve o'clock.
        const auto r = inset(b, 4, 2);
        juce::Path arc;
        // Angles run clockwise from twelve o'clock. The arc goes from about 0.817 through pi at
        // the bottom to about 5.466, and the upright line drawn next stands in the gap at the top.
        arc.addCentredArc(r.getCentreX(), r.getCentreY(), r.getWidth() / 2, r.getHeight() / 2, 0,
                          pi - 2.3247786f, pi + 2.3247786f, true);
        g.strokePath(arc, roundStroke(stroke));
        line(g, cx, y + 1, cx, cy + 2, stroke);
        break;
    }
    case SheetGlyph::check:
    case SheetGlyph::setupCheck:
        checkGlyph(g, b, colour, stroke);
        break;
    case SheetGlyph::measure:
        sweepBurst(g, b, stroke);
        break;
    case SheetGlyph::playLeft:
        playGlyph(g, b, "L", stroke);
        break;
    case SheetGlyph::playRight:
        playGlyph(g, b, "R", stroke);
        break;
    case SheetGlyph::clock:
        g.drawEllipse(inset(b, 2.5f), stroke);
        line(g, cx, cy, cx, y + 6, stroke);
        line(g, cx, cy, right - 6, cy + 3, stroke);
        break;
    case SheetGlyph::graph:
        polyline(g, { { x + 2, bottom - 5 }, { x + 0.28f * w, cy + 2 }, { x + 0.54f * w, cy + 6 }, { right - 2, y + 4 } },
                 stroke);
        break;
    case SheetGlyph::smoothing:
        for (float down : { 5.0f, 5.0f + 0.28f * h, 5.0f + 0.56f * h })
            line(g, x + 2, y + down, right - 2, y + down, stroke);
        break;
    case SheetGlyph::level:
        line(g, x + 3, bottom - 4, right - 3, bottom - 4, stroke);
        line(g, cx, bottom - 4, cx, y + 3, stroke);
        polyline(g, { { cx - 4, y + 8 }, { cx, y + 3 }, { cx + 4, y + 8 } }, stroke);
        break;
    case SheetGlyph::target:
        g.drawEllipse(inset(b, 2), stroke);
        // The inset comes from the width for both axes; it leaves an inner ring 0.46 of the width
        // across.
        g.drawEllipse(inset(b, 0.27f * w), stroke);
        dot(g, cx, cy, 4);
        break;
    case SheetGlyph::sliders:
    {
        line(g, x + 2, cy, right - 2, cy, stroke);
        // Distances of the knobs from the top of the box. They are fixed, so the zigzag keeps its
        // size while the spacing of the tracks follows the width.
        const float knobs[] = { 7, 13, 7 };
        for (int i = 0; i < 3; ++i)
        {
            const float tx = x + 5 + float(i) * 0.34f * w;
            line(g, tx, y + 2, tx, bottom - 2, stroke);
            dot(g, tx, y + knobs[i], 5);
        }
        break;
    }
    case SheetGlyph::headphones:
    {
        juce::Path band;
        band.startNewSubPath(x + 3, cy + 3);
        // Both control points are at y + 2, but the curve reaches just three quarters of the way
        // to them. In a box 40 high at y 0 the band starts at 23 and peaks at 7.25.
        band.cubicTo(x + 3, y + 2, right - 3, y + 2, right - 3, cy + 3);
        g.strokePath(band, roundStroke(stroke));
        // Clamped because a very flat box would otherwise give the cups a negative height.
        const float cupHeight = std::max(bottom - 2 - cy, 0.0f);
        g.drawRoundedRectangle(x + 1, cy, 5, cupHeight, 2, stroke);
        g.drawRoundedRectangle(right - 6, cy, 5, cupHeight, 2, stroke);
        break;
    }
    case SheetGlyph::bypass:
        g.drawEllipse(inset(b, 3), stroke);
        line(g, x + 2, y + 2, right - 2, bottom - 2, stroke);
        break;
    case SheetGlyph::bulletList:
        for (float down : { 5.0f, 5.0f + 0.3f * h, 5.0f + 0.6f * h })
        {
            dot(g, x + 1.5f, y + down, 3);
            line(g, x + 7, y + down, right - 1, y + down, stroke);
        }
        break;
    case SheetGlyph::microphone:
        microphoneGlyph(g, b, nullptr, stroke);
        break;
    case SheetGlyph::microphoneLeft:
        microphoneGlyph(g, b, "L", stroke);
        break;
    case SheetGlyph::microphoneRight:
        microphoneGlyph(g, b, "R", stroke);
        break;
    default:
        break;
    }
}

// The tile every control draws first: fill and outline, dimmed when disabled.
void paintTile(juce::Graphics& g, const TileGeometry& t, juce::Colour fill, juce::Colour outline, float thickness,
               float alpha)
{
    // The corner grows with the tile up to a limit of 16: a side of 60 gives 13.8, a side of 80
    // would give 18.4 and is held at 16.
    const float corner = std::min(0.23f * t.side, 16.0f);
    g.setColour(fill.withMultipliedAlpha(alpha));
    g.fillRoundedRectangle(t.tile(), corner);
    g.setColour(outline.withMultipliedAlpha(alpha));
    g.drawRoundedRectangle(t.outline(), corner, thickness);
}

void paintTitle(juce::Graphics& g, const juce::String& title, int width, int height, float alpha)
{
    g.setColour(primaryText.withMultipliedAlpha(alpha));
    g.setFont(juce::Font(14.4f));
    // Up to two lines, with a minimum horizontal scale of 1 so that long titles wrap rather than
    // being squeezed.
    g.drawFittedText(title, TileGeometry::titleRow(width, height), juce::Justification::centred, 2, 1.0f);
}

// Where a value goes: under the glyph, room for two small lines.
juce::Rectangle<float> valueRoom(const TileGeometry& t)
{
    // The strip is 24 high and starts 25 above the tile's bottom edge, which keeps it 1 clear of
    // that edge. A side of 72 gives a strip 64 wide, 47 below the top.
    return { t.left + 4, t.top + t.side - 25, std::max(t.side - 8, 0.0f), 24 };
}

void paintValue(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> room, juce::Colour colour)
{
    g.setColour(colour);
    drawTileValue(g, text, room, 12.0f);
}

void paintValue(juce::Graphics& g, const juce::String& text, const TileGeometry& t, juce::Colour colour)
{
    paintValue(g, text, valueRoom(t), colour);
}

void paintFocusRing(juce::Graphics& g, const TileGeometry& t)
{
    g.setColour(juce::Colours::white.withAlpha(0.88f));
    // The ring runs 2 outside the tile on each side, so the component needs that margin around the
    // tile or the ring is clipped. Its radius is a quarter of the enlarged side: 20 for a side of
    // 76.
    g.drawRoundedRectangle(t.left - 2, t.top - 2, t.side + 4, t.side + 4, (t.side + 4) / 4, 1.5f);
}

float alphaFor(const juce::Component& c)
{
    return c.isEnabled() ? 1.0f : disabledAlpha;
}

// The tile's glyph in its box: 0.56 of the side, centred 0.34 of the side down.
Box standardGlyphBox(const TileGeometry& t)
{
    return t.glyphBox(0.56f, 0.34f);
}

void paintMeter(juce::Graphics& g, Box box, float level)
{
    // Converts the amplitude to decibels and maps -80..0 onto 0..8 segments. The floor of 0.0001
    // is -80 dB and keeps zero out of the logarithm; amplitudes above 1 stop at 8. A level of 0.05
    // is about -26 dB, which gives 5.4.
    const float lit = 8.0f * std::clamp((20.0f * std::log10(std::max(level, 0.0001f)) + 80.0f) / 80.0f, 0.0f, 1.0f);
    const float pitch = box.getWidth() / 8.0f;
    for (int i = 0; i < 8; ++i)
    {
        // A segment that is partly reached counts as lit, so 5.4 lights six of them, while exactly
        // 0 lights none.
        g.setColour(lit > float(i) ? meterLit : meterUnlit);
        // Each segment gives up 2 of its pitch as the gap to the next; the clamp keeps narrow
        // boxes from producing negative widths.
        g.fillRoundedRectangle(box.getX() + float(i) * pitch, box.getY(), std::max(pitch - 2.0f, 0.0f),
                               box.getHeight(), 2.0f);
    }
}

} // namespace

void drawSheetPageGlyph(juce::Graphics& g, SheetGlyph glyph, juce::Rectangle<float> area)
{
    drawGlyph(g, glyph, area, pageGlyphGrey, 1.6f);
}

// ---------------------------------------------------------------------------

SheetIconButton::SheetIconButton(const juce::String& title, SheetGlyph glyphToDraw)
    : juce::Button(title), glyph(glyphToDraw)
{
    // The click fires on release, so a press can still be dragged off the tile and abandoned.
    setTriggeredOnMouseDown(false);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    // Gives screen readers and the tooltip a text from the start, before any value has been set.
    syncAccessibleTexts();
}

SheetIconButton::~SheetIconButton() = default;

// Hides the base method, which is not virtual. A call through a juce::Button reference changes the
// title without refreshing the description and tooltip.
void SheetIconButton::setButtonText(const juce::String& newText)
{
    juce::Button::setButtonText(newText);
    syncAccessibleTexts();
}

void SheetIconButton::setValueText(const juce::String& newValue)
{
    // Owners can set the same value repeatedly without causing repaints or accessibility updates.
    if (newValue == valueText)
        return;
    valueText = newValue;
    syncAccessibleTexts();
    repaint();
}

// Moves the glyph to the middle of the tile. The title and a non-empty value are still painted,
// and the meter keeps its usual box.
void SheetIconButton::setIconOnly(bool shouldBeIconOnly)
{
    if (shouldBeIconOnly == iconOnly)
        return;
    iconOnly = shouldBeIconOnly;
    repaint();
}

void SheetIconButton::setTileSelected(bool selected)
{
    if (selected == tileSelected)
        return;
    tileSelected = selected;
    repaint();
}

// The accent shows while the tile is pressed or selected; at other times the neutral fill is used.
void SheetIconButton::setAccentColour(juce::Colour colour)
{
    accentColour = colour;
    repaint();
}

void SheetIconButton::syncAccessibleTexts()
{
    const auto title = getButtonText();
    setTitle(title);
    // An empty value leaves the plain title rather than a trailing colon; title "Rate" with value
    // "48 kHz" reads "Rate: 48 kHz".
    const auto description = valueText.isEmpty() ? title : title + ": " + valueText;
    setDescription(description);
    setTooltip(description);
}

// Reports what paintButton draws as text, so the condition on the value has to stay the same in
// both.
juce::StringArray SheetIconButton::paintedTexts() const
{
    juce::StringArray texts { getButtonText() };
    if (valueText.isNotEmpty())
        texts.add(valueText);
    return texts;
}

void SheetIconButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const TileGeometry t { float(getWidth()), float(getHeight()) };
    const float alpha = alphaFor(*this);
    // A press looks like a selection, which gives feedback before the click is delivered on
    // release.
    const bool active = down || tileSelected;

    if (active)
        paintTile(g, t, accentColour.withAlpha(0.82f), accentColour.brighter(0.25f), 1.5f, alpha);
    else
        paintTile(g, t, highlighted ? tileHover : tileBackground, tileOutline, 1.0f, alpha);

    // A negative level, the initial state, means no meter. Zero still shows one, with its segments
    // unlit.
    if (meterLevel >= 0.0f)
        paintMeter(g, standardGlyphBox(t), meterLevel);
    else
    {
        const auto box = iconOnly ? t.glyphBox(0.56f, 0.5f) : standardGlyphBox(t);
        // The buffer glyph turns into a tick while its tile is selected; a press alone does not
        // change it.
        const auto shown = (glyph == SheetGlyph::buffer && tileSelected) ? SheetGlyph::check : glyph;
        drawGlyph(g, shown, box, (active ? juce::Colours::white : secondaryText).withMultipliedAlpha(alpha),
                  active ? 2.0f : 1.7f);
    }

    if (valueText.isNotEmpty())
        paintValue(g, valueText, t, secondaryText.withMultipliedAlpha(alpha));
    paintTitle(g, getButtonText(), getWidth(), getHeight(), alpha);
    if (hasKeyboardFocus(false))
        paintFocusRing(g, t);
}

// ---------------------------------------------------------------------------

SheetComboBox::SheetComboBox(const juce::String& titleText, SheetGlyph glyphToDraw)
    : juce::ComboBox(titleText), title(titleText), glyph(glyphToDraw)
{
    setTitle(title);
    setDescription(title);
    setTooltip(title);
    setColour(juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour(juce::ComboBox::textColourId, primaryText);
    setColour(juce::ComboBox::arrowColourId, secondaryText);
    // The fill in paint depends on the mouse, so entering and leaving have to trigger a repaint.
    setRepaintsOnMouseActivity(true);
}

SheetComboBox::~SheetComboBox() = default;

void SheetComboBox::enablementChanged()
{
    juce::ComboBox::enablementChanged();
    // Lays out the label again and reapplies its transparent colours after the base class has
    // handled the change, so the value is not shown twice.
    resized();
    repaint();
}

juce::StringArray SheetComboBox::paintedTexts() const
{
    return { title };
}

// Replaces the base painting entirely. The hover and focus checks include children, because the
// box's label lies over part of the tile and may hold the mouse or the focus.
void SheetComboBox::paint(juce::Graphics& g)
{
    const TileGeometry t { float(getWidth()), float(getHeight()) };
    const float alpha = alphaFor(*this);
    paintTile(g, t, isMouseOverOrDragging(true) ? tileHover : tileBackground, tileOutline, 1.0f, alpha);
    drawGlyph(g, glyph, standardGlyphBox(t), secondaryText.withMultipliedAlpha(alpha), 1.8f);
    paintTitle(g, title, getWidth(), getHeight(), alpha);

    const float l = t.left, tp = t.top, s = t.side;
    g.setColour(secondaryText.withMultipliedAlpha(alpha));
    // The arrow starts 14 left of the tile's right edge. The value strip ends 4 in from that edge
    // and is trimmed by 12 more, to 16, so text and arrow stay 2 apart.
    polyline(g, { { l + s - 14, tp + s - 15 }, { l + s - 10, tp + s - 10 }, { l + s - 6, tp + s - 15 } }, 1.8f);
    // The value beside the arrow, drawn here so that it fits (the box's own label would cut it).
    paintValue(g, getText(), valueRoom(t).withTrimmedRight(12.0f), secondaryText.withMultipliedAlpha(alpha));

    if (hasKeyboardFocus(true))
        paintFocusRing(g, t);
}

void SheetComboBox::resized()
{
    // The base class positions the label itself, so it has to run before the loop below or it
    // would undo these bounds.
    juce::ComboBox::resized();
    const TileGeometry t { float(getWidth()), float(getHeight()) };
    // The box's own label keeps the value for the framework and its readers;
    // the tile paints it (paint), so the label shows nothing.
    for (auto* child : getChildren())
        if (auto* text = dynamic_cast<juce::Label*>(child))
        {
            // The same room as the painted value, rounded because component bounds are whole
            // pixels.
            text->setBounds(valueRoom(t).withTrimmedRight(12.0f).toNearestInt());
            text->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
            text->setColour(juce::Label::textColourId, juce::Colours::transparentBlack);
        }
}

// Built on request, so the tooltip follows the selection without a sync step and takes the place
// of the text given to setTooltip in the constructor.
juce::String SheetComboBox::getTooltip()
{
    return title + ": " + getText();
}

// ---------------------------------------------------------------------------

SheetTextTile::SheetTextTile(const juce::String& titleText, SheetGlyph glyphToDraw)
    : title(titleText), glyph(glyphToDraw)
{
    setName(title);
    setTitle(title);
    setDescription(title);
    setTooltip(title);
    // The editor is named as well as the tile because it is the part that takes the keyboard focus
    // and that a screen reader then announces.
    editor.setName(title);
    editor.setTitle(title);
    editor.setDescription(title);
    editor.setMultiLine(false, true);
    editor.setJustification(juce::Justification::centred);
    editor.setFont(juce::Font(12.6f));
    // The glyph also decides the input rule: the microphone tiles accept up to 12 digits when
    // typing or pasting, the others any text.
    if (glyph == SheetGlyph::microphone || glyph == SheetGlyph::microphoneLeft || glyph == SheetGlyph::microphoneRight)
        editor.setInputRestrictions(12, "0123456789");
    // The editor stays see-through so that the tile painted behind it shows its fill and outline.
    editor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::textColourId, primaryText);
    editor.setColour(juce::TextEditor::highlightColourId, velmoraBlue.withAlpha(0.55f));
    // Capturing this is sound because the editor is a member and the tile cannot be copied, so the
    // callback does not outlive it.
    editor.onTextChange = [this] { textChangeStep(); };
    addAndMakeVisible(editor);
}

SheetTextTile::~SheetTextTile() = default;

void SheetTextTile::syncAccessibleTexts()
{
    const auto description = title + ": " + editor.getText();
    setDescription(description);
    setTooltip(description);
    editor.setDescription(description);
}

// The accessible texts are updated first, so the owner's callback finds them current. The callback
// must not delete the tile, since repaint still runs on it afterwards.
void SheetTextTile::textChangeStep()
{
    syncAccessibleTexts();
    if (onTextChanged)
        onTextChanged();
    repaint();
}

void SheetTextTile::setText(const juce::String& text, bool sendNotification)
{
    editor.setText(text, sendNotification);
    // Without a notification textChangeStep does not run, so the description and tooltip have to
    // be refreshed here.
    syncAccessibleTexts();
}

void SheetTextTile::setTextToShowWhenEmpty(const juce::String& text, juce::Colour colour)
{
    editor.setTextToShowWhenEmpty(text, colour);
}

void SheetTextTile::setMultiLine(bool multiLine)
{
    editor.setMultiLine(multiLine, true);
}

void SheetTextTile::mouseDown(const juce::MouseEvent&)
{
    // Makes the whole tile a click target; a click on the glyph or title starts editing too.
    editor.grabKeyboardFocus();
}

void SheetTextTile::focusOfChildComponentChanged(FocusChangeType)
{
    repaint();
}

juce::StringArray SheetTextTile::paintedTexts() const
{
    return { title };
}

void SheetTextTile::paint(juce::Graphics& g)
{
    const TileGeometry t { float(getWidth()), float(getHeight()) };
    const float alpha = alphaFor(*this);
    // The editor holds the focus, not the tile, so it is the one asked, both here and for the
    // ring.
    if (editor.hasKeyboardFocus(false))
        paintTile(g, t, velmoraBlue.withAlpha(0.82f), velmoraBlue.brighter(0.25f), 1.5f, alpha);
    else
        paintTile(g, t, tileBackground, tileOutline, 1.0f, alpha);
    drawGlyph(g, glyph, standardGlyphBox(t), secondaryText.withMultipliedAlpha(alpha), 1.8f);
    paintTitle(g, title, getWidth(), getHeight(), alpha);
    if (editor.hasKeyboardFocus(false))
        paintFocusRing(g, t);
}

void SheetTextTile::resized()
{
    const TileGeometry t { float(getWidth()), float(getHeight()) };
    const int side = juce::roundToInt(t.side);
    // The editor fills the tile from 43 below its top down to the bottom edge, 2 in from either
    // side. A side of 76 gives 72 by 33; a side under 43 gives no height rather than a negative
    // one.
    editor.setBounds(juce::roundToInt(t.left) + 2, juce::roundToInt(t.top) + 43, std::max(side - 4, 0),
                     std::max(side - 43, 0));
    editor.setFont(juce::Font(11.5f));
}

// ---------------------------------------------------------------------------

SheetToggleButton::SheetToggleButton(const juce::String& title, SheetGlyph glyphToDraw)
    : juce::ToggleButton(title), glyph(glyphToDraw)
{
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    syncAccessibleTexts();
}

SheetToggleButton::~SheetToggleButton() = default;

void SheetToggleButton::setStateTexts(const juce::String& off, const juce::String& on)
{
    // Both texts have to match before returning, since a change to the one not showing must still
    // be stored.
    if (off == offText && on == onText)
        return;
    offText = off;
    onText = on;
    syncAccessibleTexts();
    repaint();
}

// Toggling changes the spoken state as well as the look, so the texts are refreshed along with the
// repaint. Hovering and pressing come through here too.
void SheetToggleButton::buttonStateChanged()
{
    syncAccessibleTexts();
    repaint();
}

void SheetToggleButton::syncAccessibleTexts()
{
    const auto title = getButtonText();
    setTitle(title);
    const auto description = title + ": " + (getToggleState() ? onText : offText);
    setDescription(description);
    setTooltip(description);
}

juce::StringArray SheetToggleButton::paintedTexts() const
{
    // stateText is also what paintButton draws, so the reported and painted states cannot drift
    // apart.
    return { getButtonText(), stateText() };
}

void SheetToggleButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    // Blue is kept for the on state; pressing a tile that is off just gives it the hover fill.
    const TileGeometry t { float(getWidth()), float(getHeight()) };
    const float alpha = alphaFor(*this);
    const bool on = getToggleState();
    if (on)
        paintTile(g, t, velmoraBlue.withAlpha(0.82f), velmoraBlue.brighter(0.25f), 1.5f, alpha);
    else
        paintTile(g, t, (highlighted || down) ? tileHover : tileBackground, tileOutline, 1.0f, alpha);

    drawGlyph(g, glyph, standardGlyphBox(t), (on ? juce::Colours::white : secondaryText).withMultipliedAlpha(alpha),
              on ? 2.0f : 1.7f);
    paintValue(g, stateText(), t, (on ? primaryText : secondaryText).withMultipliedAlpha(alpha));
    paintTitle(g, getButtonText(), getWidth(), getHeight(), alpha);

    if (on)
    {
        // The badge is 0.26 of the side, at most 16, with its centre 0.72 of its diameter in from
        // the top right corner. For a side of 80 that is 16 across and 11.52 in, leaving 3.52 to
        // each edge.
        const float d = std::min(0.26f * t.side, 16.0f);
        const float cx = t.left + t.side - 0.72f * d;
        const float cy = t.top + 0.72f * d;
        g.setColour(completedColour.withMultipliedAlpha(alpha));
        g.fillEllipse(cx - d / 2, cy - d / 2, d, d);
        // Leaves 3.5 around the tick's box: a 16 badge gets a 9 box. A badge of 7 or less
        // collapses it to a point instead of a negative size.
        const float side = std::max(d - 7.0f, 0.0f);
        drawCheck(g, { cx - side / 2, cy - side / 2, side, side }, badgeCheck.withMultipliedAlpha(alpha));
    }
    if (hasKeyboardFocus(false))
        paintFocusRing(g, t);
}

} // namespace velmora::app
