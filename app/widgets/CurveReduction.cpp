#include "app/widgets/CurveReduction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace velmora::app::curvereduction
{
namespace
{

using Point = juce::Point<float>;
using Polyline = std::vector<Point>;
using Run = std::pair<int, int>;
using Piece = std::span<const Point>;
using Iterator = Piece::iterator;

// A vertex this close to the line through its kept neighbours moves the
// stroke by less than any pixel can show.
constexpr float hiddenVertexTolerance = 1.0f / 128.0f;

// A run of this many neighbouring pixel columns full of swings is a band; a
// lone spike keeps its stroke.
constexpr int shortestBand = 4;

// Columns without a swing between swinging ones belong to the band too, up to
// this many in a row: a rough curve need not swing in every pixel column.
constexpr int bridgedColumns = 3;

// Upright strokes are traced in this many sub-columns per pixel (the bits of
// a 16-bit mask).
constexpr int subColumns = 16;

// Bands are painted in pieces at most this many columns wide, each with a
// mask only as tall as the curve there.
constexpr int maskColumns = 16;

double cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

// Floor and ceiling without the library calls a baseline x86-64 build makes
// for them; these run for every row of every stroke.
int floorOf(float v)
{
    const int i = int(v);
    return i - (float(i) > v);
}

int ceilingOf(float v)
{
    const int i = int(v);
    return i + (float(i) < v);
}

int columnOf(float x)
{
    return floorOf(x);
}

// A vertex where the curve turns back by more than the stroke width on both
// sides, with its neighbours closer together than half the stroke width.
bool swingsAt(const Polyline& p, std::size_t i, float width)
{
    const float before = p[i].y - p[i - 1].y, after = p[i + 1].y - p[i].y;
    return before * after < 0.0f && std::abs(before) > width && std::abs(after) > width
        && p[i + 1].x - p[i - 1].x < width / 2.0f;
}

std::vector<Run> merged(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end());
    std::vector<Run> out;
    for (const auto& r : runs)
        if (!out.empty() && r.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    return out;
}

// The "on" pieces of dashed polylines, exactly as the framework's dashing
// walks them: along the whole curve's length, one dash pattern throughout.
// The points of all pieces go into `points`, one after another.
std::vector<Piece> dashPieces(const std::vector<Polyline>& polylines, const std::vector<float>& dashes,
                              Polyline& points)
{
    std::vector<std::size_t> starts;
    std::size_t lineCount = 0;
    for (const auto& p : polylines)
        lineCount += p.empty() ? 0 : p.size() - 1;
    points.clear();
    points.reserve(lineCount * 2 + 2);
    auto finish = [&] {
        std::vector<Piece> pieces;
        pieces.reserve(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i)
        {
            const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : points.size();
            pieces.emplace_back(points.data() + starts[i], end - starts[i]);
        }
        return pieces;
    };
    auto newPiece = [&](Point at) {
        starts.push_back(points.size());
        points.push_back(at);
    };

    std::size_t polyline = 0, vertex = 0;
    auto nextLine = [&](Point& from, Point& to) {
        while (polyline < polylines.size() && vertex + 1 >= polylines[polyline].size())
            ++polyline, vertex = 0;
        if (polyline == polylines.size())
            return false;
        from = polylines[polyline][vertex];
        to = polylines[polyline][vertex + 1];
        ++vertex;
        return true;
    };

    Point start, end;
    bool first = true;
    int dashNum = 0;
    float pos = 0.0f, lineLen = 0.0f, lineEndPos = 0.0f, dx = 0.0f, dy = 0.0f;
    for (;;)
    {
        const bool isSolid = (dashNum & 1) == 0;
        const float dashLen = dashes[std::size_t(dashNum++) % dashes.size()];
        if (dashLen <= 0)
            continue;
        pos += dashLen;
        while (pos > lineEndPos)
        {
            if (!nextLine(start, end))
            {
                if (isSolid && !first)
                    points.push_back(end);
                return finish();
            }
            if (isSolid && !first)
                points.push_back(start);
            else
                newPiece(start);
            dx = end.x - start.x;
            dy = end.y - start.y;
            lineLen = std::sqrt(dx * dx + dy * dy);
            lineEndPos += lineLen;
            first = false;
        }
        const float alpha = (pos - (lineEndPos - lineLen)) / lineLen;
        const Point at(start.x + dx * alpha, start.y + dy * alpha);
        if (isSolid)
            points.push_back(at);
        else
            newPiece(at);
    }
}

// The parts of a polyline whose strokes can reach a column outside every
// band: everything but the vertices deep inside a band, plus the vertex on
// either side, so each stretch continues where the band takes over. Each goes
// to every gap between bands it can reach (gap i lies left of band i).
void appendOutsideBands(std::vector<juce::Path>& gaps, Piece p, const std::vector<Run>& bands, float reach)
{
    auto deepInBand = [&](float x) {
        auto it = std::upper_bound(bands.begin(), bands.end(), columnOf(x),
                                   [](int c, const Run& r) { return c < r.first; });
        return it != bands.begin() && x >= float(std::prev(it)->first) + reach
            && x <= float(std::prev(it)->second + 1) - reach;
    };
    auto gapOf = [&](float x) {
        return std::size_t(std::upper_bound(bands.begin(), bands.end(), columnOf(x),
                                            [](int c, const Run& r) { return c < r.first; })
                           - bands.begin());
    };
    std::size_t i = 0;
    while (i < p.size())
    {
        if (deepInBand(p[i].x))
        {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < p.size() && !deepInBand(p[j + 1].x))
            ++j;
        const std::size_t first = i > 0 ? i - 1 : i, last = j + 1 < p.size() ? j + 1 : j;
        const auto kept = dropHiddenVertices({ p.begin() + long(first), p.begin() + long(last) + 1 },
                                             hiddenVertexTolerance);
        for (std::size_t gap = gapOf(p[first].x - reach); gap <= std::min(gapOf(p[last].x + reach), bands.size());
             ++gap)
        {
            auto& path = gaps[gap];
            path.startNewSubPath(kept.front());
            for (std::size_t k = 1; k < kept.size(); ++k)
                path.lineTo(kept[k]);
            if (kept.size() == 1)
                path.lineTo(kept.front());
        }
        i = j + 1;
    }
}

// Coverage of the pixels of a few band columns by the strokes that reach
// them: each segment's stroke (butt ends), and the mitred or bevelled joint on
// the outside of each bend, as the framework's stroker builds them. Strokes
// overlap; a pixel's coverage is the chance that a point of it is under any,
// so uncovered shares multiply; but nearly upright strokes, most of a rough
// curve, are traced in sixteenths of a pixel across, so where they lie side by
// side their union is exact.
class BandMask
{
public:
    BandMask(int firstColumn, int lastColumn, int topRow, int bottomRow)
        : left(firstColumn), top(topRow), width(lastColumn - firstColumn + 1), height(bottomRow - topRow + 1),
          direct(std::size_t(width * height), 1.0f), spans(std::size_t(width * height), 0),
          touched(std::size_t(width), { height, -1 })
    {
    }

    void addSegment(Point a, Point b, float halfWidth)
    {
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (length <= 0.0f)
            return;
        if (std::abs(dx) <= 0.5f && std::abs(dy) >= 2.0f)
            addUpright(a, b, halfWidth * length / std::abs(dy));
        else
            addSlanted(a, b, halfWidth, length);
    }

    // The outside of the bend at v, from direction d1 to d2 (unit vectors).
    void addJoint(Point v, Point d1, Point d2, float halfWidth, float maxMiterSquared)
    {
        const float turn = d1.x * d2.y - d1.y * d2.x;
        if (std::abs(turn) < 1e-6f)
            return;
        // The outer side lies against the turn.
        const float side = turn > 0.0f ? -1.0f : 1.0f;
        const Point n1(-d1.y * side * halfWidth, d1.x * side * halfWidth), n2(-d2.y * side * halfWidth,
                                                                              d2.x * side * halfWidth);
        const Point A = v + n1, B = v + n2;
        const Point AB = B - A;
        const float t = (AB.x * d2.y - AB.y * d2.x) / turn;
        Point polygon[4] = { v, A, B, B };
        int corners = 3;
        if (t > 0.0f && t * t < maxMiterSquared)
        {
            polygon[2] = A + d1 * t;
            polygon[3] = B;
            corners = 4;
        }
        addConvex(polygon, corners);
    }

    void draw(juce::Graphics& g, juce::Colour colour)
    {
        // Only the rows the strokes reached are painted.
        int firstRow = height, lastRow = -1;
        for (const auto& [first, last] : touched)
            firstRow = std::min(firstRow, first), lastRow = std::max(lastRow, last);
        if (firstRow > lastRow)
            return;
        juce::Image image(juce::Image::ARGB, width, lastRow - firstRow + 1, false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
            const auto full = colour.getPixelARGB(); // premultiplied
            juce::PixelARGB clear;
            clear.setARGB(0, 0, 0, 0);
            for (int x = 0; x < width; ++x)
            {
                const auto [first, last] = touched[std::size_t(x)];
                for (int y = firstRow; y <= lastRow; ++y)
                {
                    auto pixel = clear;
                    if (y >= first && y <= last)
                    {
                        const auto index = std::size_t(x * height + y);
                        const float spanned = float(std::popcount(spans[index])) / float(subColumns);
                        const int level = int((1.0f - (1.0f - spanned) * direct[index]) * 255.0f + 0.5f);
                        if (level >= 255)
                            pixel = full;
                        else if (level > 0)
                        {
                            pixel = full;
                            pixel.multiplyAlpha(level);
                        }
                    }
                    reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, y - firstRow))->set(pixel);
                }
            }
        }
        g.drawImageAt(image, left, top + firstRow);
    }

private:
    void touch(int column, int firstRow, int lastRow)
    {
        auto& rows = touched[std::size_t(column)];
        rows.first = std::min(rows.first, firstRow);
        rows.second = std::max(rows.second, lastRow);
    }

    void addDirect(int x, int y, float coverage)
    {
        if (coverage > 0.0f && x >= left && x < left + width && y >= top && y < top + height)
        {
            direct[std::size_t((x - left) * height + (y - top))] *= 1.0f - std::min(coverage, 1.0f);
            touch(x - left, y - top, y - top);
        }
    }

    // A nearly upright stroke row by row: in each row it spans the
    // sub-columns (sixteenths of a pixel) whose centres lie within its half
    // extent of the curve's position there; overlapping strokes span the
    // union. Rows it only partly reaches at its ends add a share.
    void addUpright(Point a, Point b, float halfExtent)
    {
        const float upper = std::min(a.y, b.y), lower = std::max(a.y, b.y);
        const float slope = (b.x - a.x) / (b.y - a.y); // x change per unit of y
        const int firstSub = left * subColumns, lastSub = (left + width) * subColumns - 1;
        const float subScale = float(subColumns);
        // The sub-columns spanned at height y; rows from..to are ORed with them.
        auto span = [&](float y, int from, int to, float share) {
            const float centre = a.x + slope * (y - a.y);
            const int first = std::max(ceilingOf((centre - halfExtent) * subScale - 0.5f), firstSub);
            const int last = std::min(floorOf((centre + halfExtent) * subScale - 0.5f), lastSub);
            for (int sub = first; sub <= last;)
            {
                const int x = sub >> 4; // subColumns == 16
                const int end = std::min(last, (x << 4) + 15);
                if (share < 1.0f)
                    addDirect(x, from, share * float(end - sub + 1) / subScale);
                else
                {
                    const auto bits =
                        std::uint16_t((std::uint32_t(2) << (end - (x << 4))) - (std::uint32_t(1) << (sub - (x << 4))));
                    std::uint16_t* column = spans.data() + std::size_t((x - left) * height - top);
                    for (int y2 = from; y2 <= to; ++y2)
                        column[y2] |= bits;
                    touch(x - left, from - top, to - top);
                }
                sub = end + 1;
            }
        };
        const int upperRow = columnOf(upper), lowerRow = columnOf(lower);
        if (upperRow == lowerRow)
        {
            if (upperRow >= top && upperRow < top + height)
                span((upper + lower) / 2.0f, upperRow, upperRow, lower - upper);
            return;
        }
        if (upperRow >= top)
            span((upper + float(upperRow + 1)) / 2.0f, upperRow, upperRow, float(upperRow + 1) - upper);
        if (lowerRow < top + height)
            span((float(lowerRow) + lower) / 2.0f, lowerRow, lowerRow, lower - float(lowerRow));
        // Whole rows in chunks short enough that the stroke moves across
        // them by at most two sub-columns.
        const int chunk = std::max(1, std::min(8, int(2.0f / std::max(std::abs(slope) * subScale, 1e-6f))));
        for (int from = std::max(upperRow + 1, top); from <= std::min(lowerRow - 1, top + height - 1); from += chunk)
        {
            const int to = std::min({ from + chunk - 1, lowerRow - 1, top + height - 1 });
            span((float(from) + float(to + 1)) / 2.0f, from, to, 1.0f);
        }
    }

    // Any other stroke, pixel by pixel: the pixel centre's distance across
    // the stroke and along it, past either end.
    void addSlanted(Point a, Point b, float halfWidth, float length)
    {
        const float ux = (b.x - a.x) / length, uy = (b.y - a.y) / length;
        const float reach = halfWidth + 0.5f;
        const int x0 = std::max(columnOf(std::min(a.x, b.x) - reach), left);
        const int x1 = std::min(columnOf(std::max(a.x, b.x) + reach), left + width - 1);
        const int y0 = std::max(columnOf(std::min(a.y, b.y) - reach), top);
        const int y1 = std::min(columnOf(std::max(a.y, b.y) + reach), top + height - 1);
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y)
            {
                const float qx = float(x) + 0.5f - a.x, qy = float(y) + 0.5f - a.y;
                const float along = qx * ux + qy * uy;
                const float across = std::abs(qx * uy - qy * ux);
                const float sides = std::clamp(reach - across, 0.0f, 1.0f);
                const float ends = std::clamp(std::min(along, length - along) + 0.5f, 0.0f, 1.0f);
                addDirect(x, y, sides * ends);
            }
    }

    // A small convex polygon: a pixel centre's depth inside its nearest edge.
    void addConvex(const Point* polygon, int corners)
    {
        float minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
        float area = 0.0f;
        for (int i = 0; i < corners; ++i)
        {
            minX = std::min(minX, polygon[i].x), maxX = std::max(maxX, polygon[i].x);
            minY = std::min(minY, polygon[i].y), maxY = std::max(maxY, polygon[i].y);
            const auto& p = polygon[i];
            const auto& q = polygon[(i + 1) % corners];
            area += p.x * q.y - q.x * p.y;
        }
        // A sliver of under a tenth of a pixel (the bevel at a sharp turn)
        // changes no pixel visibly.
        if (std::abs(area) < 0.2f)
            return;
        const float orientation = area > 0.0f ? 1.0f : -1.0f;
        // Each edge as an inward unit normal and offset: depth = n.c - offset.
        struct Edge
        {
            float nx, ny, offset;
        };
        Edge edges[4];
        int count = 0;
        for (int i = 0; i < corners; ++i)
        {
            const auto& p = polygon[i];
            const auto& q = polygon[(i + 1) % corners];
            const float ex = q.x - p.x, ey = q.y - p.y;
            const float edge = std::sqrt(ex * ex + ey * ey);
            if (edge <= 0.0f)
                continue;
            const float nx = -orientation * ey / edge, ny = orientation * ex / edge;
            edges[count++] = { nx, ny, nx * p.x + ny * p.y };
        }
        for (int x = columnOf(minX - 0.5f); x <= columnOf(maxX + 0.5f); ++x)
            for (int y = columnOf(minY - 0.5f); y <= columnOf(maxY + 0.5f); ++y)
            {
                const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
                float depth = std::numeric_limits<float>::max();
                for (int i = 0; i < count; ++i)
                    depth = std::min(depth, edges[i].nx * cx + edges[i].ny * cy - edges[i].offset);
                addDirect(x, y, std::clamp(depth + 0.5f, 0.0f, 1.0f));
            }
    }

    int left, top, width, height;
    std::vector<float> direct; // column by column, the uncovered share
    std::vector<std::uint16_t> spans; // column by column, the sub-columns upright strokes span
    std::vector<std::pair<int, int>> touched; // per column, the first and last row anything reached
};

