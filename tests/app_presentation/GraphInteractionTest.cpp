/*
 * Checks the geometry, value lookup and input handling of a graph that plots level in dB over
 * logarithmic frequency. Curve points carry hertz, while views and data coordinates carry log10 of
 * hertz, so the tests convert between the two. The geometry tests compare free functions with
 * tables of literal results. The fixture tests load a frame through update, send clicks, drags,
 * wheel steps or keys, then read the resulting view and pin. A frame has to be loaded before
 * zooming, because zoom leaves the view alone without one.
 */
#include "app/presentation/GraphInteraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gi = velmora::app::graphinteraction;

namespace {

// NaN compares false with everything, so a range check that only asks whether a value is too small
// or too large would let it pass. The tables below feed it in for that reason.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// The ends of the 20 Hz to 20 kHz band in view units. They are const rather than constexpr because
// std::log10 is not portably usable in constant expressions.
const double log20 = std::log10(20.0);
const double log20k = std::log10(20000.0);

// Points are pairs of hertz and dB. The id doubles as the label, so a test can name a curve once
// and find it again through its pin.
gi::Series line(std::string id, std::vector<std::pair<double, double>> points)
{
    gi::Series s;
    s.id = id;
    s.label = id;
    s.points = std::move(points);
    return s;
}

}  // namespace

TEST(GraphGeometry, PlotBoxKeepsAGoldenRatioWithinTheComponent)
{
    // The expected boxes leave 72 px on the left, 30 on the right, 46 on top and 72 at the bottom:
    // 1440 - 102 = 1338 and 680 - 118 = 562. Where the height is cut down, the box is centred in
    // what was available, so 400x600 offers 482 px, uses 298 and moves down by half the
    // difference. A component smaller than its margins still gets a 1x1 box, which keeps later
    // divisions by its size defined.
    const struct {
        double w, h;
        gi::Box box;
    } cases[] = {
        {1440, 680, {72, 46, 1338, 562}},
        {400, 600, {72, 46 + (482.0 - 298.0) / 2, 298, 298}},
        {50, 50, {72, 46, 1, 1}},
        {2000, 2000, {72, 46 + (1882 - 1898 / 1.618033988749895) / 2, 1898, 1898 / 1.618033988749895}},
        {700, 2000, {72, 46 + (1882 - 762 / 1.618033988749895) / 2, 598, 762 / 1.618033988749895}},
    };
    for (const auto& c : cases) {
        const auto box = gi::plotBox(c.w, c.h);
        EXPECT_DOUBLE_EQ(box.x, c.box.x) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(box.y, c.box.y) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(box.width, c.box.width) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(box.height, c.box.height) << c.w << "x" << c.h;
    }
}

TEST(GraphGeometry, PixelMappingIsLinearInLogFrequencyAndInvertible)
{
    const gi::Box box{72, 46, 1338, 562};
    const gi::Domain view;  // 20 Hz .. 20 kHz, -20 .. +20 dB
    // Pixel y grows downwards while level grows upwards, so -20 dB lies on the bottom edge. 200 Hz
    // is one decade above 20 Hz, a third of the three-decade width, and 10 dB is three quarters of
    // the way up, a quarter of the height from the top.
    const struct {
        double hz, db, px, py;
    } cases[] = {
        {20, -20, 72, 46 + 562},
        {20000, 20, 72 + 1338, 46},
        {std::sqrt(20.0 * 20000.0), 0, 72 + 1338 / 2.0, 46 + 562 / 2.0},
        {200, 10, 72 + 1338 / 3.0, 46 + 562 / 4.0},
    };
    for (const auto& c : cases) {
        const auto p = gi::toPixel({std::log10(c.hz), c.db}, view, box);
        EXPECT_NEAR(p.x, c.px, 1e-9) << c.hz;
        EXPECT_NEAR(p.y, c.py, 1e-9) << c.db;
        const auto back = gi::fromPixel(p, view, box);
        EXPECT_NEAR(back.x, std::log10(c.hz), 1e-12);
        EXPECT_NEAR(back.y, c.db, 1e-12);
    }
}

TEST(GraphGeometry, ReadoutBoxStaysInsideThePlot)
{
    // The plot spans x 100 to 500 and y 50 to 350. The box is centred on the anchor with a 12 px
    // gap below it: 300 - 60 = 240 and 100 + 12 = 112. An anchor at y 340 would put the bottom at
    // 420, so the box is moved up to 350 - 68 = 282.
    const gi::Box plot{100, 50, 400, 300};
    const struct {
        const char* what;
        gi::Point anchor;
        double w, h;
        gi::Box box;
    } cases[] = {
        {"centred below the anchor", {300, 100}, 120, 68, {240, 112, 120, 68}},
        {"pushed left of the right edge", {495, 100}, 120, 68, {380, 112, 120, 68}},
        {"pushed right of the left edge", {105, 100}, 120, 68, {100, 112, 120, 68}},
        {"lifted above the bottom", {300, 340}, 120, 68, {240, 282, 120, 68}},
        {"larger than the plot", {300, 200}, 900, 900, plot},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gi::readoutBox(c.anchor, plot, c.w, c.h), c.box) << c.what;
}

