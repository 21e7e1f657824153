// Bad input on the road: each is refused with its sentence in the status line
// the user reads for it, and the takes, the playing EQ, the profile and the
// target drafts stay as they were.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "core/evidence/CaptureAggregation.h"
#include "core/profile/ProfilePersistence.h"
#include "platform/Hal.h"

#include <filesystem>

#include <set>

namespace velmora::app::testing
{
namespace
{

using core::ChannelSide;

// What must not change when input is refused.
struct Kept
{
    std::vector<std::string> takes;
    std::string profile;
    std::string playingRender;
    std::vector<std::string> drafts;
    std::string activeTarget;
    std::vector<double> targetDb;

    bool operator==(const Kept&) const = default;
};

class BadInput : public WindowTest
{
protected:
    Kept kept()
    {
        const auto s = state();
        Kept k;
        for (const auto& take : s.workflow.session().captures)
            k.takes.push_back(take.id);
        k.profile = s.profile ? core::ProfilePersistence::json(*s.profile) : std::string();
        k.playingRender = Access::live(w()).state().identity.renderId;
        k.drafts = s.draftKeys;
        k.activeTarget = s.activeTargetKey;
        k.targetDb = s.target ? s.target->db : std::vector<double> {};
        return k;
    }

    std::string refusalOf(const std::function<void()>& act)
    {
        try
        {
            act();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return {};
    }
};

TEST_F(BadInput, TargetFilesAreRefusedAndTheTargetStays)
{
    readyAndPlaying();
    const auto before = kept();
    const auto folder = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile("target-files");
    folder.deleteRecursively();
    folder.createDirectory();
    const juce::String twoColumns = "Cannot load target: Use a two-column CSV with a header: frequency Hz, target dB.";
    const juce::String offScale = "Cannot load target: Target levels must lie between -200 dB and +200 dB.";
    struct Row
    {
        const char* file;
        const char* text; // nullptr: no such file
        juce::String status;
    };
    const Row rows[] = {
        { "missing.csv", nullptr, twoColumns },
        { "semicolons.csv", "Hz;dB\r\n20;0\r\n20000;0\r\n", twoColumns },
        { "three.csv", "Hz,dB,note\n20,0,a\n20000,0,b\n", twoColumns },
        { "comma.csv", "Hz,dB,\n20,0\n20000,0\n", twoColumns },
        { "spaced.csv", "Hz,dB \n20,0\n20000,0\n", "Cannot load target: Target column not found: dB" },
        { "falling.csv", "Hz,dB\n20,0\n2000,1\n1000,2\n20000,0\n", "Cannot load target: Target frequencies must increase" },
        { "short.csv", "Hz,dB\n1000,0\n", "Cannot load target: Target contains insufficient data" },
        { "narrow.csv", "Hz,dB\n100,0\n10000,0\n",
          "Cannot load target: Target does not provide valid data across the canonical 20 Hz-20 kHz correction domain." },
        { "up 1e308.csv", "Hz,dB\n20,0\n1000,1e308\n20000,0\n", offScale },
        { "down 1e308.csv", "Hz,dB\n20,-1e308\n20000,-1e308\n", offScale },
        { "up 1e9.csv", "Hz,dB\n20,1e9\n20000,0\n", offScale },
        { "down 1e9.csv", "Hz,dB\n20,0\n20000,-1e9\n", offScale },
        { "just past 200.csv", "Hz,dB\n20,0\n20000,200.000001\n", offScale },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.file);
        const auto file = folder.getChildFile(row.file);
        if (row.text != nullptr)
            file.replaceWithText(row.text, false, false, nullptr);
        w().chooseFiles_ = [file](const MainComponent::FileRequest& request) {
            EXPECT_EQ(request.title, "Load target (CSV: frequency Hz, target dB)");
            EXPECT_EQ(request.patterns, "*.csv");
            return juce::Array<juce::File> { file };
        };
        const int revision = state().eqRevision;
        w().showTargetMenu(); // only built-in drafts: the chooser opens at once
        EXPECT_EQ(juce::String(state().eqStatus), row.status);
        EXPECT_EQ(state().eqRevision, revision);
        EXPECT_TRUE(kept() == before);
    }

