// The one durable replace keeps a file's standing: its link, its mode, and
// the umask for a file that was not there; a name no file may take is
// refused with the name and the reason, and nothing changes.

#include "core/files/FileReplacement.h"

#include "tests/core_evidence/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::refusal;
using testing::TempFolder;
using testing::writeBytes;

mode_t modeOf(const fs::path& file) {
    struct stat status {};
    ::lstat(file.c_str(), &status);
    return status.st_mode & 07777;
}

// The umask of the process while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(FileReplacement, ANewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
    TempFolder folder;
    const struct {
        mode_t umask;
        mode_t expected;
    } cases[] = {{002, 0664}, {022, 0644}, {077, 0600}};
    for (const auto& c : cases) {
        const fs::path file = folder.path() / ("new-" + std::to_string(c.umask));
        const Umask mask(c.umask);
        replaceFile(file, "one");
        EXPECT_EQ(modeOf(file), c.expected) << "umask " << c.umask;
    }

    const fs::path kept = folder.path() / "kept";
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
    const struct {
        const char* what;
        fs::path link;
        fs::path to;
    } cases[] = {{"an absolute link", folder.path() / "absolute", synced},
                 {"a relative link", folder.path() / "relative", "synced/project.vltavuno"},
                 {"a link to a link", folder.path() / "chained", folder.path() / "absolute"}};
    for (const auto& c : cases) {
        fs::create_symlink(c.to, c.link);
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
    fs::create_symlink(folder.path() / "gone.vltavuno", dangling);
    const fs::path folderGone = folder.path() / "folder-gone";
    fs::create_symlink(folder.path() / "no-folder" / "p.vltavuno", folderGone);
    const fs::path aFolder = folder.path() / "a-folder";
    fs::create_directories(aFolder);
    const struct {
        fs::path target;
        std::string refusal;
    } cases[] = {
        {dangling, "Cannot create " + dangling.string() + ", a link to " + (folder.path() / "gone.vltavuno").string() +
                       ": No such file or directory"},
        {folderGone, "Cannot create " + folderGone.string() + ", a link to " +
                         (folder.path() / "no-folder" / "p.vltavuno").string() + ": No such file or directory"},
        {aFolder, "Cannot create " + aFolder.string() + ": Is a directory"},
        {"/dev/null", "Cannot create /dev/null: it is not a regular file"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal([&] { replaceFile(c.target, "bytes"); }), c.refusal);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(folder.path() / "gone.vltavuno"));
    EXPECT_TRUE(fs::is_empty(aFolder));
    EXPECT_EQ(entriesIn(folder.path()), 3u) << "nothing left beside them";
}

}  // namespace
}  // namespace velmora::core
