/*
 * Each test gets a scratch folder, environment variables pointing into it and a started simulated
 * machine before it opens a window, and TearDown closes that window before the folder goes. open()
 * builds the main component, replaces its dialogs with hooks that record each question and return
 * preset answers, then runs the message loop briefly. Tests act through click() and control(),
 * which search the component tree by ID, or through access(), which binds references to private
 * members. Nothing reaches the screen or a click handler unless the message loop runs, so tests
 * call pump() or waitUntil() after an action. JUCE itself lives for the whole suite.
 */
#pragma once
// The real main component in a real window, on the simulated machine, with a
// scratch recovery root and application-data folder per test. Dialogs answer
// through the component's hooks; nothing modal ever opens.

#include <gtest/gtest.h>

#include "app/window/MainComponent.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"
#include "tests/app_window/SteadyFocusWindow.h"
#include "tests/support/Deadlines.h"
#include "tests/support/ScreenTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app
{

// The window's private state, for tests that set up a situation or read what
// the interface would show.
struct MainComponentTestAccess
{
    // Binds references and copies nothing, so a read shows the component's value at that moment
    // and a write changes the component itself. The object must not be used after the window that
    // owns the component has closed.
    explicit MainComponentTestAccess(MainComponent& m)
        : main(m), page(m.page_), navigation(m.navigation_), workflow(m.workflow_), sheetViewport(m.sheetViewport_),
          sheetContent(m.sheetContent_), toolDock(m.toolDock_), guideRail(m.guideRail_),
          responseGraph(m.responseGraph_), awakeningCanvas(m.awakeningCanvas_),
          setupStatus(m.setupStatusLabel_), measureTitle(m.measureTitleLabel_),
          measureInstruction(m.measureInstructionLabel_), measureButton(m.measureButton_),
          playbackStatus(m.playbackStatusLabel_), diagnostics(m.diagnosticsEditor_), filterList(m.filterListEditor_),
          activityText(m.activityText_), activityDetail(m.activityDetailText_), liveController(m.liveController_),
          liveRoute(m.liveRoute_), liveStatusText(m.liveStatusText_), qmxSetup(m.qmxSetupCombo_),
          productId(m.productIdTile_), rightQmx(m.rightQmxTile_), leftCalibration(m.qmxCalibrationLeft_),
          rightCalibration(m.qmxCalibrationRight_), leftCalibrationButton(m.leftCalibrationButton_),
          rightCalibrationButton(m.rightCalibrationButton_), calibratedSession(m.calibratedSession_),
          sessionId(m.sessionId_), profile(m.profile_), projectSaved(m.projectSaved_), fit(m.fit_),
          correction(m.correction_), eqTarget(m.eqTarget_), targetCurrent(m.targetCurrent_),
          audioTestRunning(m.audioTestRunning_), audioTestIsPathCheck(m.audioTestIsPathCheck_),
          audioTestSide(m.audioTestSide_), awaitingLinkedRight(m.awaitingLinkedRight_),
          measurementAborted(m.measurementAborted_), measurementMessage(m.measurementMessage_),
          previewRunning(m.previewRunning_), confirmPlaying(m.confirmPlaying_),
          targetChangedSinceEq(m.targetChangedSinceEq_), eqActivityText(m.eqActivityText_),
          eqStatus(m.eqStatus_), actionResults(m.actionResults_), engine(m.engine_),
          capabilityCacheActive(m.capabilityCacheActive_), capabilityCache(m.capabilityCache_),
          liveCapabilityCache(m.liveCapabilityCache_), presentationPreview(m.presentationPreview_),
          legacyProjectOpened(m.legacyProjectOpened_), recoveryRoot(m.recoveryRoot_),
          internalApplyButton(m.internalApplyButton_), listeningStopped(m.listeningStopped_)
    {
    }

    // Gathers the facts anew on each call, so the result follows whatever the test has just
    // changed through the references.
    guidepresentation::GuidePresentation guidePresentation()
    {
        return main.guidePresentation(main.currentGuideFacts());
    }
    std::vector<juce::Component*> pageTiles() const { return main.pageTiles(); }
    // Runs the timer's work at once on the calling thread, so a test need not wait for the real
    // timer to fire.
    void tick() { main.timerCallback(); }
    // A preview job started and not yet collected by a tick.
    bool previewJobOutstanding() const { return main.previewJob_.valid(); }

    MainComponent& main;
    uipresentation::Page& page;
    uipresentation::Navigation& navigation;
    core::CalibrationWorkflow& workflow;
    juce::Viewport& sheetViewport;
    juce::Component& sheetContent;
    ToolDock& toolDock;
    GuideRail& guideRail;
    ResponseGraph& responseGraph;
    AwakeningCanvas& awakeningCanvas;
    juce::Label& setupStatus;
    juce::Label& measureTitle;
    juce::Label& measureInstruction;
    juce::TextButton& measureButton;
    juce::Label& playbackStatus;
    juce::TextEditor& diagnostics;
    juce::TextEditor& filterList;
    juce::String& activityText;
    juce::String& activityDetail;
    // A reference to the owning pointer, not to the controller, so it stays valid when the
    // component creates, replaces or drops its controller. Check it for null before use.
    std::unique_ptr<live::LivePlaybackController>& liveController;
    std::optional<live::OutputRoute>& liveRoute;
    std::string& liveStatusText;
    SheetComboBox& qmxSetup;
    SheetTextTile& productId;
    SheetTextTile& rightQmx;
    std::optional<core::MicrophoneCalibration>& leftCalibration;
    std::optional<core::MicrophoneCalibration>& rightCalibration;
    SheetIconButton& leftCalibrationButton;
    SheetIconButton& rightCalibrationButton;
    std::optional<core::MeasurementSession>& calibratedSession;
    std::string& sessionId;
    std::optional<core::CalibrationProfile>& profile;
    bool& projectSaved;
    std::optional<core::PeqFitResult>& fit;
    std::optional<core::ContinuousCorrection>& correction;
    std::optional<core::TargetDefinition>& eqTarget;
    std::optional<core::TargetDefinition>& targetCurrent;
    bool& audioTestRunning;
    bool& audioTestIsPathCheck;
    int& audioTestSide;
    bool& awaitingLinkedRight;
    bool& measurementAborted;
    juce::String& measurementMessage;
    bool& previewRunning;
    bool& confirmPlaying;
    bool& targetChangedSinceEq;
    std::string& eqActivityText;
    std::string& eqStatus;
    guidepresentation::GuideActionResults& actionResults;
    audio::AcquisitionEngine& engine;
    bool& capabilityCacheActive;
    std::optional<core::AudioDeviceCapabilities>& capabilityCache;
    std::optional<live::Capability>& liveCapabilityCache;
    bool& presentationPreview;
    bool& legacyProjectOpened;
    juce::File& recoveryRoot;
    SheetIconButton& internalApplyButton;
    bool& listeningStopped;
};

namespace testing
{

// Runs the message loop until `done` holds or the deadline for `idle` passes
// (tests/support/Deadlines.h).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds idle = std::chrono::seconds(10))
{
    // Each poll runs the message loop for 10 ms, so timers and posted messages progress while the
    // condition is awaited. The result has to be checked, since false is how a missed deadline
    // shows.
    return test::waitUntil(done, idle, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); });
}

