/*
 * Builds in-memory inputs for tests of capture aggregation: sources with synthetic curves, the
 * runs that list them and the events that select them. The helpers build on each other, and
 * threeTakeAverage passes threeTakeInputs and includeAll to CaptureAggregation::deriveLoaded, so
 * the capture ids used in those two have to stay in step.
 */
#pragma once

#include "core/dsp/CanonicalGrid.h"
#include "core/evidence/CaptureAggregation.h"

#include <cmath>
#include <string>
#include <vector>

namespace velmora::core::testing {

// A smooth curve on the canonical grid, shifted by offset dB.
inline std::vector<double> curve(double offset) {
    std::vector<double> out;
    // Sources differ only by their offset, so L3 lies 3 dB above L1 in each bin, apart from
    // rounding.
    for (std::size_t i = 0; i < 4096; ++i) out.push_back(offset + 2.0 * std::sin(double(i) / 500.0));
    return out;
}

inline AggregateSource loadedSource(const std::string& id, CaptureSide side, double offset) {
    AggregateSource s;
    s.capture.capture_id = id;
    s.capture.side = side;
    s.calibrated_db = curve(offset);
    return s;
}

inline AggregateSelectionEvent event(const std::string& eventId, const std::string& captureId,
                                     const std::string& action = "include") {
    return {eventId, captureId, "2026-12-17T10:00:00Z", action, "Explicit take selection", "Tavuno measurement takes"};
}

// Three left takes (offsets 0, 1 and 3 dB) and one right take, all included.
inline LoadedAggregateInputs threeTakeInputs() {
    LoadedAggregateInputs in;
    in.sources = {loadedSource("L1", CaptureSide::Left, 0.0), loadedSource("L2", CaptureSide::Left, 1.0),
                  loadedSource("L3", CaptureSide::Left, 3.0), loadedSource("R1", CaptureSide::Right, -2.0)};
    in.sourceProfileId = "profile-1";
    in.sourceProfileSnapshotSha256 = std::string(64, 'a');
    // Runs are listed out of name order, run-b before run-a, and run-0 holds only "X", which is no
    // loaded source; tests that look at run order or at uninvolved runs depend on both.
    RunRecord run;
    run.run_id = "run-b";
    run.capture_ids = {"L1", "R1"};
    RunRecord other;
    other.run_id = "run-a";
    other.capture_ids = {"L2", "L3"};
    RunRecord unused;
    unused.run_id = "run-0";
    unused.capture_ids = {"X"};
    in.runs = {run, other, unused};
    return in;
}

inline std::vector<AggregateSelectionEvent> includeAll() {
    return {event("e1", "L1"), event("e2", "L2"), event("e3", "L3"), event("e4", "R1")};
}

inline CaptureAggregate threeTakeAverage() {
    return CaptureAggregation::deriveLoaded(threeTakeInputs(), includeAll(), "avg-1", "2026-12-17T11:00:00Z");
}

}  // namespace velmora::core::testing
