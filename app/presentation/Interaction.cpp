/*
 * Turns pointer, wheel and key input into the visible range of a graph and the one pinned point on
 * a curve. Each new frame enters through update, which decides whether view and pin survive it;
 * the gestures then work against that frame. A press runs through pointerDown, pointerDrag and
 * pointerUp, and ends in a pick only if it stayed a plain click. Wheel and magnify input meet in
 * pointerZoom, which settles axis and anchor before zoom does the arithmetic. Horizontal view
 * values are log10 of hertz, while a pin holds plain hertz.
 */
#include "app/presentation/GraphInteraction.h"

#include <algorithm>
#include <cmath>

namespace velmora::app::graphinteraction {
namespace {

constexpr double log10Of20 = 1.3010299956639813;
constexpr double log10Of20000 = 4.301029995663981;
constexpr double moveThreshold = 4.0;       // px a press may wander and still be a click
constexpr double pickRadiusSquared = 64.0;  // an 8 px radius
constexpr double edgeSnapRelative = 7.105427357601002e-15;  // 2^-47

double clampUnit(double value)
{
    return std::min(std::max(value, 0.0), 1.0);
}

// Keeps one axis of the view inside its limit: the span no wider than the
// limit's, the low end not below the limit's nor the high end above it.
void fitAxis(double& low, double& high, double span, double limitLow, double limitHigh)
{
    // The span is cut first because both ends are derived from it. With limits 0..10, a span of 4
    // and a low end of 8, low becomes 6 and high 10: the range slides back instead of shrinking.
    span = std::min(span, limitHigh - limitLow);
    low = low < limitLow ? limitLow : std::min(limitHigh - span, low);
    high = low + span;
}

// The value under the anchor keeps its place. For 0..10, factor 2 and anchor 0.25 that value is
// 2.5, the span becomes 5 and the low end 1.25, so 2.5 is again a quarter of the way up. Only the
// final fit against the limits may shift it.
void zoomAxis(double& low, double& high, double factor, double anchor, double smallestSpan, double limitLow,
              double limitHigh)
{
    const double a = clampUnit(anchor);
    const double span = high - low;
    const double anchorValue = low + span * a;
    double newSpan = std::min(std::max(span / factor, smallestSpan), limitHigh - limitLow);
    const double newLow = anchorValue - a * newSpan;
    newSpan = (newSpan + newLow) - newLow;
    low = newLow;
    fitAxis(low, high, newSpan, limitLow, limitHigh);
}

bool inside(Point p, const Box& box)
{
    return p.x >= box.x && p.x <= box.x + box.width && p.y >= box.y && p.y <= box.y + box.height;
}

double squaredDistance(Point a, Point b)
{
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

Point projectOnto(Point p, const Segment& segment)
{
    const double dx = segment.to.x - segment.from.x;
    const double dy = segment.to.y - segment.from.y;
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0.0 ? clampUnit(((p.x - segment.from.x) * dx + (p.y - segment.from.y) * dy) / length2)
                                   : 0.0;
    return {segment.from.x + t * dx, segment.from.y + t * dy};
}

// A frequency taken back from a pixel through log10 and pow can miss the curve's own point by a
// rounding error; this then returns the exact point.
double snapToPoint(double f, double pointFrequency)
{
    return std::abs(f - pointFrequency) <= std::max(pointFrequency, std::abs(f)) * edgeSnapRelative ? pointFrequency
                                                                                                     : f;
}

}  // namespace

const Domain& Interaction::limits() const
{
    return frame.bounds ? *frame.bounds : frame.home;
}

void Interaction::resetView()
{
    view = frame.home;
    // A later drag would otherwise compute from the view saved at the press and undo the reset.
    pressed = false;
}

void Interaction::dropUnresolvedPin()
{
    if (pin && !valueAt(frame.series, *pin))
        pin.reset();
}

void Interaction::update(Frame newFrame, std::uint64_t sourceGeneration)
{
    // A different generation, hash or mode drops the pin along with the view. If only the variant
    // differs, the view still returns home but the pin stays when the new series can resolve it.
    // With all four equal, even a drag in progress continues.
    const bool comparable =
        hasFrame && sourceGeneration == generation && newFrame.hash == frame.hash && newFrame.mode == frame.mode;
    if (!comparable || newFrame.variant != frame.variant) {
        view = newFrame.home;
        pressed = false;
        savedPinValid = false;
        savedPin.reset();
        if (!comparable)
            pin.reset();
    }
    frame = std::move(newFrame);
    generation = sourceGeneration;
    hasFrame = true;
    dropUnresolvedPin();
}

Snapshot Interaction::snapshot() const
{
    return {view, pin, generation, frame.hash, frame.mode, frame.variant};
}

bool Interaction::restore(const Snapshot& saved)
{
    if (saved.generation != generation || saved.hash != frame.hash || saved.mode != frame.mode ||
        saved.variant != frame.variant || !viewIsPaintable(saved.view))
        return false;
    view = saved.view;
    pin = saved.pin;
    // A factor of 1 asks for no change of span but sends the restored view through the span and
    // limit checks of zoom.
    zoom(1.0, {0.5, 0.5}, Axis::Both);
    dropUnresolvedPin();
    return true;
}

void Interaction::zoom(double factor, Point anchor, Axis axis)
{
    if (!hasFrame || !std::isfinite(factor) || !(factor > 0.0) || axis == Axis::None)
        return;
    if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y))
        return;
    factor = std::min(std::max(factor, 0.01), 100.0);
    const Domain& limit = limits();
    if (axis == Axis::Both || axis == Axis::Frequency) {
        const double span = limit.xMax - limit.xMin;
        zoomAxis(view.xMin, view.xMax, factor, anchor.x, span / 2.5, limit.xMin, limit.xMax);
    }
    if (axis == Axis::Both || axis == Axis::Level) {
        const double span = limit.yMax - limit.yMin;
        // Without bounds the smallest level span is 2/5 of the limit, at least 12 but no more than
        // the limit itself: 60 gives 24, 20 gives 12 and 10 gives 10.
        const double smallest = frame.bounds ? 1.0 : std::min(std::max(12.0, span / 2.5), span);
        zoomAxis(view.yMin, view.yMax, factor, anchor.y, smallest, limit.yMin, limit.yMax);
    }
}

