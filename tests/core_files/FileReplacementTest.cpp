// The one durable replace keeps a file's standing: its link, its mode, and
// the umask for a file that was not there; every name the file system takes
// can be replaced; a name no file may take is refused with the name and the
// reason, and nothing changes.

#include "core/files/FileReplacement.h"

#include "tests/core_evidence/TestSupport.h"
#include "tests/core_files/ReplaceTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::entriesIn;
using testing::modeOf;
using testing::readBytes;
using testing::refusal;
using testing::TempFolder;
using testing::Umask;
using testing::writeBytes;

// A new file gets 0666 less the umask's bits: 022 leaves 0644 and 077 leaves 0600. A file already
// there keeps its own mode instead.
TEST(FileReplacement, ANewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
    TempFolder folder;
    const struct {
        mode_t umask;
        mode_t expected;
    } cases[] = {{002, 0664}, {022, 0644}, {077, 0600}};
    for (const auto& c : cases) {
        // Each umask needs a name not used before, since only a new file takes its mode from the
        // umask. The number is written in decimal, so 022 gives "new-18".
        const fs::path file = folder.path() / ("new-" + std::to_string(c.umask));
        const Umask mask(c.umask);
        replaceFile(file, "one");
        EXPECT_EQ(modeOf(file), c.expected) << "umask " << c.umask;
    }

    const fs::path kept = folder.path() / "kept";
    // The mode is set by chmod after the write, so the umask in force at the write does not
    // matter.
    writeBytes(kept, "before");
    ::chmod(kept.c_str(), 0640);
    replaceFile(kept, "after");
    EXPECT_EQ(readBytes(kept), "after");
    EXPECT_EQ(modeOf(kept), 0640u);
}

TEST(FileReplacement, ThroughALinkTheFileItNamesIsReplacedAndTheLinkStays) {
    TempFolder folder;
    const fs::path synced = folder.path() / "synced" / "project.vltavuno";
    writeBytes(synced, "earlier");
    ::chmod(synced.c_str(), 0640);
    // The order counts: the chained link points at "absolute", which the first case creates. The
    // relative target is resolved from the folder of the link, not from the working directory.
    const struct {
        const char* what;
        fs::path link;
        fs::path to;
    } cases[] = {{"an absolute link", folder.path() / "absolute", synced},
                 {"a relative link", folder.path() / "relative", "synced/project.vltavuno"},
                 {"a link to a link", folder.path() / "chained", folder.path() / "absolute"}};
    for (const auto& c : cases) {
        fs::create_symlink(c.to, c.link);
        // Each case writes its own description, so a replace that did nothing would leave the text
        // of the case before and fail the comparison.
        replaceFile(c.link, c.what);
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.what;
        EXPECT_EQ(readBytes(synced), c.what);
        EXPECT_EQ(modeOf(synced), 0640u) << c.what;
    }
    EXPECT_EQ(entriesIn(synced.parent_path()), 1u) << "nothing left beside the file";
}

TEST(FileReplacement, ANameNoFileMayTakeIsRefusedWithItsReasonAndNothingChanges) {
    TempFolder folder;
    const fs::path dangling = folder.path() / "dangling";
    // Here only the file is missing, while for the next link its folder is missing too. Both must
    // fail with the same reason, and neither may be created through the link.
    fs::create_symlink(folder.path() / "gone.vltavuno", dangling);
    const fs::path folderGone = folder.path() / "folder-gone";
    fs::create_symlink(folder.path() / "no-folder" / "p.vltavuno", folderGone);
    const fs::path aFolder = folder.path() / "a-folder";
    fs::create_directories(aFolder);
    const fs::path loop = folder.path() / "loop";
    // A link that names itself can never be resolved. The message quotes the link's text as
    // stored, hence "a link to loop" without a folder.
    fs::create_symlink("loop", loop);
    const struct {
        fs::path target;
        std::string refusal;
    } cases[] = {
        {dangling, "Cannot create " + dangling.string() + ", a link to " + (folder.path() / "gone.vltavuno").string() +
                       ": No such file or directory"},
        {folderGone, "Cannot create " + folderGone.string() + ", a link to " +
                         (folder.path() / "no-folder" / "p.vltavuno").string() + ": No such file or directory"},
        {loop, "Cannot create " + loop.string() + ", a link to loop: Too many levels of symbolic links"},
        {aFolder, "Cannot create " + aFolder.string() + ": Is a directory"},
        {"/dev/null", "Cannot create /dev/null: it is not a regular file"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal([&] { replaceFile(c.target, "bytes"); }), c.refusal);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(folder.path() / "gone.vltavuno"));
    EXPECT_TRUE(fs::is_empty(aFolder));
    // The four are the three links and the empty folder, so one leftover temporary file would make
    // five.
    EXPECT_EQ(entriesIn(folder.path()), 4u) << "nothing left beside them";
}

