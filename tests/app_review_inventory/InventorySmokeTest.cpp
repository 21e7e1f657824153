/*
 * Grows one evidence project on disk in three stages and runs the inventory check after each,
 * expecting status 0 every time. The first stage has takes and a root measurement, the second adds
 * a profile, the third a saved average. In between, the loader opens the same folder and each take
 * must load without an error.
 */
#include "app/review/SealedNativeInventory.h"
#include "app/review/NativeProjectLoader.h"

#include "tests/core_evidence/EvidenceProjectFixture.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {
using namespace velmora::core;
using core::testing::EvidenceProject;
using core::testing::goodProvenance;

TEST(InventorySmoke, TakesOnlyAndProfile) {
    EvidenceProject p;
    p.addTake("L1", "left", 0.0, goodProvenance("L1", "left"));
    p.addTake("L2", "left", 1.0, goodProvenance("L2", "left"));
    p.addTake("R1", "right", -2.0, goodProvenance("R1", "right"));
    p.writeRootMeasurement("L1", "R1");
    ReviewRequest r;
    r.root = p.canonicalRoot();
    r.requestId = "r";
    auto result = verifyNativeInventory(r, {}, {}, nullptr);
    EXPECT_EQ(result.status, 0) << result.message;
    NativeProject disk = NativeProjectLoader::open(p.root());
    EXPECT_EQ(disk.takes.size(), 3u);
    for (auto& t : disk.takes) EXPECT_EQ(t.loadError, "") << t.id;
    p.writeProfile("L1", "R1");
    ReviewRequest r2;
    r2.root = p.canonicalRoot();
    r2.requestId = "r2";
    result = verifyNativeInventory(r2, {}, {}, nullptr);
    EXPECT_EQ(result.status, 0) << result.message;
    // Guards the access when there is no data, so a failed check is reported above instead of
    // crashing the test.
    if (result.data) {
        EXPECT_EQ(result.data->project.kind, 1);
        EXPECT_EQ(result.data->inputs.sources.size(), 3u);
    }
    p.saveAverage("average-1", {"L1", "L2", "R1"});
    ReviewRequest r3;
    r3.root = p.canonicalRoot();
    r3.requestId = "r3";
    result = verifyNativeInventory(r3, {}, {}, nullptr);
    EXPECT_EQ(result.status, 0) << result.message;
}

}  // namespace
}  // namespace velmora::app
