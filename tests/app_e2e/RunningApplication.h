#pragma once
// The real application object (`VelmoraApplication`, its main window and
// `MainComponent`) started in this process as the binary's main() starts it,
// on the JUCE message loop and the application's own simulated machine. A test
// runs each start in a child process of its own (`inChildProcess`), so that a
// quit ends the process and the next start begins afresh, as a person's
// relaunch does.
//
// The test drives the window the way a person does: buttons found by component
// id and clicked through JUCE, menu items picked in the real popup menu, file
// choosers and questions answered through the window's own dialog hooks. It
// waits on the window's state with deadlines and writes a screenshot per step.

#include "app/window/MainComponent.h"
#include "app/window/VelmoraApplication.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app
{

// The window's parts and state the road reads: what it shows and what it holds.
struct MainComponentTestAccess
{
    explicit MainComponentTestAccess(MainComponent& m) : main(m) {}

    uipresentation::Page page() const { return main.page_; }
    bool setupChecked() const { return main.preflightPassed_ && !main.audioTestRunning_; }
    bool pairActive() const { return main.linkedPairActive_; }
    std::string eqStatus() const { return main.eqStatus_; }
    // The refinement reported its end (its status said so until a later tick replaced it).
    bool refinementFinished() const { return main.refinementFinishReported_; }
    std::string liveStatus() const { return main.liveStatusText_; }
    juce::String measurementMessage() const { return main.measurementMessage_; }
    ResponseGraph& graph() { return main.responseGraph_; }
    GuideRail& guideRail() { return main.guideRail_; }
    live::LivePlaybackController& live() { return *main.liveController_; }
    audio::AcquisitionEngine& engine() { return main.engine_; }
    const core::CalibrationWorkflow& workflow() const { return main.workflow_; }
    const std::optional<core::CalibrationProfile>& profile() const { return main.profile_; }
    const std::optional<core::PeqFitResult>& fit() const { return main.fit_; }
    const std::optional<core::TargetDefinition>& target() const { return main.eqTarget_; }
    std::shared_ptr<const core::CaptureAggregate> average() const { return main.currentAverage_; }
    const std::optional<core::MicrophoneCalibration>& calibration(bool right) const
    {
        return right ? main.qmxCalibrationRight_ : main.qmxCalibrationLeft_;
    }
    const std::optional<core::MeasurementSession>& calibratedSession() const { return main.calibratedSession_; }
    TakeReview* takeReview() { return main.takeReview_.get(); }
    CaptureSetup* captureSetup() { return main.captureSetup_.get(); }
    const juce::File& currentDocument() const { return main.currentDocument_; }
    bool projectSaved() const { return main.projectSaved_; }
    const juce::File& recoveryRoot() const { return main.recoveryRoot_; }

    // The tool-sheet controls, by what the person reads on them.
    juce::Component& inputButton() { return main.inputButton_; }
    juce::Component& outputButton() { return main.outputButton_; }
    juce::Component& qmxCalibrationButton() { return main.qmxCalibrationButton_; }
    juce::Component& qmxSetupChoice() { return main.qmxSetupCombo_; }
    juce::Component& loadBothButton() { return main.loadBothButton_; }
    juce::Component& checkSetupButton() { return main.checkSetupTestButton_; }
    juce::Component& engineeringButton() { return main.engineeringButton_; }
    juce::Component& loadTargetButton() { return main.loadTargetButton_; }
    juce::Component& updateEqButton() { return main.buildCorrectionButton_; }
    juce::Component& liveEqButton() { return main.liveEqButton_; }
    juce::Component& saveButton() { return main.saveButton_; }
    juce::Component& openButton() { return main.loadButton_; }
    juce::Component& exportButton() { return main.exportButton_; }
    juce::String liveBypassId() const { return main.liveBypassToggle_.getComponentID(); }

    MainComponent& main;
};

namespace e2e
{

namespace fs = std::filesystem;

// The scratch home of one test: every folder the application reads or writes
// lies inside it, set in this process's environment (inherited by children).
class ScratchHome
{
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const fs::path& path() const { return path_; }
    fs::path recoveryRoot() const { return path_ / "data" / "Velmora Tavuno" / "Recovery"; }
    fs::path documents() const { return path_ / "home" / "Documents"; }

private:
    fs::path path_;
};

// Runs `body` in a child process and returns its exit status: 0 when it ran to
// its end without a failed expectation, 1 when one failed, -1 when it died or
// outlived the deadline for `limit` (it is then killed).
int inChildProcess(const std::function<void()>& body, std::chrono::seconds limit = std::chrono::seconds(600));

// Where the screenshots of a test go: the build's test folder, one folder per test.
fs::path screenshotFolder(const std::string& test);

class RunningApplication
{
public:
    struct Options
    {
        std::vector<std::string> arguments;
        // Answer the window's dialogs through its hooks (else the real dialogs open).
        bool answerDialogs = true;
        // Where `screenshot` writes; empty for none.
        fs::path screenshots;
    };

    explicit RunningApplication(Options options);
    ~RunningApplication();
    RunningApplication(const RunningApplication&) = delete;
    RunningApplication& operator=(const RunningApplication&) = delete;

    // The window, once the application made one (a second launch makes none).
    bool hasWindow() const { return window_ != nullptr; }
    MainComponent& main() { return *main_; }
    MainComponentTestAccess access() { return MainComponentTestAccess(*main_); }

    // Runs the message loop until `done` holds or the deadline passes: `idle`
    // on an idle machine, stretched under load (tests/support/Deadlines.h).
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds idle = std::chrono::seconds(30));
    void pump(std::chrono::milliseconds time);

    // Clicks a control as a person does: it must be showing and enabled, and
    // is found by its component id from the window down.
    void click(juce::Component& control);
    void clickId(juce::Component& root, const juce::String& id);
    void clickDock(workspacepresentation::WorkspaceItem item);
    // Picks the item of the open popup menu whose text is `text`; false when
    // no open menu has it (the menu then stays open).
    bool chooseMenuItem(const juce::String& text);
    // Clicks `opener` and picks `text` in the menu it opens, opening it again
    // when the menu closed by itself before the item was pressed.
    bool chooseFromMenu(juce::Component& opener, const juce::String& text);
    juce::StringArray openMenuItems();
    // Picks `text` in a combo box through its own popup menu.
    void chooseInComboBox(juce::Component& combo, const juce::String& text);

    // The alert box the window shows ("<title>. <message>"), and its OK.
    bool alertShown();
    juce::String alertText();
    void dismissAlert();

    // Every text a person can read in the window now (tests/support/ScreenTexts.h),
    // and whether one of them includes `text`, the guide's details opened.
    juce::String visibleText();
    bool shows(const juce::String& text);

    // The window (and any dialog it has open) as a PNG named after the step.
    void screenshot(const std::string& step);

    // Closes the window as its close button does and lets the application shut down.
    void quit();

    // The answers of the window's dialogs, consumed in order; the requests and
    // questions they met.
    std::deque<juce::Array<juce::File>> fileAnswers;
    std::vector<MainComponent::FileRequest> fileRequests;
    std::vector<juce::String> questions;
    bool answerYes = true;
    bool recoverWork = false; // the start-up "Recover your work?"
    // Every file chooser answered with the file it proposes, as by a person
    // who just presses Save; `fileAnswers` wait meanwhile.
    bool acceptProposals = false;
    int threeWayAnswer = 2; // "Discard"

private:
    void installDialogHooks();

    Options options_;
    void* windowManagerNames_ = nullptr;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
    std::unique_ptr<juce::JUCEApplicationBase> application_;
    juce::DocumentWindow* window_ = nullptr;
    MainComponent* main_ = nullptr;
    bool quit_ = false;
    int shots_ = 0;
};

// The component with this id under `root`, or null.
juce::Component* findById(juce::Component& root, const juce::String& id);

} // namespace e2e
} // namespace velmora::app
