// Saves as a person keeps files: through a link into a synced folder, with
// the mode the file had and the umask for a new one, never over a copy that
// another program or computer put there without the person's word, and past
// a kept earlier profile document that was changed on disk.
#include "tests/app_project_window/SaveFixture.h"

#include "app/workflow/ProfileContinuation.h"
#include "tests/core_profile/ProfileFixtures.h"

namespace velmora::app::testing
{
namespace
{

using guidepresentation::GuideOperation;

using SaveStanding = SaveFixture;

TEST_F(SaveStanding, ThroughALinkTheFileItNamesIsSavedAndTheLinkStays)
{
    measuredOnce();
    const fs::path synced = scratch / "synced" / "My headphones.vltavuno";
    fs::create_directories(synced.parent_path());
    ASSERT_TRUE(saveTo(synced));
    const fs::path link = scratch / "home" / "My headphones.vltavuno";
    fs::create_directories(link.parent_path());
    fs::create_symlink(synced, link);

    reopen(link);
    change("saved through the link");
    ASSERT_TRUE(saveTo(link)) << Access::shown(w());
    EXPECT_TRUE(shows(juce::String("Project saved.")));
    EXPECT_TRUE(questions.empty()) << "its own document, as it was read";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), synced);
    EXPECT_TRUE(sound(synced));
    EXPECT_EQ(namesStartingWith(synced.parent_path(), "").size(), 1u) << "nothing beside it";
    reopen(link);
    EXPECT_EQ(title(), "saved through the link");

    // A link that names nothing, its file or its folder gone: a sentence, and nothing changes.
    const struct
    {
        fs::path link;
        fs::path to;
    } dangling[] = { { scratch / "home" / "Gone.vltavuno", synced.parent_path() / "Gone.vltavuno" },
                     { scratch / "home" / "Folder gone.vltavuno", scratch / "unmounted" / "p.vltavuno" } };
    for (const auto& d : dangling)
    {
        fs::create_symlink(d.to, d.link);
        EXPECT_FALSE(saveTo(d.link));
        EXPECT_TRUE(shows(juce::String(d.link.filename().string() + " is a link to "
                                                    + d.to.string() + ", which is not there.")));
        EXPECT_TRUE(fs::is_symlink(d.link));
        EXPECT_FALSE(fs::exists(d.to));
    }
    EXPECT_EQ(namesStartingWith(synced.parent_path(), "").size(), 1u);

    // A link to a folder names something that is there: it is refused, and not called missing.
    const fs::path toFolder = scratch / "home" / "A folder.vltavuno";
    fs::create_directories(scratch / "a folder");
    fs::create_symlink(scratch / "a folder", toFolder);
    EXPECT_FALSE(saveTo(toFolder));
    EXPECT_FALSE(Access::shownInFull(w()).contains("which is not there")) << Access::shownInFull(w());
    EXPECT_TRUE(fs::is_symlink(toFolder));
    EXPECT_TRUE(fs::is_empty(scratch / "a folder"));
    fs::remove(toFolder);

    // The dangling link's sentence, for the picture.
    EXPECT_FALSE(saveTo(dangling[0].link));
    showProjectsPage();
    screenshot("save-dangling-link.png");
}

TEST_F(SaveStanding, ANewArchiveFollowsTheUmaskAndASavedOrExportedFileKeepsItsMode)
{
    measuredOnce();
    const fs::path archive = scratch / "Shared.vltavuno";
    {
        const Umask group(002);
        ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
        EXPECT_EQ(modeOf(archive), 0664u) << "a new file, as other programs make one for a shared group";
    }
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    change("kept private");
    // A new mode is no newer copy: nothing is asked, and the mode stays.
    ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(modeOf(archive), 0640u);
    EXPECT_TRUE(sound(archive));

    const fs::path csv = scratch / "Tavuno-measurement.csv";
    w().exportMeasurementTo(fileOf(csv));
    fs::permissions(csv, fs::perms::owner_read | fs::perms::owner_write);
    w().exportMeasurementTo(fileOf(csv));
    EXPECT_EQ(modeOf(csv), 0600u);
    EXPECT_FALSE(readBytes(csv).empty());
}

