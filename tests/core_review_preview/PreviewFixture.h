#pragma once

// A project folder with two bound takes, a saved profile that accepted them and a
// saved average of both, all written by the program's own writers.

#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/profile/ProfilePersistence.h"

#include "tests/core_evidence/AggregationTestSupport.h"
#include "tests/core_evidence/EvidenceProjectFixture.h"
#include "tests/core_profile/ProfileFixtures.h"

#include <string>
#include <vector>

namespace velmora::core::testing {

inline CaptureProvenance plugProvenance(const std::string& id, const std::string& side) {
    CaptureProvenance p = goodProvenance(id, side);
    p.referencePlane = "blocked-ear-plug";
    p.sensorMode = "plug-blocked-entrance";
    return p;
}

struct SavedAverageProject {
    EvidenceProject project;
    std::vector<CaptureRecord> takes;
    CalibrationProfile profile = fixtureProfile();
    std::string profileText;
    CaptureAggregate average;

    SavedAverageProject() {
        takes.push_back(project.addTake("left-attempt-1", "left", 0.0, plugProvenance("left-attempt-1", "left")));
        takes.push_back(project.addTake("right-attempt-1", "right", 1.0, plugProvenance("right-attempt-1", "right")));
        profile.captures = takes;
        profileText = ProfilePersistence::json(profile);
        writeBytes(project.root() / "profile.json", profileText);
        average = CaptureAggregation::derive(project.root(), takes,
                                             {event("1", "left-attempt-1"), event("2", "right-attempt-1")}, "avg-1",
                                             "2026-12-17T11:00:00Z", true);
        CaptureAggregatePersistence::save(average, project.root());
    }
    const std::filesystem::path& root() const { return project.root(); }
};

}  // namespace velmora::core::testing