    // A good file is adopted under a new id; loading it twice gives two drafts.
    const auto good = folder.getChildFile("Warm.csv");
    good.replaceWithText("Frequency,Level\r\n20,2\r\n1000,0\r\n20000,-3\r\n", false, false, nullptr);
    w().chooseFiles_ = [good](const MainComponent::FileRequest&) { return juce::Array<juce::File> { good }; };
    w().showTargetMenu();
    w().loadTarget();
    const auto s = state();
    ASSERT_TRUE(s.target.has_value());
    EXPECT_EQ(s.target->name, "Warm");
    EXPECT_EQ(s.target->provenance, "Warm.csv");
    EXPECT_EQ(s.draftKeys.size(), 3u);
    EXPECT_EQ(s.eqStatus, "Target changed - Update EQ");
    EXPECT_EQ(Access::live(w()).state().identity.renderId, before.playingRender); // playback never follows a target
}

// The widest target that loads is drawn on the EQ page with its axes, never as
// a blank graph.
TEST_F(BadInput, ATargetAtTheLevelLimitIsDrawnWithItsAxes)
{
    const auto file = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile("target-files").getChildFile("Limits.csv");
    file.getParentDirectory().createDirectory();
    file.replaceWithText("Hz,dB\n20,200\n1000,0\n20000,-200\n", false, false, nullptr);
    w().chooseFiles_ = [file](const MainComponent::FileRequest&) { return juce::Array<juce::File> { file }; };
    w().loadTarget();
    ASSERT_TRUE(state().target.has_value()) << state().eqStatus;
    EXPECT_EQ(state().target->db, (std::vector<double> { 200.0, 0.0, -200.0 }));

    window->setSize(1440, 680);
    w().openToolSheet(MainComponent::WorkspaceItem::eq);
    w().refreshUi();
    auto& graph = Access::graph(w());
    EXPECT_TRUE(graphinteraction::viewIsPaintable(graph.interaction.view));
    EXPECT_LE(graph.interaction.view.yMin, -200.0);
    EXPECT_GE(graph.interaction.view.yMax, 200.0);
    const auto image = graph.createComponentSnapshot(graph.getLocalBounds());
    savePng(window->createComponentSnapshot(window->getLocalBounds()), "target-at-level-limit.png");
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert(image.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 20u) << "axes, labels and the curve, not the background alone";
}

TEST_F(BadInput, RequestsAndDeviceChoicesThatCannotBeServed)
{
    // A request before Check setup opens "Before measuring" with the check's first issue.
    chooseRigDevices();
    const auto before = kept();
    w().requestMeasurement(ChannelSide::Left, false);
    auto s = state();
    EXPECT_EQ(s.captureSetupTitle, "Before measuring");
    EXPECT_EQ(s.captureSetupMessage, "Run Check setup to verify Left playback and microphone capture.");
    EXPECT_TRUE(s.pendingMeasurement);
    EXPECT_FALSE(Access::engine(w()).running.load());
    EXPECT_TRUE(kept() == before);
    // Its "Audio setup" button leads to the Audio page; nothing is measured later by itself.
    Access::captureSetup(w())->continueButton().onClick();
    pump();
    EXPECT_FALSE(state().captureSetupOpen);
    EXPECT_EQ(Access::page(w()), uipresentation::Page::audio);
    ASSERT_TRUE(checkSetup());
    run(1.0, [] { return false; });
    EXPECT_TRUE(state().workflow.session().captures.empty());

    // A device choice while a capture runs is refused by the engine; the capture goes on.
    w().pageEarsChanged(1);
    w().requestMeasurement(ChannelSide::Left, false);
    ASSERT_TRUE(Access::engine(w()).running.load());
    const auto offered = w().offeredInputDevices();
    w().chooseInputDevice(offered, offered.indexOf("Sim Built-in Microphone") + 1);
    EXPECT_TRUE(state().audioSetupFailed);
    ASSERT_TRUE(run(8.0, [this] { return !Access::engine(w()).running.load(); }));
    EXPECT_EQ(state().workflow.session().left.state, 3);
    // Back from the Measurements page, the Audio page says why the device stayed.
    w().closeToolSheet();
    w().openToolSheet(workspacepresentation::WorkspaceItem::audio);
    pump();
    EXPECT_TRUE(shows("Could not select audio device: Stop audio before changing devices."));
    EXPECT_EQ(Access::engine(w()).capabilities().inputDevice, sim::defaultInterfaceName);

    // A device that went away between the menu and the choice leaves that side closed.
    machine().unplug(sim::defaultInterfaceUid);
    run(0.5, [] { return false; });
    w().chooseInputDevice(offered, offered.indexOf(sim::defaultInterfaceName) + 1);
    const auto caps = Access::engine(w()).capabilities();
    EXPECT_EQ(caps.inputDevice, "");
    EXPECT_EQ(caps.outputDevice, sim::defaultDacName);
    EXPECT_EQ(state().workflow.session().captures.size(), 1u);
}

TEST_F(BadInput, AStalledSetupTestEndsAtItsDeadlineAndReopensTheDevicesNextTime)
{
    chooseRigDevices();
    machine().stall(sim::defaultInterfaceUid);
    machine().stall(sim::defaultDacUid);
    w().beginAudioTest(true);
    ASSERT_TRUE(state().audioTestRunning);
    run(0.5, [] { return false; });
    Access::expireAudioTest(w());
    tick();
    auto s = state();
    EXPECT_FALSE(s.audioTestRunning);
    EXPECT_EQ(s.audioSetupResult,
              "The selected audio stream delivered no samples. Select the test again to reopen this input/output path.");
    EXPECT_TRUE(s.audioSetupFailed);
    EXPECT_EQ(s.microphonesTile, "Try again");
    EXPECT_FALSE(s.leftPathPassed);

    // The next test reopens the devices first, which resets the check, then passes.
    machine().unstall(sim::defaultInterfaceUid);
    machine().unstall(sim::defaultDacUid);
    const auto epoch = state().setupEpoch;
    ASSERT_TRUE(checkSetup());
    EXPECT_GT(state().setupEpoch, epoch);
}

TEST_F(BadInput, TheInterfaceUnpluggedDuringTheLeftCaptureOfAPairEndsThePair)
{
    // The unplug changes the setup at once; the engine hears of it on the
    // message thread and posts the capture's completion. The window notices the
    // change either in that completion or in a tick that lands before it: the
    // pair ends the same way.
    struct Row
    {
        const char* moment;
        bool tickBeforeCompletion;
    };
    const Row rows[] = { { "noticed by the completion", false }, { "noticed by a tick while the capture runs", true } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.moment);
        if (&row != rows)
            reopenWindow();
        readyAndPlaying();
        const auto before = kept();
        w().requestMeasurement(ChannelSide::Left, true);
        ASSERT_TRUE(state().linkedPairActive);
        run(1.0, [] { return false; });
        const auto epoch = state().setupEpoch;
        machine().unplug(sim::defaultInterfaceUid);
        if (row.tickBeforeCompletion)
        {
            Access::tick(w()); // the message loop has not run: the device's stop is still to come
            ASSERT_GT(state().setupEpoch, epoch);
            ASSERT_TRUE(Access::engine(w()).running.load());
        }
        ASSERT_TRUE(settle([this] { return !flags().linkedPairActive && !Access::engine(w()).running.load(); }));
        const auto s = state();
        EXPECT_GT(s.setupEpoch, epoch);
        EXPECT_TRUE(shows("Right was not measured: Left acquisition failed. Audio device stopped during acquisition"));
        EXPECT_NE(s.latestMessage.find("\nRight was not measured: Left acquisition failed."), std::string::npos)
            << s.latestMessage;
        // The failed attempt is kept as evidence; the accepted takes and the EQ stay.
        EXPECT_EQ(s.workflow.session().captures.size(), before.takes.size() + 1);
        EXPECT_EQ(s.workflow.session().leftId, "left-attempt-1");
        EXPECT_TRUE(s.workflow.session().captures.back().measurement.qc.device_error);
        EXPECT_EQ(s.profile ? core::ProfilePersistence::json(*s.profile) : std::string(), before.profile);
        EXPECT_EQ(s.draftKeys, before.drafts);

        // Later ticks find the interface's routes gone; the notice stays and nothing is measured.
        run(1.0, [] { return false; });
        EXPECT_TRUE(shows("Right was not measured: Left acquisition failed."));
        EXPECT_EQ(state().workflow.session().captures.size(), before.takes.size() + 1);
    }
}

TEST_F(BadInput, ATakeFromAMutedInputIsRefusedAndNoEqIsBuiltFromIt)
{
    // The Left microphone's input muted on the interface after the setup check:
    // the capture runs and delivers exact digital zeros.
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    namespace hal = platform::hal;
    machine().setMute(sim::defaultInterfaceUid, hal::scopeInput, 1, true);
    ASSERT_TRUE(measurePair());
    auto s = state();
    const auto& silent = s.workflow.session();
    ASSERT_EQ(silent.captures.size(), 1u) << s.latestMessage;
    for (const float sample : silent.captures.front().measurement.raw_recording)
        ASSERT_EQ(sample, 0.0f);

    // Refused with its sentence; the ear needs a retry and the pair stops before Right.
    EXPECT_EQ(s.latestMessage.substr(0, s.latestMessage.find('\n')),
              "Left: No response data was recorded. Check the audio connection and try again.");
    EXPECT_TRUE(shows("Right was not measured: Left recording or capture identity is unavailable. Left: No response "
                      "data was recorded."));
    EXPECT_EQ(s.workflow.stage(), core::WorkflowStage::LeftNeedsRetry);
    EXPECT_EQ(silent.left.state, 2);
    EXPECT_EQ(silent.leftId, "");
    EXPECT_EQ(silent.right.attempts, 0u);
    // What the person reads on the Measurements page.
    w().openToolSheet(workspacepresentation::WorkspaceItem::measurements);
    window->setSize(1440, 680);
    w().refreshUi();
    savePng(window->createComponentSnapshot(window->getLocalBounds()), "muted-left-refused.png");

    // No EQ is offered from it: "Update EQ" has nothing to fit.
    const auto revision = s.eqRevision;
    w().requestEqUpdate();
    s = state();
    EXPECT_EQ(s.eqRevision, revision);
    EXPECT_FALSE(s.previewRunning);
    EXPECT_NE(s.eqStatus, "Measurements ready - Update EQ");

    // Unmuted, the retry measures both ears and the EQ is built from the new Left take.
    machine().setMute(sim::defaultInterfaceUid, hal::scopeInput, 1, false);
    ASSERT_TRUE(checkSetup());
    ASSERT_TRUE(measurePair());
    ASSERT_EQ(state().workflow.session().leftId, "left-attempt-2");
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning && flags().sourceContextOnly; }));
    w().requestEqUpdate();
    ASSERT_TRUE(waitFor([this] { return flags().eqApplied && !flags().previewRunning; })) << state().eqStatus;
    ASSERT_TRUE(state().profile.has_value()) << state().eqStatus;
    EXPECT_EQ(state().profile->runs.back().accepted_left_capture_id, "left-attempt-2");

    // Stored, the silent take is recorded as not accepted, in the profile and in its own manifest.
    const auto folder = std::filesystem::temp_directory_path() / ("velmora-muted-" + juce::Uuid().toString().toStdString());
    w().saveMeasurementTo(juce::File(folder.string()));
    const auto profile = core::ProfilePersistence::load(folder / "profile.json");
    std::map<std::string, bool> accepted;
    for (const auto& record : profile.captures)
        accepted[record.capture_id] = record.accepted;
    EXPECT_EQ(accepted, (std::map<std::string, bool> { { "left-attempt-1", false }, { "left-attempt-2", true }, { "right-attempt-1", true } }));
    const auto manifest = core::ProfilePersistence::captureEvidenceFromJson(
        readFile((folder / "captures" / "left-attempt-1" / "capture-evidence.json").string()));
    EXPECT_FALSE(manifest.accepted);
    std::filesystem::remove_all(folder);
}