// Runs for the whole time given, even when nothing is queued. Prefer waitUntil() where there is a
// condition to wait for.
inline void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

class WindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // As a JUCE application does: a display without a window manager
        // answers some property requests with errors that mean nothing here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // Must exist before the first component and message loop call, and outlive the last
        // window. TearDownTestSuite releases it after the suite's final test has closed its own.
        juceLibrary = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    static void TearDownTestSuite() { juceLibrary.reset(); }

    void SetUp() override
    {
        // createTempFile only picks an unused name, so the directory has to be created separately.
        scratch = juce::File::createTempFile("velmora-window");
        scratch.createDirectory();
        ::setenv("VELMORA_TEST_RECOVERY_ROOT", scratch.getChildFile("Recovery").getFullPathName().toRawUTF8(), 1);
        ::setenv("XDG_DATA_HOME", scratch.getChildFile("data").getFullPathName().toRawUTF8(), 1);
        // Start-up playback restore and the permission question stay off
        // unless a test asks for them.
        ::setenv("VELMORA_PRIORITY_UI", "1", 1);
        // Comes after the environment is set, so that whatever reads the variables from here on
        // finds this test's folders.
        sim::startApplicationMachine();
    }

    void TearDown() override
    {
        // The component goes first, so its destructor still finds the scratch folder if it has
        // something to write or release there.
        close();
        scratch.deleteRecursively();
    }

    // Where the window lives: on the test display like the application's, or
    // off it, for tests of the component's own focus handling.
    enum class WindowKind
    {
        onDisplay,
        steadyFocus
    };

    // The main component in a window of its own, like the application's.
    MainComponent& open(bool presentationPreview = false, int width = 1440, int height = 680,
                        WindowKind kind = WindowKind::onDisplay)
    {
        // A second open() in one test destroys the earlier component. References and access
        // objects taken from it are dead from here on, while the recorded questions, warnings and
        // file requests are kept.
        close();
        const auto buttons = juce::DocumentWindow::allButtons;
        if (kind == WindowKind::steadyFocus)
            window = std::make_unique<SteadyFocusWindow>("Velmora Tavuno", juce::Colours::darkgrey, buttons, true);
        else
            window = std::make_unique<juce::DocumentWindow>("Velmora Tavuno", juce::Colours::darkgrey, buttons, true);
        // Needed for more than looks. The base constructor already puts the window on the desktop,
        // but a virtual call made there cannot reach the createNewPeer override of
        // SteadyFocusWindow. Changing the title bar changes the style flags, which makes JUCE
        // create the peer again, now through the override.
        window->setUsingNativeTitleBar(true);
        // A plain pointer until setContentOwned below hands it to the window. The hooks are set in
        // between, so they are in place before the component is shown, but not while its
        // constructor runs.
        auto* content = new MainComponent(presentationPreview);
        // Reads chosenFiles when the component asks, so a test can change the answer between two
        // requests. The hooks capture the fixture, which therefore has to outlive the component;
        // close() in TearDown sees to that.
        content->chooseFiles_ = [this](const MainComponent::FileRequest& request) {
            fileRequests.push_back(request);
            return chosenFiles;
        };
        content->askQuestion_ = [this](const juce::String& title, const juce::String& message, const juce::String&,
                                       const juce::String&) {
            questions.push_back(title + ": " + message);
            return answerYes;
        };
        content->showWarning_ = [this](const juce::String& title, const juce::String& message) {
            warnings.push_back(title + ": " + message);
        };
        // Shares the list and the answer with askQuestion_, but records the bare question without
        // a title prefix. A test matching entries has to expect both forms.
        content->liveConfirmHook_ = [this](juce::String question) {
            questions.push_back(question);
            return answerYes;
        };
        // The window takes ownership. With false it does not shrink or grow to the content, so
        // both are sized explicitly afterwards.
        window->setContentOwned(content, false);
        content->setSize(width, height);
        window->setSize(width, height);
        window->setVisible(true);
        main = content;
        // Lets messages queued by construction, sizing and showing run, so the test starts from a
        // window that has handled them.
        pump(50);
        return *content;
    }

    void close()
    {
        // Cleared first because resetting the window deletes the component it points to. Calling
        // close() with no window open does nothing.
        main = nullptr;
        window.reset();
    }

    // Needs an open window, since main is dereferenced unchecked. Take a new one after each
    // open().
    MainComponentTestAccess access() { return MainComponentTestAccess(*main); }

    // Whether a person reads `text` in the window now, the guide's details opened.
    ::testing::AssertionResult shows(const juce::String& text) { return test::ScreenTexts::show(*main, text); }

    // Throws for an unknown ID, so a mistyped name ends the test with that name in the message and
    // not with a null dereference.
    juce::Component& control(const juce::String& id)
    {
        auto* found = find(*main, id);
        if (found == nullptr)
            throw std::runtime_error(("no control " + id).toStdString());
        return *found;
    }

    // Clicks a control as the user would: the click handler runs on the message loop.
    void click(const juce::String& id)
    {
        // The assertion leaves only click(), not the calling test, which carries on with the
        // failure recorded.
        auto* button = dynamic_cast<juce::Button*>(&control(id));
        ASSERT_NE(button, nullptr) << id;
        // triggerClick only posts the click. Without the pump that follows, the handler would not
        // have run when click() returns.
        button->triggerClick();
        pump(30);
    }

    // The IDs of the sheet controls the open page shows, in grid order.
    std::vector<std::string> shownTiles()
    {
        std::vector<std::pair<juce::Point<int>, std::string>> shown;
        // All IDs from sheet-0 to sheet-48 must exist, shown or not, because control() throws on
        // the first one missing.
        for (int i = 0; i < 49; ++i)
        {
            // isVisible reads the control's own flag and ignores its parents, so a tile inside a
            // hidden parent still counts as shown.
            auto& c = control("sheet-" + juce::String(i));
            if (c.isVisible())
                shown.push_back({ { c.getY(), c.getX() }, c.getComponentID().toStdString() });
        }
        std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
            return a.first.x != b.first.x ? a.first.x < b.first.x : a.first.y < b.first.y;
        });
        std::vector<std::string> ids;
        for (const auto& entry : shown)
            ids.push_back(entry.second);
        return ids;
    }

    // Searches depth first, starting with the root itself, and returns the first match, so a
    // duplicate ID hides later ones. Visibility plays no part: hidden controls are found too.
    static juce::Component* find(juce::Component& root, const juce::String& id)
    {
        if (root.getComponentID() == id)
            return &root;
        for (auto* child : root.getChildren())
            if (auto* found = find(*child, id))
                return found;
        return nullptr;
    }

    juce::File scratch;
    std::unique_ptr<juce::DocumentWindow> window;
    // Not owned: the window deletes it. Null whenever no window is open.
    MainComponent* main = nullptr;
    juce::Array<juce::File> chosenFiles;
    // GoogleTest builds a new fixture object for each test, so these lists start empty every time.
    std::vector<MainComponent::FileRequest> fileRequests;
    std::vector<juce::String> questions;
    std::vector<juce::String> warnings;
    bool answerYes = true;

    // Static because the suite-level functions have no fixture object to work on.
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceLibrary;
};

} // namespace testing
} // namespace velmora::app
