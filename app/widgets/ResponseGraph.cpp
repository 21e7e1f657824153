/*
 * Turns measured sources or a ready-made review frame into a painted plot, and pointer and key
 * events into changes of what the plot shows. Data arrives through bindSources, which calls sync
 * to build a frame and add take counts to its labels, or through setReviewFrame; both hand the
 * frame to `interaction`. Painting then reads the frame, view and readout back from `interaction`,
 * so handlers change it first and ask for a repaint after. A press near the editable target
 * bypasses `interaction` and is reported through callbacks until the button is released.
 */
#include "app/widgets/ResponseGraph.h"

#include "app/presentation/GraphPresentation.h"
#include "app/presentation/Motion.h"
#include "app/presentation/TakeCount.h"
#include "app/widgets/CurveDrawing.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace velmora::app
{
namespace
{

namespace gi = graphinteraction;
namespace gp = graphpresentation;

const juce::Colour background(0xff16191d);
const juce::Colour strongVerticalGrid(0xff59616a);
const juce::Colour verticalGrid(0xff30363d);
const juce::Colour majorGrid(0xff4b525a);
const juce::Colour minorGrid(0xff272d34);
// The one translucent colour here: alpha 0xa0 lets the curves show faintly through the readout's
// box.
const juce::Colour readoutFill(0xa011151a);
const juce::Colour hintText(0xffaab9c6);
const juce::Colour activityTrack(0xff344452);
const juce::Colour activitySegment(0xff56c8ff);

// Rounds halves to even, as the layout asks.
int nearest(double v)
{
    // nearbyint follows the current rounding mode, halves to even by default: 2.5 gives 2 and 3.5
    // gives 4.
    return int(std::nearbyint(v));
}

bool startsWith(const std::string& text, std::string_view prefix)
{
    // compare() cuts the range to the text's length, so a text shorter than the prefix is merely
    // unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// paintLegend relies on this test: once it holds, an id that does not start with "left" must start
// with "right", and five characters can be cut from it.
bool isEarCurve(const std::string& id)
{
    return startsWith(id, "left") || startsWith(id, "right");
}

bool drawnDashedWhileOptimising(const std::string& id)
{
    return id.find("fitted") != std::string::npos || id.find("predicted") != std::string::npos;
}

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), int(text.size()));
}

