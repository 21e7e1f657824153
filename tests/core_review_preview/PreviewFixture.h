#pragma once

// A native project with three bound takes (two left, one right), a saved
// profile that accepted one take per ear and a saved average of all three, all
// written by the program's own writers.

#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/Sha256.h"
#include "core/model/Review.h"

#include "tests/core_evidence/EvidenceProjectFixture.h"

#include <string>
#include <vector>

namespace velmora::core::testing {

// Writes the root measurement and a profile with one accepted run of the two
// takes, whose target states its scope and status as the correction generator
// requires of a target it corrects to.
inline CalibrationProfile writeCorrectableProfile(EvidenceProject& project, const std::string& leftId,
                                                  const std::string& rightId) {
    project.writeRootMeasurement(leftId, rightId);
    CalibrationProfile p = EvidenceProject::acceptedRunProfile(project.records(), leftId, rightId, "tavuno-ready-v2");
    p.targets[0].population = TargetPopulation::Population;
    p.targets[0].origin = TargetOrigin::Derived;
    ProfilePersistence::save(p, project.root() / "profile.json");
    return p;
}

struct SavedAverageProject {
    EvidenceProject project;
    CalibrationProfile profile;
    std::string profileText;
    CaptureAggregate average;

    SavedAverageProject() {
        project.addTake("left-attempt-1", "left", 0.0, goodProvenance("left-attempt-1", "left"));
        project.addTake("left-attempt-2", "left", 1.5, goodProvenance("left-attempt-2", "left"));
        project.addTake("right-attempt-1", "right", 1.0, goodProvenance("right-attempt-1", "right"));
        profile = writeCorrectableProfile(project, "left-attempt-1", "right-attempt-1");
        profileText = readBytes(project.root() / "profile.json");
        average = project.saveAverage("avg-1", {"left-attempt-1", "left-attempt-2", "right-attempt-1"});
    }
    const std::filesystem::path& root() const { return project.root(); }
    std::string averagePath() const { return CaptureAggregatePersistence::evidencePath(average.aggregate_id); }

    // A TEST EQ request for the saved average, expectations filled in as the
    // worker fills them from the current profile.
    ReviewRequest testRequest() const {
        ReviewRequest r;
        r.root = project.canonicalRoot();
        r.requestId = "test-1";
        r.aggregateId = average.aggregate_id;
        r.selectionFingerprint = average.selection_fingerprint;
        r.kind = 2;
        r.captureIds = {"right-attempt-1", "left-attempt-2", "left-attempt-1"};
        r.expectedProfileSha256 = sha256(profileText);
        r.expectedProfileId = profile.profile_id;
        r.expectedTargetId = profile.targets[0].target_id;
        r.expectedTargetVersion = profile.targets[0].target_version;
        return r;
    }

    // Replaces the saved average by another document under the same name.
    void rewriteAverage(const CaptureAggregate& changed) const {
        std::filesystem::remove(root() / averagePath());
        writeBytes(root() / averagePath(), CaptureAggregatePersistence::json(changed));
    }
};

}  // namespace velmora::core::testing
