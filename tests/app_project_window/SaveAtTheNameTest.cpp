// A save asks exactly when other bytes would be lost, at the name it writes,
// and checks again at the instant its file takes the name. Each row is saved
// over as a person does it, with Cancel where a question comes: metadata
// alone asks nothing, other bytes always ask, and whatever reaches the name
// at the last moment is kept byte for byte, the window saying so.
#include "tests/app_project_window/SaveFixture.h"

#include "app/project/ProjectLocations.h"
#include "core/files/PosixCalls.h"
#include "tests/app_project_window/FileSyncRecorder.h"

#include <sys/xattr.h>

#include <atomic>
#include <mutex>

namespace velmora::app::testing
{
namespace
{

using guidepresentation::GuideOperation;

// Whether `fd` is open on a new hidden file beside the file it replaces, of
// `file` when one is named.
bool aNewHiddenFile(int fd, const fs::path& file = {})
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    const std::string name = n > 0 ? fs::path(std::string(target, std::size_t(n))).filename().string() : "";
    return name.find(".partial-") != std::string::npos
           && (file.empty() || name.starts_with("." + file.filename().string() + ".partial-"));
}

// Another program's doing during a save, run once from inside the file
// layer's calls: at the rename of a new file over `archive`, just before the
// system makes it, or at the first write into the new hidden file of `archive`.
class OtherProgram
{
public:
    enum class When { atTheRename, atTheFirstWrite };

    OtherProgram(When when, fs::path archive, std::function<void()> act)
    {
        const std::lock_guard guard(lock());
        armed() = { when, std::move(archive), std::move(act) };
        table_ = core::posix::systemCalls();
        table_.renameat2 = [](int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
            actIf(When::atTheRename, [&] { return fs::path(to) == armed().archive; });
            return core::posix::systemCalls().renameat2(fromFolder, from, toFolder, to, flags);
        };
        table_.write = [](int fd, const void* data, size_t size) {
            actIf(When::atTheFirstWrite, [&] { return aNewHiddenFile(fd, armed().archive); });
            return core::posix::systemCalls().write(fd, data, size);
        };
        core::posix::replaceCallsForTesting(&table_);
    }
    ~OtherProgram()
    {
        core::posix::replaceCallsForTesting(nullptr);
        const std::lock_guard guard(lock());
        armed() = {};
    }
    bool acted() const
    {
        const std::lock_guard guard(lock());
        return !armed().act;
    }

private:
    struct Armed
    {
        When when = When::atTheRename;
        fs::path archive;
        std::function<void()> act;
    };

    template <typename Matches>
    static void actIf(When when, Matches matches)
    {
        std::function<void()> act;
        {
            const std::lock_guard guard(lock());
            if (armed().act && armed().when == when && matches())
                act = std::exchange(armed().act, {});
        }
        if (act)
            act();
    }
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static Armed& armed()
    {
        static Armed a;
        return a;
    }
    core::posix::Calls table_ {};
};

// The most open mode any new hidden file had while the save wrote into it.
class PartialModes
{
public:
    PartialModes()
    {
        table_ = core::posix::systemCalls();
        table_.write = [](int fd, const void* data, size_t size) {
            note(fd);
            return core::posix::systemCalls().write(fd, data, size);
        };
        table_.pwrite = [](int fd, const void* data, size_t size, off_t offset) {
            note(fd);
            return core::posix::systemCalls().pwrite(fd, data, size, offset);
        };
        mostOpen() = 0;
        core::posix::replaceCallsForTesting(&table_);
    }
    ~PartialModes() { core::posix::replaceCallsForTesting(nullptr); }
    mode_t seen() const { return mostOpen(); }

private:
    static void note(int fd)
    {
        struct stat status {};
        if (aNewHiddenFile(fd) && ::fstat(fd, &status) == 0)
            mostOpen() |= status.st_mode & 07777;
    }
    static std::atomic<mode_t>& mostOpen()
    {
        static std::atomic<mode_t> m { 0 };
        return m;
    }
    core::posix::Calls table_ {};
};

class SaveAtTheName : public SaveFixture
{
protected:
    // Whether the Projects page, where a save's outcome stands, shows `text`.
    ::testing::AssertionResult projectsPageShows(const juce::String& text)
    {
        showProjectsPage();
        return shows(text);
    }