// A dB tick label in the shortest general form: "-12", "2.5".
juce::String dbText(double value)
{
    // The classic locale keeps the decimal point a dot whatever the global locale is.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

gi::Point pointOf(const juce::MouseEvent& e)
{
    return { double(e.position.x), double(e.position.y) };
}

juce::Rectangle<int> roundedBox(const gi::Box& box)
{
    return { nearest(box.x), nearest(box.y), nearest(box.width), nearest(box.height) };
}

// The curves in frame order: each series' visible segments joined into
// polylines, a segment starting a new one unless it begins where the last
// ended, drawn as one curve.
void paintCurves(juce::Graphics& g, const gi::Frame& frame, const gi::Domain& view, const gi::Box& box,
                 bool optimising)
{
    // The segments must come grouped by ascending series index. `next` only moves forward, so a
    // segment of an earlier series turning up late would stop the scan, leaving it and all after
    // it undrawn.
    const auto segments = gi::visibleSegments(frame.series, view, box);
    std::vector<curvedrawing::Curve> curves;
    std::size_t next = 0;
    for (std::size_t s = 0; s < frame.series.size(); ++s)
    {
        curvedrawing::Curve curve;
        gi::Point last;
        for (; next < segments.size() && segments[next].seriesIndex == s; ++next)
        {
            const auto& segment = segments[next];
            // Ends are compared exactly, so only identical coordinates join. Segments (0,0)-(1,1),
            // (1,1)-(2,0) and (5,0)-(6,1) give two polylines, of three points and two. The empty()
            // test comes first because `last` means nothing before the first segment.
            if (curve.polylines.empty() || segment.from.x != last.x || segment.from.y != last.y)
                curve.polylines.push_back({ { float(segment.from.x), float(segment.from.y) } });
            curve.polylines.back().emplace_back(float(segment.to.x), float(segment.to.y));
            last = segment.to;
        }
        if (curve.polylines.empty())
            continue;
        const auto& series = frame.series[s];
        curve.colour = juce::Colour(series.colour);
        curve.width = series.width;
        // setOptimising repaints on each change, which is what switches the dashes on and off.
        if (optimising && drawnDashedWhileOptimising(series.id))
            curve.dashes = { 8.0f, 5.0f };
        curves.push_back(std::move(curve));
    }
    curvedrawing::drawCurves(g, curves);
}

// One legend cell. A null series marks an ear that has no curve for its row; otherwise the pointer
// borrows from the frame being painted and must not outlive that call.
struct LegendEntry
{
    const gi::Series* series = nullptr;
    float labelWidth = 0.0f;
};

void paintLegendEntry(juce::Graphics& g, const LegendEntry& entry, float x, float y)
{
    g.setColour(juce::Colour(entry.series->colour));
    g.drawLine(x, y + 9, x + 12, y + 9, entry.series->width);
    g.setColour(juce::Colours::white);
    // The text starts 17 after the line sample's start and gets the rest of the width that
    // columnWidth reserves, the label plus 32.
    g.drawText(utf8(entry.series->label), int(x + 17), int(y), int(entry.labelWidth + 32 - 17), 18,
               juce::Justification::centredLeft, true);
}

// Plain entries in one column and ear curves in a left and a right column,
// side by side, or stacked when they are too wide; the legend sits above the
// plot and grows upwards with its rows.
void paintLegend(juce::Graphics& g, const gi::Frame& frame, const gi::Box& box)
{
    const juce::Font font(16.5f);
    g.setFont(font);
    std::vector<LegendEntry> plain;
    std::vector<std::string> keys;
    std::vector<LegendEntry> left, right;
    for (const auto& series : frame.series)
    {
        if (!series.inLegend)
            continue;
        const LegendEntry entry { &series, font.getStringWidthFloat(utf8(series.label)) };
        if (!isEarCurve(series.id))
        {
            plain.push_back(entry);
            continue;
        }
        const bool isLeft = startsWith(series.id, "left");
        // The rest of the id pairs the ears: "left-a" and "right-a" would both give "-a" and share
        // a row. A second curve with the same ear and key replaces the first.
        const auto key = series.id.substr(isLeft ? 4 : 5);
        auto found = std::find(keys.begin(), keys.end(), key);
        // Taken before the push_back below, which may invalidate `found`. For a new key it equals
        // the old keys.size(), the very slot about to be added.
        const auto index = std::size_t(found - keys.begin());
        if (found == keys.end())
        {
            // `keys`, `left` and `right` grow together, so one index serves all three; the ear not
            // yet seen keeps a null series.
            keys.push_back(key);
            left.emplace_back();
            right.emplace_back();
        }
        (isLeft ? left : right)[index] = entry;
    }

    auto columnWidth = [](const std::vector<LegendEntry>& entries) {
        // Starting below zero tells a column without entries, which takes no width, from one whose
        // labels are empty, which still needs 32 for its line sample and gaps.
        float widest = -1.0f;
        for (const auto& e : entries)
            if (e.series != nullptr)
                widest = std::max(widest, e.labelWidth);
        return widest < 0.0f ? 0.0f : widest + 32.0f;
    };
    const float plainWidth = columnWidth(plain), leftWidth = columnWidth(left), rightWidth = columnWidth(right);
    // With a box 600 wide the columns may take 500 in all: widths 200, 160 and 160 make 520 and
    // stack. Stacking moves the ear rows below the plain ones; left and right stay side by side.
    const bool stacked = plainWidth + leftWidth + rightWidth > float(box.width) - 100.0f;
    const std::size_t rows = stacked ? plain.size() + keys.size() : std::max(plain.size(), keys.size());
    // Rows are 18 high with 4 spare, and at least 40 is kept: one or two rows start 40 above the
    // plot, three start 58 above.
    const float top = float(box.y) - std::max(float(rows) * 18.0f + 4.0f, 40.0f);
    const float x0 = float(box.x);

    for (std::size_t i = 0; i < plain.size(); ++i)
        paintLegendEntry(g, plain[i], x0, top + 18.0f * float(i));

    const float earX = stacked ? x0 : x0 + plainWidth;
    const std::size_t firstEarRow = stacked ? plain.size() : 0;
    for (std::size_t k = 0; k < keys.size(); ++k)
    {
        const float y = top + 18.0f * float(firstEarRow + k);
        if (left[k].series != nullptr)
            paintLegendEntry(g, left[k], earX, y);
        if (right[k].series != nullptr)
            paintLegendEntry(g, right[k], earX + leftWidth, y);
    }
}

// Looks at the stored points within the visible frequencies, so a curve running off sideways does
// not count. A point exactly on a level limit is inside.
bool anyPointOutsideLevels(const gi::Frame& frame, const gi::Domain& view, double fMin, double fMax)
{
    for (const auto& series : frame.series)
        for (const auto& [hz, db] : series.points)
            if (hz >= fMin && hz <= fMax && (db > view.yMax || db < view.yMin))
                return true;
    return false;
}

void paintReadout(juce::Graphics& g, const gi::Readout& readout, const gi::Domain& view, const gi::Box& box)
{
    const auto pixel = gi::toPixel({ std::log10(readout.frequency), readout.levelDb }, view, box);
    // Written as a negated "inside" test so that a NaN coordinate, which fails every comparison,
    // also draws nothing.
    if (!(pixel.x >= box.x && pixel.x <= box.x + box.width && pixel.y >= box.y && pixel.y <= box.y + box.height))
        return;
    const juce::Font font(14.4f);
    g.setFont(font);
    juce::StringArray lines;
    lines.addLines(utf8(gi::formatReadout(readout)));
    float widest = 0.0f;
    for (const auto& line : lines)
        widest = std::max(widest, font.getStringWidthFloat(line));
    // The 20 added to the width is the padding of 10 on either side of the text; 68 holds three
    // rows of 20 with 4 above and below.
    const auto r = gi::readoutBox(pixel, box, double(widest) + 20.0, 68.0);
    g.setColour(readoutFill);
    g.fillRoundedRectangle(float(r.x), float(r.y), float(r.width), float(r.height), 5.0f);
    g.setColour(juce::Colours::white);
    g.fillEllipse(float(pixel.x) - 4.5f, float(pixel.y) - 4.5f, 9.0f, 9.0f);
    for (int i = 0; i < lines.size(); ++i)
        g.drawText(lines[i],
                   juce::Rectangle<float>(float(r.x) + 10, float(r.y) + 4 + 20.0f * float(i),
                                          std::max(float(r.width) - 20, 0.0f), 20.0f),
                   juce::Justification::centredLeft, true);
}

} // namespace

