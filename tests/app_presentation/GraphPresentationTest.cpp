/*
 * Checks the arithmetic behind a frequency response graph: grid lines, frequency labels and their
 * text, the dB range and the tick step. Many tests run a table of inputs through one function and
 * print the row's name or input on failure, so a new case is usually one more row. Expected values
 * are written out or worked out again in the test, except that the preview range is partly
 * compared with the plain range function.
 */
#include "app/presentation/GraphPresentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace gp = velmora::app::graphpresentation;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Spaces the points evenly on a logarithmic axis, so three points fall at 20, about 632 and 20000.
// At least two are needed, because points - 1 is the divisor.
gp::Curve flatCurve(double level, int points = 10)
{
    gp::Curve curve;
    for (int i = 0; i < points; ++i)
        curve.emplace_back(20.0 * std::pow(1000.0, i / double(points - 1)), level);
    return curve;
}

// Turns a refused call into its sentence, so the table can compare strings. Another exception type
// escapes and fails the test. A call that returns normally gives a text that matches none of the
// expected sentences, so a missing check fails too.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace

// Where two arguments are bad, the sentence also fixes which check comes first: width 0 with
// limits 20 and 20 must report the width. A preview limit equal to the lowest frequency passes the
// preview's own check, then leaves the empty range 20 to 20 and gets the general range sentence.
TEST(GraphAxisModel, RejectsUnusableArgumentsWithTheirSentences)
{
    const std::string limits = "Frequency limits must be finite, positive, and increasing";
    const std::string range = "Invalid graph range parameters";
    const std::string preview = "Invalid preview lower-bound frequency limit";
    const std::string ticks = "Invalid dB-axis tick parameters";
    const std::string align = "Invalid dB-axis range alignment parameters";
    const std::vector<gp::Curve> none;
    const struct {
        const char* what;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"equal limits", [] { gp::logGridFrequencies(20, 20); }, limits},
        {"zero lowest", [] { gp::logGridFrequencies(0, 20); }, limits},
        {"NaN highest", [] { gp::logGridFrequencies(20, NaN); }, limits},
        {"infinite highest", [] { gp::logGridFrequencies(20, Inf); }, limits},
        {"zero width before bad limits", [] { gp::labelFrequenciesForWidth(0, 20, 20); },
         "Plot width must be finite and positive"},
        {"NaN width", [] { gp::labelFrequenciesForWidth(std::nanf(""), 20, 20000); },
         "Plot width must be finite and positive"},
        {"label limits", [] { gp::labelFrequenciesForWidth(800, 20000, 20); }, limits},
        {"zero frequency", [] { gp::formatFrequency(0); }, "Frequency must be finite and positive"},
        {"NaN frequency", [] { gp::formatFrequency(NaN); }, "Frequency must be finite and positive"},
        {"infinite frequency", [] { gp::formatFrequency(Inf); }, "Frequency must be finite and positive"},
        {"range limits", [&] { gp::deriveDbRange(none, 20, 20, 0, 0); }, range},
        {"negative margin", [&] { gp::deriveDbRange(none, 20, 20000, -1, 0); }, range},
        {"NaN step", [&] { gp::deriveDbRange(none, 20, 20000, 0, NaN); }, range},
        {"limit above highest", [&] { gp::derivePreviewDbRange(none, 20, 20000, 20001, 3, -15); }, preview},
        {"limit below lowest", [&] { gp::derivePreviewDbRange(none, 20, 20000, 19, 3, -15); }, preview},
        {"NaN floor", [&] { gp::derivePreviewDbRange(none, 20, 20000, 17000, 3, NaN); }, preview},
        {"limit at lowest", [&] { gp::derivePreviewDbRange(none, 20, 20000, 20, 3, -15); }, range},
        {"inverted tick range", [] { gp::chooseDbTickStep({5, 5}, 300, 24); }, ticks},
        {"NaN tick bound", [] { gp::chooseDbTickStep({NaN, 5}, 300, 24); }, ticks},
        {"zero height", [] { gp::chooseDbTickStep({-20, 20}, 0, 24); }, ticks},
        {"infinite spacing", [] { gp::chooseDbTickStep({-20, 20}, 300, INFINITY); }, ticks},
        {"zero step", [] { gp::alignDbRangeToTickStep({-20, 20}, 0); }, align},
        {"inverted alignment range", [] { gp::alignDbRangeToTickStep({20, -20}, 6); }, align},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf(c.call), c.message) << c.what;
}

