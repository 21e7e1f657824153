// The guide: the workflow state condensed into guide facts, and the guide
// rail's texts, rewritten per page with what only the window knows.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "core/acquisition/AcquisitionPreflight.h"

namespace velmora::app
{

namespace
{

using guidepresentation::CaptureProgress;
using uipresentation::Page;

// Any state other than 1, 2 or 3 counts as not measured, so an unexpected value never makes the
// guide claim a take.
CaptureProgress progressOf(int channelState)
{
    switch (channelState)
    {
    case 1: return CaptureProgress::measuring;
    case 2: return CaptureProgress::needsRetry;
    case 3: return CaptureProgress::accepted;
    default: return CaptureProgress::notMeasured;
    }
}

} // namespace

// Whether the centre shows the response graph once this refresh has laid it out.
bool MainComponent::graphShowing() const
{
    // The Measurements page takes the centre, so it wins even while the layout flag for the graph
    // is still set.
    return !measurementsPageOpen_ && workspace_.graphShown;
}

int MainComponent::currentGuidePage() const
{
    // There is no default case, so a compiler can warn when a new page is added without a guide
    // page. The workspace leaves the switch and takes the return below.
    switch (page_)
    {
    case Page::review: return guidepresentation::reviewPage;
    case Page::listen: return guidepresentation::listenPage;
    case Page::exportFiles: return guidepresentation::exportPage;
    case Page::qmx: return guidepresentation::qmxPage;
    case Page::audio: return guidepresentation::audioPage;
    case Page::projects: return guidepresentation::projectsPage;
    case Page::engineering: return guidepresentation::engineeringPage;
    case Page::workspace: break;
    }
    return guidepresentation::workspacePage;
}

// Gathers the session, engine, control and window state into one value. guidePresentation and
// refreshGuide both work from the same copy, so the page and the recorded message cannot differ
// between them within one refresh.
guidepresentation::GuideFacts MainComponent::currentGuideFacts()
{
    const auto mapping = selectedMapping();
    const auto capabilities = audioCapabilities_();
    const auto& session = workflow_.session();

    guidepresentation::GuideFacts facts;
    // A copy with both playback confirmations forced on, so that a missing confirmation cannot be
    // what fails this validation. The setup can therefore count as configured while the real
    // mapping, validated again below, is not yet accepted.
    auto confirmed = mapping;
    confirmed.leftPlaybackConfirmed = true;
    confirmed.rightPlaybackConfirmed = true;
    facts.setupConfigured = core::AcquisitionPreflight::validate(confirmed, capabilities).ready;
    facts.leftPathChecked = mapping.leftPlaybackConfirmed;
    facts.rightPathChecked = mapping.rightPlaybackConfirmed;
    // A passed check is not enough by itself: the mapping is validated again against the
    // capabilities read at the start of this call, so a device change after the check can turn
    // this false. A stored measurement under review never counts as passed.
    facts.setupPassed = !reviewMode_ && preflightPassed_
                        && core::AcquisitionPreflight::validate(mapping, capabilities).ready;
    facts.leftCapture = progressOf(session.left.state);
    facts.rightCapture = progressOf(session.right.state);
    facts.targetSelected = eqTarget_.has_value();
    facts.correctionReady = correction_.has_value();
    facts.renderReady = fit_.has_value();
    // A profile that exists only in memory does not count as saved; the project must be saved too.
    facts.profileSaved = profile_.has_value() && projectSaved_;
    facts.storedMeasurementOpen = reviewMode_;
    facts.previewShown = presentationPreview_ && previewResponse_.has_value();
    facts.page = currentGuidePage();
    facts.listening = engine_.auditionActive.load();
    facts.listeningBypassed = engine_.auditionDsp.bypassed.load();
    facts.listeningStopped = listeningStopped_;
    facts.projectOpen = projectOpened_;
    const int smoothingId = smoothingCombo_.getSelectedId();
    // A preview is always treated as relative. Otherwise the toggle alone does not suffice: the
    // measurement must also carry a valid normalization.
    facts.relativeLevels = presentationPreview_
                           || (relativeLevelToggle_.getToggleState() && session.measurement.normalization.valid);
    // Id 1 means smoothing is off and gives denominator 0. Every other id is itself the
    // denominator, so id 6 gives 6; items added to the combo must keep to this.
    facts.smoothingOn = smoothingId != 1;
    facts.smoothingDenominator = smoothingId == 1 ? 0 : smoothingId;
    // Combo ids start at 1 and the guide's views at 0, so id 7 becomes view 6. The switch in
    // refreshGuide uses the unshifted ids.
    facts.graphView = graphViewCombo_.getSelectedId() - 1;
    facts.workspaceNotice = linkedPairMessage_;
    facts.setupStatus = setupStatusLabel_.getText().toStdString();
    facts.safetyNotice = mapping.powering == core::QmxPoweringMode::Direct48vPhantomProhibited
                             ? "Never connect a QMX directly to 48 V phantom. Select safe plug-in power or a "
                               "protected adapter."
                             : "";
    // The message fields are handed over empty. What later code reads from latestMessage and
    // latestDoneHere comes from actionResults_, where showOutcome records each outcome with its
    // page, so the page has to be filled in before this point.
    facts.latestMessage.clear();
    facts.latestNeedsAttention = false;
    return actionResults_.apply(std::move(facts));
}

// The guide model's presentation, rewritten per page with what only the window knows.
guidepresentation::GuidePresentation MainComponent::guidePresentation(const guidepresentation::GuideFacts& facts)
{
    // The model's texts are the starting point, and the blocks below run in order over them.
    // Several can apply to one refresh, and a later assignment replaces an earlier one, so their
    // order is their priority. Moving a block changes which text the user sees.
    auto presentation = guidepresentation::makeGuidePresentation(facts);
    const bool capturing = engine_.running.load();
    const int page = facts.page;
    // Item 3 is the single mono QMX, which has to be moved between ears; the Audio and workspace
    // texts add that instruction.
    const bool oneMono = qmxSetupCombo_.getSelectedId() == 3;
    // Null while there is no live controller, so each use below checks it first. controllerActive
    // is then false, the same as with routing stopped.
    const auto* live = liveController_ != nullptr ? &liveController_->state() : nullptr;
    const bool controllerActive = live != nullptr && live->routingEngaged;

    // The setup status fills the line only when no recorded outcome is waiting in it.
    if (!capturing && !facts.setupPassed && page == guidepresentation::workspacePage && facts.latestMessage.empty())
        presentation.latestStatus = setupStatusLabel_.getText().toStdString();

    // The calibration status replaces the line even when an outcome was recorded. An outcome that
    // belongs to this page is put back near the end of the method.
    if (page == guidepresentation::qmxPage)
    {
        presentation.showStepProgress = false;
        presentation.kicker = "QMX CALIBRATION";
        presentation.headline = "Your QMX";
        presentation.body = "Product ID and calibration files are optional. Load your supplied files to include QMX "
                            "microphone correction. Never connect a QMX directly to 48 V phantom power.";
        presentation.details = "The Product ID is read from the files; edit it only to override. Use Normal pair "
                               "unless you have separate mono QMXs. Never connect a QMX directly to 48 V phantom "
                               "power; use a compatible microphone adapter.";
        presentation.latestStatus = calibrationStatus().toStdString();
    }
    if (page == guidepresentation::exportPage && fit_)
        presentation.body = "These curves show the actual Left and Right EQ saved in the export, including the "
                            "common preamp of "
                            + juce::String(fit_->common_preamp_db, 2).toStdString()
                            + " dB. They are not the predicted headphone response. No display smoothing is applied.";
    if (page == guidepresentation::audioPage)
    {
        presentation.body = "Choose where to listen and which microphone to measure with.";
        presentation.details = "Test sound is optional: it plays Left, then Right, before you insert the QMXs. Check "
                               "setup tests playback and microphone capture automatically after you insert them.";
        if (oneMono)
            presentation.details += " Move your single QMX to the ear being tested before each check.";
        // A recorded outcome keeps the line. Without one, the live playback text comes first and
        // the setup status is the fallback.
        if (facts.latestMessage.empty())
            presentation.latestStatus =
                !liveStatusText_.empty() ? liveStatusText_ : setupStatusLabel_.getText().toStdString();
    }
    // Applies only between the two ears: Left is accepted and the one microphone must change
    // sides. With other QMX setups the model's own text stays.
    if (page == guidepresentation::workspacePage && oneMono
        && workflow_.stage() == core::WorkflowStage::LeftAcceptedReadyForRight)
        presentation.body = "Left is saved. Move your QMX to the right ear, fit it securely, then select Measure Right.";
    if (page == guidepresentation::projectsPage)
    {
        presentation.showStepProgress = false;
        presentation.kicker = "PROJECTS";
        presentation.headline = "Your projects";
        presentation.body = "Save your work or open a Tavuno project.";
        presentation.details = "Older project folders can also be opened. Opening a project does not start playback.";
    }
    // This clears only what the model wrote. The listening and target blocks below set their own
    // graph status afterwards.
    if (!workspace_.graphShown)
        presentation.graphStatus.clear();
    if (correction_ && correction_->settings.version == "qmx-rolling-disc-envelope-radius6-test-v3")
        presentation.details += "\n\nINTERNAL TEST: rolling-disc notch correction, horizontal diameter 0.35 octave, "
                                "vertical radius 6.0 dB. Listening validation pending. Original measurements remain "
                                "unchanged.";
    if (page == guidepresentation::engineeringPage)
    {
        // Both editors are refilled first because the details are copied from their text;
        // otherwise the page would show the previous diagnostics or filters. The filter list is
        // added only when there is a fit.
        refreshDiagnostics();
        refreshFilterList();
        presentation.showStepProgress = false;
        presentation.kicker = "ENGINEERING";
        presentation.body = "Advanced channel mapping and buffer size. Open Details for diagnostics and fitted filters.";
        presentation.details = "CHANNEL MAPPING\nInput channels capture the QMX signals; output channels play "
                               "measurement and setup-test sounds. Use Audio for normal setup.\n\n"
                               + diagnosticsEditor_.getText().toStdString();
        if (fit_)
            presentation.details += "\n\n" + filterListEditor_.getText().toStdString();
    }
    // One ear that is measuring, needs a retry or is accepted is enough to keep the step-by-step
    // guidance instead of the welcome texts.
    const bool bothNotMeasured = facts.leftCapture == CaptureProgress::notMeasured
                                 && facts.rightCapture == CaptureProgress::notMeasured;
    if (page == guidepresentation::workspacePage && !capturing && !reviewMode_ && bothNotMeasured)
    {
        presentation.showStepProgress = false;
        presentation.kicker = "TAVUNO";
        presentation.headline = "Your sound";
        presentation.body = "Listen with or without EQ, or measure your headphones.";
        presentation.latestStatus = facts.setupPassed ? "Setup checked. Select Measure Left when ready."
                                                      : "Choose your output in Audio to start listening.";
        presentation.details = "Listening does not require a project or microphone. To measure, choose your "
                               "microphone in Audio and run Check setup after inserting the QMXs.";
    }
    // Runs after the welcome texts. If a fit exists while neither ear is measured, this headline
    // and body win but the kicker set above stays. The status is emptied so that the playback
    // block or a recorded outcome can fill it.
    if (page == guidepresentation::workspacePage && !capturing && facts.renderReady)
    {
        presentation.headline = "Your correction is ready";
        presentation.body = "Listen with EQ, edit your target, or export the correction.";
        presentation.latestStatus.clear();
    }
    // The workspace becomes a playback page too once there is a profile, engaged routing or a live
    // status text. With a live controller these texts then replace the ready-to-export ones above.
    const bool listeningPage = page == guidepresentation::listenPage
                               || (page == guidepresentation::workspacePage
                                   && (profile_ || (live != nullptr && live->routingEngaged) || !liveStatusText_.empty()));
    if (listeningPage && live != nullptr && !capturing)
    {
        presentation.showStepProgress = false;
        presentation.kicker = "PLAYBACK";
        presentation.headline = "Your sound";
        presentation.body = "Start playback routing, then switch EQ on or off while music continues.";
        presentation.details = "Choose headphones or speakers in Audio. You can listen without a project or correction.";
        // The live status text comes first. With routing engaged, nothing loaded and no profile
        // means there is no EQ; a profile that is not loaded, or a bypassed correction, means it
        // is off; a loaded correction that is not bypassed means it is on.
        if (!liveStatusText_.empty())
            presentation.latestStatus = liveStatusText_;
        else if (controllerActive)
            // Routing started again holds no correction until EQ On/Off loads
            // the EQ that exists: until then that EQ is off, not absent.
            presentation.latestStatus = !live->correctionLoaded && !profile_ ? "No EQ. Music plays without correction."
                                        : !live->correctionLoaded || live->bypassed
                                            ? "EQ is off. Music plays without correction."
                                            : "EQ is on.";
        else
            // EQ On/Off works only while routing runs; the body says how to start it.
            presentation.latestStatus = liveRoute_ ? "Playback routing is stopped."
                                                   : "Choose your output in Audio to start listening.";
        // The controller's own message is more exact than the general lines above. It replaces
        // them while routing is engaged but not yet running with system sound arriving, and after
        // a failure even when routing is not engaged. A live status text suppresses both cases.
        if (liveStatusText_.empty())
        {
            const bool running = live->status == live::LivePlaybackStatus::Running;
            if (live->routingEngaged && !(running && live->receivingSystemOutput))
                presentation.latestStatus = live->message;
            if (live->status == live::LivePlaybackStatus::Failed || live->status == live::LivePlaybackStatus::Unavailable)
                presentation.latestStatus = live->message;
        }
        presentation.graphStatus.clear();
        if (!controllerActive && !profile_)
            presentation.graphStatus = "No correction loaded. You can still listen without EQ.";
        // Playback and the open project can hold different corrections. Having no profile in the
        // project counts as different, so the notice also appears when a project without one is
        // opened while EQ is on.
        if (eqSwitchedOn() && (!profile_ || live->identity.profileId != profile_->profile_id))
            presentation.graphStatus = "Playback keeps its current correction while you review this project.";
    }
    if (page == guidepresentation::reviewPage)
    {
        presentation.headline = "Target";
        presentation.showStepProgress = false;
        presentation.kicker = "EDIT YOUR SOUND";
        presentation.body = "Drag the target curve to reshape your sound.";
        presentation.details = "Choose Reference, Flat or a loaded target. Each keeps its edits when you switch. Undo "
                               "reverses an edit; Reset target restores its original curve without changing zoom. "
                               "Changes stay in draft until Update EQ; EQ On/Off is preserved.";
        presentation.graphStatus = "Only the target is editable. View can add Measured and Predicted; zoom out to see "
                                   "their full range.";
        // From here to the end of the status handling each later condition overrides the earlier
        // ones. With a preview running and a text from shownEqStatus, for example, the second is
        // what stays.
        if (previewRunning_)
            presentation.latestStatus = "Calculating preview. Playback continues unchanged.";
        else
            presentation.latestStatus = fit_ ? "Target changes stay in draft until Update EQ."
                                             : "Choose or edit a target. Measure both ears to calculate EQ.";
        if (confirmPlaying_)
            presentation.latestStatus = "EQ applied. Music continues.";
        // Quick and optimising fits are interim results, so the ready message is withheld for
        // them. The versions are compared as exact strings: an interim fit under a new version
        // name must be added here, or it would be announced as refined.
        const bool provisional = fit_ && (fit_->version == "tavuno-quick-v1" || fit_->version == "tavuno-optimising-v1");
        // While optimising, the rule for this page and the workspace below says so.
        if (!optimising_ && !targetChangedSinceEq_ && eqTarget_ && correction_ && fit_ && profile_ && !targetCurrent_
            && !previewRunning_ && !refinementPending_ && !confirmPlaying_ && !provisional)
            presentation.latestStatus = juce::String::fromUTF8("Ready \xe2\x80\x94 refined EQ is available.").toStdString();
        // An empty text leaves the line chosen above in place. One particular wording is also
        // compared below to decide whether the graph's status takes over, so rewording it in
        // shownEqStatus means changing it here as well.
        const auto eqStatus = shownEqStatus();
        if (!eqStatus.empty())
            presentation.latestStatus = eqStatus;
        // A job's outcome stands to be read before the graph's word on playback takes its place.
        if (!targetChangedSinceEq_ && (eqStatus == "This EQ is playing." || confirmPlaying_) && !eqOutcomeStanding())
            presentation.latestStatus = responseGraph_.statusLabel.getText().toStdString();
        // A match at position 0 makes this a starts-with test. Only a loaded target gets the
        // warning in the body; the details carry it for every target, so it can be read before one
        // is loaded.
        if (activeTargetKey_.rfind("loaded-target-", 0) == 0)
            presentation.body += " Loaded targets must use the blocked ear-canal entrance reference; Harman/DRP targets "
                                 "are not directly applicable.";
        presentation.details += "\n\nLoaded targets must be defined at the blocked ear-canal entrance for QMX "
                                "measurements. Harman/DRP targets are not directly applicable.";
    }
    // Kept after the Engineering block, which assigns the details anew and would erase this
    // section. A non-null live state also means that liveController_ is set.
    if (page == guidepresentation::engineeringPage && live != nullptr)
        presentation.details += "\n\nPLAYBACK\nProfile: " + live->identity.profileId + "\nRender: "
                                + live->identity.renderId + "\nEQ gain: "
                                + juce::String(live->playbackGainDb, 2).toStdString() + " dB\n"
                                + liveController_->backend().routingGuidance();

    // Tests the window's page, and comes after the page blocks so that a running optimisation
    // replaces both the ready headline of the workspace and the EQ status of the target page.
    if ((page_ == Page::workspace || page_ == Page::review) && optimising_)
    {
        presentation.headline = "Optimising";
        presentation.latestStatus = live != nullptr && live->routingEngaged
                                        ? "Music continues. Refining both ears; export unlocks when Ready."
                                        : "Refining both ears. Export unlocks when Ready.";
    }
    // What the person just did on this page, while it stands, takes the page's own line;
    // a capture in progress says what it does instead.
    if (facts.latestDoneHere && !capturing)
        presentation.latestStatus = facts.latestMessage;
    // Placed last so that no block above can replace the marker: whichever body was chosen, on any
    // page, gets the notice in front of it.
    if (workflow_.session().provenance.headphone_identity.rfind("SYNTHETIC DEMO", 0) == 0)
    {
        presentation.kicker = "SYNTHETIC DEMO";
        presentation.body = "Not personalized. Not real measurements.\n\n" + presentation.body;
    }
    return presentation;
}

// Records the outcome for the guide and, when the Measurements page is concerned, also puts it on
// that page's status line. The guide is not redrawn here; a recorded outcome reaches it through
// currentGuideFacts at the next refreshGuide.
void MainComponent::showOutcome(guidepresentation::GuideOperation operation, bool needsAttention,
                                const std::string& text)
{
    // The Measurements page covers the guide: it says the outcome on its own line,
    // also when the window is on its way back to it.
    const bool onMeasurements = measurementsPageOpen_ || measurementsReturnPending_;
    // An outcome that belongs to Measurements is recorded without a guide page, so it is not tied
    // to the page that happens to lie underneath.
    actionResults_.record(operation, needsAttention, text,
                          onMeasurements ? guidepresentation::GuideActionResults::noPage : currentGuidePage());
    if (!onMeasurements)
        return;
    measurementsStatus_ = fromUtf8(text);
    // The text is stored above even when the take review does not exist, and is passed on at once
    // only when it does.
    if (takeReview_ != nullptr)
    {
        takeReview_->setHostStatus(measurementsStatus_);
        takeReview_->refresh();
    }
}

// Rebuilds the rail from current state: facts first, then the page texts, then a graph text put
// together here from the shown view, the graph's own status and the playback level. It also
// refreshes the graph context and the autosave notice, so it does more than write text.
void MainComponent::refreshGuide()
{
    refreshGraphContext();
    const auto facts = currentGuideFacts();
    auto presentation = guidePresentation(facts);
    guideRail_.setGraphVisible(workspace_.graphShown, page_ == Page::review);
    const auto* live = liveController_ != nullptr ? &liveController_->state() : nullptr;
    const int page = facts.page;
    // The status and graph text are copied out here because the presentation is moved into the
    // rail below and must not be read after that.
    const std::string latest = presentation.latestStatus;
    // Keeps only what comes before the graph controls section. When that heading is absent, find
    // returns npos and substr keeps the whole text.
    juce::String graphText = fromUtf8(presentation.graphStatus.substr(0, presentation.graphStatus.find("\n\nGRAPH CONTROLS")));
    guideRail_.setPresentation(std::move(presentation));

    const int viewId = graphViewCombo_.getSelectedId();
    // The view's description replaces the presentation's graph text, playback notices included.
    // The target and Engineering pages keep their own text, and so does any page while the graph
    // is hidden. Views without a case, such as 3, are described as predicted.
    if (page_ != Page::review && page != guidepresentation::engineeringPage && graphShowing())
    {
        switch (viewId)
        {
        case 7:
            graphText = "Applied DSP filter response including common EQ level matching, before dynamic peak "
                        "protection and device volume. Bypass is flat 0 dB.";
            break;
        case 6:
            graphText = "Regularised measured: reconstructed rolling-disc envelope used to design EQ. It is not a new "
                        "measurement.";
            break;
        case 1: graphText = "Measured headphone response."; break;
        case 2: graphText = "Fitted EQ for each ear."; break;
        case 5: graphText = "Calculated correction (thin) and fitted EQ (bold), for each ear."; break;
        default: graphText = "Predicted response with EQ."; break;
        }
        if (viewId == 1)
            graphText << "\nSmoothing: " << editorDraftCombo_.getText() << ".";
    }
    refreshGraphContext();
    if (graphShowing())
    {
        graphText << "\n" << responseGraph_.statusLabel.getText();
        if (activityDetailText_.isNotEmpty())
            graphText << "\n" << activityDetailText_;
        // These views draw the EQ's shape without the shared gain, so a curve may sit at another
        // level than the one heard; the note keeps the two from being compared directly.
        if (viewId == 2 || viewId == 5 || viewId == 3 || page_ == Page::review)
            graphText << "\nFitted and Predicted show EQ shape before shared L/R gain. Playback level matching and "
                         "export preamp are separate.";
    }
    // Not tied to the graph being visible: the playback level is reported whenever EQ is heard and
    // a controller exists.
    if (live != nullptr && eqHeard())
        graphText << "\nPlayback EQ level: " << juce::String(live->playbackGainDb, 2)
                  << " dB, shared Left/Right. Peak protection: " << juce::String(live->peakReductionDb, 2)
                  << " dB reduction. Correction/Fitted show shape before this gain.";
    // Sent after setPresentation, because the presentation carried the shorter graph text and this
    // fuller one has to stand last.
    guideRail_.setGraphStatus(graphText);
    guideRail_.setLatestStatus(fromUtf8(latest));
    showAutosaveNotice();
}

} // namespace velmora::app
