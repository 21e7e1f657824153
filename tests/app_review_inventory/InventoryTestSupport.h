#pragma once

#include "app/review/SealedNativeInventory.h"

#include "tests/core_evidence/EvidenceProjectFixture.h"
#include "tests/core_review/SnapshotTestSupport.h"

#include <filesystem>
#include <string>

namespace velmora::app::testing {

using core::testing::EvidenceProject;
using core::testing::goodProvenance;
using core::testing::openDescriptors;
using core::testing::readBytes;
using core::testing::refusal;
using core::testing::writeBytes;

// An inventory request for the project: the inspect kind, no evidence of its own.
inline core::ReviewRequest inspectRequest(const EvidenceProject& project) {
    core::ReviewRequest r;
    r.root = project.canonicalRoot();
    r.requestId = "inventory-1";
    r.projectEpoch = 3;
    r.selectionEpoch = 5;
    return r;
}

// Two left takes and one right take, with the root measurement of L1 and R1.
inline void addStereoTakes(EvidenceProject& project) {
    project.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    project.addTake("L2", "left", 1.0, goodProvenance("L2", "left"));
    project.addTake("R1", "right", -2.0, goodProvenance("R1", "right"));
    project.writeRootMeasurement("L1", "R1");
}

inline std::shared_ptr<const SealedNativeInventory> sealProject(const EvidenceProject& project) {
    return SealedNativeInventory::seal(inspectRequest(project), {}, {});
}

// Rewrites a take's manifest with an edited record, as a tampered project would hold it.
inline void rewriteManifest(const EvidenceProject& project, const std::string& folder, const core::CaptureRecord& record) {
    writeBytes(project.root() / folder / "capture-evidence.json", core::ProfilePersistence::captureEvidenceJson(record));
}

}  // namespace velmora::app::testing