// ---------------------------------------------------------------------------

ResponseGraph::ActivityBar::ActivityBar()
{
    setName("EQ optimisation progress");
    // An opaque component must cover its whole area, which paint does with fillAll; in return JUCE
    // need not draw the graph beneath it on each tick.
    setOpaque(true);
    // Lets pointer events through to the graph behind the bar.
    setInterceptsMouseClicks(false, false);
}

ResponseGraph::ActivityBar::~ActivityBar()
{
    stopTimer();
}

void ResponseGraph::ActivityBar::paint(juce::Graphics& g)
{
    g.fillAll(background);
    g.setColour(activityTrack);
    g.fillRoundedRectangle(0.0f, 1.0f, float(getWidth()), 2.0f, 1.0f);
    g.setColour(activitySegment);
    // The position comes from the clock rather than from a count of ticks, so a late or skipped
    // repaint does not slow the movement.
    const auto x = float(motion::activityBarOffset(juce::Time::getMillisecondCounterHiRes()));
    g.fillRoundedRectangle(x, 1.0f, 20.0f, 2.0f, 1.0f);
}

void ResponseGraph::ActivityBar::timerCallback()
{
    if (isShowing())
        repaint();
}

// ---------------------------------------------------------------------------

ResponseGraph::ResponseGraph()
{
    // The drawn plot is kept as an image, so a change to `interaction` or to a setting becomes
    // visible only after a repaint().
    setBufferedToImage(true);
    // addChildComponent, unlike addAndMakeVisible, leaves the child hidden; setOptimising shows
    // the bar when it is needed.
    addChildComponent(activityBar);
    addChildComponent(statusLabel);
    statusLabel.setName("Graph and playback status");
    statusLabel.setFont(juce::Font(15.75f));
    statusLabel.setColour(juce::Label::textColourId, hintText);
    statusLabel.setJustificationType(juce::Justification::centredLeft);
    statusLabel.setBorderSize(juce::BorderSize<int>(0));
}

