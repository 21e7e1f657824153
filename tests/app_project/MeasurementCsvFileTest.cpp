/*
 * Checks that writing a measured response as CSV either replaces the target with the complete text
 * or leaves it untouched. One test works through a good write and then the refusals: a session
 * without data, a disk limit, a folder and a device in the target's place. The steps share one
 * temporary folder, so its contents at each check also reflect the steps before.
 */
#include "app/project/MeasurementCsvFile.h"
#include "core/export/MeasuredResponseCsv.h"

#include "ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora::app {
namespace {

using namespace testing;

// Only the left ear gets data: 4096 points one apart, from 20 up to 20 + 4095 = 4115, all at 1.25.
core::MeasurementSession leftOnly() {
    core::MeasurementSession m;
    m.left.response.frequency_hz.assign(4096, 0.0);
    m.left.response.magnitude_db.assign(4096, 1.25);
    for (std::size_t i = 0; i < 4096; ++i) m.left.response.frequency_hz[i] = 20.0 + static_cast<double>(i);
    return m;
}

TEST(MeasurementCsvFile, ReplacesTheTargetWholeOrNotAtAll) {
    TempFolder scratch;
    const fs::path target = scratch.path() / "Tavuno-measurement.csv";
    writeBytes(target, "previous");
    writeMeasuredResponseCsv(fileAt(target), leftOnly());
    EXPECT_EQ(readBytes(target), core::measuredResponseCsv(leftOnly()));

    writeBytes(target, "previous");
    EXPECT_EQ(refusal([&] { writeMeasuredResponseCsv(fileAt(target), core::MeasurementSession{}); }),
              "No measured response is available.");
    {
        const FileSizeLimit disk(1000);  // the 4096 rows do not fit
        EXPECT_EQ(refusal([&] { writeMeasuredResponseCsv(fileAt(target), leftOnly()); }),
                  "Could not write the measurement CSV. Cannot write " + target.string() + ": File too large.");
    }
    EXPECT_EQ(readBytes(target), "previous");
    EXPECT_EQ(namesStartingWith(scratch.path(), "").size(), 1u);  // no temporary file left

    fs::create_directories(scratch.path() / "folder.csv");
    EXPECT_EQ(refusal([&] { writeMeasuredResponseCsv(fileAt(scratch.path() / "folder.csv"), leftOnly()); }),
              "Could not write the measurement CSV. Cannot create " + (scratch.path() / "folder.csv").string() +
                  ": Is a directory.");
    EXPECT_TRUE(fs::is_directory(scratch.path() / "folder.csv"));
    EXPECT_EQ(refusal([&] { writeMeasuredResponseCsv(fileAt("/dev/full"), leftOnly()); }),
              "Could not write the measurement CSV. Cannot create /dev/full: it is not a regular file.");
    struct stat info {};
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    // Renaming a finished file over the path would have left a regular file here, so the node must
    // still be the character device.
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace
}  // namespace velmora::app
