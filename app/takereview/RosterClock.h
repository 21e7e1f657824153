#pragma once

#include <functional>
#include <string>

namespace velmora::app::takereview {

// Where the roster takes the id and the time of every selection event it writes.
// Tests and benchmarks pass their own; the page uses system().
struct RosterClock {
    std::function<std::string()> uid;  // a new event id
    std::function<std::string()> now;  // the current time, UTC "2024-05-01T12:34:56Z"

    // Random JUCE UUIDs (32 hexadecimal digits, no dashes) and the system clock in UTC.
    static RosterClock system();
};

// The current UTC time in the engine's form "2024-05-01T12:34:56Z".
std::string utcNowText();

}  // namespace velmora::app::takereview