ResponseGraph::~ResponseGraph() = default;

// Worked out afresh from the current size at each use, so that painting and hit testing share one
// geometry even after a resize.
gi::Box ResponseGraph::currentPlotBox() const
{
    return gi::plotBox(getWidth(), getHeight());
}

void ResponseGraph::setOptimising(bool isOptimising)
{
    // Repeated calls with the same state must not restart the timer or repaint.
    if (isOptimising == optimising)
        return;
    optimising = isOptimising;
    activityBar.setVisible(optimising);
    if (optimising)
        activityBar.startTimerHz(20);
    else
        activityBar.stopTimer();
    repaint();
}

void ResponseGraph::setContext(const juce::String& caption, const juce::String& description)
{
    statusLabel.setText(caption, juce::dontSendNotification);
    statusLabel.setTooltip(description);
    statusLabel.setDescription(description);
}

void ResponseGraph::bindSources(const core::MeasurementSession* session, const core::TargetDefinition* target,
                                const core::ContinuousCorrection* correction, const core::PeqFitResult* fit,
                                const presentationpreview::StereoResponse* preview,
                                const core::TargetDefinition* previewTarget, std::uint64_t generation)
{
    const bool changed = binding.bind(session, target, correction, fit, preview, previewTarget, generation);
    // The owner writes the take counts straight into the public members and bind() is not given
    // them, so a change is found by comparing with the counts of the last call.
    const bool countsChanged = leftTakeCount != syncedLeftTakeCount || rightTakeCount != syncedRightTakeCount;
    syncedLeftTakeCount = leftTakeCount;
    syncedRightTakeCount = rightTakeCount;
    // A review frame has replaced the bound one in `interaction`, so leaving review needs a sync
    // even when no source changed.
    const bool wasReview = reviewMode;
    reviewMode = false;
    if (changed || countsChanged || wasReview)
        sync();
}

void ResponseGraph::sync()
{
    // The previous frame is passed only once there is one, and a smoothingN of 0 falls back to 12.
    auto frame = binding.frame(viewMode, smoothingOn, relativeLevel, interaction.hasFrame ? &interaction.frame : nullptr,
                               smoothingN == 0 ? 12 : smoothingN);
    for (auto& series : frame.series)
    {
        const auto count = startsWith(series.id, "left")    ? leftTakeCount
                           : startsWith(series.id, "right") ? rightTakeCount
                                                            : 0;
        if (count != 0)
            series.label += " (" + takeCountText(static_cast<std::size_t>(count)) + ")";
    }
    // Must be read before update(), which replaces the state. While optimising, a new frame of the
    // same generation and mode keeps the user's zoom; any other frame gets the view that update()
    // leaves.
    const auto before = interaction.snapshot();
    const bool keepView = optimising && before.generation == binding.generation && before.mode == frame.mode;
    interaction.update(std::move(frame), binding.generation);
    if (keepView)
    {
        auto kept = interaction.snapshot();
        // Only the view is put back; the rest of the snapshot is the state after update(), so
        // nothing older is restored with it.
        kept.view = before.view;
        interaction.restore(kept);
    }
    // keyPressed acts only while the graph itself has focus, so focus is accepted once there is a
    // frame to act on.
    setWantsKeyboardFocus(true);
    repaint();
}

void ResponseGraph::setReviewFrame(gi::Frame frame, const juce::String& axisLabel, std::uint64_t token)
{
    // The same review handed in again leaves view and image alone. Label, token and frame must all
    // match, and the graph must still be in review.
    if (reviewMode && reviewAxisLabel == axisLabel && interaction.snapshot().generation == token
        && interaction.frame == frame)
        return;
    reviewAxisLabel = axisLabel;
    reviewMode = true;
    setWantsKeyboardFocus(true);
    interaction.update(std::move(frame), token);
    repaint();
}

