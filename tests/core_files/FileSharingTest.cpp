// A write-once file at a second name: a link when the bytes are the ones
// asked for, a copy across devices, and never a name left holding other bytes.

#include "core/files/FileSharing.h"

#include "core/files/FileIdentity.h"
#include "tests/core_evidence/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempFolder;
using testing::writeBytes;

TEST(FileSharing, ALinkHoldsTheBytesAskedForOrIsTakenBack) {
    TempFolder folder;
    const fs::path from = folder.path() / "from";
    writeBytes(from, "recorded bytes");
    // The second text differs from the file in its last byte alone and has the same 14 bytes of
    // length, so only a comparison of content can refuse it. The third is told by its size.
    const struct {
        const char* what;
        std::string holding;
        Shared shared;
    } cases[] = {{"the same bytes", "recorded bytes", Shared::linked},
                 {"other bytes of that size", "recorded bytez", Shared::none},
                 {"another size", "recorded", Shared::none}};
    for (const auto& c : cases) {
        const fs::path to = folder.path() / c.what;
        EXPECT_EQ(shareFile(from, to, {.holding = c.holding}), c.shared) << c.what;
        // A refusal must also leave no name behind, not merely return none.
        EXPECT_EQ(fs::exists(to), c.shared == Shared::linked) << c.what;
    }
    fs::create_symlink(from, folder.path() / "link");
    EXPECT_EQ(shareFile(folder.path() / "link", folder.path() / "through-link"), Shared::none) << "never through a link";
    // Relies on the first case above, which left a link at this name.
    EXPECT_EQ(shareFile(from, folder.path() / "the same bytes"), Shared::none) << "never over a name";
}

TEST(FileSharing, AcrossFileSystemsTheFileIsCopiedWithItsModeAndEveryBlockSeen) {
    TempFolder folder;
    const fs::path shm = "/dev/shm";
    struct stat shmStatus {}, hereStatus {};
    // On one device a link would succeed and the copy would never be tried, so the test needs two
    // different device numbers.
    if (::stat(shm.c_str(), &shmStatus) != 0 || ::stat(folder.path().c_str(), &hereStatus) != 0 ||
        shmStatus.st_dev == hereStatus.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    const fs::path from = folder.path() / "from";
    writeBytes(from, std::string(600000, 'c'));
    ::chmod(from.c_str(), 0604);
    // This folder is shared by all processes, so the process id keeps parallel runs apart. It lies
    // outside the temporary folder, hence the removal by hand below.
    const fs::path to = shm / ("velmora-shared-" + std::to_string(::getpid()));
    std::size_t seen = 0;
    // The callback adds up the sizes it is given. The sum must be the full 600000 bytes, so no
    // block may be left out.
    EXPECT_EQ(shareFile(from, to, {.copied = [&](const char*, std::size_t size) { seen += size; }}), Shared::copied);
    EXPECT_EQ(readBytes(to), readBytes(from));
    EXPECT_EQ(seen, 600000u);
    struct stat copied {};
    ::lstat(to.c_str(), &copied);
    EXPECT_EQ(copied.st_mode & 07777, 0604u);
    // The copy still stands at the name here. The same call is made again once it is removed, when
    // only the device border is left to refuse it.
    EXPECT_EQ(shareFile(from, to, {.copy = false}), Shared::none);
    fs::remove(to);
    EXPECT_EQ(shareFile(from, to, {.copy = false}), Shared::none) << "no link across file systems, and no copy asked";
    EXPECT_FALSE(fs::exists(to));
}

}  // namespace
}  // namespace velmora::core