std::optional<Readout> Interaction::readout() const
{
    if (!pin)
        return std::nullopt;
    return valueAt(frame.series, *pin);
}

void Interaction::reset()
{
    resetView();
}

// For a plot at (50, 10) sized 400 by 200, (100, 250) falls in the 72 px strip below and means
// Frequency, and (20, 100) lies to the left and means Level. The corner below left belongs to
// neither.
Axis Interaction::region(Point p, const Box& plot) const
{
    const bool acrossPlot = p.x >= plot.x && p.x <= plot.x + plot.width;
    const bool besidePlot = p.y >= plot.y && p.y <= plot.y + plot.height;
    const double bottom = plot.y + plot.height;
    if (acrossPlot && besidePlot)
        return Axis::Both;
    if (acrossPlot && p.y > bottom && p.y <= bottom + 72.0)
        return Axis::Frequency;
    if (besidePlot && p.x >= 0.0 && p.x < plot.x)
        return Axis::Level;
    return Axis::None;
}

void Interaction::restoreFromDoubleClick()
{
    // The first click of the double-click picked or cleared a pin: undo that.
    if (savedPinValid)
        pin = savedPin;
    // Spent here, so a second report of the same double-click, through pointerDown and
    // doubleClick, does not put the old pin back again.
    savedPinValid = false;
    resetView();
    multiClick = true;
}

void Interaction::pointerDown(Point pixel, const Box& plot, bool pan, int clickCount)
{
    const bool inPlot = inside(pixel, plot);
    pressed = inPlot;
    pressPoint = pixel;
    pressView = view;
    panning = pan;
    moved = false;
    multiClick = clickCount >= 2;
    if (clickCount < 2)
        savedPinValid = false;
    else if (inPlot)
        restoreFromDoubleClick();
}

void Interaction::doubleClick(Point pixel, const Box& plot)
{
    if (inside(pixel, plot))
        restoreFromDoubleClick();
}

void Interaction::pointerDrag(Point pixel, const Box& plot)
{
    if (!pressed)
        return;
    if (std::sqrt(squaredDistance(pixel, pressPoint)) > moveThreshold)
        moved = true;
    else if (!moved)
        return;
    if (!panning)
        return;
    // Measured from the press, not from the last event, so clamping and rounding do not add up. A
    // view of 2..3 on a plot 400 px wide, dragged 100 px right, becomes 1.75..2.75; the level
    // shift has the other sign because pixel y grows downward.
    const double ex = (pressView.xMax - pressView.xMin) * (pixel.x - pressPoint.x) / plot.width;
    const double ey = (pressView.yMax - pressView.yMin) * (pixel.y - pressPoint.y) / plot.height;
    view = {pressView.xMin - ex, pressView.xMax - ex, pressView.yMin + ey, pressView.yMax + ey};
    const Domain& limit = limits();
    fitAxis(view.xMin, view.xMax, view.xMax - view.xMin, limit.xMin, limit.xMax);
    fitAxis(view.yMin, view.yMax, view.yMax - view.yMin, limit.yMin, limit.yMax);
}

void Interaction::pointerUp(Point pixel, const Box& plot, int clickCount)
{
    if (!pressed)
        return;
    // The release point counts as a last move, and must be handled while the press is still
    // active.
    pointerDrag(pixel, plot);
    pressed = false;
    if (!panning && !moved && clickCount <= 1 && !multiClick && inside(pixel, plot))
        pick(pixel, plot);
}

