#pragma once
// The main window on the simulated default rig with the machine on its manual
// clock: helpers run device time and the message loop, call the 5 Hz tick
// directly and wait for background jobs with a deadline.

#include "app/window/MainComponent.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/profile/ProfileDomain.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"
#include "tests/support/ComponentById.h"
#include "tests/support/Deadlines.h"
#include "tests/support/History.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScreenTexts.h"
#include "tests/support/ShownTexts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace velmora::app
{

// The window's private parts a test needs to reach: its tick and what it owns.
struct MainComponentTestAccess
{
    static void tick(MainComponent& w) { w.timerCallback(); }
    static const std::string& eqStatus(const MainComponent& w) { return w.eqStatus_; }
    // Tests call the tick themselves, at known moments of device time; the
    // window's own timer would land wherever the machine's load puts it.
    static void stopOwnTimer(MainComponent& w) { w.stopTimer(); }
    static live::LivePlaybackController& live(MainComponent& w) { return *w.liveController_; }
    static audio::AcquisitionEngine& engine(MainComponent& w) { return w.engine_; }
    static juce::ComboBox& route(MainComponent& w, int which)
    {
        juce::ComboBox* choices[] = { &w.leftInputCombo_, &w.rightInputCombo_, &w.leftOutputCombo_, &w.rightOutputCombo_ };
        return *choices[which];
    }
    static juce::ComboBox& qmxSetup(MainComponent& w) { return w.qmxSetupCombo_; }
    static CaptureSetup* captureSetup(MainComponent& w) { return w.captureSetup_.get(); }
    static uipresentation::Page page(const MainComponent& w) { return w.page_; }
    // The setup test's 8000 ms deadline, passed without waiting for it.
    static void expireAudioTest(MainComponent& w) { w.audioTestDeadlineMs_ = 0.0; }
    static core::CalibrationWorkflow& workflow(MainComponent& w) { return w.workflow_; }
    static juce::var& roster(MainComponent& w) { return w.rosterState_; }
    static juce::ComboBox& power(MainComponent& w) { return w.powerCombo_; }
    static SheetTextTile& productId(MainComponent& w, bool right) { return right ? w.rightQmxTile_ : w.productIdTile_; }
    static juce::ComboBox& viewChoice(MainComponent& w) { return w.graphViewCombo_; }
    static juce::ComboBox& smoothingChoice(MainComponent& w) { return w.smoothingCombo_; }
    static juce::ComboBox& editorSmoothingChoice(MainComponent& w) { return w.editorDraftCombo_; }
    static ResponseGraph& graph(MainComponent& w) { return w.responseGraph_; }
    static GuideRail& guideRail(MainComponent& w) { return w.guideRail_; }
    // The header's playback word: "EQ ON", "EQ OFF", "PLAYBACK OFF", ...
    static juce::String playbackHeader(MainComponent& w) { return w.playbackStatusLabel_.getText(); }
    static TakeReview* takeReview(MainComponent& w) { return w.takeReview_.get(); }
    static const juce::File& recoveryRoot(MainComponent& w) { return w.recoveryRoot_; }
    // No autosave is due or being written.
    static bool autosaveSettled(MainComponent& w) { return !w.autosave_.pending() && !w.autosave_.busy(); }
    static bool relativeLevel(MainComponent& w) { return w.relativeLevelToggle_.getToggleState(); }
    static juce::String tileValueOf(SheetIconButton& tile)
    {
        const auto prefix = tile.getButtonText() + ": ";
        return tile.getDescription().startsWith(prefix) ? tile.getDescription().substring(prefix.length()) : juce::String();
    }
    static juce::String sampleRateTile(MainComponent& w) { return tileValueOf(w.sampleRateButton_); }
    static juce::String bufferTile(MainComponent& w) { return tileValueOf(w.bufferButton_); }
    static juce::String inputTile(MainComponent& w) { return tileValueOf(w.inputButton_); }
    static juce::AudioDeviceSelectorComponent& deviceSelector(MainComponent& w) { return w.deviceSelector_; }
    static const ToolDock& dock(MainComponent& w) { return w.toolDock_; }
    static std::vector<juce::Component*> channelOverlays(MainComponent& w)
    {
        std::vector<juce::Component*> overlays;
        for (auto& overlay : w.channelOverlays_)
            overlays.push_back(overlay.get());
        return overlays;
    }
};

namespace testing
{

using Access = MainComponentTestAccess;

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline core::MicrophoneCalibration sampleCalibration(const std::string& name)
{
    return core::MicrophoneCalibration::parse(readFile(std::string(VELMORA_SAMPLES_DIR) + "/" + name), name);
}

// Holds a job body until the test opens it; counts entries and overlaps.
class Latch
{
public:
    void pass()
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        ++inside_;
        mostInside_ = std::max(mostInside_, inside_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void leave()
    {
        const std::lock_guard lock(mutex_);
        --inside_;
    }
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitEntered(int count)
    {
        test::Deadline deadline(std::chrono::seconds(60));
        std::unique_lock lock(mutex_);
        while (entered_ < count && !deadline.passed())
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        return entered_ >= count;
    }
    int entered() const
    {
        const std::lock_guard lock(mutex_);
        return entered_;
    }
    int mostInside() const
    {
        const std::lock_guard lock(mutex_);
        return mostInside_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    int inside_ = 0;
    int mostInside_ = 0;
};

class WindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // No start-up prompt or output restore: the tests drive everything.
        ::setenv("VELMORA_PRIORITY_UI", "1", 1);
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    static void TearDownTestSuite() { juce_.reset(); }

    void SetUp() override { openWindow(); }
    void TearDown() override { closeWindow(); }

    void openWindow()
    {
        machine().reset(sim::MachineConfig {});
        sim::buildDefaultRig(machine());
        window = std::make_unique<MainComponent>(false);
        Access::stopOwnTimer(*window);
        // On the test display, where a person would read it.
        window->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setVisible(true);
        pump();
    }

    // Whether a person reads `text` in the window now, the guide's details opened.
    ::testing::AssertionResult shows(const juce::String& text) { return test::ScreenTexts::show(w(), text); }

    void closeWindow()
    {
        window.reset();
        pump();
        machine().reset(sim::MachineConfig {});
    }

    // A fresh window on a fresh rig, for each row of a table.
    void reopenWindow()
    {
        closeWindow();
        openWindow();
    }

    static sim::Machine& machine() { return sim::machine(); }
    MainComponent& w() { return *window; }
    // What waits read: the window's flags, cheap to copy on every poll. The
    // whole state copies every take's measurements; assertions read that.
    WorkflowFlags flags() const { return window->workflowFlags(); }
    WorkflowState state() const { return window->workflowState(); }

    static void pump() { test::pumpMessages(); }

    // Every step of the window goes through here: its tick, then the message
    // loop; the EQ status it leaves is recorded.
    void tick()
    {
        Access::tick(*window);
        pump();
        noteEqStatus();
    }

    // Records the EQ status as it is now (after an action of the test's own).
    void noteEqStatus() { eqStatuses.note(Access::eqStatus(w())); }

    // Runs device time in small steps with the message loop and the window's
    // tick every 200 ms of device time, until `done`.
    bool run(double seconds, const std::function<bool()>& done, double step = 0.05)
    {
        return test::runDeviceTime(machine(), seconds, [this] { tick(); }, done, step);
    }

    // Runs the message loop alone (no device time, no tick) until `done`, within
    // the deadline for `idleSeconds`: for what the message thread finishes by itself.
    bool settle(const std::function<bool()>& done, double idleSeconds = 30.0)
    {
        return test::waitUntil(done, std::chrono::duration<double>(idleSeconds), [this] {
            pump();
            noteEqStatus();
        });
    }

    // Ticks the window until `done`, keeping devices running, within the
    // deadline for `idleSeconds` (tests/support/Deadlines.h).
    bool waitFor(const std::function<bool()>& done, double idleSeconds = 120.0)
    {
        return test::tickUntil(machine(), [this] { tick(); }, done, idleSeconds);
    }

    // Input "Sim Mic Interface", live output "Sim Headphone DAC" (which the
    // measurement output follows), both calibration files loaded.
    void chooseRigDevices()
    {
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

    bool measurePair()
    {
        w().requestMeasurement(core::ChannelSide::Left, false);
        return run(20.0, [this] {
            const auto s = flags();
            return !s.linkedPairActive && !Access::engine(w()).running.load() && !s.awaitingRightContinue;
        });
    }

    // Devices, Check setup, a linked pair and the prepared preview: the state
    // in which "Update EQ" builds the first EQ.
    void measuredAndPrepared()
    {
        chooseRigDevices();
        ASSERT_TRUE(checkSetup());
        ASSERT_TRUE(measurePair());
        ASSERT_TRUE(waitFor([this] { return !flags().previewRunning && flags().sourceContextOnly; }));
    }

    // The first EQ applied, refined and confirmed in playback on the rig,
    // which plays it bypassed: playback started without EQ.
    void readyAndPlaying()
    {
        measuredAndPrepared();
        w().requestEqUpdate();
        // Once "Ready. Refinement complete." has stood to be read.
        ASSERT_TRUE(waitFor([&] {
            return refinedAndPlaying() && state().eqStatus == "This EQ is ready. Switch EQ on to hear it.";
        })) << eqStatuses;
    }

    // The refined EQ at the stage "Ready", the accepted render heard on the rig.
    bool refinedAndPlaying()
    {
        const auto s = flags();
        return s.eqReady && s.fitVersion == "tavuno-ready-v2" && !s.acceptedRender.empty()
               && Access::live(w()).state().identity.renderId == s.acceptedRender;
    }

    // "Update EQ" with the preview job held by `latch` until the test opens it.
    void holdPreviews(const std::shared_ptr<Latch>& latch)
    {
        w().previewJobBody_ = [latch](const PreviewRequest& request) {
            latch->pass();
            auto result = runCorrectionPreview(request);
            latch->leave();
            return result;
        };
    }

    void holdRefinements(const std::shared_ptr<Latch>& latch)
    {
        w().refinementJobBody_ = [latch](std::shared_ptr<RefinementMailbox> mailbox, core::ContinuousCorrection correction,
                                         core::PeqFitResult fit, double rate) {
            latch->pass();
            runRefinement(std::move(mailbox), std::move(correction), std::move(fit), rate);
            latch->leave();
        };
    }

    // A button of `root` clicked as a person clicks it: only a visible, enabled one.
    void click(juce::Component& root, const juce::String& id)
    {
        auto& button = test::child<juce::Button>(root, id);
        ASSERT_TRUE(button.isVisible() && button.isEnabled()) << id;
        button.triggerClick();
        pump();
    }
    void click(const juce::String& id) { click(*window, id); }

    // A page of the dock, the sheet or page open before it closed first.
    void openPage(const juce::String& dockId)
    {
        window->closeToolSheet();
        pump();
        click(dockId);
    }

    static void savePng(const juce::Image& image, const char* name)
    {
        const auto file = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
    std::unique_ptr<MainComponent> window;
    // Every EQ status the window held between its steps, in order.
    test::History<std::string> eqStatuses;
};

} // namespace testing
} // namespace velmora::app