    // A saved archive, one change made since: the next save would write `archive` again.
    void savedOnceAndChanged(const fs::path& archive, const std::string& title)
    {
        // Leaving the Measurements page hands the window the page's own roster: first, before the changes.
        showProjectsPage();
        change(title + " (saved)");
        ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
        change(title);
        questions.clear();
    }
};

TEST_F(SaveAtTheName, MetadataAloneAsksNothingAndTheSaveKeepsIt)
{
    measuredOnce();
    const struct
    {
        const char* how;
        std::function<void(const fs::path&)> change;
        std::function<void(const fs::path&, const std::string& before)> kept;
        const char* note;
    } rows[] = {
        { "chmod 0640", [](const fs::path& a) { ::chmod(a.c_str(), 0640); },
          [](const fs::path& a, const std::string&) { EXPECT_EQ(modeOf(a), 0640u); }, "" },
        { "an extended attribute set, as a sync client tags its files",
          [](const fs::path& a) { ::setxattr(a.c_str(), "user.sync-state", "uploaded", 8, 0); },
          [](const fs::path& a, const std::string&) {
              char value[16] {};
              EXPECT_EQ(::getxattr(a.c_str(), "user.sync-state", value, sizeof value), 8);
              EXPECT_STREQ(value, "uploaded");
          },
          "" },
        { "a hard link a backup tool added",
          [](const fs::path& a) { fs::create_hard_link(a, a.parent_path() / "backup.vltavuno"); },
          [](const fs::path& a, const std::string& before) {
              EXPECT_EQ(readBytes(a.parent_path() / "backup.vltavuno"), before) << "the backup keeps the earlier copy";
          },
          " The earlier copy stays under the other name it shared (a hard link, as backup tools make)." },
        { "the same bytes renamed over the name", [](const fs::path& a) { renameOver(a, readBytes(a)); },
          [](const fs::path&, const std::string&) {}, "" },
    };
    int round = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.how);
        const fs::path archive = scratch / ("Row " + std::to_string(round++) + ".vltavuno");
        savedOnceAndChanged(archive, row.how);
        const std::string before = readBytes(archive);
        row.change(archive);

        choose(archive);
        pressSave();
        EXPECT_TRUE(questions.empty()) << questions.front();
        EXPECT_FALSE(Access::result(w(), GuideOperation::saveProject).needsAttention);
        EXPECT_TRUE(sound(archive));
        row.kept(archive, before);
        EXPECT_TRUE(projectsPageShows(juce::String("Project saved.") + row.note));
        if (*row.note != '\0')
            screenshot("save-hard-link-kept.png");
        reopen(archive);
        EXPECT_EQ(title(), row.how);
    }
}

TEST_F(SaveAtTheName, OtherBytesAtTheNameAskAndCancelLeavesThemAsTheyWere)
{
    measuredOnce();
    change("another project");
    saveInto("Other.vltavuno");
    const std::string other = readBytes(scratch / "Other.vltavuno");
    std::string newer = other;
    newer[newer.size() / 2] ^= 1;

    const fs::path mine = scratch / "Mine.vltavuno";
    const struct
    {
        const char* how;
        fs::path typed;  // as the person types it in the chooser
        std::function<void(const fs::path&)> putThere;
        const char* asked;
    } rows[] = {
        { "another project at the name typed without its extension", scratch / "Other", [](const fs::path&) {},
          "already exists and holds work this window has not opened" },
        { "a newer copy written in place, its time put back", mine,
          [&](const fs::path& a) { writeInPlaceKeepingItsTime(a, newer); }, "has changed since this window last opened" },
        { "a newer copy renamed over it", mine, [&](const fs::path& a) { renameOver(a, newer); },
          "has changed since this window last opened" },
    };
    int round = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.how);
        const fs::path archive = projectArchiveFor(fileOf(row.typed)).getFullPathName().toStdString();
        fs::remove(mine);
        savedOnceAndChanged(mine, row.how);
        row.putThere(archive);
        const std::string there = readBytes(archive);

        threeWayAnswer = 0;
        choose(row.typed);
        const auto results = Access::result(w(), GuideOperation::saveProject).sequence;
        pressSave();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_NE(questions[0].find(row.asked), std::string::npos) << questions[0];
        EXPECT_EQ(readBytes(archive), there) << "the other bytes, byte for byte";
        EXPECT_EQ(Access::result(w(), GuideOperation::saveProject).sequence, results) << "Cancel saves nothing";
        EXPECT_FALSE(projectsPageShows("Project saved."));
        if (round++ == 0)
            screenshotQuestion("save-question-other-project.png", questions[0]);
    }
}

