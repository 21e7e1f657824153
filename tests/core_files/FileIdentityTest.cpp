// The two checks of a file's identity, on real files: a write with its
// modification time put back is caught only by the change time; a name added
// (a hard link) moves the change time but not the content.

#include "core/files/FileIdentity.h"

#include "tests/core_evidence/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

// Writes a byte in place and puts the modification time back, as rsync --inplace may.
void rewriteInPlace(const fs::path& file) {
    struct stat before {};
    ::lstat(file.c_str(), &before);
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(FileIdentity, TheChangeTimeTellsAWriteWithItsTimePutBackFromANameAdded) {
    testing::TempFolder folder;
    const fs::path file = folder.path() / "archive";
    testing::writeBytes(file, "same size");
    const FileIdentity seen = *regularFileAt(file);

    fs::create_hard_link(file, folder.path() / "shared");
    const FileIdentity linked = *regularFileAt(file);
    EXPECT_TRUE(sameContent(seen, linked));
    EXPECT_FALSE(untouched(seen, linked)) << "a name added moves the change time";

    rewriteInPlace(file);
    const FileIdentity rewritten = *regularFileAt(file);
    EXPECT_TRUE(sameContent(linked, rewritten)) << "size and modification time say nothing of it";
    EXPECT_FALSE(untouched(linked, rewritten));

    EXPECT_FALSE(regularFileAt(folder.path())) << "a folder is no regular file";
    fs::create_symlink(file, folder.path() / "link");
    EXPECT_FALSE(regularFileAt(folder.path() / "link")) << "never through a link";
}

}  // namespace
}  // namespace velmora::core
