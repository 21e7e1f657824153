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

// A roster whose selection history holds `events` events and whose list-edit
// undo stack holds `snapshots` snapshots of it, told apart by the title of the
// take "step": "1", "2", ... and "now" for the current state. Written, each
// event takes some 280 bytes, once in the state and once per snapshot.
inline TakeRoster rosterWithHistory(int events, int snapshots) {
    RosterTables tables;
    for (int i = 0; i < events; ++i)
        tables.events.push_back({"event-" + std::to_string(i), "capture-" + std::to_string(i % 40),
                                 "2024-05-01T12:34:56Z", i % 3 == 0 ? "exclude" : "include",
                                 "Selected in the take review after listening", "Tavuno Measurements"});
    std::vector<RosterTables> undo;
    for (int s = 1; s <= snapshots; ++s) {
        undo.push_back(tables);
        undo.back().titles["step"] = std::to_string(s);
    }
    tables.titles["step"] = "now";
    TakeRoster roster(countingClock());
    roster.restore(std::move(tables), std::move(undo));
    return roster;
}

// The "step" title of each list-edit snapshot, oldest first.
inline std::vector<std::string> snapshotSteps(const TakeRoster& roster) {
    std::vector<std::string> steps;
    for (const auto& snapshot : roster.editUndo())
        steps.push_back(snapshot.titles.at("step"));
    return steps;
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
