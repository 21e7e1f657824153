// The response graph painted offscreen and probed where the pure models say
// things go, and driven with the events its owner's users would send.
#include "app/widgets/ResponseGraph.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace velmora::app;
namespace gi = velmora::app::graphinteraction;
using velmora::test::mouseAt;
using velmora::test::pixelIs;
using velmora::test::render;
using velmora::test::sameColour;
using velmora::test::waitUntil;
using velmora::test::wheelBy;

const juce::Colour background(0xff16191d);
const juce::Colour green(0xff00ff00);

// A flat curve over the audio band, 64 points spaced evenly in log frequency.
gi::Series flat(const std::string& id, double db, std::uint32_t colour, float width = 3.0f, std::string label = {})
{
    // Dividing by 63, not 64, puts a point on both ends: i = 0 gives 20 Hz and i = 63 gives 20 *
    // 1000 = 20000 Hz.
    gi::Series s;
    s.id = id;
    s.label = label.empty() ? id : label;
    s.colour = colour;
    s.width = width;
    for (int i = 0; i < 64; ++i)
        s.points.emplace_back(20.0 * std::pow(1000.0, i / 63.0), db);
    return s;
}

// Builds a frame by hand instead of from bound sources. The home domain keeps its default, which
// the pixel sums below take as -20 to 20 dB; a test that needs another sets frame.home afterwards.
gi::Frame frameOf(std::vector<gi::Series> series)
{
    gi::Frame frame;
    frame.series = std::move(series);
    frame.hash = 7;
    frame.mode = 50;
    return frame;
}

// Turns a frequency and level into the pixel where the graph should have drawn them. Box and view
// are read afresh at each call, so the result follows a resize or zoom; ask for positions after
// the frame is set, since the frame brings its own home view.
struct Probe
{
    ResponseGraph& graph;

    gi::Box box() const { return gi::plotBox(graph.getWidth(), graph.getHeight()); }

    juce::Point<int> at(double hz, double db) const
    {
        // The domain's x is the base 10 logarithm of the frequency, so 1000 Hz goes in as 3.
        const auto p = gi::toPixel({ std::log10(hz), db }, graph.interaction.view, box());
        return { int(std::nearbyint(p.x)), int(std::nearbyint(p.y)) };
    }
};

// The curve sits at 5.5 dB because whole levels carry grid lines. The plot has 562 px for 40 dB,
// or 14.05 px per dB, so a half-dB level lies about 7 px from the nearest line.
TEST(ResponseGraph, CurveLiesWhereTheMappingPutsItOverPlainBackground)
{
    ResponseGraph graph;
    graph.setVisible(true);
    graph.setSize(1440, 680);
    graph.setReviewFrame(frameOf({ flat("curve", 5.5, 0xff00ff00) }), "Level [dB]", 1);
    const auto image = render(graph);
    const Probe probe { graph };
    for (double hz : { 25.0, 250.0, 2500.0, 15000.0 })
    {
        const auto on = probe.at(hz, 5.5);
        EXPECT_TRUE(pixelIs(image, on.x, on.y, green)) << hz;
        // Half-dB levels between grid lines at frequencies between grid
        // lines show the background.
        for (double db : { -7.5, 12.5 })
        {
            const auto off = probe.at(hz, db);
            EXPECT_TRUE(pixelIs(image, off.x, off.y, background)) << hz << " Hz, " << db << " dB";
        }
    }
}

