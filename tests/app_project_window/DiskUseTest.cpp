// The user data folder stays bounded through the real window: autosaves of
// edits write the takes once and keep three snapshots, also after an open or a
// recovery, and saves and opens leave only the "Workspaces" folders something
// still needs.
#include "app/project/RecoveryReader.h"
#include "tests/app_project_window/ProjectArchives.h"
#include "tests/app_project_window/ProjectWindowFixture.h"

#include <sys/stat.h>

namespace velmora::app::testing
{
namespace
{

class DiskUse : public ProjectWindowTest
{
protected:
    std::set<std::string> workspaceFolders() const
    {
        std::set<std::string> names;
        for (const auto& prefix : { "save-", "document-" })
            for (const auto& name : namesStartingWith(workspaces(), prefix))
                names.insert(name);
        return names;
    }

    static std::string nameOf(const fs::path& folder) { return folder.filename().string(); }

    fs::path latestSnapshot() const { return recoveryRoot() / readBytes(recoveryRoot() / "latest"); }
};

TEST_F(DiskUse, TwentyAutosavesOfEditsWriteTheTakesOnceAndKeepThreeSnapshots)
{
    measuredWithRepeat();
    if (!state().target)
        w().selectFlatTarget();
    ASSERT_TRUE(state().target.has_value());
    writeDueAutosave();
    const auto before = state().workflow.session();
    ASSERT_EQ(before.captures.size(), 4u);

    // Every file already on disk was written before the edits.
    std::set<std::pair<dev_t, ino_t>> seen;
    const auto visit = [&](const fs::path& folder, std::uint64_t& full, std::uint64_t& written) {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
        {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            full += static_cast<std::uint64_t>(info.st_size);
            if (seen.insert({ info.st_dev, info.st_ino }).second)
                written += static_cast<std::uint64_t>(info.st_size);
        }
    };
    std::uint64_t ignored = 0;
    for (const auto& folder : foldersStartingWith(recoveryRoot(), "session-"))
        visit(folder, ignored, ignored);

    std::uint64_t full = 0, written = 0;
    std::set<std::string> published;
    for (int edit = 0; edit < 20; ++edit)
    {
        const auto existing = namesStartingWith(recoveryRoot(), "session-");
        w().targetDragBegan();
        w().targetDragged(1000.0, 1.0 + 0.25 * edit);
        w().targetDragEnded();
        writeDueAutosave();
        ASSERT_EQ(Access::autosaveNotice(w()), "") << "no autosave failed";
        const fs::path latest = latestSnapshot();
        ASSERT_TRUE(published.insert(nameOf(latest)).second) << "each autosave publishes a new snapshot";
        EXPECT_EQ(std::count(existing.begin(), existing.end(), nameOf(latest)), 0) << "the newest";
        visit(latest, full, written);
        EXPECT_LE(foldersStartingWith(recoveryRoot(), "session-").size(), 3u) << edit;
    }
    const double share = static_cast<double>(written) / static_cast<double>(full);
    std::cout << "20 autosaves wrote " << written << " bytes; 20 full copies are " << full << " bytes (" << share * 100.0
              << " %)\n";
    EXPECT_LT(share, 0.10);

    // Recovery at the next start brings the four takes back as they were.
    restart();
    const auto recovered = state().workflow.session();
    ASSERT_EQ(recovered.captures.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(recovered.captures[i].id, before.captures[i].id);
        EXPECT_EQ(recovered.captures[i].measurement.raw_recording, before.captures[i].measurement.raw_recording);
        EXPECT_EQ(recovered.captures[i].measurement.complete_deconvolution,
                  before.captures[i].measurement.complete_deconvolution);
        EXPECT_EQ(recovered.captures[i].measurement.response.magnitude_db,
                  before.captures[i].measurement.response.magnitude_db);
    }
}

TEST_F(DiskUse, SavesAndOpensLeaveOnlyTheWorkspaceFoldersSomethingNeeds)
{
    const fs::path archive = scratch / "fixture.vltavuno";
    const SavedProject fixture = savedFixtureProject(archive, scratch / "fixture-workspaces");
    const fs::path document = openArchive(archive);
    EXPECT_EQ(workspaceFolders(), std::set<std::string> { nameOf(document) });

    // Each save carries the takes over from the folder the workspace reads,
    // which then is needed no more.
    const fs::path first = saveInto("first");
    EXPECT_EQ(workspaceFolders(), std::set<std::string> { nameOf(first) });
    const fs::path second = saveInto("second");
    EXPECT_EQ(workspaceFolders(), std::set<std::string> { nameOf(second) });
    const auto saved = treeOf(second);
    for (const auto& [path, bytes] : treeOf(pathOf(fixture.folder))) {
        if (path.starts_with("captures/")) {
            EXPECT_EQ(saved.count(path) ? saved.at(path) : "missing", bytes) << path;
        }
    }

    // An archive whose staging folder is gone opens as it was saved.
    const fs::path reopened = openArchive(scratch / "first.vltavuno");
    EXPECT_TRUE(shows("Project opened."));
    EXPECT_EQ(workspaceFolders(), std::set<std::string> { nameOf(reopened) });

    // A snapshot names the reopened folder, and the Measurements page reads
    // the third save's folder: both outlast the saves after them. (The
    // fixture's EQ is brought up to date first, which holds autosaves back.)
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    w().pageRosterChanged(rosterWithTitle("autosaved"));
    writeDueAutosave();
    ASSERT_EQ(latestSnapshot().parent_path(), recoveryRoot());
    ASSERT_EQ(readRecoverySnapshot(fileOf(latestSnapshot())).session.source, reopened.string());
    const fs::path third = saveInto("third");
    EXPECT_EQ(workspaceFolders(), (std::set<std::string> { nameOf(reopened), nameOf(third) }));
    w().openMeasurements(true);
    ASSERT_NE(Access::page(w()), nullptr);
    const fs::path fourth = saveInto("fourth");
    EXPECT_EQ(workspaceFolders(), (std::set<std::string> { nameOf(reopened), nameOf(third), nameOf(fourth) }));

    // The project saved last holds the snapshot's work; once that file is
    // gone the work is the snapshot's alone, and the next start offers it.
    // Once "Start fresh" is chosen, only what the snapshot names stays.
    ASSERT_TRUE(fs::remove(pathOf(Access::currentDocument(w()))));
    answerYes = false;
    restart();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(workspaceFolders(), std::set<std::string> { nameOf(reopened) });

    // Recovered, that workspace saves again from the folder it was kept for.
    answerYes = true;
    restart();
    EXPECT_EQ(state().workflow.session().source, reopened.string());
    const fs::path fifth = saveInto("fifth");
    EXPECT_EQ(treeOf(fifth).count("captures/L1/left-raw.wav"), 1u);
    EXPECT_EQ(workspaceFolders(), (std::set<std::string> { nameOf(reopened), nameOf(fifth) }));
}

std::pair<dev_t, ino_t> inodeOf(const fs::path& file)
{
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return { info.st_dev, info.st_ino };
}

// The folder an open unpacked and the snapshot a recovery read are write-once:
// the first autosave after either links the take files it would write the same.
TEST_F(DiskUse, TheFirstAutosaveAfterAnOpenOrARecoveryLinksTheTakesOfTheFolderItRead)
{
    const fs::path archive = scratch / "fixture.vltavuno";
    savedFixtureProject(archive, scratch / "fixture-workspaces");
    const fs::path document = openArchive(archive);
    ASSERT_TRUE(waitFor([this] { return !state().previewRunning; }));
    w().pageRosterChanged(rosterWithTitle("after the open"));
    writeDueAutosave();
    const fs::path afterOpen = latestSnapshot();
    for (const auto& [take, side] : { std::pair { "L1", "left" }, std::pair { "R1", "right" } })
    {
        const std::string file = std::string(take) + "/" + side + "-raw.wav";
        EXPECT_EQ(inodeOf(afterOpen / "takes" / file), inodeOf(document / "captures" / file)) << file;
    }

    answerYes = true;
    restart();
    ASSERT_EQ(state().workflow.session().source, document.string());
    ASSERT_TRUE(waitFor([this] { return !state().previewRunning; }));
    w().pageRosterChanged(rosterWithTitle("after the recovery"));
    writeDueAutosave();
    const fs::path afterRecovery = latestSnapshot();
    ASSERT_NE(afterRecovery, afterOpen);
    EXPECT_EQ(inodeOf(afterRecovery / "takes/L1/left-raw.wav"), inodeOf(afterOpen / "takes/L1/left-raw.wav"));
    EXPECT_EQ(inodeOf(afterRecovery / "takes/R1/right-raw.wav"), inodeOf(afterOpen / "takes/R1/right-raw.wav"));
}

} // namespace
} // namespace velmora::app::testing