TEST(GraphGeometry, GridLinesAndStrongFrequencies)
{
    // There is one line per whole dB with both ends included, hence 41 lines for 40 dB. Major
    // lines are multiples of the step counted from 0 dB, not from the lower end, so the first is
    // -18 rather than -20.
    const auto lines = gi::horizontalGrid({-20, 20}, 6);
    ASSERT_EQ(lines.size(), 41u);
    std::vector<double> majors;
    for (const auto& l : lines)
        if (l.major)
            majors.push_back(l.levelDb);
    EXPECT_EQ(lines.front().levelDb, -20);
    EXPECT_EQ(lines.back().levelDb, 20);
    EXPECT_EQ(majors, (std::vector<double>{-18, -12, -6, 0, 6, 12, 18}));
    EXPECT_EQ(gi::horizontalGrid({-2.5, 1.5}, 3).size(), 4u);  // -2, -1, 0, 1
    // A step of zero or a range that is not finite gives an empty grid, as no multiples or line
    // count can be worked out from them.
    EXPECT_TRUE(gi::horizontalGrid({-20, 20}, 0).empty());
    EXPECT_TRUE(gi::horizontalGrid({NaN, 20}, 6).empty());
    EXPECT_TRUE(gi::horizontalGrid({-20, Inf}, 6).empty());

    for (double f : {100.0, 1000.0, 10000.0})
        EXPECT_TRUE(gi::strongFrequency(f)) << f;
    // 999.999 shows that the match is not a loose one: a frequency merely close to a power of ten
    // is not strong.
    for (double f : {20.0, 200.0, 999.999, 20000.0})
        EXPECT_FALSE(gi::strongFrequency(f)) << f;
}

TEST(GraphGeometry, PaintableViewsAreFiniteAndIncreasing)
{
    // The x limits are exponents of ten, so they must also give usable frequencies: 308 still fits
    // a double and 309 does not. On the level axis a span of 100000 dB passes and 100000.5 fails.
    const struct {
        gi::Domain view;
        bool paintable;
    } cases[] = {
        {{}, true},
        {{1, 2, -1, 1}, true},
        {{2, 1, -1, 1}, false},
        {{1, 1, -1, 1}, false},
        {{1, 2, 1, 1}, false},
        {{NaN, 2, -1, 1}, false},
        {{1, Inf, -1, 1}, false},
        {{1, 2, -Inf, 1}, false},
        {{-307, 308, -1, 1}, true},
        {{-308.5, 2, -1, 1}, false},   // 10^x below the normal doubles
        {{-400, 2, -1, 1}, false},     // 10^x is 0
        {{1, 309, -1, 1}, false},      // 10^x overflows
        {{1, 2, -50000, 50000}, true},
        {{1, 2, -50000, 50000.5}, false},  // too many grid lines
    };
    for (const auto& c : cases)
        EXPECT_EQ(gi::viewIsPaintable(c.view), c.paintable)
            << c.view.xMin << " " << c.view.xMax << " " << c.view.yMin << " " << c.view.yMax;
}