TEST(ResponseGraph, GridLinesTakeTheirColoursFromFrequencyAndTickStep)
{
    ResponseGraph graph;
    graph.setVisible(true);
    graph.setSize(1440, 680);
    graph.setReviewFrame(frameOf({ flat("curve", 15.5, 0xff00ff00) }), "Level [dB]", 1);
    const auto image = render(graph);
    const Probe probe { graph };
    // Vertical lines: 100, 1000 and 10000 Hz are strong, the rest plain.
    for (double hz : { 100.0, 1000.0, 10000.0 })
        EXPECT_TRUE(pixelIs(image, probe.at(hz, 0).x, probe.at(hz, -7.5).y, juce::Colour(0xff59616a))) << hz;
    // 20 * 1.5 is 30 Hz. The row at -7.5 dB runs between two horizontal lines, so neither can lend
    // its colour to the pixel.
    for (double hz : { 200.0, 3000.0, 20.0 * 1.5 })
        EXPECT_TRUE(pixelIs(image, probe.at(hz, 0).x, probe.at(hz, -7.5).y, juce::Colour(0xff30363d))) << hz;
    // 562 px for 40 dB gives a 3 dB step: majors on multiples of 3, a line per dB.
    for (double db : { -18.0, -12.0, 0.0, 9.0 })
        EXPECT_TRUE(pixelIs(image, probe.at(25, 0).x, probe.at(25, db).y, juce::Colour(0xff4b525a))) << db;
    // None of these is a multiple of 3, so they take the fainter colour.
    for (double db : { -17.0, -11.0, 1.0, 10.0 })
        EXPECT_TRUE(pixelIs(image, probe.at(25, 0).x, probe.at(25, db).y, juce::Colour(0xff272d34))) << db;
    // Each major line has its label left of the plot in light grey.
    const int y = probe.at(25, -12).y;
    // One light grey pixel within 12 rows of the line is enough, whatever the glyph shapes. The
    // columns stop at 63, before the plot begins at 72, so nothing drawn inside the plot can
    // count.
    bool labelled = false;
    for (int py = y - 12; py < y + 12; ++py)
        for (int px = 28; px < 64; ++px)
            labelled = labelled || sameColour(image.getPixelAt(px, py), juce::Colours::lightgrey, 3);
    EXPECT_TRUE(labelled);
}

// Pixels of one row, across the plot, that are not the curve's colour.
int gapsAlong(const juce::Image& image, const gi::Box& box, int y, juce::Colour colour)
{
    // The scan leaves out 20 px at both ends, so the plot's edges are not miscounted as gaps.
    int gaps = 0;
    for (int x = int(box.x) + 20; x < int(box.x + box.width) - 20; ++x)
        gaps += !sameColour(image.getPixelAt(x, y), colour, 4);
    return gaps;
}

// The series named left-fitted and right-predicted change with setOptimising while target stays
// solid. The first and last renders show that the line is unbroken before and whole again after,
// so the flag leaves nothing behind.
TEST(ResponseGraph, FittedCurvesAreDashedOnlyWhileOptimising)
{
    ResponseGraph graph;
    graph.setVisible(true);
    graph.setSize(1440, 680);
    graph.setReviewFrame(frameOf({ flat("left-fitted", 5.5, 0xffffffff, 3.0f),
                                   flat("right-predicted", 10.5, 0xffe32636, 3.0f),
                                   flat("target", -5.5, 0xff56c8ff, 3.0f) }),
                         "Level [dB]", 1);
    // The rows are worked out once for all three renders, which holds as long as setOptimising
    // leaves size and view alone.
    const Probe probe { graph };
    const int fittedRow = probe.at(1000, 5.5).y, predictedRow = probe.at(1000, 10.5).y,
              targetRow = probe.at(1000, -5.5).y;

    auto image = render(graph);
    EXPECT_EQ(gapsAlong(image, probe.box(), fittedRow, juce::Colours::white), 0);
    EXPECT_EQ(gapsAlong(image, probe.box(), predictedRow, juce::Colour(0xffe32636)), 0);
    EXPECT_EQ(gapsAlong(image, probe.box(), targetRow, juce::Colour(0xff56c8ff)), 0);

    graph.setOptimising(true);
    image = render(graph);
    // Dashes of 8 px and gaps of 5 px: some 5/13 of the row is gap.
    const int span = int(probe.box().width) - 40;
    // The 1338 px plot less 40 px gives a span of 1298. Gaps of 5 in 13 come to about 499 px, so
    // the limit of a quarter, 324, leaves room for soft dash ends.
    EXPECT_GT(gapsAlong(image, probe.box(), fittedRow, juce::Colours::white), span / 4);
    EXPECT_GT(gapsAlong(image, probe.box(), predictedRow, juce::Colour(0xffe32636)), span / 4);
    EXPECT_EQ(gapsAlong(image, probe.box(), targetRow, juce::Colour(0xff56c8ff)), 0);

    graph.setOptimising(false);
    image = render(graph);
    EXPECT_EQ(gapsAlong(image, probe.box(), fittedRow, juce::Colours::white), 0);
}