void ResponseGraph::resized()
{
    const auto box = currentPlotBox();
    // The bar ends 8 short of the plot's right edge: with that edge at 700 it spans 612 to 692.
    activityBar.setBounds(int(box.x + box.width) - 88, int(box.y) - 17, 80, 4);
    // The axis title painted below the plot ends 54 under its bottom edge, so 56 clears it.
    statusLabel.setBounds(int(box.x), int(box.y + box.height) + 56, int(box.width), 16);
}

// ---------------------------------------------------------------------------

void ResponseGraph::mouseDown(const juce::MouseEvent& e)
{
    const auto box = currentPlotBox();
    const auto p = pointOf(e);
    const bool inside = p.x >= box.x && p.x <= box.x + box.width && p.y >= box.y && p.y <= box.y + box.height;
    if (inside)
    {
        grabKeyboardFocus();
        if (onFocus)
            onFocus();
    }
    dragging = false;

    // Shift and repeated clicks stay with `interaction`, so zooming or pinning gestures are not
    // taken for a target drag.
    if (targetEditing && !e.mods.isShiftDown() && e.getNumberOfClicks() == 1 && inside)
    {
        const double x = gi::fromPixel(p, interaction.view, box).x;
        const auto value = gi::valueAt(interaction.frame.series, { "editable-target", std::pow(10.0, x), std::nullopt });
        if (value.has_value())
        {
            const auto onCurve = gi::toPixel({ x, value->levelDb }, interaction.view, box);
            // The distance is measured vertically at the pointer's own frequency, not to the
            // nearest point of the curve.
            if (std::abs(onCurve.y - p.y) < 12.0)
            {
                dragging = true;
                dragStartHz = std::pow(10.0, x);
                dragStartY = p.y;
                // A copy, because the view may change while the drag is reported; the pixel-to-dB
                // scale must stay that of the press.
                dragView = interaction.view;
                if (onTargetDragBegan)
                    onTargetDragBegan();
                // `interaction` never sees this press, and mouseDrag and mouseUp withhold the rest
                // of the gesture as well.
                return;
            }
        }
    }
    interaction.pointerDown(p, box, e.mods.isShiftDown(), e.getNumberOfClicks());
    repaint();
}

void ResponseGraph::mouseDrag(const juce::MouseEvent& e)
{
    const auto box = currentPlotBox();
    const auto p = pointOf(e);
    if (dragging)
    {
        // Reports the whole change since the press, not a step since the last event, always at the
        // starting frequency. Pixel y grows downwards, so upward is positive: 30 pixels up in a
        // box 300 high showing 40 dB gives +4 dB.
        if (onTargetDragged)
            onTargetDragged(dragStartHz, (dragStartY - p.y) * (dragView.yMax - dragView.yMin) / box.height);
        return;
    }
    interaction.pointerDrag(p, box);
    repaint();
}

void ResponseGraph::mouseUp(const juce::MouseEvent& e)
{
    if (dragging)
    {
        dragging = false;
        if (onTargetDragEnded)
            onTargetDragEnded();
        return;
    }
    interaction.pointerUp(pointOf(e), currentPlotBox(), e.getNumberOfClicks());
    // Called after each release that did not end a target drag, whether or not the pin changed; an
    // empty id means there is no readout.
    if (onPinChanged)
    {
        const auto readout = interaction.readout();
        onPinChanged(readout ? readout->seriesId : std::string());
    }
    repaint();
}

void ResponseGraph::mouseDoubleClick(const juce::MouseEvent& e)
{
    interaction.doubleClick(pointOf(e), currentPlotBox());
    repaint();
}

void ResponseGraph::mouseMove(const juce::MouseEvent& e)
{
    if (!onHoverChanged)
        return;
    const auto p = pointOf(e);
    // Distances are kept squared, so 64 means 8 pixels. The strict comparison below lets the
    // earlier segment win a tie.
    double best = 64.0;
    std::string nearestId;
    for (const auto& s : gi::visibleSegments(interaction.frame.series, interaction.view, currentPlotBox()))
    {
        const double dx = s.to.x - s.from.x, dy = s.to.y - s.from.y;
        const double lengthSquared = dx * dx + dy * dy;
        // The pointer's projection onto the segment, held between its ends. For (0,0)-(10,0) and a
        // pointer at (4,3), t is 0.4 and the squared distance 9. A segment of zero length is
        // treated as its starting point, avoiding a division by zero.
        const double t = lengthSquared > 0.0
                             ? std::clamp(((p.x - s.from.x) * dx + (p.y - s.from.y) * dy) / lengthSquared, 0.0, 1.0)
                             : 0.0;
        const double ex = p.x - (s.from.x + t * dx), ey = p.y - (s.from.y + t * dy);
        const double d = ex * ex + ey * ey;
        if (d < best)
        {
            best = d;
            nearestId = interaction.frame.series[s.seriesIndex].id;
        }
    }
    // Sent on every move, with an empty id when no curve is near enough.
    onHoverChanged(nearestId);
}