TEST_F(SaveStanding, AnotherCopyPutOverTheArchiveIsReplacedOnlyWithThePersonsWord)
{
    measuredOnce();
    change("the other computer");
    saveInto("Other.vltavuno");
    const std::string other = readBytes(scratch / "Other.vltavuno");
    const fs::path archive = scratch / "My headphones.vltavuno";

    const struct
    {
        const char* how;
        std::function<void(const fs::path&, const std::string&)> putThere;
        int answer; // 1 replace, 2 keep it and choose another name, 0 cancel
    } rounds[] = {
        { "renamed over it", renameOver, 2 },
        { "renamed over it", renameOver, 1 },
        { "renamed over it", renameOver, 0 },
        { "written in place, its time put back", writeInPlaceKeepingItsTime, 2 },
        { "written in place, its time put back", writeInPlaceKeepingItsTime, 1 },
        { "written in place, its time put back", writeInPlaceKeepingItsTime, 0 },
    };
    int round = 0;
    for (const auto& r : rounds)
    {
        const std::string what = std::string(r.how) + ", answered " + std::to_string(r.answer);
        SCOPED_TRACE(what);
        fs::remove(archive);
        change("round " + std::to_string(round));
        ASSERT_TRUE(saveTo(archive)) << "nothing there: nothing to ask";
        r.putThere(archive, other);

        const std::string mine = "this computer " + std::to_string(round);
        change(mine);
        questions.clear();
        threeWayAnswer = r.answer;
        const fs::path aside = scratch / ("Aside " + std::to_string(round) + ".vltavuno");
        chosenInTurn = { archive, aside };
        const bool saved = w().saveMeasurement();
        chosenInTurn.clear();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_NE(questions[0].find("has changed since this window last opened or saved it"), std::string::npos)
            << questions[0];
        if (round == 0)
            screenshotQuestion("save-question.png", questions[0]);

        EXPECT_EQ(saved, r.answer != 0);
        if (r.answer == 1)
        {
            EXPECT_NE(readBytes(archive), other);
            EXPECT_TRUE(sound(archive));
            EXPECT_FALSE(fs::exists(aside));
        }
        else
        {
            EXPECT_EQ(readBytes(archive), other) << "the other copy, byte for byte";
            EXPECT_EQ(fs::exists(aside), r.answer == 2);
        }
        if (saved)
        {
            const fs::path written = r.answer == 1 ? archive : aside;
            EXPECT_EQ(Access::currentDocument(w()), fileOf(written));
            EXPECT_TRUE(sound(written));
            reopen(written);
            EXPECT_EQ(title(), mine);
        }
        ++round;
    }
    // The other copy, kept, opens as the project the other computer saved.
    reopen(archive);
    EXPECT_EQ(title(), "the other computer");
    screenshot("save-kept-other-copy.png");
}

TEST_F(SaveStanding, AKeptEarlierProfileDocumentChangedOnDiskIsNamedAndLeftOut)
{
    measuredOnce();
    const ArchivedProfile earlier = parkedArchive(archiveOf(core::testing::fixtureProfile()), recoveryRoot());
    ASSERT_NE(earlier.parked, nullptr);
    Access::profileHistory(w()) = { earlier };
    change("with an earlier document");
    writeDueAutosave();
    ASSERT_EQ(Access::autosaveNotice(w()), "");

    // Changed through the name the snapshot gave the parked file, as another program could.
    const std::string relative = archivedProfilePath(earlier.sha256);
    const auto named = foldersStartingWith(recoveryRoot(), "session-");
    ASSERT_FALSE(named.empty()) << Access::autosaveNotice(w());
    const fs::path file = named.back() / relative;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(modeOf(file), 0444u);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    writeBytes(file, "{}");

    const fs::path archive = scratch / "Kept history.vltavuno";
    ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
    const std::string told = "Project saved. The earlier profile document " + relative
                             + " was changed on disk, so it was left out.";
    EXPECT_TRUE(shows(juce::String(told)));
    EXPECT_TRUE(sound(archive));
    showProjectsPage();
    screenshot("save-history-left-out.png");

    change("and saved again");
    ASSERT_TRUE(saveTo(archive));
    EXPECT_TRUE(shows(juce::String("Project saved.")));
    reopen(archive);
    EXPECT_EQ(title(), "and saved again");
}

// The headphones and setup of the recording details go into the project: a
// change of them is a change of the workspace like any other.
TEST_F(SaveStanding, TheRecordingDetailsAreWrittenByTheSaveSoTheirChangeIsUnsavedWork)
{
    measuredOnce();
    const fs::path archive = scratch / "Details.vltavuno";
    ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
    showProjectsPage();
    ASSERT_TRUE(shows("Project saved."));

    w().editRecordingDetails_ = [](const juce::String&, const juce::String&) {
        return std::make_optional(std::make_pair(juce::String("Studio headphones"), juce::String("Seated")));
    };
    w().showRecordingDetails();
    EXPECT_FALSE(Access::projectSaved(w()));
    EXPECT_TRUE(Access::autosavePending(w()));
    showProjectsPage();
    EXPECT_FALSE(shows("Project saved.")) << "the saved project lacks the new details";

    // Quitting now leaves them in an autosave, which the next start offers.
    writeDueAutosave();
    restart();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].starts_with("Recover your work?")) << questions[0];
    EXPECT_EQ(state().recordingHeadphone, "Studio headphones");

    // Saved, they come back with the project (over the file this window has not opened since the start).
    threeWayAnswer = 1;
    ASSERT_TRUE(saveTo(archive)) << Access::shown(w());
    reopen(archive);
    EXPECT_EQ(state().recordingHeadphone, "Studio headphones");
    EXPECT_EQ(state().recordingCondition, "Seated");
}

// A target dragged after a save is unsaved work: a new project asks before it goes.
TEST_F(SaveStanding, ATargetDraggedAfterASaveIsAskedAboutBeforeANewProject)
{
    measuredOnce();
    updateEqUntilReady();
    ASSERT_TRUE(saveTo(scratch / "Saved.vltavuno")) << Access::shown(w());
    shapeTarget(1);
    threeWayAnswer = 0;
    w().newProject();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].starts_with("New project|Save this workspace before starting a new project?"))
        << questions[0];
    EXPECT_TRUE(state().target.has_value()) << "Cancel keeps the workspace";
}

} // namespace
} // namespace velmora::app::testing