TEST(FileReplacement, EveryNameTheFileSystemTakesIsReplaced) {
    TempFolder folder;
    std::string accented;
    // 127 characters of two bytes make 254, and the "n" added below brings the name to 255 bytes,
    // the longest the test allows for the hidden name as well.
    for (int i = 0; i < 127; ++i) accented += "\xc3\xa9";  // two bytes each: never cut inside one
    accented += "n";
    const struct {
        const char* what;
        std::string name;
    } cases[] = {{"239 bytes", std::string(239, 'n')},
                 {"255 bytes", std::string(255, 'n')},
                 {"255 bytes of two-byte characters", accented}};
    for (const auto& c : cases) {
        // A folder for each case, so that the count of entries at the end sees this file alone.
        const fs::path file = folder.path() / c.what / c.name;
        writeBytes(file, "earlier");
        FileReplacement replacement(file);
        // The new bytes are written under a hidden name beside the file. It has to fit the same
        // limit of 255 bytes although it adds a marker, so a long name is cut.
        const std::string hidden = replacement.path().filename().string();
        EXPECT_LE(hidden.size(), 255u) << c.what;
        // The hidden name is one byte, then the start of the real name, then the marker. The
        // marker's position less one is therefore the number of bytes kept: a marker at 11 means
        // 10 bytes, standing at 1 to 10.
        const std::size_t kept = hidden.find(".partial-") - 1;
        EXPECT_EQ(hidden.substr(1, kept), c.name.substr(0, kept)) << c.what;
        // In UTF-8 a byte of the form 10xxxxxx continues a character. If the first byte left out
        // is one, the cut fell inside a character: 0xA9 & 0xC0 is 0x80 and fails, 0xC3 & 0xC0 is
        // 0xC0 and passes. For a name kept whole this reads the closing null, which passes too.
        EXPECT_NE(static_cast<unsigned char>(c.name[kept]) & 0xC0, 0x80) << c.what << ": cut inside a character";
        replacement.write(c.what);
        replacement.commit();
        EXPECT_EQ(readBytes(file), c.what);
        EXPECT_EQ(entriesIn(file.parent_path()), 1u) << c.what << ": nothing left beside it";
    }
}

// File systems that can neither exchange two names nor refuse to replace one:
// the check is made again right before a plain rename, and a name left free
// is taken by a link where links can be made.
TEST(FileReplacement, WhereTheRenameTakesNoFlagsTheCheckIsMadeRightBeforeIt) {
    TempFolder folder;
    posix::Calls table = posix::systemCalls();
    // EINVAL is what renameat2 gives where the file system does not support a flag.
    table.renameat2 = [](int, const char*, int, const char*, unsigned) {
        errno = EINVAL;
        return -1;
    };
    // Stays in force to the end of the test, so the replace of a file, the creation of one and the
    // refusal all run without the flags.
    const testing::ReplacedCalls noFlags(table);

    const fs::path kept = folder.path() / "kept";
    writeBytes(kept, "earlier");
    ::chmod(kept.c_str(), 0640);
    // The second name shares the inode. A replace puts a new inode at "kept" only, so this name
    // must still show the earlier bytes, and the report counts it as one other link.
    fs::create_hard_link(kept, folder.path() / "other name");
    FileReplacement replaced(kept);
    replaced.write("new");
    replaced.commit();
    EXPECT_EQ(readBytes(kept), "new");
    EXPECT_EQ(modeOf(kept), 0640u);
    EXPECT_EQ(replaced.report().otherLinks, 1u);
    EXPECT_EQ(readBytes(folder.path() / "other name"), "earlier");

    const fs::path created = folder.path() / "created";
    replaceFile(created, "first");
    EXPECT_EQ(readBytes(created), "first");

    {
        // The block ends the replacement before the entries are counted, so whatever it clears
        // away on destruction is gone by then.
        FileReplacement overCopy(kept);
        overCopy.write("mine");
        writeBytes(folder.path() / ".download", "their copy");
        // The rename puts another inode at the name after the replacement was set up, which the
        // check before the plain rename has to notice.
        fs::rename(folder.path() / ".download", kept);
        EXPECT_EQ(refusal([&] { overCopy.commit(); }),
                  "Cannot replace " + kept.string() + ": another file was put there meanwhile");
    }
    EXPECT_EQ(readBytes(kept), "their copy");
    // The three are "kept", "other name" and "created"; ".download" went away when it was renamed.
    EXPECT_EQ(entriesIn(folder.path()), 3u) << "nothing left beside them";
}

}  // namespace
}  // namespace velmora::core