void Interaction::pick(Point pixel, const Box& plot)
{
    const auto segments = visibleSegments(frame.series, view, plot);
    const std::string* pinnedId = pin ? &pin->seriesId : nullptr;
    const Segment* best = nullptr;
    Point bestProjection;
    // Starting at the squared radius makes it the cut-off: a segment farther than 8 px is not
    // chosen, and one at 8 px only through the tie branch while nothing is chosen yet.
    double bestDistance = pickRadiusSquared;
    for (const auto& segment : segments) {
        const Point projection = projectOnto(pixel, segment);
        const double d = squaredDistance(pixel, projection);
        bool better = d < bestDistance - 1e-9;
        if (!better && std::abs(d - bestDistance) < 1e-9) {
            // Ties favour the curve that is already pinned.
            const std::string& id = frame.series[segment.seriesIndex].id;
            better = best == nullptr ||
                     (pinnedId && id == *pinnedId && frame.series[best->seriesIndex].id != *pinnedId);
        }
        if (better) {
            best = &segment;
            bestProjection = projection;
            bestDistance = d;
        }
    }

    std::optional<Pin> picked;
    if (best) {
        const auto& series = frame.series[best->seriesIndex];
        const double f0 = series.points[best->pointIndex].first;
        const double f1 = series.points[best->pointIndex + 1].first;
        // With a view of 1.3..4.3, a projection 170 px into a 300 px plot gives x = 3, thus 1000
        // Hz; the clamp below then holds the pin between the segment's two points.
        const double x = view.xMin + (view.xMax - view.xMin) * (bestProjection.x - plot.x) / plot.width;
        double f = std::min(std::max(std::pow(10.0, x), f0), f1);
        f = snapToPoint(f, f0);
        if (f != f0)
            f = snapToPoint(f, f1);
        picked = Pin{series.id, f, best->pointIndex};
    }
    // Saved on a miss too, when the pin is cleared, so that the second click of a double-click can
    // bring it back.
    savedPin = pin;
    savedPinValid = true;
    pin = std::move(picked);
}

void Interaction::pointerZoom(Point pixel, const Box& plot, double factor)
{
    const Axis axis = region(pixel, plot);
    if (axis == Axis::None || !hasFrame || factor == 1.0 || !(factor > 0.0) || !std::isfinite(factor))
        return;
    double ax = (pixel.x - plot.x) / plot.width;
    double ay = 1.0 - (pixel.y - plot.y) / plot.height;
    if (axis == Axis::Both || axis == Axis::Frequency) {
        // Zooming near a band edge that is already in view keeps that edge fixed.
        const double f = std::pow(10.0, view.xMin + (view.xMax - view.xMin) * ax);
        const Domain& home = frame.home;
        // The odd limits leave room for the rounding of pow at 20 Hz and 20 kHz. With the home
        // range and the view both starting at 20 Hz, a pointer at 25 Hz anchors at 0.
        if (f >= 19.99999999 && f <= 30.0 && std::abs(home.xMin - log10Of20) <= 1e-8 &&
            std::abs(view.xMin - home.xMin) <= 1e-10)
            ax = 0.0;
        else if (f >= 10000.0 && f <= 20000.00000001 && std::abs(home.xMax - log10Of20000) <= 1e-8 &&
                 std::abs(view.xMax - home.xMax) <= 1e-10)
            ax = 1.0;
    }
    if (axis == Axis::Both || axis == Axis::Level) {
        const double level = view.yMin + (view.yMax - view.yMin) * (plot.y + plot.height - pixel.y) / plot.height;
        const double fromBottom = std::abs(level - view.yMin);
        const double fromTop = std::abs(view.yMax - level);
        if (fromBottom <= 3.0 && fromBottom <= fromTop)
            ay = 0.0;
        else if (fromTop <= 3.0)
            ay = 1.0;
    }
    zoom(factor, {ax, ay}, axis);
}

void Interaction::wheel(Point pixel, const Box& plot, double delta, bool inertial)
{
    if (inertial || !std::isfinite(delta))
        return;
    // The clamp bounds one event to a factor between about 0.22 and 4.48; a delta of 0 gives 1,
    // which pointerZoom ignores.
    pointerZoom(pixel, plot, std::exp(1.5 * std::min(std::max(delta, -1.0), 1.0)));
}

void Interaction::magnify(Point pixel, const Box& plot, double factor)
{
    pointerZoom(pixel, plot, factor);
}

bool Interaction::key(char32_t character)
{
    switch (character) {
    case 27:
        pin.reset();
        // Clearing the saved pin as well stops a later double-click from bringing back what was
        // dismissed.
        savedPin.reset();
        savedPinValid = false;
        return true;
    case U'+':
    case U'=':
        zoom(1.2, {0.5, 0.5}, Axis::Both);
        return true;
    case U'-':
        zoom(0.8333333333333334, {0.5, 0.5}, Axis::Both);
        return true;
    case U'0':
        resetView();
        return true;
    default:
        return false;
    }
}

}  // namespace velmora::app::graphinteraction
