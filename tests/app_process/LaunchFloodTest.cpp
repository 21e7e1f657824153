// Later launches that arrive while the window asks its question wait for it:
// 1,500 of them leave one question on screen and the window running. Once it
// is answered, the project it asked about opens, then the newest of those
// that waited; the older ones never open.
#include "tests/app_process/RunningApplication.h"

#include "platform/SingleInstance.h"

#include <map>
#include <set>

namespace velmora::app::testing
{
namespace
{

using LaunchFlood = RunningApplication;

// The fixture project, told apart from others by its session id.
SavedProject namedProject(const fs::path& archive, const fs::path& staging)
{
    Workspace workspace;
    workspace.withEq(true);
    workspace.value.session.provenance.session_id = archive.stem().string();
    auto writers = workspace.writers();
    writers.saveQmxCalibration = [](const juce::File& folder) { QmxCalibrationDocument {}.save(folder); };
    return saveProject(workspace.value, fileAt(archive), fileAt(staging), writers);
}

// Which of `projects` a folder holds, while it is there: the application may
// be writing or removing it at that moment.
std::optional<std::string> projectIn(const fs::path& folder,
                                     const std::map<std::string, std::map<std::string, std::string>>& projects)
{
    try
    {
        const auto digests = digestsOf(folder);
        for (const auto& [name, expected] : projects)
            if (digests == expected)
                return name;
    }
    catch (const fs::filesystem_error&)
    {
    }
    return std::nullopt;
}

TEST_F(LaunchFlood, ManyLaunchesDuringAQuestionLeaveOneQuestionAndTheNewestOpensAfterIt)
{
    const fs::path session = home.path / "Session.vltavuno", other = home.path / "Other.vltavuno";
    const fs::path older = home.path / "Older.vltavuno", newest = home.path / "Newest.vltavuno";
    std::map<std::string, std::map<std::string, std::string>> projects;
    std::set<std::map<std::string, std::string>> distinct;
    for (const auto& project : { session, other, older, newest })
    {
        const auto saved = namedProject(project, home.path / ("staging-" + project.stem().string()));
        projects[project.stem().string()] = digestsOf(pathOf(saved.folder));
        distinct.insert(projects[project.stem().string()]);
    }
    ASSERT_EQ(distinct.size(), 4u) << "each project can be told from the others";

    FolderBirths births(workspaces());
    ASSERT_TRUE(births.watching());
    auto app = startAutosaved(session);
    switchTo(other);

    // As later launches hand them over: all but the last name the same project.
    platform::SingleInstance later(home.path / "run" / "velmora-tavuno", nullptr);
    ASSERT_EQ(later.role(), platform::SingleInstance::Role::secondary);
    for (int i = 1; i < 1500; ++i)
        ASSERT_EQ(later.forward(older.string()), "") << "launch " << i;
    ASSERT_EQ(later.forward(newest.string()), "");
    EXPECT_EQ(windowsTitled("Open project").size(), 1u);
    EXPECT_TRUE(alive(*app));

    // Each open unpacks into a folder of its own; the application later
    // removes those nothing uses, so each is identified while it is there.
    std::map<std::string, std::string> projectOf;
    const auto openedProjects = [&] {
        std::vector<std::string> names;
        for (const auto& folder : births.named("document-"))
        {
            if (!projectOf.contains(folder))
                if (const auto project = projectIn(workspaces() / folder, projects))
                    projectOf[folder] = *project;
            names.push_back(projectOf.contains(folder) ? projectOf[folder] : "?");
        }
        return names;
    };
    ASSERT_TRUE(eventually([&] { return openedProjects().size() == 1; }, 60s));
    saveAsProposed(); // over the session's own archive, which it proposes

    // The newest was handed over last, so once it is open every launch before
    // it has been handled: the session, the project asked about, the newest,
    // and no other.
    EXPECT_TRUE(eventually([&] { return openedProjects().size() == 3 && openedProjects().back() == "Newest"; }, 60s))
        << ::testing::PrintToString(openedProjects());
    const auto opened = openedProjects();
    ASSERT_EQ(opened.size(), 3u) << ::testing::PrintToString(opened);
    EXPECT_EQ(opened.front(), "Session");
    EXPECT_NE(opened[1], "Older") << "an older launch was opened";
    EXPECT_TRUE(windowsTitled("Open project").empty());
    EXPECT_TRUE(alive(*app));
    EXPECT_EQ(quit(*app), std::optional<int>(0));
}

} // namespace
} // namespace velmora::app::testing
