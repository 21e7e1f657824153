#pragma once

#include "app/presentation/GraphPresentation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The framework-free core of every frequency-response plot: what a plot shows
// (a Frame of Series with a home view), the mapping between data (log10 Hz, dB)
// and pixels (y grows downwards), clipping, readouts, and the view state of one
// plot (zoom, pan, pick, keys). Nothing here throws.
namespace velmora::app::graphinteraction {

struct Point {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const Point&) const = default;
};

// A rectangle in pixels, top-left corner first.
struct Box {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool operator==(const Box&) const = default;
};

// A rectangle in data units (log10 Hz by dB). The default is the audio band
// from 20 Hz to 20 kHz by -20 to +20 dB.
struct Domain {
    double xMin = 1.3010299956639813;
    double xMax = 4.301029995663981;
    double yMin = -20.0;
    double yMax = 20.0;

    bool operator==(const Domain&) const = default;
};

// Which axes a zoom acts on, and which region of the component a point is in.
enum class Axis : std::int32_t { None = 0, Both = 1, Frequency = 2, Level = 3 };

// One plotted curve. Points compare exactly, so a NaN never matches.
struct Series {
    std::string id;
    std::string label;
    std::vector<std::pair<double, double>> points;  // (Hz, dB), in drawing order
    std::uint32_t colour = 0xffffffffu;             // ARGB
    float width = 1.7f;
    bool inLegend = true;

    bool operator==(const Series&) const = default;
};

// Everything one plot shows. Frames with equal hash, mode and variant show the
// same content.
struct Frame {
    std::vector<Series> series;
    Domain home;                  // where reset returns to; the zoom and pan limit
    std::optional<Domain> bounds; // replaces home as the limit when present
    std::uint64_t hash = 0;
    std::int32_t mode = 0;
    std::int32_t variant = 0;
    bool relative = false;
    bool targetShown = false;

    bool operator==(const Frame&) const = default;
};

struct Pin {
    std::string seriesId;
    double frequency = 0.0;
    std::optional<std::uint64_t> segment;  // first point of the segment picked

    bool operator==(const Pin&) const = default;
};

struct Readout {
    std::string seriesId;
    std::string label;
    double frequency = 0.0;
    double levelDb = 0.0;
    bool interpolated = false;

    bool operator==(const Readout&) const = default;
};

// A saved view; restorable only onto the same content.
struct Snapshot {
    Domain view;
    std::optional<Pin> pin;
    std::uint64_t generation = 0;
    std::uint64_t hash = 0;
    std::int32_t mode = 0;
    std::int32_t variant = 0;
};

struct GridLine {
    double levelDb = 0.0;
    bool major = false;

    bool operator==(const GridLine&) const = default;
};

// One visible, clipped piece of a curve, in pixels.
struct Segment {
    Point from;
    Point to;
    std::uint64_t seriesIndex = 0;
    std::uint64_t pointIndex = 0;  // index of the segment's first point
};

Point toPixel(Point data, const Domain& view, const Box& box);
Point fromPixel(Point pixel, const Domain& view, const Box& box);

// The plot area of a component: a golden-ratio box right of the dB labels and
// above the frequency labels. 1440 x 680 gives {72, 46, 1338, 562}.
Box plotBox(double componentWidth, double componentHeight);

// Where the readout box goes: centred under the anchor, always inside the plot.
Box readoutBox(Point anchor, const Box& plot, double width, double height);

// True for 100, 1000 and 10000 Hz, whose grid lines are drawn stronger.
bool strongFrequency(double frequency);

// One line per whole dB within the range; major on whole multiples of the step.
// Empty for a non-finite range or a step that is not above 0.
std::vector<GridLine> horizontalGrid(graphpresentation::DbRange range, double step);

// The parts of every curve inside the view, in pixels, in series and point order.
std::vector<Segment> visibleSegments(const std::vector<Series>& series, const Domain& view, const Box& box);

// The level of the pinned series at the pin's frequency (linear in log
// frequency); none when the curve is absent, too short or ambiguous there.
std::optional<Readout> valueAt(const std::vector<Series>& series, const Pin& pin);

// "<label>\n<frequency> Hz\n<level> dB", plus " (interp.)" between points.
std::string formatReadout(const Readout& readout);

// The widest level span a painter grids: one line per whole dB.
inline constexpr double maximumPaintableLevelSpanDb = 100000.0;

// True when all four values are finite, the view increases on both axes, its
// frequencies 10^x are positive, finite and increasing, and its level span is
// at most maximumPaintableLevelSpanDb. A painter draws axes and curves only for
// such a view; for any other it paints the background alone.
bool viewIsPaintable(const Domain& view);

// View state of one plot. The owner reads frame, view and pin to paint.
class Interaction {
public:
    void update(Frame newFrame, std::uint64_t sourceGeneration);
    Snapshot snapshot() const;
    bool restore(const Snapshot& saved);

    // factor > 1 zooms in; the anchor is a fraction of the view (x from the
    // left, y from the bottom) that stays in place.
    void zoom(double factor, Point anchor, Axis axis);
    std::optional<Readout> readout() const;
    void reset();
    Axis region(Point pixel, const Box& plot) const;

    void pointerDown(Point pixel, const Box& plot, bool pan, int clickCount);
    void doubleClick(Point pixel, const Box& plot);
    void pointerDrag(Point pixel, const Box& plot);
    void pointerUp(Point pixel, const Box& plot, int clickCount);
    void pointerZoom(Point pixel, const Box& plot, double factor);
    void wheel(Point pixel, const Box& plot, double delta, bool inertial);
    void magnify(Point pixel, const Box& plot, double factor);

    // 27 (Escape), '+', '=', '-', '0'; any other character, and every
    // character outside 7-bit ASCII, is not handled.
    bool key(char32_t character);

    Frame frame;
    Domain view;
    std::uint64_t generation = 0;
    bool hasFrame = false;
    bool pressed = false;
    bool moved = false;
    bool panning = false;
    bool multiClick = false;
    Point pressPoint;
    Domain pressView;
    std::optional<Pin> pin;
    std::optional<Pin> savedPin;
    bool savedPinValid = false;

private:
    const Domain& limits() const;
    void resetView();
    void restoreFromDoubleClick();
    void dropUnresolvedPin();
    void pick(Point pixel, const Box& plot);
};

}  // namespace velmora::app::graphinteraction