void ResponseGraph::mouseExit(const juce::MouseEvent&)
{
    if (onHoverChanged)
        onHoverChanged({});
}

void ResponseGraph::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto box = currentPlotBox();
    // Outside the graph's own regions the event goes to the base class, which hands it to the
    // parent, so a scrolling container still scrolls.
    if (interaction.region(pointOf(e), box) == gi::Axis::None)
    {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    interaction.wheel(pointOf(e), box, wheel.deltaY, wheel.isInertial);
    repaint();
}

void ResponseGraph::mouseMagnify(const juce::MouseEvent& e, float scaleFactor)
{
    const auto box = currentPlotBox();
    if (interaction.region(pointOf(e), box) == gi::Axis::None)
    {
        juce::Component::mouseMagnify(e, scaleFactor);
        return;
    }
    interaction.magnify(pointOf(e), box, scaleFactor);
    repaint();
}

bool ResponseGraph::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Shift is let through, since some characters need it; the other modifiers leave the key to
    // shortcuts elsewhere.
    if (!hasKeyboardFocus(false) || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    // The whole character goes on, so a key outside 7-bit ASCII is never
    // mistaken for one whose low byte matches a command.
    const char32_t character = key.getKeyCode() == juce::KeyPress::escapeKey ? char32_t(27)
                                                                             : char32_t(key.getTextCharacter());
    // A character that `interaction` does not use returns false, so JUCE offers the key to other
    // handlers.
    if (!interaction.key(character))
        return false;
    repaint();
    return true;
}

// ---------------------------------------------------------------------------

juce::String ResponseGraph::axisTitle() const
{
    // The first match wins: a review's own label beats any view mode, and modes 1, 3, 4 and 5 beat
    // the frame's relative flag.
    juce::String title;
    if (reviewMode)
        title = reviewAxisLabel;
    else if (viewMode == 1 || viewMode == 4)
        title = "Correction [dB]";
    else if (viewMode == 3)
        title = "Exported EQ gain [dB]";
    else if (viewMode == 5)
        title = "Regularised relative level [dB]";
    else if (interaction.frame.relative)
        title = "Relative level [dB]";
    else if (leftTakeCount != 0)
        title = "Calibrated level [dB]";
    else
        title = "Raw transfer level [dB]";
    if (axisMenu)
        title += juce::String::fromUTF8(" \xe2\x96\xbe");
    return title;
}

void ResponseGraph::paint(juce::Graphics& g)
{
    g.fillAll(background);
    // A frame from elsewhere may carry an unusable view; such a frame shows
    // only the background, like a plot too small to draw.
    try
    {
        // Unwinding restores the clip and transform before the handler runs, so its fillAll covers
        // the whole component and wipes a half-drawn plot.
        juce::Graphics::ScopedSaveState state(g);
        paintPlot(g);
    }
    catch (const std::exception&)
    {
        g.fillAll(background);
    }
}