TEST_F(SaveAtTheName, WhatReachesTheNameAtTheInstantOfTheRenameIsKept)
{
    measuredOnce();
    change("the other computer");
    saveInto("Other.vltavuno");
    const std::string other = readBytes(scratch / "Other.vltavuno");
    const fs::path archive = scratch / "Mine.vltavuno";

    const struct
    {
        const char* how;
        std::function<void()> act;
        const char* said;
    } rows[] = {
        { "another program writes into the archive", [&] { writeBytes(archive, other); },
          "Another program wrote into \"Mine.vltavuno\" while saving; its copy was kept." },
        { "a copy is renamed over the archive", [&] { renameOver(archive, other); },
          "Another copy of the project was put in its place while saving; it was kept." },
    };
    int round = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.how);
        fs::remove(archive);
        savedOnceAndChanged(archive, "this computer");
        {
            const OtherProgram atTheRename(OtherProgram::When::atTheRename, archive, row.act);
            choose(archive);
            pressSave();
            EXPECT_TRUE(atTheRename.acted());
        }
        EXPECT_TRUE(questions.empty());
        EXPECT_EQ(readBytes(archive), other) << "the other copy, byte for byte";
        EXPECT_TRUE(Access::result(w(), GuideOperation::saveProject).needsAttention);
        EXPECT_TRUE(projectsPageShows(row.said));
        EXPECT_FALSE(projectsPageShows("Project saved."));
        screenshot(round++ == 0 ? "save-kept-written-into.png" : "save-kept-renamed-over.png");

        // Nothing of the workspace is lost: it saves under another name.
        const fs::path aside = scratch / ("Aside " + std::to_string(round) + ".vltavuno");
        choose(aside);
        pressSave();
        EXPECT_TRUE(projectsPageShows("Project saved."));
        reopen(aside);
        EXPECT_EQ(title(), "this computer");
        EXPECT_EQ(readBytes(archive), other);
    }
}

TEST_F(SaveAtTheName, EachTurnAroundTheReplaceIsSaidAsItHappened)
{
    measuredOnce();
    const fs::path archive = scratch / "Mine.vltavuno";

    // Removed while the save runs (a file manager, a sync client's trash): nothing is lost, so it is saved anew.
    savedOnceAndChanged(archive, "removed meanwhile");
    {
        const OtherProgram trash(OtherProgram::When::atTheRename, archive, [&] { fs::remove(archive); });
        choose(archive);
        pressSave();
    }
    EXPECT_TRUE(projectsPageShows(
        "Project saved. \"Mine.vltavuno\" had been removed meanwhile, so it was saved as a new file."));
    EXPECT_TRUE(sound(archive));
    screenshot("save-removed-meanwhile.png");

    // A link pointed elsewhere while the save writes: the file it named before stays, and so does the new one.
    const fs::path elsewhere = scratch / "Elsewhere.vltavuno";
    writeBytes(elsewhere, "another file the link now names");
    const fs::path link = scratch / "Linked.vltavuno";
    fs::create_symlink(archive, link);
    reopen(link);
    change("through the link");
    const std::string before = readBytes(archive);
    {
        const OtherProgram repoint(OtherProgram::When::atTheFirstWrite, archive, [&] {
            fs::remove(link);
            fs::create_symlink(elsewhere, link);
        });
        choose(link);
        pressSave();
        EXPECT_TRUE(repoint.acted());
    }
    EXPECT_TRUE(projectsPageShows(
        "\"Linked.vltavuno\" was pointed at another file while saving; nothing was replaced."));
    EXPECT_EQ(readBytes(archive), before);
    EXPECT_EQ(readBytes(elsewhere), "another file the link now names");
    screenshot("save-link-repointed.png");
    fs::remove(link);

    // The folder sync refused after the rename: the file there is the window's own, and the next save asks nothing.
    savedOnceAndChanged(archive, "its folder not synced");
    {
        const FolderSyncRefusal refusal(scratch);
        choose(archive);
        pressSave();
    }
    EXPECT_TRUE(projectsPageShows("\"Mine.vltavuno\" was written, but its folder could not be synced "
                                              "(Input/output error): it may not be on the disk yet. Save again to be sure."));
    screenshot("save-folder-not-synced.png");
    choose(archive);
    pressSave();
    EXPECT_TRUE(questions.empty()) << questions.front();
    EXPECT_TRUE(projectsPageShows("Project saved."));

    // A link that loops is no missing file: the system's words say what it is.
    const fs::path loop = scratch / "Loop.vltavuno";
    fs::create_symlink(loop, loop);
    choose(loop);
    pressSave();
    EXPECT_TRUE(projectsPageShows("Too many levels of symbolic links"));
    EXPECT_FALSE(projectsPageShows("which is not there"));
    EXPECT_TRUE(fs::is_symlink(loop));
    screenshot("save-link-loops.png");

    // A folder that is gone: the file and the system's reason.
    const fs::path gone = scratch / "gone" / "Mine.vltavuno";
    choose(gone);
    pressSave();
    EXPECT_TRUE(projectsPageShows("Cannot create " + gone.string() + ": No such file or directory"));
    screenshot("save-folder-gone.png");
}

