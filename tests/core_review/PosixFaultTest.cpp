// Interrupted reads and read or listing errors cannot be produced on demand by a
// real folder, so these tests replace the walks' POSIX calls for their duration.

#include "core/review/InventoryMemberships.h"
#include "core/files/PosixCalls.h"
#include "core/review/ReviewSnapshots.h"

#include "SnapshotTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmora::core {
namespace {

using testing::openDescriptors;
using testing::requestFor;
using testing::TempFolder;
using testing::writeBytes;

// The calls of the current test: each fault fires once at the n-th call.
int readCalls = 0;
int readFaultAt = -1;
int readFaultErrno = 0;
int readdirCalls = 0;
int readdirFaultAt = -1;

ssize_t faultyRead(int fd, void* buffer, size_t size) {
    if (readCalls++ == readFaultAt) {
        errno = readFaultErrno;
        return -1;
    }
    return posix::systemCalls().read(fd, buffer, size);
}

struct dirent* faultyReaddir(DIR* stream) {
    if (readdirCalls++ == readdirFaultAt) {
        errno = EIO;
        return nullptr;
    }
    return posix::systemCalls().readdir(stream);
}

class PosixFault : public ::testing::Test {
protected:
    void SetUp() override {
        readCalls = readdirCalls = 0;
        readFaultAt = readdirFaultAt = -1;
        table_ = posix::systemCalls();
        table_.read = faultyRead;
        table_.readdir = faultyReaddir;
        posix::replaceCallsForTesting(&table_);
    }
    void TearDown() override { posix::replaceCallsForTesting(nullptr); }

private:
    posix::Calls table_{};
};

TEST_F(PosixFault, AnInterruptedReadIsRetriedAndOtherReadErrorsFail) {
    TempFolder folder;
    writeBytes(folder.path() / "f", std::string(40000, 'f'));
    const int descriptors = openDescriptors();

    readFaultAt = 1;
    readFaultErrno = EINTR;
    std::size_t readingCheckpoints = 0;
    const ReviewResult retried = ReviewSnapshots::capture(
        requestFor(folder.path(), {"f"}), [&](ReviewStage stage, const std::string& path, std::uint64_t) {
            readingCheckpoints += stage == ReviewStage::Reading && path == "f";
        });
    ASSERT_EQ(retried.status, 0) << retried.message;
    EXPECT_EQ(retried.snapshot->bytes("f"), std::string(40000, 'f'));
    // Three chunks and the end of the file, twice (capture and replay), and one
    // more checkpoint before the retried read.
    EXPECT_EQ(readingCheckpoints, 9u);

    readCalls = 0;
    readFaultAt = 2;
    readFaultErrno = EIO;
    const ReviewResult failed = ReviewSnapshots::capture(requestFor(folder.path(), {"f"}), {});
    EXPECT_EQ(failed.status, 4);
    EXPECT_EQ(failed.message, "Evidence read failed");
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(PosixFault, AListingErrorFailsTheMembership) {
    TempFolder folder;
    writeBytes(folder.path() / "captures/a/capture-evidence.json", "{}");
    writeBytes(folder.path() / "captures/b/capture-evidence.json", "{}");
    const int descriptors = openDescriptors();
    readdirFaultAt = 1;
    const InventoryMembershipResult r = InventoryMemberships::capture(requestFor(folder.path()), {}, {});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.message, "Capture directory enumeration failed");
    EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
}  // namespace velmora::core