TEST(VisibleSegments, SkipsUndrawablePairsAndClipsToTheView)
{
    // 300 px over three decades gives 100 px per decade, and 400 px over 40 dB gives 10 px per dB.
    // The expected coordinates below follow from these two scales.
    const gi::Box box{0, 0, 300, 400};
    const gi::Domain view{1, 4, -20, 20};  // 10 Hz .. 10 kHz
    // Every pair in "a" after the first goes backwards in frequency or has an end that is zero,
    // negative or NaN, and neither kind is drawn. A bad point therefore costs the pairs on both
    // sides of it.
    std::vector<gi::Series> series = {
        line("a", {{100, 0}, {1000, 0}, {500, 5}, {0, 1}, {-5, 2}, {NaN, 0}, {2000, 0}}),
        line("b", {{1, 0}, {100000, 0}}),  // crosses the whole view
        line("c", {{100, -40}, {1000, -30}}),  // entirely below
        line("d", {{100, -10}, {1000, 60}}),  // leaves through the top
    };
    const auto segments = gi::visibleSegments(series, view, box);
    ASSERT_EQ(segments.size(), 3u);

    EXPECT_EQ(segments[0].seriesIndex, 0u);
    EXPECT_EQ(segments[0].pointIndex, 0u);  // only 100 -> 1000 Hz is drawable
    EXPECT_NEAR(segments[0].from.x, 100, 1e-9);
    EXPECT_NEAR(segments[0].to.x, 200, 1e-9);

    EXPECT_EQ(segments[1].seriesIndex, 1u);
    EXPECT_NEAR(segments[1].from.x, 0, 1e-9);
    EXPECT_NEAR(segments[1].to.x, 300, 1e-9);
    EXPECT_NEAR(segments[1].from.y, 200, 1e-9);

    // The clipped end lies on the top edge and on the original line.
    EXPECT_EQ(segments[2].seriesIndex, 3u);
    EXPECT_NEAR(segments[2].to.y, 0, 1e-9);
    // Clipping has to shorten the segment along its own slope. Clamping only the level would leave
    // the end at x 200 and bend the line; the right place is about 142.9.
    const double fraction = 30.0 / 70.0;  // -10 dB -> 20 dB of the -10 -> 60 dB rise
    EXPECT_NEAR(segments[2].to.x, 100 + 100 * fraction, 1e-9);

    // A segment that only touches the view is kept with zero length.
    const auto touching = gi::visibleSegments({line("e", {{1000, 20}, {10000, 30}})}, view, box);
    ASSERT_EQ(touching.size(), 1u);
    EXPECT_NEAR(touching[0].from.x, touching[0].to.x, 1e-9);
}

TEST(ValueAt, InterpolatesInLogFrequencyAndRefusesAmbiguousPoints)
{
    // "ramp" meets itself at 1000 Hz with one level, "doubles-back" has a vertical step there, and
    // the second segment of "loop" runs backwards so that its third covers the same band again.
    const std::vector<gi::Series> series = {
        line("flat", {{100, -3}}),
        line("ramp", {{100, 0}, {1000, 10}, {10000, 0}}),
        line("doubles-back", {{100, 0}, {1000, 10}, {1000, 12}, {2000, 0}}),
        line("loop", {{100, 0}, {1000, 10}, {10, 0}, {10000, 20}}),
    };
    // Half a decade into a rise from 0 to 10 dB gives 5 dB. At 316 Hz "loop" reads about 5 dB on
    // segment 0 and about 10 dB on segment 2, so without a segment there is no single answer,
    // while naming segment 0 settles it. Three points make segments 0 and 1 only, which puts index
    // 2 out of range.
    const struct {
        const char* what;
        gi::Pin pin;
        bool found;
        double level;
        bool interpolated;
    } cases[] = {
        {"between points", {"ramp", std::sqrt(1000.0 * 100), {}}, true, 5, true},
        {"at a shared point", {"ramp", 1000, {}}, true, 10, false},
        {"at the first point", {"ramp", 100, {}}, true, 0, false},
        {"outside the curve", {"ramp", 50, {}}, false, 0, false},
        {"restricted to a segment", {"ramp", 1000, 1}, true, 10, false},
        {"segment out of range", {"ramp", 1000, 2}, false, 0, false},
        {"too few points", {"flat", 100, {}}, false, 0, false},
        {"unknown series", {"other", 100, {}}, false, 0, false},
        {"zero frequency", {"ramp", 0, {}}, false, 0, false},
        {"NaN frequency", {"ramp", NaN, {}}, false, 0, false},
        // Two segments 2 dB apart at 1000 Hz.
        {"jump", {"doubles-back", 1000, {}}, false, 0, false},
        // The curve covers 316 Hz twice with different levels.
        {"doubles back", {"loop", 316, {}}, false, 0, false},
        {"doubling back, one segment", {"loop", 316, 0}, true, 10 * std::log(3.16) / std::log(10.0), true},
    };
    for (const auto& c : cases) {
        const auto r = gi::valueAt(series, c.pin);
        ASSERT_EQ(r.has_value(), c.found) << c.what;
        if (!r)
            continue;
        EXPECT_NEAR(r->levelDb, c.level, 1e-9) << c.what;
        // A frequency that coincides with a stored point counts as measured, not interpolated,
        // even when two segments share that point.
        EXPECT_EQ(r->interpolated, c.interpolated) << c.what;
        EXPECT_EQ(r->seriesId, c.pin.seriesId);
        EXPECT_EQ(r->frequency, c.pin.frequency);
    }
}

TEST(ValueAt, ReadoutTextHasThreeLines)
{
    // The heading is the label, not the id. Frequency is rounded to whole hertz and level to one
    // decimal, and the suffix appears only for interpolated values.
    EXPECT_EQ(gi::formatReadout({"left-measured", "Left measured", 1000, -3.21, true}),
              "Left measured\n1000 Hz\n-3.2 dB (interp.)");
    EXPECT_EQ(gi::formatReadout({"t", "Target", 19896.9742, 0.04, false}), "Target\n19897 Hz\n0.0 dB");
}