TEST(ResponseGraph, LegendTooWideForThePlotStacksAndGrowsUpwards)
{
    ResponseGraph graph;
    graph.setVisible(true);
    graph.setSize(800, 800); // a 698 x 470.9 plot whose top is at 151.5
    const auto box = Probe { graph }.box();
    // Has to match the font the legend draws with, because the entry positions below are sums of
    // label widths measured with it.
    const juce::Font font(16.5f);
    const juce::Colour targetBlue(0xff56c8ff), referenceAmber(0xffffbd45), rightRed(0xffe32636);

    // The ear pair goes in first, while the legend shows target and reference first, so the
    // positions checked below also prove the regrouping.
    auto legendFrame = [](const std::string& suffix) {
        return frameOf({ flat("left-measured", 0.5, 0xffffffff, 4.0f, "Left measured" + suffix),
                         flat("right-measured", 1.5, 0xffe32636, 4.0f, "Right measured" + suffix),
                         flat("target", 2.5, 0xff56c8ff, 4.0f, "Target" + suffix),
                         flat("reference", 3.5, 0xffffbd45, 4.0f, "Reference" + suffix) });
    };
    // An entry takes its label's width plus 32 px. Probing 6 px into an entry lands on its colour
    // sample, not on the text.
    auto width = [&](const std::string& label) { return font.getStringWidthFloat(label) + 32.0f; };

    // Short labels: the two plain entries in a column, the ear pair beside
    // them in one row; two rows of 18 px take the minimum 40 px above the plot.
    graph.setReviewFrame(legendFrame(""), "Level [dB]", 1);
    auto image = render(graph);
    const float plainWidth = width("Reference");
    // Rows are 18 px high, so their middles lie 9, 27 and 45 px below the top. Here the top is
    // 151.5 - 40 = 111.5, and the first sample is probed at int(120.5) = 120.
    double top = box.y - 40;
    EXPECT_TRUE(pixelIs(image, int(box.x) + 6, int(top + 9), targetBlue));
    EXPECT_TRUE(pixelIs(image, int(box.x) + 6, int(top + 27), referenceAmber));
    EXPECT_TRUE(pixelIs(image, int(box.x + plainWidth) + 6, int(top + 9), juce::Colours::white));
    EXPECT_TRUE(pixelIs(image, int(box.x + plainWidth + width("Left measured")) + 6, int(top + 9), rightRed));

    // Long labels stack: the plain entries first, the ear pair below them,
    // three rows whose top rises to 58 px above the plot.
    const std::string longer = " with a description far too long to share one row";
    // Guards the second half: the three entries must need more than 698 - 100 = 598 px, or the
    // checks below would meet the unstacked layout.
    ASSERT_GT(width("Reference" + longer) + width("Left measured" + longer) + width("Right measured" + longer),
              box.width - 100);
    graph.setReviewFrame(legendFrame(longer), "Level [dB]", 2);
    image = render(graph);
    top = box.y - 58;
    EXPECT_TRUE(pixelIs(image, int(box.x) + 6, int(top + 9), targetBlue));
    EXPECT_TRUE(pixelIs(image, int(box.x) + 6, int(top + 27), referenceAmber));
    EXPECT_TRUE(pixelIs(image, int(box.x) + 6, int(top + 45), juce::Colours::white));
    EXPECT_TRUE(pixelIs(image, int(box.x + width("Left measured" + longer)) + 6, int(top + 45), rightRed));
}

