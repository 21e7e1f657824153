/*
 * Converts between data and pixels, lays out the plot and readout boxes, and turns curves into
 * grid lines, clipped segments and readouts. The functions share no state. Curves are clipped in
 * data units, log10 Hz by dB, and only the remaining pieces go through toPixel. Segments are
 * numbered by their first point both in visibleSegments and in a Pin, so valueAt can look up
 * exactly the piece that was drawn. The conversions divide by the spans of the view and the box,
 * which must therefore not be zero.
 */
#include "app/presentation/GraphInteraction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace velmora::app::graphinteraction {
namespace {

bool finitePoint(double frequency, double level)
{
    // Zero and negative frequencies are refused because they have no place on a logarithmic axis.
    return std::isfinite(frequency) && std::isfinite(level) && frequency > 0.0;
}

std::string fixed(double value, int decimals)
{
    // The largest double has 309 digits before the point; sign, point and the one decimal used
    // here still fit.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      decimals);
    return std::string(buffer.data(), result.ptr);
}

// Narrows [u, v] by one edge of the parametric clip; false when it empties.
bool clipEdge(double p, double q, double& u, double& v)
{
    // The segment runs parallel to this edge, so it lies wholly inside or wholly outside.
    if (p == 0.0)
        return q >= 0.0;
    // r is the fraction of the segment at which it meets the edge. A negative p means it is
    // entering, which raises u; a positive p means it is leaving, which lowers v. With p = 2 and q
    // = 1 the segment is cut at its middle, v = 0.5.
    const double r = q / p;
    if (p < 0.0)
        u = std::max(u, r);
    else
        v = std::min(v, r);
    return u <= v;
}

}  // namespace

Point toPixel(Point data, const Domain& view, const Box& box)
{
    // Levels are measured up from the bottom edge. In the box {72, 46, 1338, 562} with -20 to 20
    // dB, 20 dB lands on y = 46 and 0 dB on y = 327.
    return {box.x + (data.x - view.xMin) / (view.xMax - view.xMin) * box.width,
            (box.y + box.height) - (data.y - view.yMin) / (view.yMax - view.yMin) * box.height};
}

Point fromPixel(Point pixel, const Domain& view, const Box& box)
{
    return {view.xMin + (view.xMax - view.xMin) * (pixel.x - box.x) / box.width,
            view.yMin + (view.yMax - view.yMin) * (box.y + box.height - pixel.y) / box.height};
}

Box plotBox(double componentWidth, double componentHeight)
{
    constexpr double goldenRatio = 1.618033988749895;
    constexpr double smallestGoldenHeight = 762.0 / goldenRatio;
    const double w = std::max(componentWidth - 102.0, 1.0);
    const double h0 = std::max(componentHeight - 118.0, 1.0);
    // The golden height is raised to about 471 pixels on narrow plots, then limited by the width
    // and the room available. A 500 x 800 component leaves w = 398 and h0 = 682, so the height is
    // 398 and the box starts at y = 188.
    const double height = std::min(std::max(w / goldenRatio, smallestGoldenHeight), std::min(w, h0));
    return {72.0, 46.0 + (h0 - height) / 2.0, w, height};
}

Box readoutBox(Point anchor, const Box& plot, double width, double height)
{
    // Shrinking the box to the plot first guarantees that place can fit it between both edges.
    const double w = std::min(width, plot.width);
    const double h = std::min(height, plot.height);
    auto place = [](double candidate, double start, double extent, double size) {
        return candidate < start ? start : std::min(candidate, start + extent - size);
    };
    return {place(anchor.x - w / 2.0, plot.x, plot.width, w), place(anchor.y + 12.0, plot.y, plot.height, h), w, h};
}

bool strongFrequency(double frequency)
{
    return frequency == 100.0 || frequency == 1000.0 || frequency == 10000.0;
}

std::vector<GridLine> horizontalGrid(graphpresentation::DbRange range, double step)
{
    std::vector<GridLine> lines;
    // Writing the test as !(step > 0.0) also turns away a NaN step.
    if (!std::isfinite(range.minDb) || !std::isfinite(range.maxDb) || !(step > 0.0))
        return lines;
    const double first = std::ceil(range.minDb);
    // Counting by index cannot stall where adding 1 dB no longer changes a value.
    for (double i = 0.0; first + i <= range.maxDb; i += 1.0) {
        const double v = first + i;
        // A line is major when the quotient is whole within 1e-9, which absorbs division rounding.
        // With a step of 3, -18 dB is major and -17 dB is not.
        const double ticks = v / step;
        lines.push_back({v, std::abs(ticks - std::round(ticks)) < 1e-9});
    }
    return lines;
}