// A plot at {100, 50, 600, 400} with the default home: 3 decades over 600 px
// (200 px per decade) and 40 dB over 400 px (10 px per dB).
class InteractionTest : public ::testing::Test {
protected:
    gi::Box plot{100, 50, 600, 400};
    gi::Interaction interaction;

    // The hash is set by the caller and not computed from the series. Two frames with different
    // curves thus count as the same content unless the test passes another value.
    gi::Frame frameWith(std::vector<gi::Series> series, std::uint64_t hash = 7)
    {
        gi::Frame frame;
        frame.series = std::move(series);
        frame.hash = hash;
        return frame;
    }

    // The pixel of (frequency, level) in the current view.
    gi::Point at(double hz, double db) const
    {
        // The result is valid only for the view at the time of the call. After a zoom, pan or
        // reset the same frequency and level lie elsewhere, so take the pixel again unless the
        // test needs the old one.
        return gi::toPixel({std::log10(hz), db}, interaction.view, plot);
    }

    void click(gi::Point p, bool shift = false)
    {
        // Press and release share one position, so the movement is zero and the gesture counts as
        // a click, not a drag.
        interaction.pointerDown(p, plot, shift, 1);
        interaction.pointerUp(p, plot, 1);
    }

    void showTwoFlatCurves(std::uint64_t generation = 1)
    {
        interaction.update(frameWith({line("upper", {{20, 0.5}, {20000, 0.5}}), line("lower", {{20, -0.5}, {20000, -0.5}})}),
                           generation);
    }
};

TEST_F(InteractionTest, UpdateKeepsOrResetsTheViewAndPinByContent)
{
    showTwoFlatCurves();
    interaction.zoom(2, {0.5, 0.5}, gi::Axis::Both);
    interaction.pin = gi::Pin{"upper", 1000, {}};
    const auto zoomed = interaction.view;

    auto same = interaction.frame;
    interaction.update(same, 1);
    EXPECT_EQ(interaction.view, zoomed);
    EXPECT_TRUE(interaction.pin);

    auto otherVariant = interaction.frame;
    // A change of variant alone sends the view home but keeps the pin, since hash and generation
    // still match.
    otherVariant.variant = 106;
    interaction.update(otherVariant, 1);
    EXPECT_EQ(interaction.view, gi::Domain{});
    EXPECT_TRUE(interaction.pin);

    interaction.zoom(2, {0.5, 0.5}, gi::Axis::Both);
    // The copy already carries the new variant, so only the hash differs here. That difference
    // resets the view and drops the pin as well.
    auto otherHash = interaction.frame;
    otherHash.hash = 8;
    interaction.update(otherHash, 1);
    EXPECT_EQ(interaction.view, gi::Domain{});
    EXPECT_FALSE(interaction.pin);

    interaction.pin = gi::Pin{"upper", 1000, {}};
    interaction.update(interaction.frame, 2);  // another generation
    EXPECT_FALSE(interaction.pin);

    // A kept pin that no longer resolves is dropped.
    interaction.pin = gi::Pin{"upper", 1000, {}};
    // Hash and generation stay the same, so the pin is not dropped for changed content but because
    // its series can no longer be found.
    auto withoutUpper = interaction.frame;
    withoutUpper.series.erase(withoutUpper.series.begin());
    interaction.update(withoutUpper, 2);
    EXPECT_FALSE(interaction.pin);
}

TEST_F(InteractionTest, SnapshotsRestoreOnlyOntoTheSameContent)
{
    showTwoFlatCurves();
    interaction.zoom(2, {0.25, 0.5}, gi::Axis::Both);
    interaction.pin = gi::Pin{"upper", 1000, {}};
    const auto saved = interaction.snapshot();

    interaction.update(frameWith(interaction.frame.series, 99), 1);  // content changed
    // Moves the view away from both the home and the saved one, so that a refused restore which
    // still wrote something would show up.
    interaction.zoom(1.5, {0.5, 0.5}, gi::Axis::Both);
    const auto before = interaction.view;
    EXPECT_FALSE(interaction.restore(saved));
    EXPECT_EQ(interaction.view, before);

    // Going back to hash 7 under the same generation makes the snapshot match again. The pin was
    // lost with the content change, so the one checked below must come from the snapshot.
    interaction.update(frameWith(interaction.frame.series, 7), 1);
    EXPECT_TRUE(interaction.restore(saved));
    EXPECT_EQ(interaction.view, saved.view);
    ASSERT_TRUE(interaction.pin);
    EXPECT_EQ(interaction.pin->seriesId, "upper");

    auto broken = saved;
    // Matching content is not enough: a view with a NaN limit or with reversed limits is refused
    // too.
    broken.view.yMin = NaN;
    EXPECT_FALSE(interaction.restore(broken));
    broken.view = {2, 1, -1, 1};
    EXPECT_FALSE(interaction.restore(broken));

    // A restored view beyond the limits is pulled back inside them.
    auto wide = saved;
    // This view is finite and increasing, so it is accepted, but without bounds the home range is
    // the outer limit and both axes are cut back to it.
    wide.view = {0, 6, -100, 100};
    EXPECT_TRUE(interaction.restore(wide));
    EXPECT_NEAR(interaction.view.xMin, log20, 1e-12);
    EXPECT_NEAR(interaction.view.xMax, log20k, 1e-12);
    EXPECT_NEAR(interaction.view.yMin, -20, 1e-12);
    EXPECT_NEAR(interaction.view.yMax, 20, 1e-12);
}