TEST(ResponseGraph, LastFrequencyLabelStaysInsideTheComponent)
{
    ResponseGraph graph;
    graph.setVisible(true);
    graph.setSize(1440, 680);
    graph.setReviewFrame(frameOf({ flat("curve", 0.5, 0xff00ff00) }), "Level [dB]", 1);
    const auto image = render(graph);
    const auto box = Probe { graph }.box();
    const int bottom = int(std::nearbyint(box.y + box.height));
    // Stays -1 if the label row is empty, which the lower limit at the end then catches.
    int rightmost = -1;
    for (int y = bottom + 5; y < bottom + 29; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (!sameColour(image.getPixelAt(x, y), background, 8))
                rightmost = std::max(rightmost, x);
    // The 20 k label would be centred on the plot's right edge (30 px from
    // the component's); it is pulled in to end at least 2 px inside.
    EXPECT_LE(rightmost, image.getWidth() - 3);
    // The limit above allows column 1437 at most, leaving 1438 and 1439 blank. This one shows that
    // the label was pulled in and not dropped.
    EXPECT_GT(rightmost, image.getWidth() - 40);
}

// The homes are, in order, NaN, infinite, reversed in x, reversed in y, without height, and
// logarithms whose power of ten leaves the range of a double: 10^-400 becomes 0 and 10^400
// infinity. The last two cases keep the default home but are too small: less the 102 and 118 px of
// margin that a 1000 x 618 component has, they leave 48 px of width and 72 px of height.
TEST(ResponseGraph, UnusableViewsAndTinyPlotsPaintOnlyTheBackground)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        gi::Domain home;
        int width, height;
    };
    const Case cases[] = {
        { { nan, 4.3, -20, 20 }, 1440, 680 },  { { 1.3, 4.3, -20, inf }, 1440, 680 },
        { { 4.3, 1.3, -20, 20 }, 1440, 680 },  { { 1.3, 4.3, 20, -20 }, 1440, 680 },
        { { 1.3, 4.3, 5, 5 }, 1440, 680 },     { { -400, 4.3, -20, 20 }, 1440, 680 },
        { { 1.3, 400, -20, 20 }, 1440, 680 },  { {}, 150, 600 },
        { {}, 600, 190 },
    };
    for (const auto& c : cases)
    {
        ResponseGraph graph;
        graph.setSize(c.width, c.height);
        auto frame = frameOf({ flat("curve", 0.5, 0xff00ff00) });
        frame.home = c.home;
        graph.setReviewFrame(frame, "Level [dB]", 1);
        const auto image = render(graph);
        int painted = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                painted += image.getPixelAt(x, y) != background;
        EXPECT_EQ(painted, 0) << c.home.xMin << " " << c.home.xMax << " " << c.home.yMin << " " << c.home.yMax << " at "
                              << c.width << "x" << c.height;
    }
}