TEST_F(BadInput, RefusedAveragesChangeNothing)
{
    readyAndPlaying();
    const auto before = kept();
    const auto profile = *state().profile;

    core::LoadedAggregateInputs inputs;
    inputs.sourceProfileId = "profile-of-another-project";
    std::vector<core::AggregateSelectionEvent> events;
    const auto measured = state();
    for (const auto& take : measured.workflow.session().captures)
    {
        core::AggregateSource source;
        source.capture = *std::find_if(profile.captures.begin(), profile.captures.end(),
                                       [&](const auto& c) { return c.capture_id == take.id; });
        source.calibrated_db = take.measurement.response.magnitude_db;
        inputs.sources.push_back(source);
        events.push_back({ "e-" + take.id, take.id, "2026-12-17T10:20:00Z", "include", "chosen", "user" });
    }
    const auto foreign = core::CaptureAggregation::deriveLoaded(inputs, events, "average-foreign", "2026-12-17T10:21:00Z");
    auto tampered = foreign;
    tampered.source_profile_id = profile.profile_id;
    tampered.left.mean_db[10] += 0.5;

    struct Row
    {
        const char* what;
        const core::CaptureAggregate* average;
        std::string refusal;
    };
    const Row rows[] = {
        { "another project", &foreign, "Open the matching project before applying this average." },
        { "tampered", &tampered, "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto ahead = state();
        const auto refusal = refusalOf([&] { w().adoptAggregate(*row.average); });
        if (row.refusal.empty())
            EXPECT_EQ(refusal.rfind("aggregate: ", 0), 0u) << refusal;
        else
            EXPECT_EQ(refusal, row.refusal);
        const auto s = state();
        EXPECT_EQ(s.pendingAverage, nullptr);
        EXPECT_EQ(s.eqRevision, ahead.eqRevision);
        EXPECT_EQ(s.averageApplyStatus, ahead.averageApplyStatus);
        EXPECT_EQ(s.eqStatus, ahead.eqStatus);
        EXPECT_TRUE(kept() == before);
    }
}

} // namespace
} // namespace velmora::app::testing