TEST_F(InteractionTest, ZoomStopsAtTheLimits)
{
    // The smallest frequency span is the home span divided by 2.5, so 3 decades stop at 1.2. Level
    // follows the same ratio for 40 and 60 dB homes, giving 16 and 24, while a 10 dB home stays at
    // 10. With bounds the level may go down to 1 dB, yet frequency still stops at 1.2.
    const struct {
        const char* what;
        gi::Domain home;
        std::optional<gi::Domain> bounds;
        double factor;
        double decades, levelSpan;
    } cases[] = {
        {"default home, far in", {}, {}, 1000, 3 / 2.5, 16},
        {"default home, far out", {}, {}, 0.0001, 3, 40},
        {"10 dB home cannot zoom its level", {log20, log20k, -5, 5}, {}, 1000, 1.2, 10},
        {"60 dB home, 24 dB smallest", {log20, log20k, -30, 30}, {}, 1000, 1.2, 24},
        {"bounds let the level shrink to 1 dB", {}, gi::Domain{log20, log20k, -180, 180}, 1000, 1.2, 1},
    };
    for (const auto& c : cases) {
        gi::Frame frame;
        frame.series = {line("a", {{20, 0}, {20000, 0}})};
        frame.home = c.home;
        frame.bounds = c.bounds;
        // A new object per case keeps the view and limits of the previous case from leaking into
        // the next.
        interaction = gi::Interaction{};
        interaction.update(frame, 1);
        // Repeating the zoom shows that the limit holds once reached, and that further steps at
        // the limit do not shift the view out of range.
        for (int i = 0; i < 5; ++i)
            interaction.zoom(c.factor, {0.5, 0.5}, gi::Axis::Both);
        const auto& v = interaction.view;
        EXPECT_NEAR(v.xMax - v.xMin, c.decades, 1e-12) << c.what;
        EXPECT_NEAR(v.yMax - v.yMin, c.levelSpan, 1e-12) << c.what;
        const auto& limit = c.bounds ? *c.bounds : c.home;
        EXPECT_GE(v.xMin, limit.xMin - 1e-12) << c.what;
        EXPECT_LE(v.xMax, limit.xMax + 1e-12) << c.what;
    }

    // With bounds the level span grows to the whole 360 dB.
    interaction.zoom(0.01, {0.5, 0.5}, gi::Axis::Level);
    interaction.zoom(0.01, {0.5, 0.5}, gi::Axis::Level);
    EXPECT_NEAR(interaction.view.yMax - interaction.view.yMin, 360, 1e-9);

    // Nothing happens without a frame or for unusable factors.
    gi::Interaction fresh;
    fresh.zoom(2, {0.5, 0.5}, gi::Axis::Both);
    EXPECT_EQ(fresh.view, gi::Domain{});
    // This update also has to bring the view home from the 360 dB span above, as the checks below
    // compare with the default view.
    showTwoFlatCurves();
    for (double factor : {0.0, -2.0, NaN, Inf}) {
        interaction.zoom(factor, {0.5, 0.5}, gi::Axis::Both);
        EXPECT_EQ(interaction.view, gi::Domain{}) << factor;
    }
    interaction.zoom(2, {0.5, 0.5}, gi::Axis::None);
    EXPECT_EQ(interaction.view, gi::Domain{});
}

TEST_F(InteractionTest, ZoomKeepsTheAnchorInPlace)
{
    showTwoFlatCurves();
    const gi::Point anchor{0.3, 0.8};
    // The anchor is a fraction of the view, counted from the low end of each axis, so 0.8 lies
    // near the top. These two values are the data coordinates that must not move.
    const double x = interaction.view.xMin + 0.3 * (interaction.view.xMax - interaction.view.xMin);
    const double y = interaction.view.yMin + 0.8 * (interaction.view.yMax - interaction.view.yMin);
    interaction.zoom(1.5, anchor, gi::Axis::Both);
    // A reference, not a copy: the last check in this test reads the view as the second zoom left
    // it.
    const auto& v = interaction.view;
    EXPECT_NEAR(v.xMin + 0.3 * (v.xMax - v.xMin), x, 1e-12);
    EXPECT_NEAR(v.yMin + 0.8 * (v.yMax - v.yMin), y, 1e-12);
    EXPECT_NEAR(v.xMax - v.xMin, 2, 1e-12);

    interaction.zoom(1.2, {0.5, 0.5}, gi::Axis::Frequency);  // the level axis stays
    EXPECT_NEAR(v.yMax - v.yMin, 40 / 1.5, 1e-12);
}

