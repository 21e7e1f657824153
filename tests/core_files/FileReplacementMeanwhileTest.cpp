// A newer copy at the name is never replaced: another copy renamed over it, a
// write in place, a file put at an empty name, the link pointed elsewhere:
// each once before commit and once at the last instant, inside the rename.
// The other copy stays byte for byte, the refusal says which it was, and
// nothing is left beside it.

#include "core/files/FileReplacement.h"

#include "tests/core_evidence/TestSupport.h"
#include "tests/core_files/ReplaceTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempFolder;
using testing::writeBytes;
using testing::renameOver;
using testing::writeInPlace;

// A project at a/project, beside b/project, reached through a link "project"
// to it where a file stands there.
struct Scene {
    fs::path name, a, b;
};

enum class When { beforeCommit, atTheRename };

TEST(FileReplacementMeanwhile, ANewerCopyAtTheNameIsKeptByteForByteAndNamed) {
    const struct {
        const char* what;
        bool seen;        // a file stood at the name when it was chosen
        bool atTheRename;  // the change can be told at the last instant, too
        std::function<void(const Scene&)> change;
        FileStage stage;
        std::string reason;
        std::map<std::string, std::string> holding;  // of a and b, afterwards
    } cases[] = {
        {"another copy renamed over it", true, true, [](const Scene& s) { renameOver(s.a, "their copy"); },
         FileStage::putThereMeanwhile, "another file was put there meanwhile", {{"a", "their copy"}}},
        {"a write in place", true, true, [](const Scene& s) { writeInPlace(s.a, "EARLIER", false); },
         FileStage::changedMeanwhile, "its bytes were changed meanwhile", {{"a", "EARLIER"}}},
        {"a longer write in place, its time put back", true, true,
         [](const Scene& s) { writeInPlace(s.a, "EARLIER, and more", true); }, FileStage::changedMeanwhile,
         "its bytes were changed meanwhile", {{"a", "EARLIER, and more"}}},
        // Only the bytes tell this one; at the instant of the rename nothing
        // does (the exchange moves the change time), so it is made before.
        {"a write in place of the same length, its time put back", true, false,
         [](const Scene& s) { writeInPlace(s.a, "EARLIER", true); }, FileStage::changedMeanwhile,
         "its bytes were changed meanwhile", {{"a", "EARLIER"}}},
        {"a file put at an empty name", false, true, [](const Scene& s) { writeBytes(s.a, "theirs"); },
         FileStage::putThereMeanwhile, "a file was put there meanwhile", {{"a", "theirs"}}},
        {"the link pointed at another file", true, true,
         [](const Scene& s) {
             fs::remove(s.name);
             fs::create_symlink("b/project", s.name);
         },
         FileStage::linkRepointed, "the link was pointed at another file meanwhile",
         {{"a", "earlier"}, {"b", "b's own"}}},
    };
    for (const auto& c : cases)
        for (const When when : {When::beforeCommit, When::atTheRename}) {
            if (when == When::atTheRename && !c.atTheRename) continue;
            const std::string row = std::string(c.what) + (when == When::beforeCommit ? ", before commit" : ", at the rename");
            TempFolder folder;
            const Scene scene{folder.path() / "project", folder.path() / "a" / "project", folder.path() / "b" / "project"};
            writeBytes(scene.b, "b's own");
            fs::create_directories(scene.a.parent_path());
            if (c.seen) {
                writeBytes(scene.a, "earlier");
                // Long ago, so that any write moves the modification time.
                const timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
                ::utimensat(AT_FDCWD, scene.a.c_str(), past, 0);
            }
            fs::create_symlink("a/project", scene.name);
            const fs::path target = c.seen ? scene.name : scene.a;  // a link to nothing is refused

            std::optional<FileReplacement> replacement;
            replacement.emplace(target, c.seen ? testing::seenWithDigest(scene.a) : SeenAtName{});
            replacement->write("mine");
            const auto commitFailure = [&]() -> std::optional<FileError> {
                try {
                    replacement->commit();
                } catch (const FileError& e) {
                    return e;
                }
                return std::nullopt;
            };
            std::optional<FileError> failure;
            if (when == When::beforeCommit) {
                c.change(scene);
                failure = commitFailure();
            } else {
                const testing::AtTheRename last([&] { c.change(scene); });
                failure = commitFailure();
            }
            EXPECT_TRUE(failure) << row << ": it was replaced";
            if (failure) {
                EXPECT_STREQ(failure->what(), ("Cannot replace " + target.string() + ": " + c.reason).c_str()) << row;
                EXPECT_EQ(failure->stage(), c.stage) << row;
            }
            EXPECT_FALSE(replacement->renamed()) << row;
            replacement.reset();
            for (const auto& [which, bytes] : c.holding)
                EXPECT_EQ(readBytes(which == "a" ? scene.a : scene.b), bytes) << row << ": " << which;
            EXPECT_EQ(testing::entriesIn(scene.a.parent_path()), 1u) << row << ": nothing left beside it";
        }
}

TEST(FileReplacementMeanwhile, AFileRemovedEvenAtTheRenameLeavesTheNameToANewFile) {
    const testing::Umask mask(022);
    for (const When when : {When::beforeCommit, When::atTheRename}) {
        TempFolder folder;
        const fs::path file = folder.path() / "removed";
        writeBytes(file, "earlier");
        ::chmod(file.c_str(), 0600);
        FileReplacement replacement(file, testing::seenWithDigest(file));
        replacement.write("new");
        if (when == When::beforeCommit) {
            fs::remove(file);
            replacement.commit();
        } else {
            const testing::AtTheRename last([&] { fs::remove(file); });
            replacement.commit();
        }
        EXPECT_EQ(readBytes(file), "new");
        EXPECT_TRUE(replacement.report().removedMeanwhile);
        // Removed before: a new file, with the umask's mode; at the rename: with
        // the standing it took from the file removed.
        EXPECT_EQ(testing::modeOf(file), when == When::beforeCommit ? 0644u : 0600u);
        EXPECT_EQ(testing::entriesIn(folder.path()), 1u);
    }
}

}  // namespace
}  // namespace velmora::core
