/*
 * Keeps one button per workspace item, indexed by the item's number, and shows six of them in a
 * two-column scrolling grid below the brand tile. The setters compare, store, then refresh the
 * accessible text, usability or painting that depends on the value. Clicks travel the other way,
 * through invoke() to onItemInvoked. The scroll offset in position is shared with the viewport:
 * code that moves the view writes it first, and visibleAreaChanged() writes back where the view
 * landed. resized() sets the heights that clamping this offset relies on.
 */
#include "app/widgets/ToolDock.h"

#include "app/widgets/TileGeometry.h"
#include "app/widgets/TileValueText.h"

#include <cmath>
#include <stdexcept>

namespace velmora::app
{
namespace
{

using WorkspaceItem = workspacepresentation::WorkspaceItem;
using WorkspaceTileStatus = workspacepresentation::WorkspaceTileStatus;

// The dock palette.
const juce::Colour dockBackground(0xff11151a);
const juce::Colour tileBackground(0xff252b32);
const juce::Colour tileHover(0xff303842);
const juce::Colour tileOutline(0xff414a54);
const juce::Colour velmoraBlue(0xff306ec1);
const juce::Colour rightRed(0xffe32636);
const juce::Colour primaryText(0xfff2f4f6);
const juce::Colour secondaryText(0xffc6ccd2);
const juce::Colour attentionColour(0xffffbd45);
const juce::Colour completedColour(0xff55c88a);

const juce::Colour dividerLine(0xff303740);
const juce::Colour pageGlyphGrey(0xff677580);
const juce::Colour loadedText(0xff6dcaa2);
const juce::Colour badgeCheck(0xff102018);
const juce::Colour scrollThumb(0xff3f566c);

// Indexed by the item's number, so the order must follow the enum. The brand's entry is empty
// because its accessible title is set separately in updateAccessibility().
const char* const labels[] = { "", "Measure Left", "Measure Right", "EQ", "Listen", "Export", "QMX", "Audio", "Profile",
                               "Measurements" };

// Items shown in the grid: 3, 4, 6, 7, 8 and 9.
constexpr unsigned shownItems = 984;
constexpr int gridRowPitch = 134;
// Three rows: two pitches of 134 make 268, which leaves 120 for the last row. Below this height
// the grid scrolls.
constexpr int gridMinimumHeight = 388;

// Turns an item into an array index and throws for a value outside 0 to 9. The unsigned cast makes
// a negative value huge, so the single upper comparison rejects it too.
std::size_t checkedIndex(WorkspaceItem item)
{
    const auto index = static_cast<std::uint64_t>(item);
    if (index > 9)
        throw std::out_of_range("Invalid Velmora tool-dock item");
    return std::size_t(index);
}

// Tests the item's bit in shownItems: index 3 shifts 984 to 123, which is odd, so it is shown;
// index 5 gives 30, which is even, so it isn't. The index must stay below the bit width of
// unsigned.
bool shownInGrid(std::size_t index)
{
    return ((shownItems >> index) & 1u) != 0;
}

juce::PathStrokeType roundStroke(float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

juce::PathStrokeType squareStroke(float thickness)
{
    return { thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
}

void line(juce::Graphics& g, float x1, float y1, float x2, float y2, float stroke)
{
    g.drawLine(x1, y1, x2, y2, stroke);
}

// An outline closed along the bottom, its upper edge stepping down from 6 to 12 below the box top
// between 38 % of the width and the middle. The steps are fixed pixels, so they don't shrink with
// the box.
juce::Path folderPath(juce::Rectangle<float> box)
{
    const auto r = box.reduced(2.0f);
    juce::Path p;
    p.startNewSubPath(r.getX(), r.getBottom());
    p.lineTo(r.getX(), box.getY() + 6);
    p.lineTo(r.getX() + 0.38f * r.getWidth(), box.getY() + 6);
    p.lineTo(r.getCentreX(), box.getY() + 12);
    p.lineTo(r.getRight(), box.getY() + 12);
    p.lineTo(r.getRight(), r.getBottom());
    p.closeSubPath();
    return p;
}

// Draws one item's glyph inside b with a single colour. Most offsets are fixed pixels while other
// lengths scale with the box, so a much smaller box changes the proportions. A value without a
// case sets the colour and draws nothing.
void drawLineIcon(juce::Graphics& g, WorkspaceItem item, juce::Rectangle<float> b, juce::Colour colour, float stroke)
{
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float right = b.getRight(), bottom = b.getBottom(), cx = b.getCentreX(), cy = b.getCentreY();
    g.setColour(colour);
    switch (item)
    {
    case WorkspaceItem::brand:
    {
        const float r = 0.29f * std::min(w, h);
        g.drawEllipse(cx - r, cy - r, 2 * r, 2 * r, stroke);
        g.fillEllipse(cx - stroke, cy - stroke, 2 * stroke, 2 * stroke);
        break;
    }
    case WorkspaceItem::measureLeft:
        g.strokePath(sweepBurstPath(b), roundStroke(stroke));
        break;
    case WorkspaceItem::measureRight:
        g.strokePath(sweepBurstPath(b), roundStroke(stroke));
        // The letter stops shrinking once the box is about 33 high: below that 0.27 × h falls
        // under 9 and the font stays at 10.8.
        g.setFont(juce::Font(1.2f * std::max(0.27f * h, 9.0f), juce::Font::bold));
        g.drawText("R", juce::Rectangle<float>(x, cy + 4, w, std::max(bottom - cy - 4, 0.0f)),
                   juce::Justification::centred, false);
        break;
    case WorkspaceItem::eq:
    {
        const float tracks[] = { 0.22f, 0.5f, 0.78f };
        const float knobs[] = { 0.28f, 0.66f, 0.43f };
        const float top = y + 3, length = std::max(h - 6, 0.0f);
        for (int i = 0; i < 3; ++i)
        {
            const float tx = x + tracks[i] * w;
            line(g, tx, top, tx, top + length, stroke);
            // The knob is 7.2 by 5.6 and centred on its track, at the given fraction of the
            // track's length. In a box 38 high the track is 32 long, so the first knob sits about
            // 9 below its top.
            g.fillRoundedRectangle(tx - 3.6f, top + knobs[i] * length - 2.8f, 7.2f, 5.6f, 2.0f);
        }
        break;
    }
    case WorkspaceItem::listen:
    {
        juce::Path band;
        band.startNewSubPath(x + 4, cy + 2);
        band.cubicTo(x + 4, y + 4, right - 4, y + 4, right - 4, cy + 2);
        g.strokePath(band, roundStroke(stroke));
        g.drawRoundedRectangle(x + 4 - 2.75f, cy + 1, 5.5f, 0.28f * h, 2.0f, stroke);
        g.drawRoundedRectangle(right - 4 - 2.75f, cy + 1, 5.5f, 0.28f * h, 2.0f, stroke);
        break;
    }
    case WorkspaceItem::exportFiles:
    {
        line(g, cx, y + 2, cx, cy + 3, stroke);
        juce::Path barbs;
        barbs.startNewSubPath(cx - 5, y + 7);
        barbs.lineTo(cx, y + 2);
        barbs.lineTo(cx + 5, y + 7);
        g.strokePath(barbs, roundStroke(stroke));
        juce::Path tray;
        tray.startNewSubPath(x + 4, cy + 1);
        tray.lineTo(x + 4, bottom - 3);
        tray.lineTo(right - 4, bottom - 3);
        tray.lineTo(right - 4, cy + 1);
        g.strokePath(tray, roundStroke(stroke));
        break;
    }
    case WorkspaceItem::qmx:
    {
        const float capsuleW = 0.38f * w, capsuleH = 0.6f * h;
        g.drawRoundedRectangle(cx - capsuleW / 2, cy - capsuleH / 2, capsuleW, capsuleH, capsuleW / 2, stroke);
        line(g, cx, cy + capsuleH / 2, cx, bottom - 2, stroke);
        line(g, cx - 6, bottom - 2, cx + 6, bottom - 2, stroke);
        break;
    }
    case WorkspaceItem::audio:
        line(g, x + 6, cy, right - 6, cy, stroke);
        g.drawEllipse(x + 2, cy - 4, 8, 8, stroke);
        g.drawEllipse(right - 10, cy - 4, 8, 8, stroke);
        g.drawEllipse(cx - 4, y + 3, 8, 8, stroke);
        line(g, cx, cy, cx, y + 3, stroke);
        break;
    case WorkspaceItem::profile:
        g.strokePath(folderPath(b), squareStroke(stroke));
        break;
    case WorkspaceItem::measurements:
    {
        g.strokePath(folderPath(b), squareStroke(stroke));
        // The inset is a quarter of the width on all four sides, which keeps the pulse within the
        // folder outline.
        const auto r = b.reduced(0.25f * w);
        juce::Path pulse;
        pulse.startNewSubPath(r.getX(), r.getCentreY());
        pulse.lineTo(r.getCentreX() - 3, r.getY());
        pulse.lineTo(r.getCentreX() + 3, r.getBottom());
        pulse.lineTo(r.getRight(), r.getCentreY());
        g.strokePath(pulse, squareStroke(stroke));
        break;
    }
    }
}

} // namespace

// Lets other pages reuse the dock's glyphs. Unlike checkedIndex(), it ignores an item out of range
// instead of throwing, so a paint call can't fail on one.
void drawPageGlyph(juce::Graphics& g, WorkspaceItem item, juce::Rectangle<float> area)
{
    if (static_cast<std::uint64_t>(item) > 9)
        return;
    drawLineIcon(g, item, area, pageGlyphGrey, 1.6f);
}

// Reading order of the grid, two per row. A position in this array is the homeIndex used for
// layout, focus order and revealTile(), so each item that shownInGrid() accepts must appear here.
const std::array<WorkspaceItem, 6> ToolDock::homeOrder { WorkspaceItem::measurements, WorkspaceItem::eq,
                                                         WorkspaceItem::listen,       WorkspaceItem::qmx,
                                                         WorkspaceItem::audio,        WorkspaceItem::profile };

// ---------------------------------------------------------------------------

ToolDock::TileButton::TileButton(WorkspaceItem tileItem, const juce::String& tileLabel)
    : juce::Button(tileLabel), item(tileItem), label(tileLabel)
{
    // The click fires on release, so a press can still be abandoned by dragging off the tile.
    setTriggeredOnMouseDown(false);
    setMouseClickGrabsKeyboardFocus(true);
    updateAccessibility();
    updateInteractivity();
}

ToolDock::TileButton::~TileButton() = default;

// Rebuilds the title, description and tooltip from the label, awake and, for QMX, the two texts;
// call it after changing one of those. A sleeping tile other than the brand gets empty strings. An
// awake QMX tile with no value and the detail "Loaded" reads "QMX. Product ID: Not entered.
// Loaded".
void ToolDock::TileButton::updateAccessibility()
{
    const juce::String title = item == WorkspaceItem::brand ? juce::String("Velmora") : awake ? label : juce::String();
    setTitle(title);
    juce::String description = title;
    if (item == WorkspaceItem::qmx && awake)
        description = title + ". Product ID: " + (valueText.isEmpty() ? juce::String("Not entered") : valueText) + ". "
                    + detailText;
    setDescription(description);
    setTooltip(item == WorkspaceItem::brand ? juce::String() : description);
}

// Folds awake and the tile's own enabled flag into JUCE's enabled state, focus and cursor. The
// flags are kept apart so that waking a tile brings back the enabled state it had before. The
// brand tile is never usable.
void ToolDock::TileButton::updateInteractivity()
{
    const bool usable = item != WorkspaceItem::brand && awake && enabled;
    setEnabled(usable);
    setWantsKeyboardFocus(usable);
    setMouseCursor(usable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

bool ToolDock::TileButton::keyPressed(const juce::KeyPress& key)
{
    // Return and space both click. triggerClick() posts the click as a message, so the callback
    // runs after this method has returned.
    if (awake && enabled && (key.getKeyCode() == juce::KeyPress::returnKey || key.getKeyCode() == juce::KeyPress::spaceKey))
    {
        triggerClick();
        return true;
    }
    return juce::Button::keyPressed(key);
}

void ToolDock::TileButton::focusGained(FocusChangeType cause)
{
    juce::Button::focusGained(cause);
    // Set by the dock for grid tiles, where it scrolls the focused tile into view; the others
    // leave it empty.
    if (onFocusGained)
        onFocusGained();
}

void ToolDock::TileButton::paintBrand(juce::Graphics& g)
{
    // The picture gets 70 % of the tile less a margin of 10 across and 8 down: a tile 72 high
    // gives 0.7 × 64 = 44.8, rounded to 45. The max() calls keep a tiny tile from producing a
    // negative size.
    const auto area = juce::Rectangle<float>(0.7f * float(std::max(getWidth() - 10, 0)),
                                             0.7f * float(std::max(getHeight() - 8, 0)))
                          .withCentre(getLocalBounds().toFloat().getCentre())
                          .toNearestInt();
    if (image.isValid())
    {
        // The placement flags keep the proportions and never enlarge the image, so a small one
        // stays sharp.
        g.drawImageWithin(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        return;
    }
    const auto centre = area.toFloat().getCentre();
    const float r = 0.29f * std::min(float(area.getHeight()), 52.0f);
    g.setColour(velmoraBlue);
    g.drawEllipse(centre.x - r, centre.y - r, 2 * r, 2 * r, 2.0f);
    g.fillEllipse(centre.x - 2, centre.y - 2, 4, 4);
}

// Stands in "Product ID" for a missing QMX value on the painted tile, whereas the accessible
// description says "Not entered".
juce::String ToolDock::TileButton::shownValue() const
{
    return item == WorkspaceItem::qmx && valueText.isEmpty() ? juce::String("Product ID") : valueText;
}

// Lists the texts paintButton() puts on the tile, from top to bottom. The branches here mirror the
// ones there, so a change to what is painted has to be made in both.
juce::StringArray ToolDock::TileButton::paintedTexts() const
{
    if (item == WorkspaceItem::brand)
        return {};
    if (!awake)
        return { label };
    if (item == WorkspaceItem::listen)
        return { shownValue(), label };
    if (item == WorkspaceItem::qmx)
        return { shownValue(), detailText, label };
    return { label };
}

// Paints in layers: tile, outline, glyph, value texts, title, status badge and focus ring, so the
// later ones stay on top. The brand and sleeping tiles take their own short paths and return
// early.
void ToolDock::TileButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    if (item == WorkspaceItem::brand)
    {
        paintBrand(g);
        return;
    }
    const TileGeometry t { float(getWidth()), float(getHeight()) };
    const float s = t.side;
    const float corner = 0.23f * s;
    const auto titleRow = TileGeometry::titleRow(getWidth(), getHeight());

    // A sleeping tile is a faint outline with its glyph and title. Selection, hover, status and
    // value are left out, whatever the fields hold.
    if (!awake)
    {
        g.setColour(tileBackground.withAlpha(0.18f));
        g.fillRoundedRectangle(t.tile(), corner);
        g.setColour(tileOutline.withAlpha(0.24f));
        g.drawRoundedRectangle(t.outline(), corner, 1.0f);
        drawLineIcon(g, item, t.tile().reduced(0.24f * s), secondaryText.withAlpha(0.27f), 1.6f);
        g.setColour(secondaryText.withMultipliedAlpha(0.32f));
        g.setFont(juce::Font(14.4f));
        g.drawFittedText(label, titleRow, juce::Justification::centred, 2, 1.0f);
        return;
    }

    const float a = enabled ? 1.0f : 0.34f;
    // Selection outranks hover, and a press brightens whichever colour was chosen. The enabled
    // flag is checked again so that a disabled tile shows neither hover nor press.
    auto fill = selected ? velmoraBlue : (highlighted && enabled) ? tileHover : tileBackground;
    if (down && enabled)
        fill = fill.brighter(0.1f);
    g.setColour(fill.withMultipliedAlpha(a));
    g.fillRoundedRectangle(t.tile(), corner);
    if (selected)
    {
        g.setColour(velmoraBlue.brighter(0.33f).withMultipliedAlpha(a));
        g.drawRoundedRectangle(t.outline(), corner, 1.5f);
    }
    else
    {
        g.setColour(tileOutline.withMultipliedAlpha(a));
        g.drawRoundedRectangle(t.outline(), corner, 1.0f);
    }

    const bool hasTexts = item == WorkspaceItem::listen || item == WorkspaceItem::qmx;
    // Tiles with texts use a smaller glyph near the top to leave room below. On a side of 68 it is
    // 30 wide and ends 32 below the tile top, while the first text row starts at 43 for Listen and
    // at 39 for QMX.
    const auto iconBox = hasTexts ? juce::Rectangle<float>(t.left + 19, t.top + 7, std::max(s - 38, 0.0f), 25.0f)
                                  : t.tile().reduced(0.22f * s);
    auto iconColour = selected ? juce::Colours::white : secondaryText;
    if (item == WorkspaceItem::measureLeft)
        iconColour = juce::Colours::white;
    if (item == WorkspaceItem::measureRight)
        iconColour = rightRed;
    drawLineIcon(g, item, iconBox, iconColour.withMultipliedAlpha(a), selected ? 2.0f : 1.7f);

    if (item == WorkspaceItem::listen)
    {
        g.setColour(primaryText);
        drawTileValue(g, valueText, juce::Rectangle<float>(t.left + 4, t.top + s - 25, std::max(s - 8, 0.0f), 18), 11.0f);
    }
    else if (item == WorkspaceItem::qmx)
    {
        g.setColour(primaryText);
        // The two QMX rows meet without overlapping: on a side of 68 this one covers 39 to 53 and
        // the detail row 53 to 65.
        drawTileValue(g, shownValue(),
                      juce::Rectangle<float>(t.left + 4, t.top + s - 29, std::max(s - 8, 0.0f), 14), 10.5f);
        // The green depends on this exact text, so whoever passes detailText to setItemValue()
        // must keep the spelling.
        g.setColour(detailText == "Loaded" ? loadedText : secondaryText);
        drawTileValue(g, detailText, juce::Rectangle<float>(t.left + 4, t.top + s - 15, std::max(s - 8, 0.0f), 12), 9.0f);
    }

    g.setColour((selected ? primaryText : secondaryText).withMultipliedAlpha(a));
    g.setFont(juce::Font(14.4f, selected ? juce::Font::bold : juce::Font::plain));
    g.drawFittedText(label, titleRow, juce::Justification::centred, 2, 1.0f);

    if (status != WorkspaceTileStatus::none)
    {
        // On a side of 68 the badge is 15.6 wide; below a side of about 52 it stays at 12 so that
        // the mark remains readable.
        const float d = std::max(0.23f * s, 12.0f);
        const juce::Rectangle<float> badge(t.left + s - d, t.top, d, d);
        g.setColour(dockBackground.withMultipliedAlpha(a));
        // A disc in the dock's background colour, 2 px larger all round, separates the badge from
        // the tile under it.
        g.fillEllipse(badge.expanded(2.0f));
        g.setColour((status == WorkspaceTileStatus::attention ? attentionColour : completedColour).withMultipliedAlpha(a));
        g.fillEllipse(badge);
        if (status == WorkspaceTileStatus::complete)
        {
            juce::Path check;
            check.startNewSubPath(badge.getX() + 0.24f * d, badge.getY() + 0.52f * d);
            check.lineTo(badge.getX() + 0.43f * d, badge.getY() + 0.70f * d);
            check.lineTo(badge.getX() + 0.76f * d, badge.getY() + 0.30f * d);
            g.setColour(badgeCheck.withMultipliedAlpha(a));
            g.strokePath(check, roundStroke(1.8f));
        }
    }

    if (hasKeyboardFocus(false))
    {
        g.setColour(juce::Colours::white.withAlpha(0.9f));
        // The ring lies 2 px outside the tile. TileGeometry keeps at least 5 px free at the left
        // and above, so the component's bounds don't cut it.
        g.drawRoundedRectangle(t.left - 2, t.top - 2, s + 4, s + 4, 0.25f * s, 1.5f);
    }
}

// ---------------------------------------------------------------------------

ToolDock::ToolViewport::ToolViewport(ToolDock& owner) : dock(owner) {}

void ToolDock::ToolViewport::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Wheel events that began on a scroll bar are skipped, so they don't move the dock a second
    // time from here.
    if (e.eventComponent == &getVerticalScrollBar() || e.eventComponent == &getHorizontalScrollBar())
        return;
    // A NaN would pass through clamp() and leave lround() without a defined result.
    if (!std::isfinite(wheel.deltaY))
        return;
    // One full unit moves 120 px and larger deltas are capped there; 0.25 moves 30. A positive
    // delta scrolls up, hence the subtraction below.
    const int step = int(std::lround(std::clamp(double(wheel.deltaY), -1.0, 1.0) * 120.0));
    dock.position = std::clamp(dock.position - step, 0, dock.maximumScroll());
    setViewPosition(0, dock.position);
}

// Catches moves the dock didn't start, such as a drag of the scroll bar, and keeps position in
// step with them. It also runs after the dock's own setViewPosition() calls.
void ToolDock::ToolViewport::visibleAreaChanged(const juce::Rectangle<int>& area)
{
    dock.position = std::clamp(area.getY(), 0, dock.maximumScroll());
}

// ---------------------------------------------------------------------------

ToolDock::LinkButton::LinkButton() : juce::Button("Link Left and Right measurements")
{
    // JUCE flips the toggle before it calls onClick, so the dock's handler reads the new state.
    setClickingTogglesState(true);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void ToolDock::LinkButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float w = float(getWidth()), h = float(getHeight());
    const float cx = w / 2, cy = h / 2;
    if (highlighted || hasKeyboardFocus(true))
    {
        g.setColour(velmoraBlue.withAlpha(0.16f));
        g.fillRoundedRectangle(1, 1, std::max(w - 2, 0.0f), std::max(h - 2, 0.0f), 6);
    }
    const bool on = getToggleState();
    const float alpha = !isEnabled() ? 0.28f : down ? 0.7f : 1.0f;
    g.setColour((on ? velmoraBlue : secondaryText).withMultipliedAlpha(alpha));
    // Two capsules 14 wide, 8 px apart, overlap by 6 like links of a chain. When off, a slanted
    // stroke in the background colour cuts through the overlap.
    g.drawRoundedRectangle(cx - 11, cy - 5, 14, 10, 5, 1.8f);
    g.drawRoundedRectangle(cx - 3, cy - 5, 14, 10, 5, 1.8f);
    if (!on)
    {
        g.setColour(dockBackground);
        g.drawLine(cx - 1, cy - 7, cx + 1, cy + 7, 3.0f);
    }
}

// ---------------------------------------------------------------------------

ToolDock::ToolDock()
{
    setName("Velmora tools");
    setTitle("Velmora tools");
    setDescription("Calibration workspace");
    setOpaque(true);

    viewport = std::make_unique<ToolViewport>(*this);
    viewport->setScrollBarThickness(10);
    // The false leaves ownership of content with the dock; the viewport must not delete it.
    viewport->setViewedComponent(&content, false);
    viewport->setScrollBarsShown(false, false);
    viewport->getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, scrollThumb);
    addAndMakeVisible(*viewport);

    // Creates a button for each index, but only the grid items and the brand get a parent. The
    // rest aren't shown, yet they still answer to the setters and buttonFor().
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        const auto item = WorkspaceItem(i);
        tiles[i] = std::make_unique<TileButton>(item, labels[i]);
        tiles[i]->onClick = [this, item] { invoke(item); };
        if (shownInGrid(i))
        {
            const auto homeIndex = int(std::find(homeOrder.begin(), homeOrder.end(), item) - homeOrder.begin());
            content.addAndMakeVisible(*tiles[i]);
            // JUCE treats a focus order of 0 as unset, so the numbers start at 1. Tabbing then
            // follows homeOrder and not the order of creation.
            tiles[i]->setExplicitFocusOrder(homeIndex + 1);
            tiles[i]->onFocusGained = [this, homeIndex] { revealTile(homeIndex); };
        }
        else if (item == WorkspaceItem::brand)
            addAndMakeVisible(*tiles[i]);
    }

    linkToggle = std::make_unique<LinkButton>();
    content.addAndMakeVisible(*linkToggle);
    linkToggle->onClick = [this] {
        if (onMeasurementLinkChanged)
            onMeasurementLinkChanged(linkToggle->getToggleState());
    };
    refreshSelection();
}

ToolDock::~ToolDock()
{
    // Buttons leave their parent as they are deleted, while content still exists. The viewport,
    // which holds a reference to this dock, follows before the dock's members go.
    for (auto i = tiles.size(); i-- > 0;)
        tiles[i].reset();
    viewport.reset();
    linkToggle.reset();
}

// The common way to a button: an item out of range throws here before anything is changed.
ToolDock::TileButton& ToolDock::tile(WorkspaceItem item) const
{
    return *tiles[checkedIndex(item)];
}

// Zero when the grid fits. With 388 of content in a view of 300 it is 88.
int ToolDock::maximumScroll() const
{
    return std::max(contentHeight - viewHeight, 0);
}

void ToolDock::scrollTo(int y)
{
    position = std::clamp(y, 0, maximumScroll());
    viewport->setViewPosition(0, position);
}

// Applies the entries in turn, touching only what differs. An entry with an invalid item throws at
// setItemLabel(), and the entries before it stay applied.
void ToolDock::applyPresentation(const workspacepresentation::WorkspacePresentation& presentation)
{
    for (const auto& p : presentation.tiles)
    {
        // The byte count is passed along, so the label needs no terminating zero.
        setItemLabel(p.item, juce::String::fromUTF8(p.label.data(), int(p.label.size())));
        auto& t = tile(p.item);
        if (t.status != p.status)
        {
            t.status = p.status;
            t.repaint();
        }
        if (t.enabled != p.enabled)
        {
            t.enabled = p.enabled;
            t.updateInteractivity();
            t.repaint();
        }
        setItemAwake(p.item, p.awake);
    }
}

void ToolDock::setItemLabel(WorkspaceItem item, const juce::String& text)
{
    auto& t = tile(item);
    if (t.label == text)
        return;
    t.label = text;
    t.setButtonText(text);
    t.updateAccessibility();
    t.repaint();
}

void ToolDock::setItemStatus(WorkspaceItem item, WorkspaceTileStatus status)
{
    auto& t = tile(item);
    if (t.status == status)
        return;
    t.status = status;
    t.repaint();
}

void ToolDock::setItemEnabled(WorkspaceItem item, bool enabled)
{
    auto& t = tile(item);
    if (t.enabled == enabled)
        return;
    t.enabled = enabled;
    t.updateInteractivity();
    t.repaint();
}

// Eligible and enabled are one flag under two names; the later call wins.
void ToolDock::setItemEligible(WorkspaceItem item, bool eligible)
{
    setItemEnabled(item, eligible);
}

// Both updates are needed: the title is blank during sleep, and usability depends on awake as well
// as enabled.
void ToolDock::setItemAwake(WorkspaceItem item, bool awake)
{
    auto& t = tile(item);
    if (t.awake == awake)
        return;
    t.awake = awake;
    t.updateAccessibility();
    t.updateInteractivity();
    t.repaint();
}

void ToolDock::setItemValue(WorkspaceItem item, const juce::String& valueText, const juce::String& detailText)
{
    auto& t = tile(item);
    if (t.valueText == valueText && t.detailText == detailText)
        return;
    t.valueText = valueText;
    t.detailText = detailText;
    // Only the QMX description quotes these texts; for other items a repaint is enough.
    if (item == WorkspaceItem::qmx)
        t.updateAccessibility();
    t.repaint();
}

std::pair<juce::String, juce::String> ToolDock::itemValue(WorkspaceItem item) const
{
    const auto& t = tile(item);
    return { t.valueText, t.detailText };
}

void ToolDock::setSelectedItem(WorkspaceItem item)
{
    // Validates before the comparison, so a bad item throws and the current selection stays.
    checkedIndex(item);
    if (item == selectedItem)
        return;
    selectedItem = item;
    refreshSelection();
}

// Only tiles whose state flips are repainted, normally the old and the new selection.
void ToolDock::refreshSelection()
{
    for (auto& t : tiles)
    {
        const bool isSelected = t->item == selectedItem;
        if (t->selected != isSelected)
        {
            t->selected = isSelected;
            t->repaint();
        }
    }
}

// Whether the tile can be used right now. isItemEligible() reports the enabled flag alone, so a
// sleeping tile may be eligible without being enabled.
bool ToolDock::isItemEnabled(WorkspaceItem item) const
{
    const auto& t = tile(item);
    return t.awake && t.enabled;
}

bool ToolDock::isItemAwake(WorkspaceItem item) const
{
    return tile(item).awake;
}

bool ToolDock::isItemEligible(WorkspaceItem item) const
{
    return tile(item).enabled;
}

ToolDock::WorkspaceTileStatus ToolDock::itemStatus(WorkspaceItem item) const
{
    return tile(item).status;
}

juce::Button& ToolDock::buttonFor(WorkspaceItem item)
{
    return tile(item);
}

const juce::Button& ToolDock::buttonFor(WorkspaceItem item) const
{
    return tile(item);
}

std::size_t ToolDock::indexOf(WorkspaceItem item) const
{
    return checkedIndex(item);
}

// Target of each tile's onClick. It doesn't look at awake or enabled; clicks are held back
// earlier, by the button state that updateInteractivity() sets.
void ToolDock::invoke(WorkspaceItem item)
{
    checkedIndex(item);
    if (onItemInvoked)
        onItemInvoked(item);
}

void ToolDock::setBrandSymbolImage(juce::Image image)
{
    tiles[0]->image = std::move(image);
    tiles[0]->repaint();
}

void ToolDock::setNowSymbolImage(juce::Image image)
{
    setBrandSymbolImage(std::move(image));
}

int ToolDock::scrollPosition() const
{
    return position;
}

// A saved offset is clamped to the present layout, so call this after resized() has set the
// heights; otherwise the limit is that of the old size.
void ToolDock::restoreScrollPosition(int y)
{
    scrollTo(y);
}

// Scrolls by the least amount that shows the whole tile: up to its top edge or down to its bottom
// edge, and not at all when it is already visible. Two tiles share a row, so homeIndex 4 and 5
// both give row 2. A tile that is asleep or disabled leaves position as it was.
void ToolDock::revealTile(int homeIndex)
{
    if (homeIndex < 0 || homeIndex > 5)
        return;
    const auto& t = tile(homeOrder[std::size_t(homeIndex)]);
    if (t.awake && t.enabled)
    {
        const int top = (homeIndex / 2) * (tileHeight + 14);
        if (top < position)
            position = std::clamp(top, 0, maximumScroll());
        else if (top + tileHeight > position + viewHeight)
            position = std::clamp(top + tileHeight - viewHeight, 0, maximumScroll());
    }
    viewport->setViewPosition(0, position);
}

void ToolDock::setMeasurementLink(bool linked, bool available, bool busy)
{
    // Without a notification, so a state set from outside isn't reported back through
    // onMeasurementLinkChanged.
    linkToggle->setToggleState(linked, juce::dontSendNotification);
    // While busy, an existing link can still be undone but a new one can't be made.
    linkToggle->setEnabled(available && (linked || !busy));
    const juce::String tip =
        !available ? "Automatic Left then Right needs a normal stereo QMX pair. Other setups remain manual."
        : linked   ? "Linked: measure Left then Right automatically. Click to measure each side separately."
                   : "Separate: measure each side manually. Click to link Left then Right.";
    linkToggle->setTooltip(tip);
    linkToggle->setDescription(tip);
}

juce::Button& ToolDock::measurementLinkButton()
{
    return *linkToggle;
}

void ToolDock::paint(juce::Graphics& g)
{
    // The dock is declared opaque, so it has to cover its whole area itself.
    g.fillAll(dockBackground);
    g.setColour(dividerLine);
    g.fillRect(getWidth() - 1, 0, 1, getHeight());
}

void ToolDock::resized()
{
    const int W = getWidth(), H = getHeight();
    // The top 102 px belong to the brand tile. At least 1 is kept for the view, so a very low dock
    // doesn't end up with a negative height.
    const int v = std::max(H - 102, 1);
    const bool changed = W != lastWidth || v != viewHeight;
    lastWidth = W;
    viewHeight = v;

    // Width 200 gives extra = 28 × 0.67, rounded to 19, grid = 166, tiles of 79 and a left edge of
    // 17. Width 150 hits the other limit: grid = 134, tiles of 63, left edge 8. The floor of 17
    // keeps grid at 1 or more.
    const int widthForGrid = std::max(W, 17);
    const int extra = int(std::lround(std::max(double(widthForGrid - 8) / 2.0 - 68.0, 0.0) * 0.67));
    const int grid = std::min(std::max(extra, 18) * 2 + 128, widthForGrid - 16);
    tileWidth = std::max((grid - 8) / 2, 1);
    gridLeft = (W - 2 * tileWidth - 8) / 2;
    contentHeight = std::max(v, gridMinimumHeight);
    // A taller dock has less to scroll, so the old offset is clamped before the view is laid out
    // again.
    position = std::clamp(position, 0, maximumScroll());

    tiles[0]->setBounds(8, 12, W - 16, 72);

    const bool scrolling = v < gridMinimumHeight;
    viewport->setScrollBarsShown(scrolling, false);
    viewport->setBounds(0, 102, W, v);
    // The 10 px taken off match the scroll bar's thickness. Tile positions come from the full
    // width, so the columns don't shift when the bar appears.
    content.setSize(scrolling ? W - 10 : W, contentHeight);

    for (std::size_t k = 0; k < homeOrder.size(); ++k)
        tile(homeOrder[k]).setBounds(gridLeft + int(k % 2) * (tileWidth + 8), int(k / 2) * gridRowPitch, tileWidth,
                                     tileHeight);
    linkToggle->setBounds({});
    linkToggle->setVisible(false);

    // Set again now that the content has its new size, since the viewport limits the offset by
    // that size.
    viewport->setViewPosition(0, position);
    // After a real change of size the focused tile may have left the view, so it is brought back.
    // A layout pass with the same size leaves the user's scrolling alone.
    if (changed)
        for (std::size_t k = 0; k < homeOrder.size(); ++k)
            if (tile(homeOrder[k]).hasKeyboardFocus(false))
                revealTile(int(k));
}

} // namespace velmora::app