TEST_F(InteractionTest, PointerZoomKeepsABandEdgeThatIsInView)
{
    showTwoFlatCurves();
    // 25 Hz is about 19 px from the left edge at 200 px per decade. Zooming around the pointer
    // itself would move the left edge to about 22.5 Hz and push the end of the band out of view.
    interaction.wheel(at(25, 0), plot, 0.5, false);
    EXPECT_NEAR(interaction.view.xMin, log20, 1e-12);  // 20 Hz stays the left edge
    EXPECT_LT(interaction.view.xMax, log20k);

    interaction.reset();
    // The same rule at the other end: 15 kHz is about 25 px from the right edge. The reset before
    // it matters because at() reads the current view.
    interaction.magnify(at(15000, 0), plot, 1.5);
    EXPECT_NEAR(interaction.view.xMax, log20k, 1e-12);

    // Near the bottom of the level axis the bottom stays.
    interaction.reset();
    interaction.magnify(at(1000, -18), plot, 1.5);
    EXPECT_NEAR(interaction.view.yMin, -20, 1e-12);
    EXPECT_NEAR(interaction.view.yMax, -20 + 40 / 1.5, 1e-12);

    // Away from the edges the point under the pointer stays put.
    interaction.reset();
    // Taken before the zoom and kept, because the check asks which data lies under this same pixel
    // afterwards.
    const auto p = at(500, 5);
    interaction.magnify(p, plot, 1.5);
    const auto data = gi::fromPixel(p, interaction.view, plot);
    EXPECT_NEAR(data.x, std::log10(500.0), 1e-12);
    EXPECT_NEAR(data.y, 5, 1e-12);
}

TEST_F(InteractionTest, WheelZoomsByItsDeltaAndIgnoresInertiaAndOutsidePoints)
{
    // The zoom factor is exp(1.5 * delta), so 0.2 gives exp(0.3). A delta of 1 gives about 4.48,
    // which would leave 0.67 decades, and the view stops at its 1.2 decade minimum. The band below
    // the plot ends at y 522, so 500 still zooms and 523 does not.
    const struct {
        const char* what;
        gi::Point p;
        double delta;
        bool inertial;
        double decades;
    } cases[] = {
        {"scroll up zooms in", {400, 250}, 0.2, false, 3 / std::exp(0.3)},
        {"delta clamped to 1", {400, 250}, 7, false, 1.2},
        {"inertial ignored", {400, 250}, 0.5, true, 3},
        {"NaN ignored", {400, 250}, NaN, false, 3},
        {"right of the plot", {750, 250}, 0.5, false, 3},
        {"band below the plot", {400, 500}, 0.2, false, 3 / std::exp(0.3)},
        {"below the band", {400, 523}, 0.5, false, 3},
    };
    for (const auto& c : cases) {
        interaction = gi::Interaction{};
        showTwoFlatCurves();
        interaction.wheel(c.p, plot, c.delta, c.inertial);
        EXPECT_NEAR(interaction.view.xMax - interaction.view.xMin, c.decades, 1e-12) << c.what;
    }
}

