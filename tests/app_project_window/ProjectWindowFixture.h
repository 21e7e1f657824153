#pragma once
// The real main component on the simulated default rig, with its machine on a
// manual clock, a scratch recovery root per test and every dialog answered
// through the component's hooks. Helpers drive the measuring road through the
// window's own methods, call the 5 Hz tick directly and wait with deadlines.

#include "app/project/FilePaths.h"
#include "app/window/MainComponent.h"
#include "app/workflow/TargetSources.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/profile/ProfilePersistence.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScreenTexts.h"

#include "tests/app_project/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::app
{

// The window's private state a test sets up or reads back.
struct MainComponentTestAccess
{
    static void tick(MainComponent& w) { w.timerCallback(); }
    static live::LivePlaybackController& live(MainComponent& w) { return *w.liveController_; }
    static audio::AcquisitionEngine& engine(MainComponent& w) { return w.engine_; }
    static core::CalibrationWorkflow& workflow(MainComponent& w) { return w.workflow_; }
    static juce::File& currentDocument(MainComponent& w) { return w.currentDocument_; }
    static const juce::File& recoveryRoot(MainComponent& w) { return w.recoveryRoot_; }
    static juce::var& roster(MainComponent& w) { return w.rosterState_; }
    static const std::optional<core::CalibrationProfile>& profile(MainComponent& w) { return w.profile_; }
    // What a person sees in the window now, and the same with the guide's details open.
    static test::ScreenTexts shown(MainComponent& w) { return test::ScreenTexts::of(w); }
    static test::ScreenTexts shownInFull(MainComponent& w) { return test::ScreenTexts::inFull(w); }
    static std::string& eqStatus(MainComponent& w) { return w.eqStatus_; }
    static juce::String& measurementMessage(MainComponent& w) { return w.measurementMessage_; }
    static std::string& liveStatus(MainComponent& w) { return w.liveStatusText_; }
    static bool projectSaved(MainComponent& w) { return w.projectSaved_; }
    static bool projectOpened(MainComponent& w) { return w.projectOpened_; }
    static bool autosavePending(MainComponent& w) { return w.autosave_.pending(); }
    static bool autosaveBusy(MainComponent& w) { return w.autosave_.busy(); }
    static std::string autosaveNotice(MainComponent& w) { return w.autosave_.notice(); }
    static const std::optional<core::MicrophoneCalibration>& calibration(MainComponent& w, bool right)
    {
        return right ? w.qmxCalibrationRight_ : w.qmxCalibrationLeft_;
    }
    static std::shared_ptr<const core::CaptureAggregate> average(MainComponent& w) { return w.currentAverage_; }
    static ProfileHistory& profileHistory(MainComponent& w) { return w.profileHistory_; }
    static const std::map<std::string, TargetDraft>& drafts(MainComponent& w) { return w.targetDrafts_; }
    static const guidepresentation::GuideActionResults::Result& result(MainComponent& w,
                                                                      guidepresentation::GuideOperation operation)
    {
        return w.actionResults_.results.at(static_cast<std::size_t>(operation));
    }
    static const std::optional<core::MeasurementSession>& calibratedSession(MainComponent& w)
    {
        return w.calibratedSession_;
    }
    static std::string& sessionId(MainComponent& w) { return w.sessionId_; }
    static juce::ComboBox& qmxSetup(MainComponent& w) { return w.qmxSetupCombo_; }
    static TakeReview* page(MainComponent& w) { return w.takeReview_.get(); }
    static uipresentation::Page shownPage(const MainComponent& w) { return w.page_; }
    static CaptureSetup* captureSetup(MainComponent& w) { return w.captureSetup_.get(); }
    static void openEngineering(MainComponent& w) { w.openEngineering(); }
    static juce::ComboBox& leftInput(MainComponent& w) { return w.leftInputCombo_; }
    static juce::ComboBox& rightInput(MainComponent& w) { return w.rightInputCombo_; }
    // The flat target as the window builds it, from `make`.
    static void selectBuiltInTarget(MainComponent& w, core::TargetDefinition (*make)())
    {
        w.selectBuiltInTarget(targetsources::flatKey, make);
    }
    // Whether a job of the window's still runs on its own thread: the fit, the
    // refinement or an autosave.
    static bool jobRunning(MainComponent& w)
    {
        return running(w.previewJob_) || running(w.refinementJob_) || w.autosave_.busy();
    }

private:
    template <typename T>
    static bool running(const std::future<T>& job)
    {
        return job.valid() && job.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
};

namespace testing
{

using Access = MainComponentTestAccess;

// The folders of `parent` whose names begin with `prefix`.
inline std::vector<fs::path> foldersStartingWith(const fs::path& parent, const std::string& prefix)
{
    std::vector<fs::path> found;
    for (const auto& name : namesStartingWith(parent, prefix))
        found.push_back(parent / name);
    return found;
}

// The title a roster state gives a take, empty for none.
inline std::string titleIn(const juce::var& roster, const std::string& captureId)
{
    if (const auto* titles = roster["titles"].getArray())
        for (const auto& entry : *titles)
            if (entry["id"].toString().toStdString() == captureId)
                return entry["title"].toString().toStdString();
    return {};
}

inline core::MicrophoneCalibration sampleCalibration(const std::string& name)
{
    return core::MicrophoneCalibration::parse(readBytes(fs::path(VELMORA_SAMPLES_DIR) / name), name);
}

class ProjectWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { juce_.reset(); }

    void SetUp() override
    {
        scratch = fs::temp_directory_path() / ("velmora-project-window-" + juce::Uuid().toString().toStdString());
        fs::create_directories(scratch);
        ::setenv("VELMORA_TEST_RECOVERY_ROOT", (scratch / "Recovery").c_str(), 1);
        // No start-up prompt or output restore unless a test asks for them.
        ::setenv("VELMORA_PRIORITY_UI", "1", 1);
        openWindow();
    }

    void TearDown() override
    {
        closeWindow();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // A fresh window on a fresh rig; its dialogs answer from the fields below.
    void openWindow()
    {
        machine().reset(sim::MachineConfig {});
        sim::buildDefaultRig(machine());
        window = std::make_unique<MainComponent>(false);
        putOnScreen(*window);
        installHooks(*window);
        pump();
    }

    // A new window as the application starts it, with the recovery prompt
    // allowed; `beforeMessages` runs after construction, before any posted message.
    void restart(const std::function<void()>& beforeMessages = {})
    {
        closeWindow();
        questions.clear();
        ::unsetenv("VELMORA_PRIORITY_UI");
        machine().reset(sim::MachineConfig {});
        sim::buildDefaultRig(machine());
        window = std::make_unique<MainComponent>(false);
        putOnScreen(*window);
        installHooks(w());
        if (beforeMessages)
            beforeMessages();
        pump();
        ::setenv("VELMORA_PRIORITY_UI", "1", 1);
    }

    // A window on the test display, where a person would read it.
    static void putOnScreen(MainComponent& main)
    {
        main.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        main.setVisible(true);
    }

    void installHooks(MainComponent& main)
    {
        windowChooser = main.chooseFiles_;
        main.chooseFiles_ = [this](const MainComponent::FileRequest& request) {
            fileRequests.push_back(request);
            juce::Array<juce::File> answer;
            if (!chosenInTurn.empty())
            {
                answer.add(fileOf(chosenInTurn.front()));
                chosenInTurn.pop_front();
            }
            else if (!chosen.empty())
                answer.add(fileOf(chosen));
            return answer;
        };
        main.askQuestion_ = [this](const juce::String& title, const juce::String& message, const juce::String& confirm,
                                   const juce::String& cancel) {
            questions.push_back((title + "|" + message + "|" + confirm + "|" + cancel).toStdString());
            return answerYes;
        };
        main.confirmRecovery_ = main.askQuestion_;
        main.askYesNoCancel_ = [this](const juce::String& title, const juce::String& message, const juce::String& first,
                                      const juce::String& second, const juce::String& cancel) {
            questions.push_back((title + "|" + message + "|" + first + "|" + second + "|" + cancel).toStdString());
            return threeWayAnswer;
        };
        main.showWarning_ = [this](const juce::String& title, const juce::String& message) {
            questions.push_back(("warning|" + title + "|" + message).toStdString());
        };
        main.autosaveClock_ = [this] { return clockMs; };
        if (refineAtTestPriority)
            main.refinementJobBody_ = refineThroughMailbox;
    }

    void closeWindow()
    {
        window.reset();
        pump();
        machine().reset(sim::MachineConfig {});
    }

    static sim::Machine& machine() { return sim::machine(); }

    // Whether a person reads `text` in the window now, the guide's details opened.
    ::testing::AssertionResult shows(const juce::String& text) { return test::ScreenTexts::show(w(), text); }
    MainComponent& w() { return *window; }
    // What waits read: the window's flags, cheap to copy on every poll. The
    // whole state copies every take's measurements; assertions read that.
    WorkflowFlags flags() const { return window->workflowFlags(); }
    WorkflowState state() const { return window->workflowState(); }
    fs::path recoveryRoot() const { return scratch / "Recovery"; }
    fs::path workspaces() const { return scratch / "Workspaces"; }

    static void pump() { test::pumpMessages(); }

    void tick()
    {
        Access::tick(*window);
        pump();
    }

    // Runs device time in small steps with the message loop and the window's
    // tick every 200 ms of device time, until `done`.
    bool run(double seconds, const std::function<bool()>& done, double step = 0.05)
    {
        return test::runDeviceTime(machine(), seconds, [this] { tick(); }, done, step);
    }

    // Ticks the window until `done`, keeping devices running, within the
    // deadline for `idleSeconds` (tests/support/Deadlines.h); while a job of
    // the window's runs, devices and the window rest between looks.
    bool waitFor(const std::function<bool()>& done, double idleSeconds = 120.0)
    {
        return test::tickUntil(machine(), [this] { tick(); }, done, idleSeconds,
                               [this] { return Access::jobRunning(w()); });
    }

    // Moves the autosave clock past the due time and ticks until the snapshot
    // job has been started and collected.
    void writeDueAutosave()
    {
        clockMs += 10000;
        tick();
        ASSERT_TRUE(waitFor([this] { return !Access::autosaveBusy(w()); }, 60.0));
        tick();
    }

    // Input "Sim Mic Interface", live output "Sim Headphone DAC", and the
    // rig's two mono QMXs (24117 Left, 24118 Right) with their calibration files.
    void chooseRigDevices()
    {
        Access::qmxSetup(w()).setSelectedId(2, juce::sendNotificationSync);
        const auto offered = w().offeredInputDevices();
        w().chooseInputDevice(offered, offered.indexOf(sim::defaultInterfaceName) + 1);
        for (const auto& route : Access::live(w()).backend().outputs())
            if (route.name == sim::defaultDacName)
                w().selectLiveOutput(route);
        w().adoptQmxCalibration(sampleCalibration("QMX-24117_L.txt"), false);
        w().adoptQmxCalibration(sampleCalibration("QMX-24118_R.txt"), true);
        pump();
    }

    bool checkSetup()
    {
        w().beginAudioTest(true);
        return run(5.0, [this] { return !flags().audioTestRunning; }, 0.02) && state().rightPathPassed;
    }

    // A linked Left-then-Right pair; `repeat` measures both ears again.
    bool measurePair(bool repeat = false)
    {
        w().requestMeasurement(core::ChannelSide::Left, repeat);
        return run(20.0, [this] {
            const auto s = flags();
            return !s.linkedPairActive && !Access::engine(w()).running.load() && !s.awaitingRightContinue;
        });
    }

    // Devices, Check setup, one pair, and the prepared preview.
    void measuredOnce()
    {
        chooseRigDevices();
        ASSERT_TRUE(checkSetup());
        ASSERT_TRUE(measurePair());
        ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    }

    // Devices, Check setup, a pair and its repeat, and the prepared preview.
    void measuredWithRepeat()
    {
        chooseRigDevices();
        ASSERT_TRUE(checkSetup());
        ASSERT_TRUE(measurePair());
        ASSERT_TRUE(measurePair(true));
        ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    }

    // "Update EQ" until the refined EQ plays and is Ready.
    void updateEqUntilReady()
    {
        w().requestEqUpdate();
        ASSERT_TRUE(waitFor([this] { return flags().eqApplied && flags().eqReady; })) << state().eqStatus;
    }

    // A target change as the user drags a point of the curve.
    void shapeTarget(int round)
    {
        const double hz = 200.0 * (1 + round % 7);
        const double dB = (round % 2 == 0 ? 1.0 : -1.0) * (0.5 + 0.05 * round);
        w().targetDragBegan();
        w().targetDragged(hz, dB / 2.0);
        w().targetDragged(hz, dB);
        w().targetDragEnded();
    }

    // An average of every take of the project at `folder`, saved there as the
    // Measurements page saves one.
    core::CaptureAggregate averageOfAllTakes(const fs::path& folder, const std::string& id)
    {
        std::vector<core::CaptureRecord> records;
        std::vector<core::AggregateSelectionEvent> events;
        const auto s = state();
        for (const auto& take : s.workflow.session().captures)
        {
            records.push_back(*take.stored);
            events.push_back({ "event-" + id + "-" + take.id, take.id, "2026-12-19T10:00:00Z", "include",
                               "Explicit take selection", "Tavuno measurement takes" });
        }
        auto average = core::CaptureAggregation::derive(folder, records, events, id, "2026-12-19T10:01:00Z", true);
        core::CaptureAggregatePersistence::save(average, folder);
        return average;
    }

    // Picks `file` in the next chooser.
    void choose(const fs::path& file) { chosen = file; }

    // Saves into `name` and returns the new staging folder, which the saved
    // workspace now reads.
    fs::path saveInto(const std::string& name)
    {
        choose(scratch / name);
        EXPECT_TRUE(w().saveMeasurement()) << Access::shown(w());
        const fs::path folder = state().workflow.session().source;
        EXPECT_EQ(folder.parent_path(), workspaces());
        EXPECT_TRUE(folder.filename().string().starts_with("save-")) << folder;
        return folder;
    }

    // Opens through "Load" and returns the new unpacked folder.
    fs::path openArchive(const fs::path& archive)
    {
        choose(archive);
        w().loadMeasurement();
        const fs::path folder = state().workflow.session().source;
        EXPECT_EQ(folder.parent_path(), workspaces()) << Access::shown(w());
        EXPECT_TRUE(folder.filename().string().starts_with("document-")) << folder;
        return folder;
    }

    // What the workspace is, as far as an open or a recovery would change it.
    std::string fingerprint()
    {
        std::ostringstream out;
        auto& m = w();
        const auto s = state();
        const auto& session = s.workflow.session();
        out << static_cast<int>(s.workflow.stage()) << '|' << session.source << '|' << session.leftId << '|'
            << session.rightId << '|' << session.provenance.session_id << '|' << session.captures.size();
        for (const auto& take : session.captures)
            out << '|' << take.id << ':' << take.source << ':' << (take.stored != nullptr);
        out << '|' << session.measurement.left.response.magnitude_db.size();
        if (s.profile)
            out << '|' << core::ProfilePersistence::json(*s.profile);
        if (s.target)
            out << "|target " << s.target->id << ' ' << s.target->db.size();
        if (s.correction)
            out << "|correction " << s.correction->version;
        if (s.fit)
            out << "|fit " << s.fit->version << ' ' << s.fit->left.filters.size();
        out << '|' << Access::currentDocument(m).getFullPathName() << '|'
            << juce::JSON::toString(Access::roster(m), true) << '|' << Access::projectSaved(m) << '|'
            << Access::projectOpened(m) << '|' << Access::sessionId(m) << '|' << s.activeTargetKey;
        for (const bool right : { false, true })
            if (const auto& c = Access::calibration(m, right))
                out << '|' << c->fileName;
        return out.str();
    }

    // The window as drawn, as a PNG in the suite's output folder.
    void screenshot(const char* name)
    {
        w().refreshUi();
        const auto image = w().createComponentSnapshot(w().getLocalBounds());
        const auto file = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    // A roster state of the Measurements page's form with one take's title.
    static juce::var rosterWithTitle(const std::string& title)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("id", "left-attempt-1");
        entry->setProperty("title", juce::String(title));
        auto* roster = new juce::DynamicObject();
        roster->setProperty("version", 2);
        roster->setProperty("titles", juce::Array<juce::var> { juce::var(entry) });
        return juce::var(roster);
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
    std::unique_ptr<MainComponent> window;
    fs::path scratch;
    fs::path chosen;
    std::deque<fs::path> chosenInTurn;  // answered first, one request each, before `chosen`
    std::vector<MainComponent::FileRequest> fileRequests;
    // The window's own chooser (the framework's file browser), for a test that
    // answers it on the screen.
    std::function<juce::Array<juce::File>(const MainComponent::FileRequest&)> windowChooser;
    std::vector<std::string> questions;
    // The refinement at the test's own priority, not lowered to the utility
    // class: beside three busy processes per core that class gets a few
    // percent of a core, and tests that refine sixty times are about what the
    // project keeps, not about who yields the processor.
    bool refineAtTestPriority = false;
    bool answerYes = true;
    int threeWayAnswer = 0;
    juce::uint32 clockMs = 1000;
};

} // namespace testing
} // namespace velmora::app
