// The two checks of a file's identity, on real files: a write with its
// modification time put back is caught only by the change time; a name added
// (a hard link) moves the change time but not the content.

#include "core/files/FileIdentity.h"

#include "tests/core_evidence/TestSupport.h"
#include "tests/core_files/ReplaceTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentity, TheChangeTimeTellsAWriteWithItsTimePutBackFromANameAdded) {
    testing::TempFolder folder;
    const fs::path file = folder.path() / "archive";
    testing::writeBytes(file, "same size");
    const FileIdentity seen = *regularFileAt(file);

    fs::create_hard_link(file, folder.path() / "shared");
    const FileIdentity linked = *regularFileAt(file);
    EXPECT_TRUE(sameContent(seen, linked));
    EXPECT_FALSE(untouched(seen, linked)) << "a name added moves the change time";

    testing::writeInPlace(file, "SAME SIZE", true);  // its modification time put back, as rsync --inplace may
    const FileIdentity rewritten = *regularFileAt(file);
    EXPECT_TRUE(sameContent(linked, rewritten)) << "size and modification time say nothing of it";
    EXPECT_FALSE(untouched(linked, rewritten));

    EXPECT_FALSE(regularFileAt(folder.path())) << "a folder is no regular file";
    fs::create_symlink(file, folder.path() / "link");
    EXPECT_FALSE(regularFileAt(folder.path() / "link")) << "never through a link";
}

}  // namespace
}  // namespace velmora::core
