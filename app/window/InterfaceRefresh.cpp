// The one place where the window's state is pushed into its widgets, after
// every action and on every tick while no capture runs.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "core/acquisition/AcquisitionPreflight.h"

namespace velmora::app
{

namespace
{

using core::WorkflowStage;
using workspacepresentation::WorkspaceTileStatus;

// Rounds to a fixed two places, so -21.256 reads -21.26 and 3 reads 3.00, which keeps the figures
// in the normalization note comparable.
juce::String twoDecimals(double value)
{
    return juce::String(value, 2);
}

// An ear counts as measured when both vectors hold something. Their lengths are not compared here,
// so a true result says nothing about whether frequencies and magnitudes pair up.
bool hasResponse(const core::ChannelMeasurement& ear)
{
    return !ear.response.frequency_hz.empty() && !ear.response.magnitude_db.empty();
}

// Restores the refresh-pass marker on every exit, exceptions included.
struct PassMarker
{
    bool& flag;
    // What the flag held before this pass: false for the outermost refresh, true for one started
    // inside another. The destructor puts this value back instead of plain false, so the end of a
    // nested pass leaves the outer pass's cache in use.
    bool outer;
    explicit PassMarker(bool& marker) : flag(marker), outer(marker) { flag = true; }
    ~PassMarker() { flag = outer; }
    PassMarker(const PassMarker&) = delete;
    PassMarker& operator=(const PassMarker&) = delete;
};

} // namespace

// Collects the facts once, then hands them to the section methods below. The order matters:
// several sections read what an earlier one stored in a member or in the dock, as noted at the
// steps concerned.
void MainComponent::refreshUi()
{
    // While this marker lives, the default audioCapabilities_ hook answers from capabilityCache_,
    // so the engine is asked at most once per pass and the sections judge the same device state.
    // Outside a pass the hook goes to the engine every time.
    const PassMarker pass(capabilityCacheActive_);
    if (!pass.outer)
    {
        // Only the outermost pass starts afresh; a nested one keeps its answers.
        capabilityCache_.reset();
        // The caches are emptied when an outermost pass starts, not when it ends. What remains in
        // capabilityCache_ after a pass does no harm to later callers, because the default hook
        // ignores it while the marker is false.
        liveCapabilityCache_.reset();
    }
    // Read once and passed on, so a capture that ends halfway through the pass cannot leave some
    // controls locked and others free. The next pass picks up the change.
    const bool capturing = engine_.running.load();
    // Every action refreshes: texts of this pass see the playback it left.
    notePlaybackChoice();

    synchronizeSetupCheck();
    const auto mapping = selectedMapping();
    const auto capabilities = audioCapabilities_();
    const auto preflight = core::AcquisitionPreflight::validate(mapping, capabilities);
    // Kept in a member because refreshMeasureControls decides from it whether the measure button
    // may be pressed; this has to be set before that call.
    preflightPassed_ = preflight.ready;
    // The middle text is for an open device with both names known that still fails validation. A
    // closed device, or one lacking an input or output name, gets the last text, since there is
    // nothing to check yet.
    if (preflight.ready)
        setupStatusLabel_.setText("Setup checked. You can now measure.", juce::dontSendNotification);
    else if (capabilities.open && !capabilities.inputDevice.empty() && !capabilities.outputDevice.empty())
        setupStatusLabel_.setText("Insert the QMXs, then select Check setup in Audio.", juce::dontSendNotification);
    else
        setupStatusLabel_.setText("Choose your headphone output and microphone input in Audio.",
                                  juce::dontSendNotification);
    // Until both paths are confirmed, and while a test runs, the tile keeps the value it had. Once
    // they are, a failing preflight still shows "Signal OK": sound arrives, but the setup as a
    // whole does not qualify.
    if (leftPathConfirmed_ && rightPathConfirmed_ && !audioTestRunning_)
    {
        microphonePathTile_.setValueText(preflight.ready ? "Ready" : "Signal OK");
        microphonePathTile_.setTileSelected(preflight.ready);
    }

    if (measurementsPageOpen_ && takeReview_ != nullptr)
    {
        takeReview_->setMeasurementLink(linkMeasurements_, canLinkMeasurements());
        // The review counts as busy for the whole measurement flow, but the capture note is passed
        // on during a capture alone. Any stage other than MeasuringRight gives the Left wording.
        takeReview_->setCaptureActive(capturing || measurementFlowActive_,
                                      workflow_.stage() == WorkflowStage::MeasuringRight
                                          ? "Measuring Right. Keep still."
                                          : "Measuring Left. Keep still.",
                                      capturing ? fromUtf8(captureNote_) : juce::String());
    }

    measureTitleLabel_.setText(core::CalibrationWorkflow::stageText(workflow_.stage()), juce::dontSendNotification);
    refreshMeasureControls(capturing);
    refreshControlEnablement(capturing);
    refreshGraphViewChoices();
    refreshTargetTiles();
    refreshSheetTexts();
    // Has to run before refreshDock: it stores graphShown in workspace_, which refreshDock reads
    // back, and its result decides whether the export tile opens.
    const bool hasData = refreshGraphSources();
    refreshDock(hasData, capturing);
    // Follows refreshDock because it asks the dock whether the listen item is enabled, and that
    // answer comes from the presentation applied there.
    refreshListeningTile();
    refreshQmxTiles();
    selectDockItemForPage();

    // The first match wins, so a passed setup shows as ready whatever the other facts say. One
    // partial fact, such as a checked left path alone, is enough for preparing.
    const auto facts = currentGuideFacts();
    if (facts.setupPassed)
        awakeningCanvas_.setState(AwakeningState::ready);
    else if (facts.setupConfigured || facts.leftPathChecked || facts.rightPathChecked)
        awakeningCanvas_.setState(AwakeningState::preparing);
    else
        awakeningCanvas_.setState(AwakeningState::resting);

    refreshLivePlaybackUi();
    refreshGuide();
    refreshToolSheet();
    // Called by hand although the window's size need not have changed, so that the layout follows
    // the state and texts set above.
    resized();
    repaintIfOwnPaintingChanged();
}

// Turns the workflow stage into one row of button text, instruction and permission, so the three
// cannot drift apart. The stages are tested in turn, and one that no test names ends in the
// "Measurement complete" row, which cannot be measured from.
void MainComponent::refreshMeasureControls(bool capturing)
{
    struct Row
    {
        const char* button;
        const char* instruction;
        bool measurable;
    };
    // Id 3 is "One mono QMX" in configureQmxControls. With a single microphone the user has to
    // move it between the two sides, so the instruction after Left differs.
    const bool oneMono = qmxSetupCombo_.getSelectedId() == 3;
    const auto stage = workflow_.stage();
    const auto row = [&]() -> Row {
        if (stage == WorkflowStage::Ready)
            return { "Measure Left",
                     "Fit both Plugs securely, keep the headphone and cables still, then measure Left.", true };
        if (stage == WorkflowStage::MeasuringLeft || stage == WorkflowStage::MeasuringRight)
            return { stage == WorkflowStage::MeasuringLeft ? "Measuring Left..." : "Measuring Right...",
                     "Sweep in progress: keep the setup still. Abort is available.", false };
        if (stage == WorkflowStage::LeftNeedsRetry)
            return { "Retry Left",
                     "Check the Left Plug fit and connection, then retry. No Right capture has been changed.", true };
        if (stage == WorkflowStage::LeftAcceptedReadyForRight)
            return { "Measure Right",
                     oneMono ? "Left is saved. Move your QMX to the right ear, fit it securely, then measure Right."
                             : "Left passed and is retained. Keep the fit still, then measure Right.",
                     true };
        if (stage == WorkflowStage::RightNeedsRetry)
            return { "Retry Right",
                     "Check the Right Plug fit and connection, then retry. Accepted Left data is retained.", true };
        return { "Measurement complete",
                 "Both channels passed existing QC. Review the graph, continue, or optionally repeat/reseat either "
                 "side; no acoustic score is applied.",
                 false };
    }();
    measureButton_.setButtonText(row.button);
    measureInstructionLabel_.setText(row.instruction, juce::dontSendNotification);
    // The row's own permission is not enough. In LeftNeedsRetry with a failed preflight, for
    // example, the button reads "Retry Left" but stays disabled until the setup passes.
    measureButton_.setEnabled(row.measurable && preflightPassed_ && !capturing);
}

void MainComponent::refreshControlEnablement(bool capturing)
{
    // Taken as a number for the range test on 9 to 12 further down. Inserting or reordering
    // WorkflowStage enumerators shifts that range without a compile error, so check both together.
    const int stage = static_cast<int>(workflow_.stage());
    abortButton_.setEnabled(capturing);
    // While a test runs, the button that started it becomes its stop button and the other one is
    // locked. During a path check, testSoundButton_ is disabled and checkSetupTestButton_ stays
    // enabled. With no test running, both depend on whether a capture is in progress.
    testSoundButton_.setEnabled(audioTestRunning_ ? !audioTestIsPathCheck_ : !capturing);
    checkSetupTestButton_.setEnabled(audioTestRunning_ ? audioTestIsPathCheck_ : !capturing);
    leftHeardToggle_.setEnabled(leftPathConfirmed_ && !capturing);
    rightHeardToggle_.setEnabled(rightPathConfirmed_ && !capturing);
    // These choose devices, channels, microphones, takes and targets, the things a running sweep
    // depends on or its result is tied to, so they are held still until the capture ends.
    for (auto* control : std::initializer_list<juce::Component*> {
             &outputButton_, &inputButton_, &sampleRateButton_, &bufferButton_, &leftInputCombo_, &rightInputCombo_,
             &leftOutputCombo_, &rightOutputCombo_, &qmxSetupCombo_, &productIdTile_, &rightQmxTile_,
             &measurementTakesButton_, &useReferenceButton_, &loadTargetButton_ })
        control->setEnabled(!capturing);
    const bool complete = stage >= 9 && stage <= 12;
    repeatLeftButton_.setEnabled(complete && !capturing);
    repeatRightButton_.setEnabled(complete && !capturing);
    // A finished measurement is not required: one stored capture is enough to save, so a session
    // with Left alone can be kept. Preview data is not a project and cannot be saved.
    saveButton_.setEnabled((complete || !workflow_.session().captures.empty()) && !presentationPreview_ && !capturing);
    undoTargetButton_.setEnabled(!targetUndo_.empty());
    resetTargetButton_.setEnabled(targetOriginal_.has_value());
    // Needs a target and a valid normalization, and nothing under way that uses or changes them.
    // The capture flag and the flow flag are separate, and either one blocks the build.
    buildCorrectionButton_.setEnabled(eqTarget_.has_value() && workflow_.session().measurement.normalization.valid
                                      && !reviewMode_ && !previewRunning_ && !capturing && !measurementFlowActive_);
    exportButton_.setEnabled(!reviewMode_ && !presentationPreview_ && eqReady());
    graphViewCombo_.setEnabled(!presentationPreview_);

    const bool testSoundRunning = audioTestRunning_ && !audioTestIsPathCheck_;
    const bool pathCheckRunning = audioTestRunning_ && audioTestIsPathCheck_;
    testSoundButton_.setButtonText(testSoundRunning ? "Stop test" : "Test sound");
    checkSetupTestButton_.setButtonText(pathCheckRunning ? "Stop test" : "Check setup");
}

void MainComponent::refreshGraphViewChoices()
{
    // Null when there is no live controller; appliedPlaying is then false and the tests after it
    // never touch the pointer.
    const auto* state = liveController_ != nullptr ? &liveController_->state() : nullptr;
    const bool appliedPlaying = state != nullptr && state->correctionLoaded
                                && state->status == live::LivePlaybackStatus::Running && state->receivingSystemOutput;
    // View 7 shows the EQ being applied to playback, so it gives way to Measurement once the
    // correction, the running playback, the incoming system sound or the routing is gone. The
    // changes in this method send no notification, so they do not set off the combo's change
    // handler from within a refresh.
    if (graphViewCombo_.getSelectedId() == 7 && !(appliedPlaying && state->routingEngaged))
        graphViewCombo_.setSelectedId(1, juce::dontSendNotification);
    graphViewCombo_.setItemEnabled(7, appliedPlaying);

    // Moves the selection off views whose data has gone, for example after a correction was
    // discarded. Predicted (3) needs both correction_ and fit_; if either is missing the choice
    // becomes Measurement (1), which needs neither.
    switch (graphViewCombo_.getSelectedId())
    {
    case 2:
    case 4:
        // Fitted is shown within the combined view: choosing id 2 ends at 5 when a fit exists, and
        // at 1 when none does.
        graphViewCombo_.setSelectedId(5, juce::dontSendNotification);
        if (!fit_)
            graphViewCombo_.setSelectedId(1, juce::dontSendNotification);
        break;
    case 3:
        if (!correction_ || !fit_)
            graphViewCombo_.setSelectedId(1, juce::dontSendNotification);
        break;
    case 5:
        if (!correction_)
            graphViewCombo_.setSelectedId(1, juce::dontSendNotification);
        break;
    case 6:
        if (!correction_ || !correction_->left.rolling_disc_analysis)
            graphViewCombo_.setSelectedId(1, juce::dontSendNotification);
        break;
    default:
        break;
    }

    // Read again, because the switch above may have replaced the selection; the controls below
    // must match the view that is shown now.
    const int id = graphViewCombo_.getSelectedId();
    const bool normalised = workflow_.session().measurement.normalization.valid;
    smoothingCombo_.setEnabled(id == 1 || id == 3);
    // Relative levels need a valid normalization and apply to the Measurement view alone; in the
    // other views the toggle is disabled and its tooltip says why.
    relativeLevelToggle_.setEnabled(id == 1 && !presentationPreview_ && normalised);
    smoothingCombo_.setTooltip("Display smoothing affects Measured and Predicted only. Correction uses fixed "
                               "1/24-octave analysis; Fitted and Target are unchanged.");
    relativeLevelToggle_.setTooltip(id == 1 ? "Switch between raw and relative measurement levels."
                                            : "This view uses its defined EQ or prediction level.");
    graphViewCombo_.setItemEnabled(2, fit_.has_value());
    graphViewCombo_.setItemEnabled(5, correction_.has_value());
    graphViewCombo_.setItemEnabled(3, correction_.has_value() && fit_.has_value());
    graphViewCombo_.setItemEnabled(4, fit_.has_value());
}

void MainComponent::refreshTargetTiles()
{
    const bool reference = activeTargetKey_ == "velmora-reference";
    const bool flat = activeTargetKey_ == "tavuno-flat";
    // Any non-empty key other than the two built-in ones counts as a loaded target, so at most one
    // of the three tiles is marked active, and an empty key marks none.
    const bool loaded = !activeTargetKey_.empty() && !reference && !flat;
    useReferenceButton_.setValueText(reference ? "Active" : "Velmora");
    useReferenceButton_.setTileSelected(reference);
    flatTargetButton_.setValueText(flat ? "Active" : "0 dB");
    flatTargetButton_.setTileSelected(flat);
    loadTargetButton_.setValueText(loaded ? "Active" : "CSV");
    loadTargetButton_.setTileSelected(loaded);

    // A target changed since the last EQ takes precedence over the stage text, since the stage
    // would describe a correction made for the earlier target.
    buildCorrectionButton_.setValueText(targetChangedSinceEq_ ? juce::String("Changed") : juce::String(eqStage()));
    responseGraph_.setOptimising(optimising_);
    saveButton_.setValueText(workspaceSaved() ? "Saved" : "");
    exportButton_.setValueText(eqReady() ? "Ready" : "Not ready");
}

void MainComponent::refreshSheetTexts()
{
    const auto& normalization = workflow_.session().measurement.normalization;
    if (normalization.valid)
        sheetNoteLabel_.setText("Normalization (800-1250 Hz, unsmoothed median)\nL = "
                                    + twoDecimals(normalization.left_reference_db) + " dB    R = "
                                    + twoDecimals(normalization.right_reference_db) + " dB\nL - R = "
                                    + twoDecimals(normalization.left_minus_right_db) + " dB\nCommon offset = "
                                    + twoDecimals(normalization.common_offset_db) + " dB",
                                juce::dontSendNotification);
    else
        sheetNoteLabel_.setText("Relative-level normalization becomes available after both channels pass.",
                                juce::dontSendNotification);
    if (eqTarget_)
        sheetDetailLabel_.setText(
            fromUtf8("Target: " + eqTarget_->name + " v" + eqTarget_->version + " | " + eqTarget_->referencePlane),
            juce::dontSendNotification);
    else
        sheetDetailLabel_.setText("Target: not selected", juce::dontSendNotification);
}

// Binds what the response graph shows; true when the session has measured data.
bool MainComponent::refreshGraphSources()
{
    const auto& session = workflow_.session().measurement;
    // One measured ear is enough. This looks at the workflow's own session, even when a calibrated
    // one is what gets drawn below.
    const bool hasData = hasResponse(session.left) || hasResponse(session.right);
    // Preview curves step back as soon as real data exists, so measured and preview responses are
    // never bound together.
    const bool previewData = !hasData && presentationPreview_ && previewResponse_
                             && !previewResponse_->frequencies.empty();
    // On the review page a target alone is worth a graph, because it can be edited there before
    // anything has been measured.
    const bool graphShown = hasData || previewData || (page_ == uipresentation::Page::review && eqTarget_);
    workspace_.graphShown = graphShown;

    responseGraph_.leftTakeCount = currentAverage_ ? currentAverage_->left.sources.size() : 0;
    responseGraph_.rightTakeCount = currentAverage_ ? currentAverage_->right.sources.size() : 0;
    responseGraph_.targetEditing = page_ == uipresentation::Page::review;

    // One of three sources fills the graph. The review page comes first, even if view 7 is still
    // selected; applied playback needs both that view and a loaded correction; everything else
    // shows measurement or preview data.
    if (page_ == uipresentation::Page::review)
    {
        refreshTargetGraph();
    }
    else if (graphViewCombo_.getSelectedId() == 7 && liveController_ != nullptr
             && liveController_->state().correctionLoaded)
    {
        refreshAppliedPlaybackGraph();
    }
    else
    {
        // The calibrated session is preferred when there is one. Null pointers below mean "not
        // present": without measured data the target, correction and fit are withheld as well, so
        // they do not appear over a preview.
        const core::MeasurementSession* shown = calibratedSession_ ? &*calibratedSession_ : &session;
        responseGraph_.bindSources(hasData ? shown : nullptr, hasData && eqTarget_ ? &*eqTarget_ : nullptr,
                                   hasData && correction_ ? &*correction_ : nullptr,
                                   hasData && fit_ ? &*fit_ : nullptr, previewData ? &*previewResponse_ : nullptr,
                                   previewData && previewTarget_ ? &*previewTarget_ : nullptr,
                                   navigation_.generation);
        // View modes count from zero and combo ids from one, so Predicted (id 3) is mode 2.
        // Renumbering the combo's items would therefore change what is drawn. The extra sync is
        // spent only when the mode differs.
        if (responseGraph_.viewMode != graphViewCombo_.getSelectedId() - 1)
        {
            responseGraph_.viewMode = graphViewCombo_.getSelectedId() - 1;
            responseGraph_.sync();
        }
    }
    return hasData;
}

void MainComponent::refreshDock(bool hasData, bool capturing)
{
    const auto facts = currentGuideFacts();
    // Copied out first, because the next statement replaces workspace_ as a whole and graphShown
    // has to be handed to its successor.
    const bool graphShown = workspace_.graphShown;
    workspace_ = workspacepresentation::makeWorkspacePresentation(facts, graphShown);
    auto& exportTile = workspace_.tiles[static_cast<size_t>(WorkspaceItem::exportFiles)];
    // Measured data opens the export tile whatever the guide facts say about it; during a capture
    // it keeps the state the presentation gave it.
    if (hasData && !capturing)
    {
        exportTile.awake = true;
        exportTile.enabled = true;
        exportTile.action = workspacepresentation::WorkspaceAction::openExport;
    }
    // Awake is forced for every tile, so whether one can be used shows through its enabled flag
    // alone.
    for (auto& tile : workspace_.tiles)
        tile.awake = true;
    // dockTiles changes a copy, so workspace_ keeps the labels and flags it was built with and
    // just the dock sees the adjusted ones.
    toolDock_.applyPresentation(dockTiles(workspace_, capturing));

    // A disabled tile says why; an enabled one shows its own description.
    for (const auto item : { WorkspaceItem::measurements, WorkspaceItem::listen, WorkspaceItem::qmx,
                             WorkspaceItem::audio, WorkspaceItem::profile, WorkspaceItem::eq })
    {
        // For the listen tile this tooltip is provisional: refreshListeningTile runs later in the
        // same pass and replaces it when a live controller exists.
        auto& button = toolDock_.buttonFor(item);
        if (toolDock_.isItemEnabled(item))
        {
            button.setTooltip(button.getDescription());
            continue;
        }
        const juce::String reason = capturing ? "Finish or stop the current measurement first."
                                    : item == WorkspaceItem::eq ? "Make or open a measurement to edit EQ."
                                                                : "Complete the current setup step first.";
        button.setTooltip(reason);
    }

    // Comes before the link state is handed out, so the review and the dock both get the answer as
    // it stands after the sources were updated. The review's earlier call in refreshUi came before
    // that.
    updateMeasurementSources();
    if (takeReview_ != nullptr)
        takeReview_->setMeasurementLink(linkMeasurements_, canLinkMeasurements());
    toolDock_.setMeasurementLink(linkMeasurements_, canLinkMeasurements(),
                                 capturing || measurementFlowActive_ || audioTestRunning_);
}

// The dock's own names and enablement of some tiles, given with the
// presentation rather than after it, so that no tile changes (and repaints)
// twice on every refresh.
workspacepresentation::WorkspacePresentation MainComponent::dockTiles(workspacepresentation::WorkspacePresentation shown,
                                                                      bool capturing) const
{
    // Returns a reference into the by-value parameter, which is why edits made through it stay
    // local to this method until the copy is returned.
    const auto tile = [&](WorkspaceItem item) -> workspacepresentation::WorkspaceTilePresentation& {
        return shown.tiles[static_cast<size_t>(item)];
    };
    // Never disabled, since during a capture the same tile is the way to stop it.
    auto& measureLeft = tile(WorkspaceItem::measureLeft);
    measureLeft.label = capturing ? "Stop measurement" : "New measurement";
    measureLeft.enabled = true;
    measureLeft.awake = true;
    measureLeft.status = WorkspaceTileStatus::none;
    if (awaitingLinkedRight_)
        tile(WorkspaceItem::measureRight).enabled = false;
    tile(WorkspaceItem::qmx).label = "QMX setup";
    tile(WorkspaceItem::measurements).enabled = true;
    tile(WorkspaceItem::measurements).label = "Measure";
    // Listen and EQ are closed during a capture, while measurements and projects stay reachable.
    tile(WorkspaceItem::listen).enabled = !capturing;
    tile(WorkspaceItem::listen).label = "Listen";
    tile(WorkspaceItem::profile).enabled = true;
    tile(WorkspaceItem::profile).label = "Projects / Exports";
    tile(WorkspaceItem::eq).enabled = !capturing;
    tile(WorkspaceItem::eq).label = "EQ / Target";
    return shown;
}

void MainComponent::refreshListeningTile()
{
    if (liveController_ == nullptr)
        return;
    const auto capability = liveCapabilities();
    const auto& state = liveController_->state();
    const bool listenEnabled = toolDock_.isItemEnabled(WorkspaceItem::listen);
    const bool running = state.status == live::LivePlaybackStatus::Running;
    const bool receiving = state.receivingSystemOutput;
    const bool requested = state.routingEngaged;
    const bool eqAudible = eqHeard();

    // The first match wins, from missing capability down to audible EQ. Playback that runs with
    // routing engaged but receives no system sound reads CONNECTING; the same without routing
    // reads PLAYBACK OFF. EQ ON or EQ OFF appears only once playback both runs and receives.
    juce::String status;
    if (!capability.available)
        status = "UNAVAILABLE";
    else if (state.status == live::LivePlaybackStatus::Unavailable || state.status == live::LivePlaybackStatus::Failed)
        status = "UNAVAILABLE";
    else if (state.status == live::LivePlaybackStatus::Connecting || state.status == live::LivePlaybackStatus::Waiting)
        status = "CONNECTING";
    else if (!(running && receiving))
        status = requested && !receiving ? "CONNECTING" : "PLAYBACK OFF";
    else
        status = eqAudible ? "EQ ON" : "EQ OFF";
    // Restyling, adding and raising the label on every tick would be wasted work, so this happens
    // only when the text changes. Passing false to toFront keeps the keyboard focus where it is.
    if (playbackStatusLabel_.getText() != status)
    {
        playbackStatusLabel_.setText(status, juce::dontSendNotification);
        playbackStatusLabel_.setName("Playback EQ status");
        playbackStatusLabel_.setDescription(status);
        playbackStatusLabel_.setJustificationType(juce::Justification::centredRight);
        playbackStatusLabel_.setColour(juce::Label::textColourId, juce::Colour(0xffc6ccd2));
        addAndMakeVisible(playbackStatusLabel_);
        playbackStatusLabel_.toFront(false);
    }

    // The tile's wording differs from the status label's: a failure reads "Retry" here and
    // UNAVAILABLE there. Stopping is tested before the waiting case, so playback that is shutting
    // down with routing still engaged does not read as "Waiting".
    juce::String value;
    if (!listenEnabled)
        value = "Measuring";
    else if (state.status == live::LivePlaybackStatus::Connecting)
        value = "Connecting";
    else if (state.status == live::LivePlaybackStatus::Stopping)
        value = "Stopping";
    else if (state.status == live::LivePlaybackStatus::Waiting || (requested && !receiving))
        value = "Waiting";
    else if (state.status == live::LivePlaybackStatus::Failed)
        value = "Retry";
    else if (capability.available)
        value = profile_ ? (eqAudible ? "On" : "Off") : "No EQ";
    else
        value = "Unavailable";

    // The most pressing explanation comes first: a measurement in the way, then a live status
    // text, then missing capability, then no chosen route. The controller's own message is used
    // only when routing is engaged and none of these applies.
    juce::String detail;
    if (!listenEnabled)
        detail = "Finish or stop the measurement before listening.";
    else if (!liveStatusText_.empty())
        detail = fromUtf8(liveStatusText_);
    else if (!capability.available)
        detail = fromUtf8(capability.message);
    else if (!liveRoute_)
        detail = "Choose your output in Audio. No saved project is required.";
    else if (requested)
        detail = fromUtf8(state.message);
    else
        detail = "Start listening. No saved project is required.";

    toolDock_.setItemValue(WorkspaceItem::listen, value, {});
    toolDock_.setItemStatus(WorkspaceItem::listen, eqAudible ? WorkspaceTileStatus::complete : WorkspaceTileStatus::none);
    auto& tile = toolDock_.buttonFor(WorkspaceItem::listen);
    // The description carries value and detail together for assistive tools, for example "EQ
    // On/Off: Off. Start listening. No saved project is required."
    tile.setDescription("EQ On/Off: " + value + ". " + detail);
    tile.setTooltip(detail);
}

void MainComponent::refreshQmxTiles()
{
    const bool oneMono = qmxSetupCombo_.getSelectedId() == 3;
    // The left calibration is needed in every setup; the right one may be missing with a single
    // mono QMX. Left alone is thus "Loaded" for id 3 but "Incomplete" for a pair, and right alone
    // is "Incomplete" in both.
    const bool loaded = qmxCalibrationLeft_ && (qmxCalibrationRight_ || oneMono);
    qmxCalibrationButton_.setValueText(loaded ? "Loaded" : "Set up");
    const int count = (qmxCalibrationLeft_ ? 1 : 0) + (qmxCalibrationRight_ ? 1 : 0);
    toolDock_.setItemValue(WorkspaceItem::qmx, productIdTile_.getText(),
                           loaded ? "Loaded" : count == 1 ? "Incomplete" : "Not loaded");
}

void MainComponent::selectDockItemForPage()
{
    // Pages and dock items are not one to one: workspace and engineering both select brand, and
    // qmx and audio both select audio. There is no default branch, so a compiler with switch
    // warnings enabled can point out a newly added page.
    switch (page_)
    {
    case uipresentation::Page::workspace: toolDock_.setSelectedItem(WorkspaceItem::brand); break;
    case uipresentation::Page::review: toolDock_.setSelectedItem(WorkspaceItem::eq); break;
    case uipresentation::Page::listen: toolDock_.setSelectedItem(WorkspaceItem::listen); break;
    case uipresentation::Page::exportFiles: toolDock_.setSelectedItem(WorkspaceItem::exportFiles); break;
    case uipresentation::Page::qmx:
    case uipresentation::Page::audio: toolDock_.setSelectedItem(WorkspaceItem::audio); break;
    case uipresentation::Page::projects: toolDock_.setSelectedItem(WorkspaceItem::profile); break;
    case uipresentation::Page::engineering: toolDock_.setSelectedItem(WorkspaceItem::brand); break;
    }
}

} // namespace velmora::app
