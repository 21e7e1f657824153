/*
 * Checks when a message may stay on show: holds compares the parts of a recorded window state that
 * a text describes with the present state, and shown blanks a stamped text once those parts have
 * moved on.
 */
#include "app/presentation/StandingText.h"

#include <gtest/gtest.h>

namespace st = velmora::app::standing;

namespace {

TEST(StandingText, ATextStandsWhileEveryPartItDescribesIsAsItWasMade)
{
    // Each counter has its own value, so a mix-up between two of them would show.
    const st::WindowState made{.data = 1, .setup = 2, .workspace = 3, .playback = 4, .accepted = 5};
    // The parts are flags joined with |, and a change in any one of them ends the text: playback
    // going from 4 to 5 is enough, though accepted is still 5.
    EXPECT_TRUE(st::holds(made, st::playback | st::accepted, made));

    struct Row {
        const char* change;
        st::WindowState now;
        bool holds;
    };
    const Row rows[] = {
        {"playback moved on", {.data = 1, .setup = 2, .workspace = 3, .playback = 5, .accepted = 5}, false},
        {"a revision accepted", {.data = 1, .setup = 2, .workspace = 3, .playback = 4, .accepted = 6}, false},
        {"only parts it does not describe", {.data = 9, .setup = 9, .workspace = 9, .playback = 4, .accepted = 5}, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(st::holds(made, st::playback | st::accepted, row.now), row.holds) << row.change;
    // With no parts described there is nothing to compare, so the text holds even against a
    // default state.
    EXPECT_TRUE(st::holds(made, st::nothing, {}));
}

TEST(StandingText, AStampGovernsOnlyTheTextItWasMadeFor)
{
    const st::WindowState made{.playback = 1};
    const st::WindowState changed{.playback = 2};
    const st::Stamp stamp{.text = "Playback has not been changed.", .madeIn = made, .describes = st::playback};

    EXPECT_EQ(st::shown("Playback has not been changed.", stamp, made), "Playback has not been changed.");
    // The text is the stamp's own and playback went from 1 to 2, so an empty string comes back.
    EXPECT_EQ(st::shown("Playback has not been changed.", stamp, changed), "");
    // A text set later without a stamp of its own describes nothing.
    EXPECT_EQ(st::shown("Target changed - Update EQ", stamp, changed), "Target changed - Update EQ");
}

}  // namespace