std::vector<Segment> visibleSegments(const std::vector<Series>& series, const Domain& view, const Box& box)
{
    std::vector<Segment> segments;
    std::size_t pointCount = 0;
    for (const auto& s : series)
        pointCount += s.points.size();
    segments.reserve(pointCount);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const auto& points = series[i].points;
        // Each point's log frequency serves two segments; compute it once.
        double previousX = points.empty() ? 0.0 : std::log10(points[0].first);
        for (std::size_t j = 1; j < points.size(); ++j) {
            const auto [f0, l0] = points[j - 1];
            const auto [f1, l1] = points[j];
            // previousX moves on before any continue, so a skipped segment still leaves the right
            // start for the next one. The log of an invalid frequency is never used, as both
            // segments touching that point are skipped.
            const double x0 = previousX;
            previousX = std::log10(f1);
            if (!finitePoint(f0, l0) || !finitePoint(f1, l1) || !(f0 < f1))
                continue;
            const Point start{x0, l0};
            const Point delta{previousX - start.x, l1 - l0};
            double u = 0.0;
            double v = 1.0;
            // The edges are left, right, bottom and top. Each call narrows the same u and v, and
            // the first one to empty the interval drops the segment.
            if (!clipEdge(-delta.x, start.x - view.xMin, u, v) || !clipEdge(delta.x, view.xMax - start.x, u, v) ||
                !clipEdge(-delta.y, start.y - view.yMin, u, v) || !clipEdge(delta.y, view.yMax - start.y, u, v))
                continue;
            const Point a{start.x + u * delta.x, start.y + u * delta.y};
            const Point b{start.x + v * delta.x, start.y + v * delta.y};
            segments.push_back({toPixel(a, view, box), toPixel(b, view, box), i, j - 1});
        }
    }
    return segments;
}

std::optional<Readout> valueAt(const std::vector<Series>& series, const Pin& pin)
{
    const double f = pin.frequency;
    if (!std::isfinite(f) || !(f > 0.0))
        return std::nullopt;
    const auto found = std::find_if(series.begin(), series.end(), [&](const Series& s) { return s.id == pin.seriesId; });
    if (found == series.end() || found->points.size() < 2)
        return std::nullopt;

    const auto& points = found->points;
    std::size_t first = 0;
    std::size_t last = points.size() - 1;
    if (pin.segment) {
        // With 5 points the valid segments are 0 to 3; an index kept from a longer curve yields no
        // readout.
        if (*pin.segment >= last)
            return std::nullopt;
        first = static_cast<std::size_t>(*pin.segment);
        last = first + 1;
    }
    std::optional<Readout> result;
    for (std::size_t i = first; i < last; ++i) {
        const auto [f0, l0] = points[i];
        const auto [f1, l1] = points[i + 1];
        // Both ends count as inside, so a frequency exactly on a point is found in two
        // neighbouring segments. They give the same level there and pass the check below.
        if (!finitePoint(f0, l0) || !finitePoint(f1, l1) || !(f0 < f1) || f < f0 || f > f1)
            continue;
        // The interpolation is linear in log frequency: 1000 Hz between 100 and 10000 Hz gives t =
        // 0.5, halfway between the two levels.
        const double t = std::log(f / f0) / std::log(f1 / f0);
        const double level = l0 + (l1 - l0) * t;
        // A curve that doubles back has two values here: show neither.
        if (result && std::abs(result->levelDb - level) > 1e-10)
            return std::nullopt;
        result = Readout{found->id, found->label, f, level, t > 1e-10 && t < 0.9999999999};
    }
    return result;
}

std::string formatReadout(const Readout& readout)
{
    std::string text = readout.label + "\n" + fixed(readout.frequency, 0) + " Hz\n" + fixed(readout.levelDb, 1) + " dB";
    if (readout.interpolated)
        text += " (interp.)";
    return text;
}

bool viewIsPaintable(const Domain& view)
{
    if (!std::isfinite(view.xMin) || !std::isfinite(view.xMax) || !std::isfinite(view.yMin) ||
        !std::isfinite(view.yMax) || !(view.xMin < view.xMax) || !(view.yMin < view.yMax))
        return false;
    // The grids work on the frequencies themselves and on every whole dB.
    const double lowest = std::pow(10.0, view.xMin);
    const double highest = std::pow(10.0, view.xMax);
    // The frequencies are compared again because two close exponents can round to the same
    // frequency. An xMin of -308 fails, since 1e-308 is below the smallest normal double.
    return lowest >= std::numeric_limits<double>::min() && std::isfinite(highest) && lowest < highest &&
           view.yMax - view.yMin <= maximumPaintableLevelSpanDb;
}

}  // namespace velmora::app::graphinteraction
