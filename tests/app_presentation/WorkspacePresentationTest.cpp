/*
 * Checks the function that turns measuring facts and a graph flag into ten workspace tiles.
 * Expected tiles are not written out for every scenario: a shared default set is built first, and
 * small change functions are then applied to it in list order, so a later change to the same tile
 * wins. The first test compares the result with that set tile by tile over a table of scenarios.
 * The second covers the graph flag, lookup by item, the error for an item out of range, and a
 * default-constructed presentation.
 */
#include "app/presentation/WorkspacePresentation.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace ws = velmora::app::workspacepresentation;
using velmora::app::guidepresentation::CaptureProgress;
using velmora::app::guidepresentation::GuideFacts;
using Item = ws::WorkspaceItem;
using Action = ws::WorkspaceAction;
using Status = ws::WorkspaceTileStatus;
using P = CaptureProgress;

namespace {

// One difference from the default tiles: which tile, and a function that edits it in place.
// Because it edits rather than replaces, fields the function does not touch keep what the defaults
// or an earlier override gave them.
struct Override {
    Item item;
    std::function<void(ws::WorkspaceTilePresentation&)> change;
};

// The tiles with their stated defaults, then the scenario's differences.
std::array<ws::WorkspaceTilePresentation, 10> expectedTiles(const std::vector<Override>& overrides)
{
    // Row order matters: overrides find their row by the item's numeric value, and the test
    // compares by position. A new item needs its row at the index equal to its enum value, and the
    // size 10 here and in the loops must grow with it.
    std::array<ws::WorkspaceTilePresentation, 10> tiles = {{
        {Item::brand, "", true, false, Status::none, Action::none},
        {Item::measureLeft, "Measure Left", false, false, Status::none, Action::none},
        {Item::measureRight, "Measure Right", false, false, Status::none, Action::none},
        {Item::eq, "EQ", false, false, Status::none, Action::none},
        {Item::listen, "Listen", false, false, Status::none, Action::none},
        {Item::exportFiles, "Export", false, false, Status::none, Action::none},
        {Item::qmx, "QMX", true, true, Status::none, Action::openQmx},
        {Item::audio, "Audio", true, true, Status::none, Action::openAudio},
        {Item::profile, "Profile", true, true, Status::none, Action::openProfile},
        {Item::measurements, "Measurements", true, true, Status::none, Action::openMeasurements},
    }};
    // Applied strictly in order, so general lists come first and a scenario's own entries last.
    for (const auto& o : overrides)
        o.change(tiles[static_cast<std::size_t>(o.item)]);
    return tiles;
}

// Expects a tile that is awake, whether or not it can be clicked. Enabled, action and status are
// all overwritten, so a status override for the same tile has to come after this one to survive.
auto awake(bool enabled, Action action, Status status = Status::none, std::string label = {})
{
    // Captures by value, since the function runs later in expectedTiles, when these parameters are
    // gone.
    return [=](ws::WorkspaceTilePresentation& t) {
        t.awake = true;
        t.enabled = enabled;
        t.action = action;
        t.status = status;
        // An empty label means the default text stays: Measure Left keeps its name when first
        // offered, but becomes "Stop Left" while it is measuring.
        if (!label.empty())
            t.label = label;
    };
}

// Changes the status alone, so it combines with disabled() on the same tile in either order.
auto status(Status s)
{
    return [=](ws::WorkspaceTilePresentation& t) { t.status = s; };
}

// Leaves the action in place: a busy QMX tile is expected to be disabled yet still carry openQmx,
// unlike EQ and Listen, whose action becomes none.
auto disabled()
{
    return [](ws::WorkspaceTilePresentation& t) { t.enabled = false; };
}

// EQ and Listen are always awake and open when nothing is being captured.
std::vector<Override> idleDefaults()
{
    // The measure tiles are left out, so they are expected asleep unless a scenario wakes them, as
    // with fresh facts, where setup has not passed.
    return {{Item::eq, awake(true, Action::openEq)}, {Item::listen, awake(true, Action::openListen)}};
}

// The starting point while either ear is measuring or checking: the tiles that open other pages
// cannot be used. Export is absent because it sleeps by default; the scenario with a render ready
// adds it as awake but disabled.
std::vector<Override> busyDefaults()
{
    return {{Item::eq, awake(false, Action::none)},   {Item::listen, awake(false, Action::none)},
            {Item::qmx, disabled()},                   {Item::audio, disabled()},
            {Item::profile, disabled()},               {Item::measurements, disabled()}};
}

// Joins lists with the right-hand one applied last. For "render ready while re-measuring",
// busyDefaults() disables Profile and the scenario's own entry then sets its status, so the
// expected tile is disabled, complete and still has openProfile.
std::vector<Override> operator+(std::vector<Override> a, const std::vector<Override>& b)
{
    // The left list is a copy, so appending never alters a shared list such as setupComplete.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Goes with every scenario whose setup passed. It touches only the status, so QMX and Audio stay
// enabled when idle and disabled when busy.
const std::vector<Override> setupComplete = {{Item::qmx, status(Status::complete)},
                                             {Item::audio, status(Status::complete)}};

// The first progress is the left ear, the second the right. Fields not set here keep the defaults
// of GuideFacts.
GuideFacts factsOf(bool passed, P a, P b, bool render = false, bool saved = false)
{
    GuideFacts f;
    f.setupPassed = passed;
    f.leftCapture = a;
    f.rightCapture = b;
    f.renderReady = render;
    f.profileSaved = saved;
    return f;
}

}  // namespace

TEST(WorkspacePresentation, TilesFollowTheWorkflowRules)
{
    // Some rows differ in one fact to pin down one rule. After a failed left capture, both measure
    // tiles are enabled if setup passed; without it both stay awake but disabled, and Left still
    // shows "Retry Left" with attention.
    const struct {
        const char* what;
        GuideFacts facts;
        std::vector<Override> overrides;
    } cases[] = {
        {"fresh facts", GuideFacts{}, idleDefaults()},
        {"setup passed, nothing measured", factsOf(true, P::notMeasured, P::notMeasured),
         idleDefaults() + setupComplete + std::vector<Override>{{Item::measureLeft, awake(true, Action::measureLeft)}}},
        {"left measuring", factsOf(true, P::measuring, P::notMeasured),
         busyDefaults() + setupComplete +
             std::vector<Override>{
                 {Item::measureLeft, awake(true, Action::stopMeasurement, Status::none, "Stop Left")}}},
        {"left checking", factsOf(true, P::checking, P::notMeasured),
         busyDefaults() + setupComplete +
             std::vector<Override>{{Item::measureLeft, awake(false, Action::none, Status::none, "Checking Left")}}},
        {"left failed, setup passed", factsOf(true, P::needsRetry, P::notMeasured),
         idleDefaults() + setupComplete +
             std::vector<Override>{
                 {Item::measureLeft, awake(true, Action::retryLeft, Status::attention, "Retry Left")},
                 {Item::measureRight, awake(true, Action::measureRight)}}},
        {"left failed, setup not passed", factsOf(false, P::needsRetry, P::notMeasured),
         idleDefaults() + std::vector<Override>{
                              {Item::measureLeft, awake(false, Action::none, Status::attention, "Retry Left")},
                              {Item::measureRight, awake(false, Action::none)}}},
        {"left accepted, right measuring", factsOf(true, P::accepted, P::measuring),
         busyDefaults() + setupComplete +
             std::vector<Override>{
                 {Item::measureLeft, awake(false, Action::none, Status::complete)},
                 {Item::measureRight, awake(true, Action::stopMeasurement, Status::none, "Stop Right")}}},
        {"left accepted, right checking", factsOf(true, P::accepted, P::checking),
         busyDefaults() + setupComplete +
             std::vector<Override>{
                 {Item::measureLeft, awake(false, Action::none, Status::complete)},
                 {Item::measureRight, awake(false, Action::none, Status::none, "Checking Right")}}},
        {"right failed", factsOf(true, P::accepted, P::needsRetry),
         idleDefaults() + setupComplete +
             std::vector<Override>{
                 {Item::measureLeft, awake(false, Action::none, Status::complete)},
                 {Item::measureRight, awake(true, Action::retryRight, Status::attention, "Retry Right")}}},
        // Measure Left stays available while the other ear is busy.
        {"left unmeasured, right measuring", factsOf(true, P::notMeasured, P::measuring),
         busyDefaults() + setupComplete +
             std::vector<Override>{
                 {Item::measureLeft, awake(true, Action::measureLeft)},
                 {Item::measureRight, awake(true, Action::stopMeasurement, Status::none, "Stop Right")}}},
        {"both accepted, no render", factsOf(true, P::accepted, P::accepted),
         setupComplete + std::vector<Override>{
                             {Item::measureLeft, awake(true, Action::repeatLeft, Status::complete, "Repeat Left")},
                             {Item::measureRight, awake(true, Action::repeatRight, Status::complete, "Repeat Right")},
                             {Item::eq, awake(true, Action::openEq, Status::attention)},
                             {Item::listen, awake(true, Action::openListen)}}},
        {"both accepted, setup not passed", factsOf(false, P::accepted, P::accepted),
         std::vector<Override>{{Item::measureLeft, awake(false, Action::none, Status::complete)},
                               {Item::measureRight, awake(false, Action::none, Status::complete)},
                               {Item::eq, awake(true, Action::openEq, Status::attention)},
                               {Item::listen, awake(true, Action::openListen)}}},
        {"render ready, not saved", factsOf(false, P::accepted, P::accepted, true),
         std::vector<Override>{{Item::measureLeft, awake(false, Action::none, Status::complete)},
                               {Item::measureRight, awake(false, Action::none, Status::complete)},
                               {Item::eq, awake(true, Action::openEq, Status::complete)},
                               {Item::listen, awake(true, Action::openListen)},
                               {Item::exportFiles, awake(true, Action::openExport)},
                               {Item::profile, status(Status::attention)}}},
        {"render ready and saved", factsOf(false, P::accepted, P::accepted, true, true),
         std::vector<Override>{{Item::measureLeft, awake(false, Action::none, Status::complete)},
                               {Item::measureRight, awake(false, Action::none, Status::complete)},
                               {Item::eq, awake(true, Action::openEq, Status::complete)},
                               {Item::listen, awake(true, Action::openListen)},
                               {Item::exportFiles, awake(true, Action::openExport)},
                               {Item::profile, status(Status::complete)}}},
        {"render ready while re-measuring", factsOf(true, P::accepted, P::measuring, true, true),
         busyDefaults() + setupComplete +
             std::vector<Override>{
                 {Item::measureLeft, awake(false, Action::none, Status::complete)},
                 {Item::measureRight, awake(true, Action::stopMeasurement, Status::none, "Stop Right")},
                 {Item::exportFiles, awake(false, Action::none)},
                 {Item::profile, status(Status::complete)}}},
        {"saved without a render", factsOf(false, P::notMeasured, P::notMeasured, false, true),
         idleDefaults() + std::vector<Override>{{Item::profile, status(Status::complete)}}},
        {"unknown progress leaves the measure tiles", factsOf(true, P{7}, P{-1}), idleDefaults() + setupComplete},
    };
    for (const auto& c : cases) {
        const auto p = ws::makeWorkspacePresentation(c.facts, false);
        const auto expected = expectedTiles(c.overrides);
        // EXPECT rather than ASSERT, so one run reports every wrong tile of every scenario, each
        // named by scenario, index and actual label.
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_EQ(p.tiles[i], expected[i]) << c.what << ", tile " << i << " \"" << p.tiles[i].label << "\"";
        EXPECT_FALSE(p.graphShown);
    }
}

TEST(WorkspacePresentation, CarriesTheGraphChoiceAndLooksTilesUpByItem)
{
    EXPECT_TRUE(ws::makeWorkspacePresentation(GuideFacts{}, true).graphShown);
    const ws::WorkspacePresentation p = ws::makeWorkspacePresentation(GuideFacts{}, false);
    // The counter is std::uint64_t because brace-initialising the enum from a variable rejects a
    // narrowing conversion; a signed or plain int counter would not compile.
    for (std::uint64_t i = 0; i < 10; ++i)
        EXPECT_EQ(p.tile(Item{i}).item, Item{i});
    EXPECT_EQ(p.tile(Item::audio).label, "Audio");
    try {
        // Items run from 0 to 9, so 10 is the first value past the end.
        p.tile(Item{10});
        // Reached only if the lookup returns. The try block is used instead of EXPECT_THROW so
        // that the message text can be checked too.
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid Velmora workspace item");
    }
    // A default presentation holds the default tiles.
    EXPECT_EQ(ws::WorkspacePresentation{}.tiles, expectedTiles({}));
}
