// What the window calls saved is on the disk: the file system calls of a save,
// an autosave and a profile write, recorded as the process makes them, show
// every new file synced before it is renamed into place, every rename followed
// by a sync of its folder, and every file and folder of a snapshot synced
// before "latest" names it.
#include "tests/app_project_window/FileSyncRecorder.h"
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "core/files/FileReplacement.h"

#include <algorithm>

namespace velmora::app::testing
{
namespace
{

using Kind = FileSyncCall::Kind;
using Calls = std::vector<FileSyncCall>;

std::size_t renameInto(const Calls& calls, const fs::path& to)
{
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].kind == Kind::rename && calls[i].to == to)
            return i;
    ADD_FAILURE() << "no rename into " << to;
    return calls.size();
}

bool synced(const Calls& calls, const fs::path& path, std::size_t from, std::size_t to)
{
    return std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                       calls.begin() + static_cast<std::ptrdiff_t>(std::min(to, calls.size())),
                       [&](const FileSyncCall& c) { return c.kind == Kind::sync && c.path == path; });
}

// Every rename: its new file synced before it, its folder synced after it.
void expectEveryRenameDurable(const Calls& calls)
{
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        if (calls[i].kind != Kind::rename)
            continue;
        EXPECT_TRUE(synced(calls, calls[i].path, 0, i)) << calls[i].path << " renamed unsynced";
        EXPECT_TRUE(synced(calls, calls[i].to.parent_path(), i + 1, calls.size()))
            << "the folder of " << calls[i].to << " is not synced after the rename";
    }
}

// Every file and folder below `folder`, and the folder itself.
std::vector<fs::path> treeBelow(const fs::path& folder)
{
    std::vector<fs::path> all { folder };
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        all.push_back(entry.path());
    return all;
}

class DurableWrites : public ProjectWindowTest
{
protected:
    void readyProject()
    {
        measuredWithRepeat();
        updateEqUntilReady();
    }
};

TEST_F(DurableWrites, ASaveIsOnTheDiskBeforeTheWindowSaysSaved)
{
    readyProject();
    saveInto("Durable");
    shapeTarget(1);
    updateEqUntilReady();

    // The second save replaces the first archive.
    const fs::path archive = scratch / "Durable.vltavuno";
    Calls calls;
    {
        const FileSyncRecording recording;
        saveInto("Durable");
        calls = recording.calls();
    }
    EXPECT_TRUE(shows(juce::String("Project saved.")));
    const std::size_t placed = renameInto(calls, archive);
    ASSERT_LT(placed, calls.size());
    EXPECT_TRUE(calls[placed].path.filename().string().starts_with(".Durable.vltavuno.partial-"));
    EXPECT_TRUE(synced(calls, archive.parent_path(), placed + 1, calls.size()));
    expectEveryRenameDurable(calls);
    screenshot("durable-save.png");
}

TEST_F(DurableWrites, AnAutosaveIsOnTheDiskBeforeLatestNamesIt)
{
    readyProject();
    Calls calls;
    {
        const FileSyncRecording recording;
        w().pageRosterChanged(rosterWithTitle("durable"));
        writeDueAutosave();
        calls = recording.calls();
    }
    ASSERT_EQ(Access::autosaveNotice(w()), "");
    const fs::path latest = recoveryRoot() / "latest";
    const std::size_t published = renameInto(calls, latest);
    ASSERT_LT(published, calls.size());
    const fs::path snapshot = recoveryRoot() / readBytes(latest);
    const auto tree = treeBelow(snapshot);
    EXPECT_GT(tree.size(), 20u) << "the snapshot holds the takes' folders";
    for (const fs::path& path : tree)
        EXPECT_TRUE(synced(calls, path, 0, published)) << path << " is not synced before \"latest\" names it";
    EXPECT_TRUE(synced(calls, recoveryRoot(), 0, published)) << "the snapshot's own name in the root";
    expectEveryRenameDurable(calls);
}

TEST(DurableReplace, AFileIsReplacedWholeAndItsFolderSynced)
{
    const fs::path folder = fs::temp_directory_path() / ("velmora-durable-" + juce::Uuid().toString().toStdString());
    fs::create_directories(folder);
    Calls calls;
    {
        const FileSyncRecording recording;
        core::replaceFile(folder / "profile.json", "{\"first\":1}");
        core::replaceFile(folder / "profile.json", "{\"second\":2}");
        calls = recording.calls();
    }
    EXPECT_EQ(readBytes(folder / "profile.json"), "{\"second\":2}");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.kind == Kind::rename; }), 2);
    expectEveryRenameDurable(calls);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing left beside it";
    fs::remove_all(folder);
}

} // namespace
} // namespace velmora::app::testing
