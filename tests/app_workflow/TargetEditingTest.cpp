#include "app/workflow/TargetEditing.h"

#include "app/project/JsonText.h"
#include "app/workflow/TargetEncoding.h"

#include "core/profile/TargetLoader.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmora::app::targetediting
{
namespace
{

using testing::referenceTarget;

std::size_t indexOf(const core::TargetDefinition& t, double hz)
{
    const auto it = std::min_element(t.hz.begin(), t.hz.end(),
                                     [hz](double a, double b) { return std::abs(std::log(a / hz)) < std::abs(std::log(b / hz)); });
    return static_cast<std::size_t>(it - t.hz.begin());
}

TEST(TargetEditing, ZeroDragReturnsTheTargetPointForPoint)
{
    for (const auto& target : { targetsources::flatTarget(), referenceTarget() })
    {
        const auto result = dragged(target, 1000.0, 0.0);
        EXPECT_EQ(result.hz, target.hz);
        EXPECT_EQ(result.db, target.db);
        EXPECT_EQ(result.id, target.id);
    }
}

// The flat target is its own local mean, so a drag adds exactly dB times the
// raised-cosine weight: full at the drag, half one octave away, nothing from
// two octaves on.
TEST(TargetEditing, FlatTargetRaisedBySixDecibelsAtOneKilohertz)
{
    const auto result = dragged(targetsources::flatTarget(), 1000.0, 6.0);
    ASSERT_EQ(result.hz.size(), 482u);
    ASSERT_EQ(result.db.size(), 482u);
    EXPECT_EQ(result.hz.front(), 20.0);
    EXPECT_EQ(result.hz.back(), 20000.0);
    EXPECT_TRUE(std::is_sorted(result.hz.begin(), result.hz.end()));
    EXPECT_NE(std::find(result.hz.begin(), result.hz.end(), 1000.0), result.hz.end());

    for (std::size_t i = 0; i < result.hz.size(); ++i)
    {
        const double g = std::log2(result.hz[i] / 1000.0);
        const double expected = std::abs(g) >= 2.0 ? 0.0 : 6.0 * (std::cos(g * M_PI / 2.0) + 1.0) / 2.0;
        EXPECT_NEAR(result.db[i], expected, 1e-9) << result.hz[i];
    }
    EXPECT_NEAR(result.db[indexOf(result, 1000.0)], 6.0, 1e-12);
    EXPECT_NEAR(result.db[indexOf(result, 2000.0)], 3.0, 0.01);
    for (std::size_t i = 0; i < result.hz.size(); ++i)
    {
        if (result.hz[i] >= 4000.0 || result.hz[i] <= 250.0)
        {
            EXPECT_EQ(result.db[i], 0.0) << result.hz[i];
        }
    }
}

TEST(TargetEditing, DragFrequencyOnTheGridOrOutsideTheRangeAddsNoPoint)
{
    const double gridPoint = 20.0 * std::pow(1000.0, 240.0 / 480.0); // 632.5 Hz
    struct Case
    {
        double hz;
        std::size_t points;
    };
    const Case cases[] = { { gridPoint, 481u }, { 10.0, 481u }, { 30000.0, 481u }, { 1000.0, 482u } };
    for (const auto& c : cases)
    {
        const auto result = dragged(targetsources::flatTarget(), c.hz, 3.0);
        EXPECT_EQ(result.hz.size(), c.points) << c.hz;
    }
    // Outside the range the curve still moves within two octaves of the drag.
    const auto below = dragged(targetsources::flatTarget(), 10.0, 3.0);
    EXPECT_GT(below.db.front(), 0.0);
    EXPECT_EQ(below.db.back(), 0.0);
}

TEST(TargetEditing, ReferenceTargetKeepsItsPointsAndItsValuesAwayFromTheDrag)
{
    const auto target = referenceTarget();
    const auto result = dragged(target, 3150.0, -4.0);
    EXPECT_EQ(result.id, target.id);
    EXPECT_EQ(result.name, target.name);
    for (const double f : target.hz)
        EXPECT_NE(std::find(result.hz.begin(), result.hz.end(), f), result.hz.end()) << f;
    for (std::size_t i = 0; i < result.hz.size(); ++i)
    {
        if (std::abs(std::log2(result.hz[i] / 3150.0)) >= 2.0)
        {
            EXPECT_EQ(result.db[i], core::interpolateTargetDb(target, result.hz[i])) << result.hz[i];
        }
    }

    // A constant shift of the target shifts the edited curve by the same amount.
    auto shifted = target;
    for (auto& v : shifted.db)
        v += 2.5;
    const auto shiftedResult = dragged(shifted, 3150.0, -4.0);
    ASSERT_EQ(shiftedResult.db.size(), result.db.size());
    for (std::size_t i = 0; i < result.db.size(); ++i)
        EXPECT_NEAR(shiftedResult.db[i] - result.db[i], 2.5, 1e-9);

    // At the drag the value moves towards the local mean by 1 - exp(-4/3) and
    // then by the whole drag; the 4 kHz peak of the reference is pulled down.
    const std::size_t at = indexOf(result, 3150.0);
    EXPECT_EQ(result.hz[at], 3150.0);
    EXPECT_LT(result.db[at], 4.89 - 4.0);
    EXPECT_GT(result.db[at], 4.89 - 4.0 - 2.0);
}

TEST(TargetEditing, EveryCallStartsFromItsBaseSoADragCannotDrift)
{
    const auto base = referenceTarget();
    auto step = base;
    for (double offset : { 1.0, 2.0, 3.0 })
        step = dragged(base, 500.0, offset);
    const auto direct = dragged(base, 500.0, 3.0);
    EXPECT_EQ(step.db, direct.db);
}

// However far the pointer goes, a drag never takes the curve past the level
// limit, so an edited target always loads again from a saved project.
TEST(TargetEditing, ADragStopsAtTheLevelLimit)
{
    const double limit = core::TargetLoader::maximumLevelDb;
    for (const double drag : { 1e6, -1e6, 350.0 })
    {
        auto target = targetsources::flatTarget();
        for (int i = 0; i < 3; ++i)
            target = dragged(target, 1000.0, drag);
        EXPECT_EQ(target.db[indexOf(target, 1000.0)], drag > 0 ? limit : -limit) << drag;
        EXPECT_TRUE(std::all_of(target.db.begin(), target.db.end(), [&](double db) { return std::abs(db) <= limit; }));
        core::TargetCaptureContext context;
        context.referencePlane = target.referencePlane;
        context.sensorMode = target.sensorMode;
        EXPECT_TRUE(core::TargetLoader::validateForContext(target, context).compatible) << drag;
    }
}

// The reference target resampled to `points` points, as dense as a measured CSV target.
core::TargetDefinition denseTarget(std::size_t points)
{
    auto target = referenceTarget();
    const auto base = target;
    target.hz.clear();
    target.db.clear();
    for (std::size_t i = 0; i < points; ++i)
    {
        target.hz.push_back(20.0 * std::pow(1000.0, static_cast<double>(i) / static_cast<double>(points - 1)));
        target.db.push_back(core::interpolateTargetDb(base, target.hz.back()) + 1e-3 * std::sin(static_cast<double>(i)));
    }
    return target;
}

// Each drag leaves an undo step; the stack keeps its newest steps within its
// budget as the documents write them, so neither memory nor a saved project
// grows without end, and a step larger than the budget still stays as the
// one undo.
TEST(TargetEditing, TheUndoStackKeepsItsNewestStepsWithinItsBudget)
{
    auto target = denseTarget(2000);
    std::vector<core::TargetDefinition> undo;
    std::vector<std::string> pushed;
    for (int i = 0; i < 40; ++i)
    {
        target.id = "step-" + std::to_string(i);
        pushed.push_back(target.id);
        pushUndo(undo, target);
        target = dragged(target, 100.0 * (1 + i % 9), 0.5);
    }
    ASSERT_LT(undo.size(), pushed.size());
    std::vector<std::string> kept;
    for (const auto& step : undo)
        kept.push_back(step.id);
    EXPECT_EQ(kept, std::vector<std::string>(pushed.end() - static_cast<long>(kept.size()), pushed.end()));
    const auto written = jsonDocumentText(packTargets(undo)).size();
    EXPECT_LE(written, undoBudgetBytes);
    EXPECT_GT(written, undoBudgetBytes * 3 / 4) << "the budget is not wasted";

    auto huge = denseTarget(40'000);
    huge.id = "huge";
    pushUndo(undo, huge);
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo.back().id, "huge");
}

} // namespace
} // namespace velmora::app::targetediting