TEST_F(InteractionTest, RegionsAroundThePlot)
{
    // The plot's own edges belong to the plot. The frequency band reaches 72 px below it, to y 522
    // inclusive, and the level band runs from its left edge to x 0. The corner where the two bands
    // would meet belongs to neither.
    const struct {
        gi::Point p;
        gi::Axis axis;
    } cases[] = {
        {{100, 50}, gi::Axis::Both},        {{700, 450}, gi::Axis::Both},      {{400, 450.5}, gi::Axis::Frequency},
        {{400, 522}, gi::Axis::Frequency},  {{400, 522.5}, gi::Axis::None},    {{0, 200}, gi::Axis::Level},
        {{99.9, 200}, gi::Axis::Level},     {{-1, 200}, gi::Axis::None},       {{50, 460}, gi::Axis::None},
        {{701, 200}, gi::Axis::None},       {{400, 49}, gi::Axis::None},       {{NaN, 200}, gi::Axis::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interaction.region(c.p, plot), c.axis) << c.p.x << "," << c.p.y;
}

TEST_F(InteractionTest, ClickPicksTheNearestCurveWithinEightPixels)
{
    interaction.update(frameWith({line("a", {{20, 0}, {20000, 0}})}), 1);
    const auto onCurve = at(1000, 0);

    // The reach includes exactly 8 px. The pin lands on the curve, not under the pointer, and
    // remembers the segment that was hit.
    click({onCurve.x, onCurve.y - 8});
    ASSERT_TRUE(interaction.pin);
    EXPECT_EQ(interaction.pin->seriesId, "a");
    EXPECT_EQ(interaction.pin->segment, 0u);
    EXPECT_NEAR(interaction.pin->frequency, 1000, 1e-9);

    // A click out of reach of every curve is not ignored: it clears the existing pin.
    click({onCurve.x, onCurve.y - 8.01});
    EXPECT_FALSE(interaction.pin);
}

TEST_F(InteractionTest, TiesFavourThePinnedCurve)
{
    showTwoFlatCurves();  // "upper" at +0.5 dB, "lower" at -0.5 dB: 10 px apart
    // 0 dB is 5 px from either curve, so both are within reach at equal distance and only the tie
    // rule decides.
    const auto between = at(1000, 0);
    click(between);
    ASSERT_TRUE(interaction.pin);
    EXPECT_EQ(interaction.pin->seriesId, "upper");  // no pin yet: the first in order

    click(at(1000, -0.5));
    EXPECT_EQ(interaction.pin->seriesId, "lower");
    click(between);
    EXPECT_EQ(interaction.pin->seriesId, "lower");  // the pinned curve keeps the tie

    // A tie between two curves that are not pinned goes to the first.
    interaction.update(frameWith({line("first", {{20, 0.5}, {20000, 0.5}}), line("second", {{20, 0.5}, {20000, 0.5}}),
                                  line("pinned", {{20, -3}, {20000, -3}})}),
                       1);
    click(at(1000, -3));
    ASSERT_EQ(interaction.pin->seriesId, "pinned");
    // "pinned" is 35 px away and out of reach, so being pinned gives it no advantage here.
    click(at(1000, 0.5));
    EXPECT_EQ(interaction.pin->seriesId, "first");
}

TEST_F(InteractionTest, PickedFrequencyStaysOnItsSegment)
{
    interaction.update(frameWith({line("a", {{100, 0}, {1000, 0}, {10000, 0}})}), 1);
    // Going from frequency to pixel and back passes through log10 and a power of ten, which can
    // miss the original by a rounding error. A result slightly past the end of its segment would
    // leave the pin without a value, hence the exact comparisons below.
    for (double hz : {100.0, 1000.0, 10000.0}) {
        click(at(hz, 0));
        ASSERT_TRUE(interaction.pin) << hz;
        const auto& pin = *interaction.pin;
        const auto& points = interaction.frame.series[0].points;
        // Exactly a point's frequency, inside the segment it was placed on.
        EXPECT_EQ(pin.frequency, hz);
        EXPECT_GE(pin.frequency, points[*pin.segment].first);
        EXPECT_LE(pin.frequency, points[*pin.segment + 1].first);
        EXPECT_FALSE(interaction.readout()->interpolated) << hz;
    }
}

TEST_F(InteractionTest, DoubleClickRestoresThePinFromBeforeItsFirstClick)
{
    showTwoFlatCurves();
    click(at(1000, 0.5));
    ASSERT_EQ(interaction.pin->seriesId, "upper");
    interaction.zoom(2, {0.5, 0.5}, gi::Axis::Both);

    // First click of a double-click moves the pin; the second press undoes it.
    const auto p = at(1000, -0.5);
    // The pin held before this click has to be remembered, because the second press needs it.
    click(p);
    ASSERT_EQ(interaction.pin->seriesId, "lower");
    // The view was zoomed when p was taken, at 20 px per dB, so p is at y 260. After the reset
    // "lower" lies at y 255, only 5 px away. The release must therefore not pick, or it would undo
    // the restored pin.
    interaction.pointerDown(p, plot, false, 2);
    interaction.pointerUp(p, plot, 2);
    ASSERT_TRUE(interaction.pin);
    EXPECT_EQ(interaction.pin->seriesId, "upper");
    EXPECT_EQ(interaction.view, gi::Domain{});
    EXPECT_FALSE(interaction.pressed);

    // A click on empty space clears the pin; a double-click brings it back.
    const gi::Point empty{400, 100};
    click(empty);
    EXPECT_FALSE(interaction.pin);
    interaction.doubleClick(empty, plot);
    ASSERT_TRUE(interaction.pin);
    EXPECT_EQ(interaction.pin->seriesId, "upper");
}

TEST_F(InteractionTest, DragsPanOnlyWithShiftAndBeyondFourPixels)
{
    showTwoFlatCurves();
    interaction.zoom(2, {0.5, 0.5}, gi::Axis::Both);
    const auto zoomed = interaction.view;
    const auto start = at(1000, 0.5);

    // Less than 4 px with Shift: no pan and no pick.
    interaction.pointerDown(start, plot, true, 1);
    interaction.pointerUp({start.x + 3, start.y}, plot, 1);
    EXPECT_EQ(interaction.view, zoomed);
    EXPECT_FALSE(interaction.pin);

    // More than 4 px without Shift: no pan, and no pick on release.
    interaction.pointerDown(start, plot, false, 1);
    // Passing 4 px once settles the gesture. The release happens back at the start, right on a
    // curve, and still must not pick.
    interaction.pointerDrag({start.x + 5, start.y}, plot);
    interaction.pointerUp(start, plot, 1);
    EXPECT_EQ(interaction.view, zoomed);
    EXPECT_FALSE(interaction.pin);

    // With Shift the content follows the pointer.
    interaction.pointerDown(start, plot, true, 1);
    // The point grabbed at the press, 1000 Hz and 0.5 dB, must end up under the pointer, which is
    // why the checks expect 3 and 0.5.
    interaction.pointerDrag({start.x + 30, start.y - 20}, plot);
    const auto underPointer = gi::fromPixel({start.x + 30, start.y - 20}, interaction.view, plot);
    EXPECT_NEAR(underPointer.x, 3, 1e-12);
    EXPECT_NEAR(underPointer.y, 0.5, 1e-12);

    // Far beyond the limits the view stops at them and keeps its size.
    interaction.pointerDrag({start.x + 5000, start.y + 5000}, plot);
    EXPECT_NEAR(interaction.view.xMin, log20, 1e-12);
    EXPECT_NEAR(interaction.view.yMax, 20, 1e-12);
    EXPECT_NEAR(interaction.view.xMax - interaction.view.xMin, zoomed.xMax - zoomed.xMin, 1e-12);
    interaction.pointerUp({start.x + 5000, start.y + 5000}, plot, 1);
    EXPECT_FALSE(interaction.pin);
    EXPECT_FALSE(interaction.pressed);
}

TEST_F(InteractionTest, KeysZoomResetAndClearOnlyForSevenBitCharacters)
{
    showTwoFlatCurves();
    // Each unhandled key except 'a' has a low byte equal to a command key, U+1F52B included, whose
    // low byte is '+'. Narrowing the key to 8 bits before the comparison would make them act as
    // commands.
    const struct {
        char32_t key;
        bool handled;
        double decadesAfter;
        bool pinAfter;
    } cases[] = {
        {U'+', true, 3 / 1.2, true},
        {U'=', true, 3 / 1.2, true},
        {U'-', true, 3, true},
        {U'0', true, 3, true},      // resets the view, keeps the pin
        {27, true, 3, false},       // Escape clears the pin, keeps the view
        {U'a', false, 3, true},
        {U'ī', false, 3, true},     // U+012B: low byte is '+'
        {U'ĭ', false, 3, true},     // U+012D: low byte is '-'
        {U'Ľ', false, 3, true},     // U+013D: low byte is '='
        {U'İ', false, 3, true},     // U+0130: low byte is '0'
        {U'\U0001F52B', false, 3, true},
        {0x11B, false, 3, true},    // low byte 27
    };
    for (const auto& c : cases) {
        interaction.reset();
        interaction.pin = gi::Pin{"upper", 1000, {}};
        // These two keys need a zoomed view to show an effect: 1.2 in and 1.2 out returns to 3
        // decades, and '0' gets there by a reset.
        if (c.key == U'-' || c.key == U'0')
            interaction.zoom(1.2, {0.5, 0.5}, gi::Axis::Both);
        const auto before = interaction.view;
        EXPECT_EQ(interaction.key(c.key), c.handled) << std::uint32_t(c.key);
        EXPECT_NEAR(interaction.view.xMax - interaction.view.xMin, c.decadesAfter, 1e-12) << std::uint32_t(c.key);
        EXPECT_EQ(interaction.pin.has_value(), c.pinAfter) << std::uint32_t(c.key);
        if (!c.handled) {
            EXPECT_EQ(interaction.view, before);
        }
    }

    // Escape leaves a zoomed view as it is and forgets the saved pin too.
    click(at(1000, 0.5));
    // Clears the pin but leaves "upper" remembered for a double-click. Escape has to discard that
    // memory too, otherwise the doubleClick below would bring the pin back.
    click({400, 100});
    interaction.zoom(1.5, {0.2, 0.7}, gi::Axis::Both);
    const auto zoomed = interaction.view;
    EXPECT_TRUE(interaction.key(27));
    EXPECT_EQ(interaction.view, zoomed);
    interaction.doubleClick({400, 100}, plot);
    EXPECT_FALSE(interaction.pin);
}
