#pragma once

#include "app/takereview/RosterDocument.h"
#include "app/takereview/TakeRoster.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::app::takereview::test {

// Event ids "e1", "e2", ... and one fixed UTC time, so histories can be compared.
inline RosterClock countingClock() {
    auto counter = std::make_shared<int>(0);
    return {[counter] { return "e" + std::to_string(++*counter); }, [] { return std::string("2024-05-01T12:34:56Z"); }};
}

inline core::CaptureRecord take(const std::string& id, int side, const std::string& time = "2024-05-01T10:00:00Z",
                                std::uint32_t attempt = 1) {
    core::CaptureRecord record;
    record.capture_id = id;
    record.side = static_cast<core::CaptureSide>(side);
    record.timestamp_utc = time;
    record.attempt_index = attempt;
    return record;
}

inline core::CaptureResolution usable(bool qualified = true, const std::string& status = "Loaded measurement") {
    core::CaptureResolution r;
    r.responseRead = qualified;
    r.qualified = qualified;
    r.status = status;
    return r;
}

template <typename Fill>
RosterTables tablesWith(Fill fill) {
    RosterTables t;
    fill(t);
    return t;
}

// The roster's whole state as the text the project stores.
inline std::string documentOf(const TakeRoster& roster) {
    return rosterDocumentText(rosterState(roster)).toStdString();
}

inline std::vector<std::string> actionsOf(const TakeRoster& roster, const std::string& id) {
    std::vector<std::string> actions;
    for (const auto& e : roster.tables().events)
        if (e.capture_id == id)
            actions.push_back(e.action + ":" + e.reason);
    return actions;
}

}  // namespace velmora::app::takereview::test
