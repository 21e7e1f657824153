// The setup check bound to the identity of the setup, and the sweep level the
// captures play at.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "app/workflow/MeasurementTexts.h"
#include "core/evidence/Sha256.h"
#include "tests/support/ComponentById.h"
#include "tests/support/MouseEvents.h"

#include <sys/stat.h>

namespace velmora::app::testing
{
namespace
{

using core::ChannelSide;

class SetupCheck : public WindowTest
{
};

TEST_F(SetupCheck, AnyChangeOfTheSetupIdentityResetsThePassedCheck)
{
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    w().refreshUi();
    auto s = state();
    ASSERT_TRUE(s.preflightPassed);
    EXPECT_EQ(s.microphonesTile, "Ready");

    // Test sound leaves the passed check alone.
    w().beginAudioTest(false);
    ASSERT_TRUE(run(5.0, [this] { return !flags().audioTestRunning; }, 0.02));
    s = state();
    EXPECT_TRUE(s.leftPathPassed && s.rightPathPassed);
    EXPECT_EQ(s.playbackTile, "Played");
    EXPECT_EQ(s.audioSetupResult, "Left and Right played. When you are ready, insert the QMXs and select Check setup.");

    // The same calibration text under another file name is the same setup.
    auto renamed = sampleCalibration("QMX-24117_L.txt");
    renamed.fileName = "copy-of-left.txt";
    w().adoptQmxCalibration(renamed, false);
    w().refreshUi();
    EXPECT_TRUE(state().rightPathPassed);
    EXPECT_TRUE(state().preflightPassed);
    // One byte more is another calibration.
    auto edited = renamed;
    edited.text += "\n";
    w().adoptQmxCalibration(edited, false);
    w().refreshUi();
    EXPECT_FALSE(state().rightPathPassed);
    ASSERT_TRUE(checkSetup());
    const auto series = state().seriesId;

    // Another route resets both sides and starts a new series.
    Access::route(w(), 3).setSelectedId(3, juce::sendNotificationSync); // Right -> Output 3, the Left output
    s = state();
    EXPECT_FALSE(s.leftPathPassed);
    EXPECT_FALSE(s.rightPathPassed);
    EXPECT_EQ(s.microphonesTile, "Pending");
    EXPECT_NE(s.seriesId, series);
    EXPECT_FALSE(s.preflightPassed);
    w().requestMeasurement(ChannelSide::Left, false);
    EXPECT_EQ(state().captureSetupTitle, "Before measuring");
}

TEST_F(SetupCheck, BothPathsPassingWithAnIssueLeftIsSaidSo)
{
    chooseRigDevices();
    Access::power(w()).setSelectedId(3, juce::sendNotificationSync); // 48 V phantom
    ASSERT_TRUE(checkSetup());
    const auto s = state();
    EXPECT_EQ(s.audioSetupResult, "Both signal paths passed. Direct 48 V phantom power to a QMX is prohibited.");
    EXPECT_EQ(s.microphonesTile, "Signal OK");
    w().refreshUi();
    EXPECT_FALSE(state().preflightPassed);
}

TEST_F(SetupCheck, AWaitingRequestReturnsToTheMeasurementsPageOnceTheCheckPasses)
{
    chooseRigDevices();
    w().requestMeasurement(ChannelSide::Left, false);
    ASSERT_TRUE(state().pendingMeasurement);
    Access::captureSetup(w())->continueButton().onClick();
    pump();
    EXPECT_FALSE(state().measurementsOpen);
    ASSERT_TRUE(checkSetup());
    pump();
    EXPECT_TRUE(state().measurementsOpen);
    EXPECT_TRUE(state().workflow.session().captures.empty()); // the request is not replayed
}

TEST_F(SetupCheck, AbortDuringASetupTestStopsTheTestAndNoMeasurement)
{
    chooseRigDevices();
    w().beginAudioTest(true);
    run(0.2, [] { return false; }, 0.02);
    ASSERT_TRUE(state().audioTestRunning);
    const auto before = state();

    w().abortMeasurement(); // Abort stays enabled while a setup test runs
    pump();
    const auto s = state();
    EXPECT_FALSE(s.audioTestRunning);
    EXPECT_FALSE(Access::engine(w()).running.load());
    EXPECT_EQ(s.audioSetupResult, "Test stopped. Select the test again when ready.");
    EXPECT_TRUE(s.audioSetupFailed);
    EXPECT_EQ(s.microphonesTile, "Try again");
    // No measurement ran, so none is reported stopped and the workflow says nothing.
    EXPECT_FALSE(s.measurementStopped);
    EXPECT_FALSE(shows("Measurement cancelled"));
    EXPECT_EQ(s.latestMessage, before.latestMessage);
    EXPECT_EQ(s.captureGeneration, before.captureGeneration);
    EXPECT_EQ(s.workflow.stage(), before.workflow.stage());
}

TEST_F(SetupCheck, TheSweepLevelInForceAndTheOneRemembered)
{
    const char* root = std::getenv("VELMORA_TEST_RECOVERY_ROOT");
    ASSERT_NE(root, nullptr);
    const auto preference = juce::File(root).getSiblingFile("sweep-level-dbfs");

    struct Row
    {
        double asked;
        double inForce;
        const char* remembered;
    };
    const Row rows[] = { { -3.04, -3.04, "-3.0" }, { -75.0, -60.0, "-60.0" }, { 4.0, 0.0, "0.0" }, { -12.0, -12.0, "-12.0" } };
    for (const auto& row : rows)
    {
        w().setSweepLevel(row.asked);
        EXPECT_EQ(state().sweepLevelDbfs, row.inForce);
        tick();
        EXPECT_EQ(preference.loadFileAsString(), row.remembered);
    }
    w().setSweepLevel(std::nan(""));
    EXPECT_EQ(state().sweepLevelDbfs, -12.0);

    struct Stored
    {
        const char* text;
        double level;
    };
    const Stored stored[] = { { "-7.5", -7.5 }, { "abc", -12.0 }, { "-3.0x", -12.0 }, { "-61", -12.0 }, { "", -12.0 } };
    for (const auto& entry : stored)
    {
        preference.replaceWithText(entry.text, false, false, nullptr);
        reopenWindow();
        EXPECT_EQ(state().sweepLevelDbfs, entry.level) << entry.text;
    }

    // A capture plays at the level in force, and the level cannot change under it.
    w().setSweepLevel(-3.04);
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    w().pageEarsChanged(1);
    w().requestMeasurement(ChannelSide::Left, false);
    w().setSweepLevel(-20.0);
    EXPECT_EQ(state().sweepLevelDbfs, -3.04);
    ASSERT_TRUE(run(8.0, [this] { return !Access::engine(w()).running.load(); }));
    const auto s = state();
    ASSERT_EQ(s.workflow.session().captures.size(), 1u);
    const auto& provenance = *s.workflow.session().captures[0].provenance;
    EXPECT_EQ(provenance.sweep.peak_dbfs, -3.04);
    EXPECT_EQ(provenance.softwarePlaybackGain.db, -3.04);

    // A preference that cannot be written keeps the level for the session.
    preference.deleteFile();
    preference.getChildFile("keep").create();
    w().setSweepLevel(-9.0);
    EXPECT_EQ(state().sweepLevelDbfs, -9.0);
    tick();
    EXPECT_EQ(state().latestMessage, "Sweep level changed for this session, but could not be remembered.");
    preference.deleteRecursively();
}

// A drag of the slider moves the level in force at every step, and the level
// is remembered once, when the drag ends: a durable replace per step would be
// two syncs and a rename on the message thread each time.
TEST_F(SetupCheck, TheSweepLevelIsRememberedWhenADragEnds)
{
    const char* root = std::getenv("VELMORA_TEST_RECOVERY_ROOT");
    ASSERT_NE(root, nullptr);
    const std::filesystem::path preference = std::filesystem::path(root).parent_path() / "sweep-level-dbfs";
    const auto inode = [&] {
        struct stat status {};
        return ::lstat(preference.c_str(), &status) == 0 ? status.st_ino : ino_t {};
    };
    w().setSweepLevel(-20.0);
    tick();
    const ino_t before = inode();
    ASSERT_NE(before, ino_t {});

    w().openMeasurements(false);
    pump();
    auto& slider = test::child<juce::Slider>(w(), "sweepSlider");
    ASSERT_TRUE(slider.isVisible() && slider.getWidth() > 200) << slider.getWidth();
    const float y = slider.getHeight() / 2.0f;
    slider.mouseDown(test::mouseAt(slider, 10.0f, y));
    std::vector<double> levels;
    for (float x = 12.0f; x < slider.getWidth() - 100.0f; x += 6.0f)
    {
        slider.mouseDrag(test::mouseAt(slider, x, y, {}, 1, true));
        tick();
        levels.push_back(state().sweepLevelDbfs);
    }
    ASSERT_GT(levels.size(), 5u);
    EXPECT_NE(levels.front(), levels.back()) << "the level in force follows the drag";
    EXPECT_EQ(inode(), before) << "nothing is written while the drag goes on";

    slider.mouseUp(test::mouseAt(slider, slider.getWidth() - 100.0f, y, {}, 1, true));
    const ino_t after = inode();
    EXPECT_NE(after, before);
    EXPECT_EQ(juce::File(preference.string()).loadFileAsString().toStdString(),
              measurementtexts::formatSweepLevel(state().sweepLevelDbfs));
    tick();
    tick();
    EXPECT_EQ(inode(), after) << "remembered once";
}

} // namespace
} // namespace velmora::app::testing