TEST(GraphAxisModel, LogGridHoldsEveryMultipleOfEachDecadeWithinTheLimits)
{
    const auto grid = gp::logGridFrequencies(20, 20000);
    std::vector<double> expected;
    for (double decade : {10.0, 100.0, 1000.0, 10000.0})
        for (int m = 1; m <= 9; ++m)
            if (m * decade >= 20 && m * decade <= 20000)
                expected.push_back(m * decade);
    EXPECT_EQ(grid, expected);
    EXPECT_EQ(grid.size(), 28u);
    // 1e-10 Hz of slack at both ends.
    EXPECT_EQ(gp::logGridFrequencies(20.00000000005, 100).front(), 20.0);
    // This limit is 5e-11 below 90, inside the slack, so 90 stays. The next lower limit is 1e-6
    // above 20, far outside it, so that grid starts at 30.
    EXPECT_EQ(gp::logGridFrequencies(20, 89.99999999995).back(), 90.0);
    EXPECT_EQ(gp::logGridFrequencies(20.000001, 100).front(), 30.0);
}

// At 200 px the 20 k label, clipped to the plot, covers 186 to 200. A 10 k label would be centred
// near 180 and 28 px wide, reaching 194, so it is dropped; 5 k ends near 170 and keeps its gap.
TEST(GraphAxisModel, LabelsFitTheirWidthByPriority)
{
    const struct {
        float width;
        std::vector<double> labels;
    } cases[] = {
        {800, {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
        {200, {20, 100, 1000, 5000, 20000}},  // 10 k loses to the 20 k range end
        {100, {20, 1000, 20000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gp::labelFrequenciesForWidth(c.width, 20, 20000), c.labels) << c.width;

    const auto wide = gp::labelFrequenciesForWidth(1200, 20, 20000);
    EXPECT_EQ(wide.size(), 23u);
    EXPECT_NE(std::find(wide.begin(), wide.end(), 30.0), wide.end());  // other multiples are candidates now
}

TEST(GraphAxisModel, LabelsKeepTheRangeEndsAndLeaveGapsBetweenLabels)
{
    // An odd range: its ends are labelled even though they are not grid values.
    for (float width : {90.0f, 300.0f, 700.0f, 1500.0f}) {
        const auto labels = gp::labelFrequenciesForWidth(width, 37, 15500);
        ASSERT_GE(labels.size(), 2u);
        EXPECT_EQ(labels.front(), 37.0);
        EXPECT_EQ(labels.back(), 15500.0);
        // Recompute each label's extent and check the 8 px gap independently.
        double previousRight = -1e9;
        for (double f : labels) {
            const double w = std::max(7.0 * gp::formatFrequency(f).size(), 14.0);
            const double x = width * std::log(f / 37) / std::log(15500.0 / 37);
            // An end label is centred on the plot's edge, so half of it is clipped: 37 at x = 0
            // covers 0 to 7. The very low start of previousRight lets this first label pass the
            // gap check.
            const double left = std::max(x - w / 2, 0.0);
            const double right = std::min(x + w / 2, double(width));
            EXPECT_LE(previousRight + 8, left) << width << " " << f;
            previousRight = right;
        }
    }
}

// Rounding comes before the choice of unit: 999.6 rounds to 1000 and becomes 1 k. The 1005 row
// guards a halfway case, since the double nearest 1.005 lies slightly below it and a plain
// two-decimal print would give 1.00.
TEST(GraphAxisModel, FormatsFrequenciesToThreeSignificantDigits)
{
    const struct {
        double frequency;
        const char* text;
    } cases[] = {
        {20, "20"},        {1000, "1 k"},      {1500, "1.5 k"}, {12345, "12.3 k"}, {999.6, "1 k"},
        {20000, "20 k"},   {19896.9742, "19.9 k"}, {2.5, "2.5"}, {0.5, "0.5"},    {3.0000000001, "3"},
        {1005, "1.01 k"},  {99.95, "100"},     {0.001, "0"},    {125, "125"},     {31.5, "31.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gp::formatFrequency(c.frequency), c.text) << c.frequency;
}

TEST(GraphAxisModel, FormatsEveryFinitePositiveFrequencyWithoutOverflow)
{
    const double extremes[] = {1e300, std::numeric_limits<double>::max(), 1e23,
                               std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()};
    for (double f : extremes) {
        const std::string text = gp::formatFrequency(f);
        ASSERT_FALSE(text.empty()) << f;
        if (f >= 1000) {
            ASSERT_EQ(text.substr(text.size() - 2), " k") << f;
            // The digits are the thousands rounded to three significant digits.
            const double thousands = std::stod(text.substr(0, text.size() - 2));
            // Three significant digits leave a relative error of at most 0.5 in 100, which is the
            // 0.005 allowed.
            EXPECT_NEAR(thousands / (f / 1000), 1.0, 0.005) << f;
            // The first character that is not a digit must be the space before k, which rules out
            // an exponent or a decimal point.
            EXPECT_EQ(text.find_first_not_of("0123456789"), text.size() - 2) << f;
        } else {
            EXPECT_EQ(text, "0") << f;
        }
    }
}

// At most two decimals are kept, so 2.999 becomes 3 and 2.25 stays. A tiny negative such as -1e-10
// must lose its sign along with its digits, or the text would read -0.
TEST(GraphAxisModel, CompactNumbersDropTrailingZeros)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3.0000000001, "3"}, {3.10, "3.1"}, {2.5, "2.5"}, {2.25, "2.25"}, {2.10, "2.1"},
        {0.5, "0.5"},        {-1e-10, "0"}, {-2.5, "-2.5"}, {2.999, "3"}, {12.3, "12.3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gp::compactNumber(c.value), c.text) << c.value;
}

TEST(GraphAxisModel, DbRangeFitsTheUsablePointsAndIgnoresIsolatedSpikes)
{
    // A flat line at 0 with one 40 dB point in the middle. Once that point is dropped the levels
    // span nothing, and the empty span is widened by 1 dB each way to -1 and 1.
    gp::Curve spike(7);
    for (int i = 0; i < 7; ++i)
        spike[i] = {100.0 * (i + 1), i == 3 ? 40.0 : 0.0};
    gp::Curve shortSpike = spike;
    shortSpike.erase(shortSpike.begin());  // six points: too few to judge

    gp::Curve unsorted = flatCurve(0, 9);
    unsorted[4].second = -2;  // supported: within 3 dB of its neighbours
    std::reverse(unsorted.begin(), unsorted.end());

    gp::Curve mixed = {{10, 50}, {20, 1}, {NaN, 30}, {100, Inf}, {1000, -2}, {20000, 4}, {20001, -80}};

    // A spike whose four nearest levels spread widely is kept: |L - M| <= 8 D.
    gp::Curve spread = {{100, 0}, {200, 10}, {300, 0}, {400, 30}, {500, 10}, {600, 0}, {700, 10}};

    const std::vector<gp::Curve> nothing;
    // The margin is added before snapping, and snapping moves outward: -7.2 and 4.1 become -10.2
    // and 7.1, then -15 and 10 with a step of 5. A step of 0 turns snapping off. Without a usable
    // point the result is -20 to 20, with no margin added.
    const struct {
        const char* what;
        std::vector<gp::Curve> curves;
        double margin, step;
        gp::DbRange expected;
    } cases[] = {
        {"no curves", nothing, 3, 5, {-20, 20}},
        {"nothing usable", {{{10, 1}, {NaN, 2}, {30000, 3}, {100, NaN}}}, 3, 5, {-20, 20}},
        {"seven points, spike", {spike}, 0, 0, {-1, 1}},
        {"six points, spike kept", {shortSpike}, 0, 0, {0, 40}},
        {"flat, no step", {flatCurve(0)}, 0, 0, {-1, 1}},
        {"flat, step 5", {flatCurve(0)}, 0, 5, {-5, 5}},
        {"unsorted input", {unsorted}, 0, 0, {-2, 0}},
        {"limits inclusive, junk skipped", {mixed}, 0, 0, {-2, 4}},
        {"margin then snapping", {{{100, -7.2}, {1000, 4.1}}}, 3, 5, {-15, 10}},
        {"margin without snapping", {{{100, -7.2}, {1000, 4.1}}}, 3, 0, {-10.2, 7.1}},
        {"curves judged apart", {flatCurve(-6, 3), flatCurve(9, 3)}, 0, 0, {-6, 9}},
        {"wide spread keeps the spike", {spread}, 0, 0, {0, 30}},
    };
    for (const auto& c : cases) {
        const auto range = gp::deriveDbRange(c.curves, 20, 20000, c.margin, c.step);
        EXPECT_NEAR(range.minDb, c.expected.minDb, 1e-12) << c.what;
        EXPECT_NEAR(range.maxDb, c.expected.maxDb, 1e-12) << c.what;
    }
}

TEST(GraphAxisModel, PreviewRangeTakesItsBottomBelowTheLimitAndAlwaysIncreases)
{
    // A response that falls steeply above 17 kHz.
    gp::Curve rollOff;
    // The points lie 1/96 octave apart and end near 19897 Hz. From k = 935 on, 22 neighbours share
    // the level -40, too many to pass for an isolated spike, so they would pull a full range down
    // to -43.
    for (int k = 0; k < 957; ++k) {
        const double f = 20 * std::pow(2.0, k / 96.0);
        rollOff.emplace_back(f, f > 17000 ? -40.0 : 6.0 * std::sin(k / 50.0));
    }
    const auto range = gp::derivePreviewDbRange({rollOff}, 20, 20000, 17000, 3, -15);
    const auto full = gp::deriveDbRange({rollOff}, 20, 17000, 3, 0);
    EXPECT_EQ(range.minDb, full.minDb);  // the roll-off does not stretch the axis
    // The top still comes from the whole range up to 20000; only the bottom stops at 17000.
    EXPECT_EQ(range.maxDb, gp::deriveDbRange({rollOff}, 20, 20000, 3, 0).maxDb);

    // The floor can only raise the bottom: -30 less the margin gives -33, lifted to -15, while -10
    // gives -13 and stays. In the last row the bottom falls back to -20 but the top is -40 + 3 =
    // -37, which is lower. The ends are put in order and moved outward by 1 dB, giving -38 and
    // -19.
    const struct {
        const char* what;
        gp::Curve curve;
        double floorDb;
        gp::DbRange expected;
    } cases[] = {
        {"floor applies", {{100, -30}, {1000, 0}}, -15, {-15, 3}},
        {"floor below the data", {{100, -10}, {1000, 0}}, -15, {-13, 3}},
        {"floor at the top is left out", {{100, -10}, {1000, 0}}, 3, {-13, 3}},
        {"floor above the top is left out", {{100, -10}, {1000, 0}}, 50, {-13, 3}},
        // Nothing below the limit: the bottom falls back to -20 above the top.
        {"disjoint ranges widen", {{18000, -40}, {19000, -40}}, -100, {-38, -19}},
    };
    for (const auto& c : cases) {
        const auto r = gp::derivePreviewDbRange({c.curve}, 20, 20000, 17000, 3, c.floorDb);
        EXPECT_EQ(r, c.expected) << c.what;
        EXPECT_LT(r.minDb, r.maxDb) << c.what;
    }
}

// Height divided by spacing, rounded down and at least 1, gives the tick count n. For the 120 dB
// span, 120 / 23 / 3 = 1.74 rounds up to 2 and the step is 6. With n = 1, 40 / 3 = 13.33 becomes
// 14 and the step 42.
TEST(GraphAxisModel, TickStepsAreMultiplesOfThreeThatFitTheHeight)
{
    const struct {
        gp::DbRange range;
        float height, spacing;
        double step;
    } cases[] = {
        {{-20, 20}, 300, 24, 6},   // 12 ticks: 40 / 12 / 3 = 1.11, ceil 2
        {{-15, 15}, 300, 24, 3},   // 30 / 12 / 3 = 0.83, at least one
        {{-20, 20}, 10, 24, 42},   // less than one tick fits: n = 1
        {{-1, 1}, 562, 24, 3},
        {{-60, 60}, 562, 24, 6},   // n = 23
    };
    for (const auto& c : cases)
        EXPECT_EQ(gp::chooseDbTickStep(c.range, c.height, c.spacing), c.step);
    // Each end moves outward to a multiple of 6. A range already on multiples is left as it is, so
    // aligning twice changes nothing more.
    EXPECT_EQ(gp::alignDbRangeToTickStep({-17, 13}, 6), (gp::DbRange{-18, 18}));
    EXPECT_EQ(gp::alignDbRangeToTickStep({-18, 18}, 6), (gp::DbRange{-18, 18}));
}
