#pragma once

#include <cstdint>
#include <string>

// When a result or status text may stand: it remembers the state of the
// window it describes and is shown only while that state holds. Once it no
// longer holds, the window shows what it would show without the text.
namespace velmora::app::standing {

// The window's state as its texts describe it: one counter per kind of change,
// moved on by every change of that kind and never back, so a text stops
// standing at a change even when a later one undoes it.
struct WindowState {
    std::uint64_t data = 0;       // the workspace replaced whole: a new project, an open
    std::uint64_t setup = 0;      // the audio devices and routes
    std::uint64_t workspace = 0;  // what a save writes: targets, EQ revisions, takes, calibrations
    std::uint64_t playback = 0;   // live playback as chosen: routing, output, EQ On/Off
    std::uint64_t accepted = 0;   // the accepted EQ revision
};

// The parts of the window's state a text describes.
enum Describes : unsigned {
    nothing = 0,
    data = 1u << 0,
    setup = 1u << 1,
    workspace = 1u << 2,
    playback = 1u << 3,
    accepted = 1u << 4,
};

// Whether every part `describes` names is in `now` as it was in `madeIn`.
bool holds(const WindowState& madeIn, unsigned describes, const WindowState& now);

// A text with the state it describes, for a status that is also set without one.
struct Stamp {
    std::string text;
    WindowState madeIn;
    unsigned describes = nothing;
};

// `text` as the window shows it: nothing when `stamp` was made for this very
// text and what it describes no longer holds. A text set without a stamp
// describes nothing and always stands.
std::string shown(const std::string& text, const Stamp& stamp, const WindowState& now);

}  // namespace velmora::app::standing
