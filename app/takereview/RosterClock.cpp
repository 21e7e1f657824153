/*
 * Formats the system clock as UTC text and pairs it with a random id maker for the roster's
 * events.
 */
#include "app/takereview/RosterClock.h"

#include <juce_core/juce_core.h>

#include <ctime>

namespace velmora::app::takereview {

std::string utcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // A four-digit year gives 20 characters plus the terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

RosterClock RosterClock::system() {
    return {[] { return juce::Uuid().toString().toStdString(); }, [] { return utcNowText(); }};
}

}  // namespace velmora::app::takereview