void paintBands(juce::Graphics& g, juce::Colour colour, const std::vector<Piece>& pieces,
                const std::vector<Run>& bands, float width)
{
    const float halfWidth = width / 2.0f;
    const float maxMiterSquared = 9.0f * width * width; // the framework's limit for a mitred joint
    const float reach = 3.0f * width + 1.0f;
    for (const auto& [firstColumn, lastColumn] : bands)
        for (int from = firstColumn; from <= lastColumn; from += maskColumns)
        {
            const int to = std::min(from + maskColumns - 1, lastColumn);
            const float reachLeft = float(from) - reach, reachRight = float(to + 1) + reach;
            std::vector<std::pair<Iterator, Iterator>> stretches;
            float upper = std::numeric_limits<float>::max(), lower = std::numeric_limits<float>::lowest();
            // Pieces follow the curve, so they lie in order of x.
            auto firstPiece = std::lower_bound(pieces.begin(), pieces.end(), reachLeft,
                                               [](const Piece& p, float x) { return p.empty() || p.back().x < x; });
            for (auto piece = firstPiece; piece != pieces.end() && (piece->empty() || piece->front().x <= reachRight);
                 ++piece)
            {
                const auto& p = *piece;
                if (p.size() < 2 || p.back().x < reachLeft)
                    continue;
                auto first = std::lower_bound(p.begin(), p.end(), reachLeft,
                                              [](const Point& v, float x) { return v.x < x; });
                if (first != p.begin())
                    --first;
                auto last = first;
                while (last + 1 != p.end() && last->x <= reachRight)
                    ++last;
                for (auto it = first; it <= last; ++it)
                    upper = std::min(upper, it->y), lower = std::max(lower, it->y);
                stretches.emplace_back(first, last);
            }
            if (stretches.empty())
                continue;
            BandMask mask(from, to, columnOf(upper - reach), columnOf(lower + reach));
            // A segment's stroke reaches half its width beyond it; a joint's
            // mitre up to three widths.
            const float segmentLeft = float(from) - halfWidth - 1.0f, segmentRight = float(to + 1) + halfWidth + 1.0f;
            for (const auto& [first, last] : stretches)
                for (auto it = first; it != last; ++it)
                {
                    if (std::max(it->x, (it + 1)->x) >= segmentLeft && std::min(it->x, (it + 1)->x) <= segmentRight)
                        mask.addSegment(*it, *(it + 1), halfWidth);
                    if (it + 2 > last)
                        continue;
                    const auto d1 = *(it + 1) - *it, d2 = *(it + 2) - *(it + 1);
                    const float l1 = std::sqrt(d1.x * d1.x + d1.y * d1.y), l2 = std::sqrt(d2.x * d2.x + d2.y * d2.y);
                    if (l1 > 0.0f && l2 > 0.0f)
                        mask.addJoint(*(it + 1), d1 / l1, d2 / l2, halfWidth, maxMiterSquared);
                }
            mask.draw(g, colour);
        }
}

} // namespace