TEST_F(SaveAtTheName, TheNewFileIsNeverMoreOpenThanTheOneItReplaces)
{
    measuredOnce();
    const fs::path archive = scratch / "Private.vltavuno";
    savedOnceAndChanged(archive, "private");
    ::chmod(archive.c_str(), 0600);
    {
        const PartialModes modes;
        choose(archive);
        pressSave();
        EXPECT_EQ(modes.seen() & 077, 0u) << "group or others could read the new file while it was written";
    }
    EXPECT_EQ(modeOf(archive), 0600u);
    EXPECT_TRUE(sound(archive));
}

TEST_F(SaveAtTheName, AGroupThatCannotBeKeptIsGivenNoBitsAndTheWindowSaysSo)
{
    measuredOnce();
    const fs::path archive = scratch / "Shared.vltavuno";
    savedOnceAndChanged(archive, "shared with a group");
    constexpr gid_t audio = 29;
    ASSERT_EQ(::chown(archive.c_str(), static_cast<uid_t>(-1), audio), 0);
    ASSERT_EQ(::chmod(archive.c_str(), 02660), 0);

    // As a user who is not in that group: the system refuses to give the new file its group.
    core::posix::Calls refusing = core::posix::systemCalls();
    refusing.fchown = [](int, uid_t, gid_t) {
        errno = EPERM;
        return -1;
    };
    core::posix::replaceCallsForTesting(&refusing);
    choose(archive);
    pressSave();
    core::posix::replaceCallsForTesting(nullptr);

    struct stat status {};
    ASSERT_EQ(::lstat(archive.c_str(), &status), 0);
    EXPECT_NE(status.st_gid, audio);
    EXPECT_EQ(status.st_mode & 07070, 0u) << "no bits, and no set-group-id, for a group it was never meant for";
    EXPECT_EQ(status.st_mode & 0707, 0600u);
    EXPECT_TRUE(projectsPageShows("Project saved. Its group \"audio\" could not be kept, as this user is not in it"));
    screenshot("save-group-not-kept.png");
}

TEST_F(SaveAtTheName, ANameTheFileSystemAcceptsSaves)
{
    measuredOnce();
    // 239 bytes with the extension; the hidden new file beside it would be 281.
    const std::string name = std::string(230, 'n') + ".vltavuno";
    ASSERT_EQ(name.size(), 239u);
    choose(scratch / name);
    pressSave();
    EXPECT_TRUE(projectsPageShows("Project saved."));
    EXPECT_TRUE(sound(scratch / name));
    EXPECT_EQ(namesStartingWith(scratch, ".").size(), 0u) << "nothing hidden left beside it";
}

} // namespace
} // namespace velmora::app::testing