// A press close to the curve starts a target drag in place of the ordinary handling. The drag
// keeps the frequency of the press and reports the curve's level plus the vertical distance moved.
TEST(ResponseGraph, PressesNearTheEditableTargetDragItVertically)
{
    ResponseGraph graph;
    graph.setVisible(true);
    graph.setSize(1000, 618); // plot {72, 46, 898, 500}
    graph.targetEditing = true;
    graph.setReviewFrame(frameOf({ flat("editable-target", 0.0, 0xff56c8ff) }), "Target [dB]", 1);
    const double curveY = gi::toPixel({ 3.0, 0.0 }, graph.interaction.view, gi::plotBox(1000, 618)).y;
    // Zero dB is the middle of the range, so y is 46 + 500 / 2 = 296. The press offsets below are
    // measured from it.
    ASSERT_DOUBLE_EQ(curveY, 296.0);

    int began = 0, ended = 0, pins = 0;
    std::vector<std::pair<double, double>> dragged;
    graph.onTargetDragBegan = [&] { ++began; };
    graph.onTargetDragEnded = [&] { ++ended; };
    graph.onTargetDragged = [&](double hz, double db) { dragged.emplace_back(hz, db); };
    graph.onPinChanged = [&](const std::string&) { ++pins; };

    const float x = 521.0f;
    // Taken before the zoom below, because the drag must keep reporting the frequency of the press
    // even though the pointer also moves 30 px sideways.
    const double pressHz = std::pow(10.0, gi::fromPixel({ x, 0 }, graph.interaction.view, gi::plotBox(1000, 618)).x);
    graph.mouseDown(mouseAt(graph, x, float(curveY - 11.9)));
    EXPECT_EQ(began, 1);
    // The press must not reach the ordinary interaction as well, or its release could count as a
    // click and change the pin.
    EXPECT_FALSE(graph.interaction.pressed);
    // With the mapping of the press, 50 px is 50 * 40 / 500 = 4 dB. After this zoom the plot shows
    // 20 dB, and the same distance read from the live view would be 2 dB.
    graph.interaction.zoom(2.0, { 0.5, 0.5 }, gi::Axis::Both); // the view may change during a drag
    graph.mouseDrag(mouseAt(graph, x + 30, float(curveY - 11.9 - 50)));
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_NEAR(dragged[0].first, pressHz, pressHz * 1e-12);
    // The pointer started 11.9 px above the curve, about 0.95 dB. That offset is not added, so the
    // curve does not jump to the pointer.
    EXPECT_NEAR(dragged[0].second, 4.0, 1e-6); // 50 px of a 500 px, 40 dB plot
    graph.mouseUp(mouseAt(graph, x + 30, float(curveY - 61.9)));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(pins, 0);

    struct Ordinary
    {
        float offset;
        juce::ModifierKeys mods;
        int clicks;
    };
    // Three presses that must stay ordinary: one at 12 px, just beyond the 11.9 px that started a
    // drag, one with shift and one double-click. curveY still holds, since zooming about the
    // centre leaves 0 dB in the middle.
    for (const auto& press : { Ordinary { 12.0f, {}, 1 }, Ordinary { 5.0f, juce::ModifierKeys::shiftModifier, 1 },
                               Ordinary { 5.0f, {}, 2 } })
    {
        graph.mouseDown(mouseAt(graph, x, float(curveY) - press.offset, press.mods, press.clicks));
        EXPECT_EQ(began, 1) << press.offset;
        graph.mouseUp(mouseAt(graph, x, float(curveY) - press.offset, press.mods, press.clicks));
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(pins, 3);
}

// Records the wheel events that reach it from its child.
struct WheelWitness : juce::Component
{
    int wheels = 0;
    // A JUCE component that does not handle the wheel passes the event to its parent, so this
    // counts the events the graph gave up.
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
};

TEST(ResponseGraph, WheelZoomsOverThePlotAndItsScalesAndScrollsThePageElsewhere)
{
    WheelWitness page;
    ResponseGraph graph;
    page.setSize(1440, 680);
    page.addAndMakeVisible(graph);
    graph.setBounds(page.getLocalBounds());
    graph.setReviewFrame(frameOf({ flat("curve", 0.5, 0xff00ff00) }), "Level [dB]", 1);
    const auto home = graph.interaction.view;

    // The plot ends at x = 1440 - 30 = 1410 and starts at y = 46, so both positions lie in margins
    // where the graph must not zoom.
    graph.mouseWheelMove(mouseAt(graph, 1430, 300), wheelBy(0.5f)); // right of the plot
    graph.mouseWheelMove(mouseAt(graph, 700, 20), wheelBy(0.5f));   // above it
    EXPECT_EQ(page.wheels, 2);
    EXPECT_EQ(graph.interaction.view, home);

    // x = 40 is left of the plot's edge at 72. There the wheel zooms the levels alone, so the
    // frequency limit must stay exactly equal.
    graph.mouseWheelMove(mouseAt(graph, 40, 300), wheelBy(0.5f)); // over the dB labels
    EXPECT_EQ(page.wheels, 2);
    EXPECT_EQ(graph.interaction.view.xMin, home.xMin);
    EXPECT_LT(graph.interaction.view.yMax - graph.interaction.view.yMin, home.yMax - home.yMin);

    graph.mouseWheelMove(mouseAt(graph, 700, 300), wheelBy(0.5f)); // over the plot
    EXPECT_EQ(page.wheels, 2);
    EXPECT_GT(graph.interaction.view.xMin, home.xMin);
}

TEST(ResponseGraph, BoundPreviewCurvesCarryTheTakeCountsOfTheirEar)
{
    presentationpreview::StereoResponse preview;
    preview.frequencies = { 100.0, 1000.0, 10000.0 };
    preview.leftDb = { 1.0, 0.0, -1.0 };
    preview.rightDb = { 2.0, 0.0, -2.0 };
    velmora::core::TargetDefinition target;
    target.hz = { 20.0, 20000.0 };
    target.db = { 0.0, 0.0 };

    ResponseGraph graph;
    graph.setVisible(true);
    graph.setSize(1440, 680);
    graph.leftTakeCount = 3;
    graph.rightTakeCount = 1;
    graph.bindSources(nullptr, nullptr, nullptr, nullptr, &preview, &target, 4);
    auto labels = [&] {
        std::vector<std::string> l;
        for (const auto& s : graph.interaction.frame.series)
            l.push_back(s.label);
        return l;
    };
    EXPECT_EQ(labels(), (std::vector<std::string> { "Left preview (3 takes)", "Right preview (1 take)", "Target" }));

    // A changed count alone rebuilds the frame.
    graph.leftTakeCount = 0;
    // Pointers, contents and the 4 are as before, so a check for changes that looked at those
    // alone would keep the old label. A count of 0 drops the bracket.
    graph.bindSources(nullptr, nullptr, nullptr, nullptr, &preview, &target, 4);
    EXPECT_EQ(labels(), (std::vector<std::string> { "Left preview", "Right preview (1 take)", "Target" }));
}

TEST(ResponseGraph, ZoomSurvivesNewFramesOnlyWhileOptimising)
{
    presentationpreview::StereoResponse first, second;
    first.frequencies = second.frequencies = { 100.0, 1000.0, 10000.0 };
    first.leftDb = first.rightDb = { 15.0, 0.0, -15.0 };
    second.leftDb = second.rightDb = { 16.0, 0.5, -16.0 };

    for (bool optimising : { true, false })
    {
        ResponseGraph graph;
        graph.setSize(1440, 680);
        graph.bindSources(nullptr, nullptr, nullptr, nullptr, &first, nullptr, 7);
        graph.setOptimising(optimising);
        graph.interaction.zoom(2.0, { 0.5, 0.5 }, gi::Axis::Both);
        const auto zoomed = graph.interaction.view;
        const auto firstHash = graph.interaction.frame.hash;
        // If the zoom had no effect, the view would equal home and the comparisons below would
        // prove nothing.
        ASSERT_NE(zoomed, graph.interaction.frame.home);

        // New content of the same generation and view mode.
        graph.bindSources(nullptr, nullptr, nullptr, nullptr, &second, nullptr, 7);
        // Shows that the second bind replaced the frame. Had it been taken for unchanged, the zoom
        // would stay for that reason alone.
        EXPECT_NE(graph.interaction.frame.hash, firstHash);
        if (optimising)
            EXPECT_EQ(graph.interaction.view, zoomed);
        else
            EXPECT_EQ(graph.interaction.view, graph.interaction.frame.home);
    }
}

// Cutting a character to its low byte would turn 0x12B into '+', 0x22D into '-' and 0x130 into
// '0'. The view is at home when these arrive, so a wrongly accepted '0' would show in the return
// value alone.
TEST(ResponseGraph, KeysReachTheViewOnlyAsWholeSevenBitCharacters)
{
    juce::DocumentWindow window("graph", juce::Colours::black, 0, true);
    // The window takes ownership through setContentOwned and deletes the graph with itself, so the
    // raw pointer is good while the window lives and must not be deleted here.
    auto* graph = new ResponseGraph;
    graph->setSize(1000, 618);
    window.setContentOwned(graph, true);
    window.setVisible(true);
    graph->setReviewFrame(frameOf({ flat("curve", 0.5, 0xff00ff00) }), "Level [dB]", 1);
    // Focus may arrive some time after the window is shown, so the request is repeated until the
    // graph has it.
    ASSERT_TRUE(waitUntil([&] {
        if (!graph->hasKeyboardFocus(false))
            graph->grabKeyboardFocus();
        return graph->hasKeyboardFocus(false);
    }));
    const auto home = graph->interaction.view;

    // U+012B and U+022D end in the bytes of '+' and '-'.
    for (juce::juce_wchar foreign : { juce::juce_wchar(0x12B), juce::juce_wchar(0x22D), juce::juce_wchar(0x130) })
        EXPECT_FALSE(graph->keyPressed(juce::KeyPress(int(foreign), juce::ModifierKeys(), foreign)));
    EXPECT_FALSE(graph->keyPressed(juce::KeyPress('+', juce::ModifierKeys::ctrlModifier, '+')));
    EXPECT_EQ(graph->interaction.view, home);

    EXPECT_TRUE(graph->keyPressed(juce::KeyPress('+', juce::ModifierKeys(), '+')));
    EXPECT_LT(graph->interaction.view.xMax - graph->interaction.view.xMin, home.xMax - home.xMin);
    EXPECT_TRUE(graph->keyPressed(juce::KeyPress('0', juce::ModifierKeys(), '0')));
    EXPECT_EQ(graph->interaction.view, home);
}

} // namespace