// Walks from each kept vertex, narrowing the cone of directions a chord may
// take so that every vertex passed over stays within the tolerance of it; the
// walk ends at the last vertex a chord inside the cone can reach.
std::vector<Point> dropHiddenVertices(const std::vector<Point>& polyline, float tolerance)
{
    if (polyline.size() < 3)
        return polyline;
    std::vector<Point> kept;
    kept.reserve(polyline.size());
    kept.push_back(polyline.front());

    const double t = tolerance;
    std::size_t anchor = 0;
    bool bounded = false;
    double lowX = 0, lowY = 0, highX = 0, highY = 0; // the cone's edges
    for (std::size_t i = 1; i < polyline.size(); ++i)
    {
        const double dx = double(polyline[i].x) - double(polyline[anchor].x);
        const double dy = double(polyline[i].y) - double(polyline[anchor].y);
        const bool reachable = !bounded || (cross(lowX, lowY, dx, dy) >= 0.0 && cross(dx, dy, highX, highY) >= 0.0);
        if (!reachable)
        {
            anchor = i - 1;
            kept.push_back(polyline[anchor]);
            bounded = false;
            --i;
            continue;
        }
        const double distanceSquared = dx * dx + dy * dy;
        if (distanceSquared <= t * t)
            continue; // any chord from the anchor passes within the tolerance
        // The two tangents from the anchor to the circle of radius t around
        // this vertex bound the chords that pass close enough to it.
        const double sine = t / std::sqrt(distanceSquared), cosine = std::sqrt(1.0 - sine * sine);
        const double lx = dx * cosine + dy * sine, ly = -dx * sine + dy * cosine;
        const double hx = dx * cosine - dy * sine, hy = dx * sine + dy * cosine;
        if (!bounded)
        {
            lowX = lx, lowY = ly, highX = hx, highY = hy;
            bounded = true;
            continue;
        }
        if (cross(lowX, lowY, lx, ly) > 0.0)
            lowX = lx, lowY = ly;
        if (cross(hx, hy, highX, highY) > 0.0)
            highX = hx, highY = hy;
    }
    if (kept.back() != polyline.back())
        kept.push_back(polyline.back());
    return kept;
}

