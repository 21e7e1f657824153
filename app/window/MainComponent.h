#pragma once
// The content of the main window: the single owner and controller of the
// interface. It holds the acquisition engine, the calibration workflow, the
// live playback controller, every tool-sheet control, the dock, the guide
// rail, the start-up backdrop and the response graph.
//
// One class, its methods in one source file per area beside that area's code:
//   app/window/     construction, layout, tool sheets and navigation, workspace
//                   actions, poll loop and teardown, refresh, guide and status texts
//   app/qmx/        the QMX page and the "qmx-calibration.json" document
//   app/listening/  the listening panel, start-up playback and in-app audition
//   app/workflow/   measurement, target and correction workflow
//   app/project/    projects, autosave, recovery and export

#include "app/presentation/GuideActionResults.h"
#include "app/presentation/GuidePresentation.h"
#include "app/presentation/Navigation.h"
#include "app/presentation/PresentationPreview.h"
#include "app/presentation/WorkspacePresentation.h"
#include "app/project/Autosave.h"
#include "app/project/ProjectFolderWriter.h"
#include "app/project/SnapshotBase.h"
#include "app/qmx/QmxCalibrationDocument.h"
#include "app/review/NativeProject.h"
#include "app/takereview/TakeReview.h"
#include "app/widgets/AwakeningCanvas.h"
#include "app/widgets/GuideRail.h"
#include "app/widgets/ResponseGraph.h"
#include "app/widgets/SheetControls.h"
#include "app/widgets/ToolDock.h"
#include "app/widgets/UiLookAndFeel.h"
#include "app/window/GraphMenuButton.h"
#include "app/workflow/CaptureIntent.h"
#include "app/workflow/CaptureSetup.h"
#include "app/workflow/CorrectionPreviewJob.h"
#include "app/workflow/EqRevision.h"
#include "app/workflow/ProfileContinuation.h"
#include "app/workflow/RefinementJob.h"
#include "app/workflow/TargetEditorDocument.h"
#include "app/workflow/TargetEncoding.h"
#include "app/workflow/WorkflowState.h"
#include "audio/AcquisitionEngine.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureAggregate.h"
#include "core/profile/CalibrationWorkflow.h"
#include "live/LivePlaybackController.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::app
{

class MainComponent : public juce::Component, private juce::Timer
{
public:
    using WorkspaceItem = workspacepresentation::WorkspaceItem;
    using WorkspaceAction = workspacepresentation::WorkspaceAction;

    // Per-target edit state of the target editor.
    using TargetDraft = app::TargetDraft;
    // The value of the correction-preview job.
    using PreviewResult = app::PreviewResult;
    // Shared between the window and the refinement job.
    using RefinementMailbox = app::RefinementMailbox;

    // One request for files, answered by `chooseFiles_`. `flags` are those of
    // juce::FileBrowserComponent (open or save mode, files, folders, several).
    struct FileRequest
    {
        juce::String title;
        juce::File start;
        juce::String patterns;
        int flags = 0;
    };

    explicit MainComponent(bool presentationPreview);
    ~MainComponent() override;

    MainComponent(const MainComponent&) = delete;
    MainComponent& operator=(const MainComponent&) = delete;

    // Layout and painting.
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void layoutGraphControls(juce::Rectangle<int> area);

    // Pages, tool sheets and navigation.
    void openToolSheet(WorkspaceItem item);
    void closeToolSheet();
    void layoutToolSheet();
    void refreshToolSheet();
    uipresentation::View captureView() const;
    void restoreView(const uipresentation::View& view);
    std::vector<juce::Component*> sheetControls();

    // Workspace actions.
    void activateWorkspaceItem(WorkspaceItem item);
    void dispatchWorkspaceAction(WorkspaceAction action);

    // Refresh, guide and status texts.
    void refreshUi();
    guidepresentation::GuideFacts currentGuideFacts();
    void refreshGuide();
    // An outcome of something the person did: repeated on its operation's pages and shown on the
    // page they are on, which on the Measurements page is that page's own status line.
    void showOutcome(guidepresentation::GuideOperation operation, bool needsAttention, const std::string& text);
    void refreshCentreStatus(const guidepresentation::GuideFacts& facts, bool graphShowsCurves);
    void refreshGraphContext();
    void refreshDiagnostics();
    void refreshFilterList();
    live::Capability liveCapabilities();

    // The current UTC time, ISO-8601 to the second with "Z". Throws
    // std::runtime_error "Could not determine UTC time".
    static std::string utcNow();

    // A project path from the command line or a later launch: refused while a
    // capture or setup test runs, otherwise opened.
    void openLaunchedProject(const juce::File& file);

    // Microphone calibration (app/qmx).
    juce::String calibrationStatus() const;
    void loadQmxCalibration(bool right);
    void adoptQmxCalibration(core::MicrophoneCalibration calibration, bool right);
    void loadQmxCalibrationPair();
    void importQmxCalibrationPair(const juce::Array<juce::File>& files);
    void calibrationChanged();
    void rebuildCalibratedView();
    QmxCalibrationDocument qmxCalibrationDocument() const;
    void saveQmxCalibration(const juce::File& folder) const;
    void loadQmxCalibrationProject(const juce::File& folder);
    // The two halves of loading: reading checks everything and changes nothing;
    // committing cannot fail. An absent document commits as "no calibrations".
    static std::optional<QmxCalibrationDocument> readQmxCalibrationProject(const juce::File& folder);
    void commitQmxCalibrationProject(std::optional<QmxCalibrationDocument> document);

    // Listening panel, start-up playback and in-app audition (app/listening).
    void initialiseLivePlaybackUi();
    void refreshLivePlaybackUi();
    void toggleLivePlayback();
    void toggleLiveRouting();
    void chooseLiveOutput();
    void selectLiveOutput(const live::OutputRoute& route);
    void restoreSystemOutput();
    void refreshAppliedPlaybackGraph();
    void initialisePlaybackAccess();
    void restorePlaybackPreference();
    void pollStartupPlayback();
    void requestPlaybackPermission(bool automatic);
    void toggleInternalApply();

    // Measurement, target and correction workflow (app/workflow).
    void initialiseTargetEditor();
    void pollMeasurements();
    std::string measurementIdentity() const;
    void invalidatePreflight();
    void updateMeasurementSources();
    // The workflow's flags and counters, cheap enough to poll; and the whole
    // state besides, takes and profile copied.
    WorkflowFlags workflowFlags() const;
    WorkflowState workflowState() const;

    // Measurement requests, capture start and completion, linked pairs.
    void requestMeasurement(core::ChannelSide side, bool repeat);
    void confirmCaptureSetup(core::ChannelSide side, bool repeat, CaptureIntent intent, const std::string& seriesId);
    void beginConfirmedMeasurement(core::ChannelSide side, bool repeat);
    void measureSide(core::ChannelSide side);
    void repeatMeasurement(core::ChannelSide side);
    void measureNext();
    void startAcquisition(core::ChannelSide side, const core::ProductionAcquisitionMapping& mapping);
    void launchBoundCapture(const std::function<void(unsigned token)>& start);
    core::CaptureProvenance makeCaptureStartSnapshot(core::ChannelSide side, const core::SweepSpec& sweep,
                                                     const core::ProductionAcquisitionMapping& mapping,
                                                     const core::AudioDeviceCapabilities& capabilities) const;
    void dispatchAcquisitionCompletion(unsigned token, core::ChannelSide side, core::MeasurementSession session,
                                       juce::String error);
    void completeAcquisition(core::ChannelSide side, core::MeasurementSession session, juce::String error);
    void advanceLinkedMeasurement(core::ChannelSide side, bool completedWithoutError);
    void continueLinkedMeasurement();
    void cancelLinkedMeasurement();
    void abortMeasurement();
    void returnToMeasurements();
    bool canLinkMeasurements() const;

    // The Measurements page host, its callbacks and the sweep level.
    void showMeasurements(const std::filesystem::path& projectFolder);
    void openMeasurements(bool force);
    void restoreSweepLevel();
    void setSweepLevel(double dbfs);
    void rememberSweepLevel(bool evenWhileHeld = false);
    void showRecordingDetails();
    void pageRequestedMeasurement(bool right);
    void pageRosterChanged(const juce::var& state);
    void pageEarsChanged(int ears);
    void pageSmoothingChanged(int n);

    // Audio sheet: routes, mapping, setup check, device menus and overlays.
    core::ProductionAcquisitionMapping selectedMapping() const;
    void refreshMappingChoices(bool keepSelection);
    void changeSelectedRoute(bool input);
    juce::String applySelectedRouteActivation(bool inputs);
    void refreshAudioSummaryTiles();
    void beginAudioTest(bool pathCheck);
    void runAudioTestSide(bool pathCheck, core::ChannelSide side);
    void finishAudioTestSide(bool pathCheck, core::ChannelSide side, const juce::String& error);
    void checkAudioTestTimeout();
    void cancelAudioTest(const juce::String& text);
    void testPlaybackPath(core::ChannelSide side);
    std::string setupCheckIdentity() const;
    void synchronizeSetupCheck();
    void invalidatePathChecks();
    void runPreflight();
    void showAudioDeviceMenu(bool input);
    juce::StringArray offeredInputDevices();
    void chooseInputDevice(const juce::StringArray& offered, int id);
    void showSampleRateMenu();
    void chooseSampleRate(const juce::Array<double>& offered, int id);
    void showBufferMenu();
    void chooseBufferSize(const juce::Array<int>& offered, int id);
    void refreshChannelPresentationOverlays();

    // Update EQ, its preview and refinement jobs, EQ status and averages.
    void requestEqUpdate();
    void requestCorrectionPreview();
    void generateCorrection();
    void finishCorrectionPreview();
    void startRefinement();
    void invalidateRefinement();
    void pollRefinement();
    std::string eqStage() const;
    bool eqReady() const;
    void adoptAggregate(const core::CaptureAggregate& average);
    std::optional<std::string> aggregateApplyStatus(const std::string& averageId) const;
    void preserveAcceptedProfile();
    void applyCurrentEq();

    // Targets, the target editor and its document, the graph views.
    void selectTarget();
    void selectFlatTarget();
    void loadTarget();
    void showTargetMenu();
    void chooseTargetMenuItem(const std::vector<std::string>& keys, int result);
    void adoptTarget(core::TargetDefinition definition);
    void selectTargetDraft(const std::string& key);
    void retainTargetDraft();
    void targetEdited();
    void targetDragBegan();
    void targetDragged(double hz, double dB);
    void targetDragEnded();
    void undoTarget();
    void resetTarget();
    void restoreTargetDrafts(const juce::var& document);
    void saveTargetMetadata(const juce::File& folder);
    void loadTargetMetadata(const juce::File& folder);
    // "measurement-roster.json" and "target-editor.json" as read and checked,
    // before anything of the window changes; committing cannot fail.
    struct TargetMetadata
    {
        juce::var roster;
        bool editorPresent = false;
        TargetEditorState editor;
    };
    static TargetMetadata readTargetMetadata(const juce::File& folder);
    void commitTargetMetadata(TargetMetadata metadata);
    void refreshTargetGraph();
    void showGraphViewMenu();
    void chooseGraphView(bool editorMode, const std::vector<std::string>& keys, int result);
    void showMeasuredSmoothingMenu();
    void chooseMeasuredSmoothing(int result);
    void showAxisMenu();
    void chooseAxis(int result);

    // Replaceable workflow seams: the two EQ job bodies, the recording-details
    // dialog (an empty answer is Cancel) and the Measurements page's display of
    // the session after a take.
    std::function<PreviewResult(const PreviewRequest&)> previewJobBody_ = runCorrectionPreview;
    std::function<void(std::shared_ptr<RefinementMailbox>, core::ContinuousCorrection, core::PeqFitResult, double)>
        refinementJobBody_ = runRefinement;
    std::function<std::optional<std::pair<juce::String, juce::String>>(const juce::String& headphone,
                                                                         const juce::String& condition)>
        editRecordingDetails_;
    std::function<void(const core::CalibrationSession&)> displaySessionOnPage_ =
        [this](const core::CalibrationSession& session) {
            if (takeReview_ != nullptr)
                takeReview_->displaySession(session);
        };

    // Projects, autosave, recovery and export (app/project).
    void newProject();
    // Where a save goes, and what the person saw there.
    struct SaveTarget
    {
        juce::File archive;
        core::SeenAtName seen;
    };
    std::optional<SaveTarget> chooseSaveTarget();
    bool saveMeasurement();
    void saveMeasurementTo(const juce::File& folder);
    void loadMeasurement();
    void openProjectDocument(const juce::File& file);
    // Returns the sentence that says what the opened project holds and what follows.
    std::string applyNativeProject(NativeProject project);
    void pollRecovery();
    void scheduleRecovery();
    // The project file saved or opened now holds the workspace as it is.
    void projectFileHoldsWorkspace();
    void noteHeldSnapshot();
    void showAutosaveNotice();
    void recoverSession(const juce::File& folder);
    void exportCalibration();
    juce::PopupMenu exportMenu();
    void chooseExportItem(int result);
    void exportMeasurement();
    void exportMeasurementTo(const juce::File& file);
    void exportEq();
    void exportCalibrationTo(const juce::File& file);

    // Replaceable answers to the user's dialogs: tests set them so nothing modal opens.
    std::function<juce::Array<juce::File>(const FileRequest&)> chooseFiles_;
    std::function<bool(const juce::String& title, const juce::String& message, const juce::String& confirm,
                       const juce::String& cancel)>
        askQuestion_;
    // A question with two answers and Cancel: 1 the first, 2 the second, 0
    // Cancel or the box closed.
    std::function<int(const juce::String& title, const juce::String& message, const juce::String& first,
                      const juce::String& second, const juce::String& cancel)>
        askYesNoCancel_;
    std::function<void(const juce::String& title, const juce::String& message)> showWarning_;
    // The start-up "Recover your work?" box (a question, where askQuestion_
    // warns): true for its confirming button.
    std::function<bool(const juce::String& title, const juce::String& message, const juce::String& confirm,
                       const juce::String& cancel)>
        confirmRecovery_;
    // Called once a save or an open has painted the window and shown the wait
    // cursor, as its synchronous work begins (app/window/BusyWindow.h).
    std::function<void()> busyWorkStarts_;
    // The millisecond counter autosaves are scheduled on (juce::Time::getMillisecondCounter).
    std::function<juce::uint32()> autosaveClock_ = [] { return juce::Time::getMillisecondCounter(); };

private:
    friend struct MainComponentTestAccess;

    // The capture-permission request of the listening panel.
    struct PermissionRequest
    {
        bool inFlight = false;
        bool actionPending = false;
        bool automatic = false;
        bool startCorrectedAfterGrant = false;
    };

    void timerCallback() override;
    // An EQ status a job set stands this long before a word of the window's own replaces it.
    static constexpr juce::uint32 readingTimeMs = 2000;
    bool eqOutcomeStanding() const;
    // Once the accepted render plays, the EQ status says whether it is heard.
    void confirmAcceptedEq();

    // Construction steps.
    void build();
    void buildSheetControls();
    void styleLabelsAndEditors();
    void configureQmxControls();
    void configureGraphControls();
    void configureSetupControls();
    void installHandlers();
    void installDefaultHooks();
    void assignComponentIds();
    void loadPresentationPreview();

    // Layout and navigation helpers.
    void openEngineering();
    void openAudioPage();
    std::vector<juce::Component*> pageTiles();
    void paintPageGlyph(juce::Graphics& g) const;
    void paintScrollFades(juce::Graphics& g) const;
    // What the window paints itself besides its fixed backgrounds: the page
    // glyph and the sheet's scroll fades. Every widget repaints itself when it
    // changes, so the tick and the refresh repaint the window only when this
    // did.
    struct OwnPainting
    {
        uipresentation::Page page = uipresentation::Page::workspace;
        bool measurementsPage = false;
        bool sheetShown = false;
        juce::Rectangle<int> sheet;
        int scrolled = 0, viewHeight = 0, contentHeight = 0;
        bool operator==(const OwnPainting&) const = default;
    };
    OwnPainting ownPainting() const;
    void repaintIfOwnPaintingChanged();
    void applySmoothingChoice();
    void applyLevelChoice();
    void applyGraphViewChoice();
    void confirmSetupChange();
    void changeMeasurementLink(bool linked);

    // Refresh helpers.
    void refreshMeasureControls(bool capturing);
    void refreshControlEnablement(bool capturing);
    void refreshGraphViewChoices();
    void refreshTargetTiles();
    void refreshSheetTexts();
    bool refreshGraphSources();
    void refreshDock(bool hasData, bool capturing);
    workspacepresentation::WorkspacePresentation dockTiles(workspacepresentation::WorkspacePresentation shown,
                                                           bool capturing) const;
    void refreshListeningTile();
    void refreshQmxTiles();
    void selectDockItemForPage();
    int currentGuidePage() const;
    bool graphShowing() const;
    guidepresentation::GuidePresentation guidePresentation(const guidepresentation::GuideFacts& facts);
    // An EQ status that describes a part of the window's state (app/presentation/StandingText.h):
    // shown only while that part holds. One assigned to eqStatus_ directly describes nothing,
    // unless it is the very text last stamped.
    void setEqStatus(std::string text, unsigned describes);
    std::string shownEqStatus() const;

    // Listening helpers.
    bool measuringOrTesting() const;
    bool auditionOrMeasurementBusy() const;
    // The render the profile's current accepted run names, when the profile holds it.
    std::optional<std::string> currentRenderId() const;
    // EQ On/Off as set: on exactly when playback holds a correction and does
    // not bypass it. A stopped route holds none, whatever it last loaded.
    bool eqSwitchedOn() const;
    // Switched on, running, and reached by the system output.
    bool eqHeard() const;
    // Live playback as chosen: a choice other than the one noted last moves
    // the playback counter of the window's state.
    struct PlaybackChoice
    {
        bool routing = false;
        std::string output;
        bool bypassed = false;
        bool operator==(const PlaybackChoice&) const = default;
    };
    void notePlaybackChoice();
    void answerPermission(live::Permission permission);
    juce::File playbackOutputFile() const;
    bool rememberPlaybackOutput(const std::string& uid);
    void recordListening(bool needsAttention, const juce::String& message);

    // QMX helpers.
    int qmxSetup() const;
    juce::String rightSelectedId() const;
    void setCalibrationValueTexts();
    // The measurement with each microphone removed, for these loaded files; none
    // unless both ears have a calibration. Throws when a take's bound
    // calibration no longer matches its digest.
    std::optional<core::MeasurementSession> calibratedView(const std::optional<core::MicrophoneCalibration>& left,
                                                           const std::optional<core::MicrophoneCalibration>& right) const;
    std::optional<core::MicrophoneCalibration> resolveEarCalibration(const std::string& acceptedId,
                                                                      const std::optional<core::MicrophoneCalibration>& loaded,
                                                                      bool right) const;


    // Measurements page and capture confirmation.
    int measurementEpoch_ = 0;
    std::unique_ptr<CaptureSetup> captureSetup_;
    std::optional<CaptureIntent> pendingCaptureIntent_;
    bool recordingDetailsChanged_ = false;
    std::string captureCondition_;
    std::string captureHeadphone_;
    std::string recordingSessionId_;
    std::string sessionId_ = juce::Uuid().toString().toStdString();
    bool measurementsPageOpen_ = false;
    bool measurementsReturnPending_ = false;
    bool refinementDeferred_ = false;
    std::optional<TakeReview::ViewState> savedReviewView_;
    juce::String measurementsStatus_;
    juce::var rosterState_;
    std::unique_ptr<TakeReview> takeReview_;
    juce::Label playbackStatusLabel_;
    std::string measurementsIdentity_;

    // Projects, autosave and target drafts.
    juce::File recoveryRoot_;
    Autosave autosave_;
    // What the next snapshot shares with: the last one of this run, read and replaced by the writer
    // job only, until an open or a recovery puts the folder it read in its place.
    std::shared_ptr<SnapshotBase> snapshotBase_ = std::make_shared<SnapshotBase>();
    // Unused "Workspaces" folders are to be removed once no snapshot is being written.
    bool workspacesTidyDue_ = false;
    std::map<std::string, TargetDraft> targetDrafts_;
    std::string activeTargetKey_;
    // Which workspace a snapshot or a project file holds, told by the count of
    // changes an autosave was scheduled for: a snapshot taken at the count a
    // saved or opened project file holds holds nothing that file lacks
    // (app/project/HeldSnapshot.h).
    struct SnapshotOfChanges
    {
        std::string folder; // its name under the recovery root
        std::uint64_t changes = 0;
    };
    std::uint64_t workspaceChanges_ = 0;
    std::optional<SnapshotOfChanges> snapshotWriting_;
    std::optional<SnapshotOfChanges> snapshotPublished_;
    std::optional<std::uint64_t> projectFileChanges_; // of sourceArchive_

    // Target editor, documents and averages.
    SheetIconButton flatTargetButton_ { "Flat target", SheetGlyph::target };
    GraphMenuButton viewMenuButton_ { juce::String::fromUTF8("View \xe2\x96\xbe") };
    GraphMenuButton smoothingMenuButton_ { juce::String::fromUTF8("Smoothing \xe2\x96\xbe") };
    GraphMenuButton levelMenuButton_;
    juce::File currentDocument_;
    // The archive the workspace came from, as read or written: a save copies the objects it holds.
    std::optional<SourceArchive> sourceArchive_;
    // The folder the last save wrote: the next save starts from it without reading it again.
    std::optional<LastProjectFolder> lastFolder_;
    std::string currentAverageId_;
    std::optional<std::string> averageApplyStatus_;
    std::shared_ptr<const core::CaptureAggregate> currentAverage_;
    // The earlier documents profile_ continues, until a project folder holds them.
    ProfileHistory profileHistory_;
    std::shared_ptr<const core::CaptureAggregate> pendingAverage_;
    bool previewRequested_ = false;
    bool previewOnlyResult_ = false;
    bool measurementChanged_ = false;
    bool targetChangedSinceEq_ = false;
    bool livePausedForCapture_ = false;
    int captureSetupGeneration_ = 0;
    std::optional<core::TargetDefinition> targetOriginal_;
    std::optional<core::TargetDefinition> targetCurrent_;
    std::vector<core::TargetDefinition> targetUndo_;
    SheetIconButton undoTargetButton_ { "Undo", SheetGlyph::back };
    SheetIconButton resetTargetButton_ { "Reset target", SheetGlyph::target };
    SheetIconButton loadTargetButton_ { "Load target", SheetGlyph::load };
    juce::TextButton measuredViewButton_ { "Measured" };
    juce::TextButton predictedViewButton_ { "Predicted" };
    juce::ComboBox editorModeCombo_;
    juce::ComboBox editorDraftCombo_;
    juce::Label editorHintLabel_;

    // EQ jobs and measurement flow.
    std::future<PreviewResult> previewJob_;
    std::shared_ptr<RefinementMailbox> refinementMailbox_;
    std::future<void> refinementJob_;
    bool refinementPending_ = false;
    bool eqApplied_ = false;
    bool optimising_ = false;
    std::string eqStatus_;
    // The state the EQ status describes, when it was set with one.
    standing::Stamp eqStatusStamp_;
    // Until when (Time::getMillisecondCounter) the EQ status a job set stands before the
    // window replaces it by itself, so a person can read it.
    juce::uint32 eqStatusStandsUntil_ = 0;
    int eqRevision_ = 0;
    bool autoPreviewPending_ = false;
    bool previewRunning_ = false;
    bool confirmPlaying_ = false;
    double sweepLevelDbfs_ = -12.0;
    bool sweepLevelUnwritten_ = false;  // set, not yet remembered on disk
    int measureEars_ = 0;
    bool measureAfterSetupCheck_ = false;
    bool linkedPairActive_ = false;
    int pendingMeasurementSide_ = 0;
    bool pendingMeasurementRepeat_ = false;
    std::string linkedSeriesId_;
    bool linkMeasurements_ = true;
    bool measurementFlowActive_ = false;
    bool awaitingLinkedRight_ = false;
    int linkGeneration_ = 0;
    int linkSetupGeneration_ = 0;

public:
    // Injected function members: every use of the engine operation each stands
    // for goes through it, so tests can replace them before use.
    std::function<void(core::ChannelSide, core::SweepSpec, const core::ProductionAcquisitionMapping&,
                       audio::AcquisitionEngine::Completion)>
        launchCapture_;
    std::function<void(core::ChannelSide, const core::ProductionAcquisitionMapping&,
                       audio::AcquisitionEngine::PathCheckCompletion, bool)>
        launchPathCheck_;

private:
    bool capabilityCacheActive_ = false;
    std::optional<core::AudioDeviceCapabilities> capabilityCache_;
    std::optional<live::Capability> liveCapabilityCache_;
    std::optional<core::CaptureProvenance> captureStartProvenance_;
    std::pair<std::uint64_t, std::uint64_t> captureStartGainRevisions_ { 0, 0 };

public:
    std::function<std::pair<std::uint64_t, std::uint64_t>(const core::CaptureProvenance&)> captureGainRevision_;
    std::function<std::pair<core::GainEvidence, core::GainEvidence>(const core::CaptureProvenance&)> captureGains_;
    std::function<std::pair<std::string, std::string>(const core::AudioDeviceCapabilities&)> captureDeviceUids_;
    std::function<juce::String()> openMeasurementAudio_;
    std::function<core::AudioDeviceCapabilities()> audioCapabilities_;

private:
    // Setup tests.
    int pathCheckGeneration_ = 0;
    bool audioTestRunning_ = false;
    bool audioTestIsPathCheck_ = false;
    int audioTestGeneration_ = 0;
    double audioTestDeadlineMs_ = 0.0;
    bool reselectDevicesBeforeTest_ = false;

public:
    std::function<juce::String(const core::AudioDeviceCapabilities&)> reopenMeasurementDevices_;

private:
    int audioTestSide_ = 0;
    SheetIconButton playbackPathTile_ { "Playback", SheetGlyph::buffer };
    SheetIconButton microphonePathTile_ { "Microphones", SheetGlyph::buffer };

    // Status texts and listening panel.
    juce::String activityText_;
    juce::String activityDetailText_;
    bool measurementAborted_ = false;
    juce::String measurementMessage_;
    std::string eqActivityText_;
    std::string appliedGraphKey_;
    graphinteraction::Frame appliedGraphFrame_;
    bool startupPlaybackPending_ = false;
    int startupPlaybackAttempts_ = 0;
    juce::uint32 startupPlaybackLastMs_ = 0;
    std::string rememberedOutputUid_;

public:
    std::function<juce::String(const juce::String& inputDevice, const juce::String& outputDevice)>
        selectMeasurementDevices_;

private:
    std::unique_ptr<live::LivePlaybackController> liveController_;
    std::optional<live::OutputRoute> liveRoute_;
    std::string liveStatusText_;
    PlaybackChoice playbackChoice_;

public:
    std::function<bool(juce::String question)> liveConfirmHook_;

private:
    SheetIconButton liveEqButton_ { "Live EQ", SheetGlyph::power };
    SheetIconButton playbackOutputButton_ { "Playback output", SheetGlyph::output };
    SheetIconButton savedRenderButton_ { "Saved Render", SheetGlyph::save };
    SheetIconButton restoreOutputButton_ { "Restore output", SheetGlyph::output };
    PermissionRequest permissionRequested_;
    SheetToggleButton liveBypassToggle_ { "Live bypass", SheetGlyph::bypass };

    // Microphone calibration.
    std::optional<core::MicrophoneCalibration> qmxCalibrationLeft_;
    std::optional<core::MicrophoneCalibration> qmxCalibrationRight_;
    std::optional<core::MeasurementSession> calibratedSession_;
    SheetIconButton loadBothButton_ { "Load both", SheetGlyph::load };
    SheetIconButton leftCalibrationButton_ { "Left calibration", SheetGlyph::load };
    SheetIconButton rightCalibrationButton_ { "Right calibration", SheetGlyph::load };
    SheetComboBox qmxSetupCombo_ { "QMX setup", SheetGlyph::input };

    // Engine, workflow and results.
    UiLookAndFeel lookAndFeel_;
    audio::AcquisitionEngine engine_;
    juce::AudioDeviceSelectorComponent deviceSelector_ { engine_.deviceManager, 0, 2, 2, 2, false, false, true, false };
    core::CalibrationWorkflow workflow_ { core::CalibrationSession {} };
    std::optional<core::TargetDefinition> eqTarget_;
    std::optional<core::ContinuousCorrection> correction_;
    std::optional<core::PeqFitResult> fit_;
    std::optional<core::CalibrationProfile> profile_;
    std::optional<presentationpreview::StereoResponse> previewResponse_;
    std::optional<core::TargetDefinition> previewTarget_;

    // Measure buttons.
    juce::TextButton measureButton_ { "Measure Left" };
    juce::TextButton abortButton_ { "Abort" };
    juce::TextButton repeatLeftButton_ { "Repeat/reseat Left" };
    juce::TextButton repeatRightButton_ { "Repeat/reseat Right" };

    // Sheet controls.
    SheetIconButton measurementTakesButton_ { "Measurement takes", SheetGlyph::sliders };
    SheetIconButton newProjectButton_ { "New project", SheetGlyph::load };
    SheetIconButton saveButton_ { "Save", SheetGlyph::save };
    SheetIconButton loadButton_ { "Load", SheetGlyph::load };
    SheetIconButton useReferenceButton_ { "Use Reference", SheetGlyph::target };
    SheetIconButton buildCorrectionButton_ { "Build correction", SheetGlyph::sliders };
    SheetIconButton exportButton_ { "Export", SheetGlyph::exportFile };
    SheetIconButton internalApplyButton_ { "Internal Apply", SheetGlyph::headphones };
    SheetToggleButton bypassToggle_ { "Bypass", SheetGlyph::bypass };
    SheetIconButton checkSetupButton_ { "Check setup", SheetGlyph::setupCheck };
    SheetIconButton testSoundButton_ { "Test sound", SheetGlyph::headphones };
    SheetIconButton checkSetupTestButton_ { "Check setup", SheetGlyph::setupCheck };
    SheetIconButton outputButton_ { "Output", SheetGlyph::output };
    SheetIconButton inputButton_ { "Input", SheetGlyph::input };
    SheetIconButton sampleRateButton_ { "Sample rate", SheetGlyph::sampleRate };
    SheetIconButton bufferButton_ { "Buffer", SheetGlyph::buffer };
    SheetIconButton qmxCalibrationButton_ { "QMX calibration", SheetGlyph::microphone };
    SheetIconButton engineeringButton_ { "Engineering", SheetGlyph::bulletList };
    SheetComboBox leftInputCombo_ { "Left input", SheetGlyph::leftInput };
    SheetComboBox rightInputCombo_ { "Right input", SheetGlyph::rightInput };
    SheetComboBox leftOutputCombo_ { "Left output", SheetGlyph::leftOutput };
    SheetComboBox rightOutputCombo_ { "Right output", SheetGlyph::rightOutput };
    SheetComboBox powerCombo_ { "Power", SheetGlyph::power };
    SheetTextTile productIdTile_ { "Product ID", SheetGlyph::microphone };
    SheetTextTile rightQmxTile_ { "Right QMX", SheetGlyph::microphoneRight };
    SheetToggleButton qmxVerifiedToggle_ { "QMX identity verified", SheetGlyph::check };
    SheetToggleButton leftHeardToggle_ { "Left heard", SheetGlyph::check };
    SheetToggleButton rightHeardToggle_ { "Right heard", SheetGlyph::check };
    SheetToggleButton oneClockToggle_ { "One clock", SheetGlyph::clock };
    SheetComboBox smoothingCombo_ { "Smoothing", SheetGlyph::smoothing };
    SheetToggleButton relativeLevelToggle_ { "Relative level", SheetGlyph::level };
    SheetIconButton resetViewButton_ { "Reset view", SheetGlyph::graph };
    SheetComboBox graphViewCombo_ { "Graph view", SheetGlyph::graph };

    juce::Image logoImage_;
    juce::Image brandSymbolImage_;
    juce::Label sheetKickerLabel_;
    juce::Label sheetTitleLabel_;
    juce::Label measureTitleLabel_;
    juce::Label measureInstructionLabel_;
    juce::Label sheetNoteLabel_;
    juce::Label sheetDetailLabel_;
    juce::Label setupStatusLabel_;
    juce::Label qmxSafetyLabel_;
    SheetIconButton backButton_ { "Back", SheetGlyph::back };
    juce::TextEditor diagnosticsEditor_;
    juce::TextEditor filterListEditor_;
    juce::Component sheetContent_;
    juce::Viewport sheetViewport_;
    ToolDock toolDock_;
    GuideRail guideRail_;
    guidepresentation::GuideActionResults actionResults_ {};
    bool projectOpened_ = false;
    bool listeningStopped_ = false;
    std::string linkedPairMessage_;
    AwakeningCanvas awakeningCanvas_ { juce::Image(), AwakeningState::resting };
    ResponseGraph responseGraph_;
    uipresentation::Navigation navigation_;
    uipresentation::Page page_ = uipresentation::Page::workspace;
    workspacepresentation::WorkspacePresentation workspace_ {};
    bool projectSaved_ = false;
    bool presentationPreview_ = false;
    bool reviewMode_ = false;
    bool legacyProjectOpened_ = false;
    bool preflightPassed_ = false;
    bool leftPathConfirmed_ = false;
    bool rightPathConfirmed_ = false;
    std::string setupCheckIdentity_;
    std::string mappingSignature_;
    std::string mappingSelectionSignature_;
    std::string mappingChoicesSignature_;
    std::string overlaySignature_;
    std::vector<std::unique_ptr<juce::Component>> channelOverlays_;
    // The window's state when the workspace was last saved or opened: the Save
    // tile reads "Saved" only while the workspace is still that one.
    standing::WindowState savedIn_;

    // Workflow state the members above do not hold, and the workflow's helpers.
    bool moveMicrophonePromptOpen_ = false;
    std::string leftPairText_;
    // What the Measurements page says while the capture runs: which ear is repeated and what is kept.
    std::string captureNote_;
    bool prepareOnlyPreview_ = false;
    bool userUpdatePending_ = false;
    bool refinementFinishReported_ = false;
    std::string mappingInputDevice_;
    std::string mappingOutputDevice_;

    bool captureGateClosed() const;
    core::SweepSpec captureSweep() const;
    void promptCaptureSetup(const juce::String& title, const juce::String& message, const juce::String& buttonText,
                            std::function<void()> onContinue);
    void bindMappingToSession(const core::ProductionAcquisitionMapping& mapping);
    void reportStartFailure(const std::string& reason);
    void launchCapture(unsigned generation, core::ChannelSide side, const core::SweepSpec& sweep,
                       const core::ProductionAcquisitionMapping& mapping);
    bool somethingToFit() const;
    bool playbackRequested() const;
    void reportEqFailure(const std::string& reason);
    bool collectPreview(const PreviewResult& result);
    void startPreviewJob();
    void takeRefinement(RefinementTake& take);
    void dropEqWorkInFlight(const char* pendingAverageReason);
    EqFacts eqFacts() const;
    void commitTargetDrafts(TargetDrafts drafts, std::string active);
    void selectBuiltInTarget(const std::string& key, core::TargetDefinition (*make)());
    juce::AudioIODevice* deviceForMenu();
    void applyDeviceSetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup, const juce::String& failurePrefix);

    // Projects, recovery and export helpers (app/project).
    // Which action would replace the workspace: its question says so.
    enum class WorkspaceSwitch { newProject, open };
    bool workspaceSaved() const;
    bool workspaceMaySwitch(WorkspaceSwitch action);
    ProjectWorkspace projectWorkspace() const;
    ProjectWriters projectWriters();
    void adoptSavedWorkspace(ProjectWorkspace workspace);
    void recalibrateView();
    void postStartupRecoveryPrompt();
    void offerRecovery();
    void tidyWorkspaces();
    const core::MeasurementSession& exportedMeasurement() const;

    // What the window's own painting showed when last repainted.
    std::optional<OwnPainting> paintedOwn_;

    // Set first by the destructor: teardown finishes work but starts none.
    bool closing_ = false;
};

} // namespace velmora::app
