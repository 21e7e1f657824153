// The save's question, on real files: it asks exactly when the file at the
// name holds bytes the window neither read nor wrote, never for a change of
// metadata alone; and the sentences a save ends with.
#include "app/project/SaveQuestion.h"
#include "app/project/SavedText.h"

#include "core/files/FileContent.h"
#include "tests/app_project/ProjectTestSupport.h"
#include "tests/support/OtherPrograms.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <functional>

namespace velmora::app::testing {
namespace {

using Kind = SaveQuestion::Kind;

// The archive as the window wrote or read it: its identity and the digest of its bytes.
SourceArchive windowsOwn(const fs::path& file) {
    const std::optional<core::FileContent> content = core::contentAt(file);
    EXPECT_TRUE(content.has_value());
    // The identity and the digest come from the one read above, so both describe the same state of
    // the file.
    return {file, content->file, ArchiveDigest(content->digest)};
}

using test::renameOver;
using test::writeInPlace;

// Each row saves `mine`, records it as the window's own, lets another program's change happen and
// then asks. Rows that keep the bytes expect no question even where the file itself was replaced,
// as by a rename.
TEST(SaveQuestion, AsksForOtherBytesAtTheNameAndNeverForMetadataAlone) {
    const std::string mine = noiseBytes(300000, 1);
    std::string newer = mine;
    // Flipping one bit in the middle keeps the length at 300000 bytes. With the time put back as
    // well, neither size nor time gives the newer copy away, so the question has to come from the
    // bytes.
    newer[150000] ^= 1;
    const struct {
        const char* how;
        std::function<void(const fs::path&)> change;
        // A removed file expects `none` too: nothing stands at the name, so a save can overwrite
        // nothing.
        Kind asked;
    } rows[] = {
        {"untouched", [](const fs::path&) {}, Kind::none},
        {"a new mode", [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read | fs::perms::group_read); },
         Kind::none},
        {"an extended attribute, as a sync client tags a file",
         [](const fs::path& f) { ::setxattr(f.c_str(), "user.synced", "1", 1, 0); }, Kind::none},
        {"a hard link a backup added", [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "backup"); },
         Kind::none},
        {"the same bytes renamed over it", [&](const fs::path& f) { renameOver(f, mine); }, Kind::none},
        {"the same bytes written again", [&](const fs::path& f) { writeBytes(f, mine); }, Kind::none},
        {"a newer copy written in place, its time put back",
         [&](const fs::path& f) { writeInPlace(f, newer, true); }, Kind::changedCopy},
        {"a longer copy written in place", [&](const fs::path& f) { writeBytes(f, mine + "more"); }, Kind::changedCopy},
        {"a newer copy renamed over it", [&](const fs::path& f) { renameOver(f, newer); }, Kind::changedCopy},
        {"removed", [](const fs::path& f) { fs::remove(f); }, Kind::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        // A new folder for each row keeps a read-only mode, an attribute or the extra "backup"
        // link from reaching the next row.
        const TempFolder folder;
        const fs::path archive = folder.path() / "My headphones.vltavuno";
        writeBytes(archive, mine);
        // This must be taken before the change runs; taken after it, the newer bytes would count
        // as the window's own and no row would ask.
        const SourceArchive source = windowsOwn(archive);
        row.change(archive);

        const SaveQuestion question = saveQuestionAt(archive, source);
        EXPECT_EQ(question.kind, row.asked);
        // What the save may replace is what stands there now, so the replace's own check agrees.
        EXPECT_EQ(question.seen.file.has_value(), fs::exists(archive));
        // The guard is for the removed row, where there is no identity to compare.
        if (question.seen.file) EXPECT_TRUE(core::untouched(*question.seen.file, *core::regularFileAt(archive)));
        // When nothing is asked, the digest seen must equal the window's, which shows that the
        // file was let through for its bytes. The removed row also expects `none` but has no bytes
        // to digest, hence the `exists` test.
        if (row.asked == Kind::none && fs::exists(archive)) EXPECT_EQ(question.seen.digest, source.digest.value());
    }
}

// Here the name saved to differs from the one the window read, so the expected kind is `otherFile`
// and not `changedCopy`.
TEST(SaveQuestion, AnotherFileAtTheNameIsAskedAboutUnlessItHoldsTheWindowsBytes) {
    const TempFolder folder;
    const fs::path mine = folder.path() / "Mine.vltavuno";
    const fs::path other = folder.path() / "Other.vltavuno";
    writeBytes(mine, "this window's project");
    writeBytes(other, "another project");
    const SourceArchive source = windowsOwn(mine);

    EXPECT_EQ(saveQuestionAt(other, source).kind, Kind::otherFile);
    EXPECT_EQ(saveQuestionAt(other, std::nullopt).kind, Kind::otherFile) << "a window that read nothing";
    // A free name needs no question, though the window does have a source elsewhere.
    EXPECT_EQ(saveQuestionAt(folder.path() / "New.vltavuno", source).kind, Kind::none);

    writeBytes(other, "this window's project");
    // `source` still carries the path of Mine.vltavuno, so only the equal bytes can settle this
    // case.
    EXPECT_EQ(saveQuestionAt(other, source).kind, Kind::none) << "a copy of the window's own bytes loses nothing";

    // Without the digest of its bytes the window cannot tell metadata from a newer copy, so it asks.
    SourceArchive undigested = source;
    undigested.digest = {};
    // The mode is set after `source` was taken, so the recorded identity is out of date while the
    // bytes are still the window's own.
    fs::permissions(mine, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(saveQuestionAt(mine, undigested).kind, Kind::changedCopy);
}

TEST(SaveQuestion, EachQuestionSaysWhatIsAtTheName) {
    // With nothing to ask the text is empty, not a neutral sentence.
    EXPECT_EQ(questionText(Kind::none, "a.vltavuno"), "");
    EXPECT_EQ(questionText(Kind::changedCopy, "a.vltavuno"),
              "\"a.vltavuno\" has changed since this window last opened or saved it: another program or computer may "
              "have saved a newer copy. Replace it with this workspace, or keep it and save under another name?");
    EXPECT_EQ(questionText(Kind::otherFile, "Other.vltavuno"),
              "\"Other.vltavuno\" already exists and holds work this window has not opened. Replace it with this "
              "workspace, or keep it and save under another name?");
}

// The rows compare whole sentences, so wording, quotes and punctuation are all fixed here. One
// other link and three have separate rows because the sentence changes from singular to a counted
// plural.
TEST(SavedText, EachThingTheNewFileCouldNotKeepIsSaid) {
    const struct {
        const char* what;
        std::vector<std::string> historyLeftOut;
        // Fields a row leaves out keep their defaults, which add no sentence. The report holds
        // numeric ids but the text gives names: 65534 is expected to read as "nogroup" for a group
        // and "nobody" for a user, and 0 as "root".
        core::ReplacementReport report;
        std::string said;
        // True in the rows where the owner, group or attributes were lost; a left-out document, a
        // file removed meanwhile or other hard links are told without asking for attention.
        bool attention;
    } rows[] = {
        {"nothing to tell", {}, {}, "Project saved.", false},
        {"an earlier document left out", {"history/profile-ab.json"}, {},
         "Project saved. The earlier profile document history/profile-ab.json was changed on disk, so it was left out.",
         false},
        {"removed meanwhile", {}, {.removedMeanwhile = true},
         "Project saved. \"p.vltavuno\" had been removed meanwhile, so it was saved as a new file.", false},
        {"one other hard link", {}, {.otherLinks = 1},
         "Project saved. The earlier copy stays under the other name it shared (a hard link, as backup tools make).",
         false},
        {"three other hard links", {}, {.otherLinks = 3},
         "Project saved. The earlier copy stays under the 3 other names it shared (hard links, as backup tools make).",
         false},
        {"the group", {}, {.groupNotKept = 65534, .newOwner = 0, .newGroup = 0},
         "Project saved. Its group \"nogroup\" could not be kept, as this user is not in it: it now belongs to group "
         "\"root\", which was given no access.",
         true},
        {"the owner", {}, {.ownerNotKept = 65534, .newOwner = 0, .newGroup = 0},
         "Project saved. Its owner \"nobody\" could not be kept: it now belongs to \"root\".", true},
        {"attributes", {}, {.attributesNotKept = {"security.x", "trusted.y"}},
         "Project saved. Its extended attributes security.x, trusted.y could not be kept.", true},
    };
    for (const auto& row : rows) {
        // The file name shows up only in the sentence for a file removed meanwhile; the other rows
        // pass it without expecting it in the text.
        const SavedText said = savedText("p.vltavuno", row.historyLeftOut, row.report);
        EXPECT_EQ(said.text, row.said) << row.what;
        EXPECT_EQ(said.needsAttention, row.attention) << row.what;
    }
}

}  // namespace
}  // namespace velmora::app::testing