std::vector<Run> roughColumns(const Polyline& p, float width)
{
    std::vector<int> swinging;
    for (std::size_t i = 1; i + 1 < p.size(); ++i)
        if (swingsAt(p, i, width))
        {
            const int c = columnOf(p[i].x);
            if (swinging.empty() || swinging.back() != c)
                swinging.push_back(c);
        }
    std::vector<Run> runs;
    for (std::size_t i = 0; i < swinging.size();)
    {
        std::size_t j = i;
        while (j + 1 < swinging.size() && swinging[j + 1] - swinging[j] <= bridgedColumns + 1)
            ++j;
        if (swinging[j] - swinging[i] + 1 >= shortestBand)
            runs.emplace_back(swinging[i], swinging[j]);
        i = j + 1;
    }
    return runs;
}

void drawCurve(juce::Graphics& g, const std::vector<Polyline>& polylines, juce::Colour colour,
               const juce::PathStrokeType& stroke, const std::vector<float>& dashes)
{
    std::vector<Run> bands;
    for (const auto& p : polylines)
        for (const auto& run : roughColumns(p, stroke.getStrokeThickness()))
            bands.push_back(run);
    bands = merged(std::move(bands));

    Polyline dashPoints;
    std::vector<Piece> pieces;
    const bool dashed = std::any_of(dashes.begin(), dashes.end(), [](float d) { return d > 0.0f; });
    if (!dashed)
        for (const auto& p : polylines)
            pieces.emplace_back(p);
    else
        pieces = dashPieces(polylines, dashes, dashPoints);
    // Each gap between bands is stroked within its own columns, so no pixel
    // is painted by both a stroke and a band.
    std::vector<juce::Path> gaps(bands.size() + 1);
    // Beyond this distance no stroke, cap or mitred joint (its point at most
    // three stroke widths out) of a vertex reaches.
    const float reach = 3.0f * stroke.getStrokeThickness() + 1.0f;
    for (const auto& piece : pieces)
        appendOutsideBands(gaps, piece, bands, reach);
    g.setColour(colour);
    for (std::size_t i = 0; i < gaps.size(); ++i)
    {
        if (gaps[i].isEmpty())
            continue;
        juce::Graphics::ScopedSaveState state(g);
        const int from = i == 0 ? -(1 << 28) : bands[i - 1].second + 1;
        const int to = i == bands.size() ? (1 << 28) : bands[i].first;
        if (!bands.empty())
            g.reduceClipRegion({ from, -(1 << 28), to - from, 1 << 29 });
        juce::Path outline;
        stroke.createStrokedPath(outline, gaps[i]);
        g.fillPath(outline);
    }
    paintBands(g, colour, pieces, bands, stroke.getStrokeThickness());
}

} // namespace velmora::app::curvereduction
