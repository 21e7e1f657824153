#include "app/widgets/CurveReduction.h"

#include <cmath>

namespace velmora::app::curvereduction
{
namespace
{

using Point = juce::Point<float>;

double cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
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

juce::Path outline(const std::vector<std::vector<Point>>& polylines, const juce::PathStrokeType& stroke,
                   const std::vector<float>& dashes, float scale)
{
    // Dashes are laid along the curve's length, which leaving out vertices
    // would shorten; a dashed curve keeps them all.
    const bool dashed = !dashes.empty();
    juce::Path path;
    for (const auto& polyline : polylines)
    {
        if (polyline.empty())
            continue;
        const auto kept = dashed ? polyline : dropHiddenVertices(polyline, hiddenVertexTolerance);
        path.startNewSubPath(kept.front());
        for (std::size_t i = 1; i < kept.size(); ++i)
            path.lineTo(kept[i]);
    }
    // The same outline `juce::Graphics::strokePath` fills, so filling this
    // one paints the same pixels.
    juce::Path shape;
    if (dashed)
        stroke.createDashedStroke(shape, path, dashes.data(), int(dashes.size()));
    else
        stroke.createStrokedPath(shape, path, {}, scale);
    return shape;
}

} // namespace velmora::app::curvereduction
