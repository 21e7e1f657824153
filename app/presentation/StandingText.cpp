/*
 * Decides whether a status text may still be shown, by comparing the window's counters from when
 * it was made with the current ones.
 */
#include "app/presentation/StandingText.h"

namespace velmora::app::standing {

bool holds(const WindowState& madeIn, unsigned describes, const WindowState& now)
{
    const auto same = [&](Describes part, std::uint64_t then, std::uint64_t current) {
        // A part the mask leaves out counts as unchanged, so a text that describes nothing holds
        // forever.
        return (describes & part) == 0 || then == current;
    };
    return same(data, madeIn.data, now.data) && same(setup, madeIn.setup, now.setup) &&
           same(workspace, madeIn.workspace, now.workspace) && same(playback, madeIn.playback, now.playback) &&
           same(accepted, madeIn.accepted, now.accepted);
}

std::string shown(const std::string& text, const Stamp& stamp, const WindowState& now)
{
    if (stamp.text == text && !holds(stamp.madeIn, stamp.describes, now))
        return {};
    return text;
}

}  // namespace velmora::app::standing
