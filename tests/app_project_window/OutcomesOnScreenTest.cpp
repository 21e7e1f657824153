// What a person did, said where they did it: for each action, its sentence is
// among the texts on screen right after it, on the page the person is on, with
// a picture of the window per row.
#include "tests/app_project_window/ProjectArchives.h"
#include "tests/app_project_window/ProjectWindowFixture.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::app
{

namespace testing
{
namespace
{

using workspacepresentation::WorkspaceItem;
using Page = uipresentation::Page;

// A folder no one may create files in, root included: its mode says so for a
// user, the immutable flag for root (whom modes do not stop).
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder)
    {
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0555);
        if (::geteuid() == 0)
            setImmutable(true);
    }
    ~ReadOnlyFolder()
    {
        if (::geteuid() == 0)
            setImmutable(false);
        ::chmod(folder_.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    void setImmutable(bool on) const
    {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            (void) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    fs::path folder_;
};

class OutcomesOnScreen : public ProjectWindowTest
{
protected:
    // Measured, the EQ updated until Ready, then Back to the workspace.
    void readyEq()
    {
        measuredOnce();
        updateEqUntilReady();
        w().closeToolSheet();
        pump();
    }

    // A row's check: the page, the sentence on screen, and the row's picture.
    void expectSaid(const char* row, Page page, const juce::String& sentence)
    {
        SCOPED_TRACE(row);
        EXPECT_EQ(Access::shownPage(w()), page);
        EXPECT_TRUE(shows(sentence));
        screenshot((juce::String("outcome-") + row + ".png").toRawUTF8());
    }
};

TEST_F(OutcomesOnScreen, EachOutcomeIsSaidOnThePageWhereThePersonActed)
{
    // Export from the workspace, as the dock's Export menu does, into a folder
    // that takes the file and into one that refuses it.
    readyEq();
    const fs::path eq = scratch / "out" / "Velmora-calibration.txt";
    fs::create_directories(eq.parent_path());
    choose(eq);
    w().chooseExportItem(2);
    EXPECT_TRUE(fs::exists(eq));
    expectSaid("export-written", Page::workspace,
               "EQ exported as an Equalizer APO configuration. Tavuno playback is unchanged.");
    {
        const ReadOnlyFolder locked(scratch / "locked");
        const fs::path refused = scratch / "locked" / "Velmora-calibration.txt";
        choose(refused);
        w().chooseExportItem(2);
        EXPECT_FALSE(fs::exists(refused));
        expectSaid("export-refused", Page::workspace, "Export failed: Cannot create " + refused.string() + ": ");
        EXPECT_TRUE(shows("Choose a destination and try again; files may be partially written."));
        // No place shows it cut short, however long the path before its last words.
        const auto onScreen = test::ScreenTexts::of(w());
        for (const auto& text : onScreen.texts())
            if (text.contains("Choose a destination"))
                EXPECT_TRUE(text.contains("try again; files may be partially written.")) << text;
    }

    // An open from the Projects page, and one at launch on the workspace.
    const fs::path archive = scratch / "project.vltavuno";
    savedFixtureProject(archive, scratch / "fixture-workspaces");
    // The fixture's project holds an EQ of an earlier correction, which the open brings up to date.
    const juce::String reopened = "Project opened. Updating this workspace to rolling-disc TEST correction. Saved "
                                  "measurements and previous correction are preserved.";
    closeWindow();
    openWindow();
    w().openToolSheet(WorkspaceItem::profile);
    choose(archive);
    w().loadMeasurement();
    expectSaid("open-from-projects", Page::projects, reopened);
    closeWindow();
    openWindow();
    w().openLaunchedProject(fileOf(archive));
    expectSaid("open-at-launch", Page::workspace, reopened);
}

TEST_F(OutcomesOnScreen, EachMeasuringOutcomeIsSaidOnTheMeasurementsPage)
{
    // A pair's QC, on the Measurements page the pair ends on.
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    ASSERT_TRUE(measurePair());
    ASSERT_NE(Access::page(w()), nullptr);
    SCOPED_TRACE("pair");
    EXPECT_TRUE(shows("Left: Measurement recorded. Right: Measurement recorded."));
    screenshot("outcome-pair-qc.png");

    // One ear repeated: said while it is measured.
    w().pageEarsChanged(1);
    w().requestMeasurement(core::ChannelSide::Left, true);
    ASSERT_TRUE(Access::engine(w()).running.load());
    EXPECT_TRUE(shows("Repeating Left. The accepted Right capture is retained."));
    screenshot("outcome-repeat-left.png");
    ASSERT_TRUE(run(10.0, [this] { return !Access::engine(w()).running.load(); }));

    // A capture whose interface goes away: said on the page the window returns to.
    w().requestMeasurement(core::ChannelSide::Right, true);
    ASSERT_TRUE(Access::engine(w()).running.load());
    run(0.5, [] { return false; });
    machine().unplug(sim::defaultInterfaceUid);
    ASSERT_TRUE(run(10.0, [this] { return !Access::engine(w()).running.load(); }));
    pump();
    ASSERT_NE(Access::page(w()), nullptr);
    EXPECT_TRUE(Access::page(w())->isShowing());
    EXPECT_TRUE(shows("Audio device stopped during acquisition"));
    screenshot("outcome-capture-failed.png");
}

TEST_F(OutcomesOnScreen, RefusalsAreSaidOnThePageOfTheirControls)
{
    // The Engineering page's sample rate without a device, then its routes with no channel chosen.
    Access::openEngineering(w());
    ASSERT_EQ(Access::shownPage(w()), Page::engineering);
    w().showSampleRateMenu();
    expectSaid("device-refused", Page::engineering, "Choose an input and output device first.");

    chooseRigDevices();
    pump();
    Access::leftInput(w()).setSelectedId(0, juce::dontSendNotification);
    Access::rightInput(w()).setSelectedId(0, juce::dontSendNotification);
    w().changeSelectedRoute(true);
    expectSaid("route-refused", Page::engineering, "Choose a usable audio channel.");

    // A built-in target that cannot be read, on the EQ page where it was chosen.
    w().closeToolSheet();
    w().closeToolSheet();
    w().openToolSheet(WorkspaceItem::eq);
    ASSERT_EQ(Access::shownPage(w()), Page::review);
    Access::selectBuiltInTarget(w(), []() -> core::TargetDefinition {
        throw std::runtime_error("The flat target could not be read.");
    });
    tick();
    expectSaid("target-failed", Page::review, "The flat target could not be read.");
}

} // namespace
} // namespace testing
} // namespace velmora::app