void ResponseGraph::paintPlot(juce::Graphics& g)
{
    const auto box = currentPlotBox();
    if (box.width < 80 || box.height < 80)
        return;
    const auto& view = interaction.view;
    // The view's x axis holds log10 of the frequency: 2 stands for 100 Hz and 3 for 1000 Hz.
    const double fMin = std::pow(10.0, view.xMin), fMax = std::pow(10.0, view.xMax);
    // The negated comparisons also reject NaN. A power may underflow to 0 or overflow to infinity,
    // and neither could be turned into grid lines.
    if (!gi::viewIsPaintable(view) || !(fMin > 0.0) || !std::isfinite(fMax) || !(fMin < fMax))
        return;

    const gp::DbRange levels { view.yMin, view.yMax };
    const double step = gp::chooseDbTickStep(levels, float(box.height), 24.0f);
    const juce::Font labelFont(18.0f);
    g.setFont(labelFont);
    const auto bottom = box.y + box.height;

    for (const double f : gp::logGridFrequencies(fMin, fMax))
    {
        g.setColour(gi::strongFrequency(f) ? strongVerticalGrid : verticalGrid);
        const int x = nearest(gi::toPixel({ std::log10(f), 0.0 }, view, box).x);
        g.drawVerticalLine(x, float(box.y), float(bottom));
    }

    for (const auto& line : gi::horizontalGrid(levels, step))
    {
        g.setColour(line.major ? majorGrid : minorGrid);
        const int y = nearest(gi::toPixel({ 0.0, line.levelDb }, view, box).y);
        g.drawHorizontalLine(y, float(box.x), float(box.x + box.width));
        if (line.major)
        {
            g.setColour(juce::Colours::lightgrey);
            // Each label is 24 high and starts 12 above its line, so the text is centred on it.
            g.drawText(dbText(line.levelDb), 28, y - 12, 36, 24, juce::Justification::centredRight, true);
        }
    }

    g.setColour(juce::Colours::lightgrey);
    for (const double f : gp::labelFrequenciesForWidth(float(box.width / 1.5), fMin, fMax))
    {
        const auto text = utf8(gp::formatFrequency(f));
        const int w = std::max(labelFont.getStringWidth(text), 26) + 8;
        // Centred on its tick, then kept inside the component: at width 800 a label 38 wide starts
        // at 760 at most. The inner max keeps the upper bound from falling below 0, as std::clamp
        // requires in a narrow component.
        const int x = std::clamp(nearest(gi::toPixel({ std::log10(f), 0.0 }, view, box).x) - w / 2, 0,
                                 std::max(0, getWidth() - w - 2));
        g.drawText(text, x, nearest(bottom) + 5, w, 24, juce::Justification::centred, false);
    }

    g.setColour(juce::Colours::white);
    g.drawText("Frequency [Hz]", nearest(box.x), nearest(bottom) + 30, nearest(box.width), 24,
               juce::Justification::centred, false);
    {
        juce::Graphics::ScopedSaveState rotated(g);
        // Maps (u, v) to (v, height - u), so text runs upwards and its x counts from the bottom
        // edge. With height 500 and the plot's bottom at 430, the title's area starts at u = 70,
        // level with that bottom.
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi)
                           .translated(0.0f, float(getHeight())));
        g.drawText(axisTitle(), nearest(getHeight() - bottom), 2, nearest(box.height), 24, juce::Justification::centred,
                   false);
    }

    g.setColour(juce::Colours::grey);
    g.drawRect(juce::Rectangle<double>(box.x, box.y, box.width, box.height).toFloat(), 1.0f);

    const auto rounded = roundedBox(box);
    if (interaction.frame.series.empty())
    {
        g.setColour(juce::Colours::lightgrey);
        g.drawText("No data for this view", rounded, juce::Justification::centred, false);
        return;
    }

    // A repaint that touches only the margins skips the curves. The clip keeps wide lines from
    // spilling over the axes, and ends with this block so that the legend above the plot can be
    // drawn.
    if (g.getClipBounds().intersects(rounded))
    {
        juce::Graphics::ScopedSaveState clipped(g);
        g.reduceClipRegion(rounded);
        paintCurves(g, interaction.frame, view, box, optimising);
    }

    paintLegend(g, interaction.frame, box);

    if (targetEditing && anyPointOutsideLevels(interaction.frame, view, fMin, fMax))
    {
        const auto inner = rounded.reduced(8);
        const int height = std::min(20, inner.getHeight());
        g.setColour(hintText);
        g.drawText("Some curves extend beyond this view. Zoom out to see more.",
                   inner.withTop(inner.getBottom() - height), juce::Justification::centredLeft, true);
    }

    // Drawn last so that the readout lies over the curves and the hint.
    if (const auto readout = interaction.readout())
        paintReadout(g, *readout, view, box);
}

} // namespace velmora::app
