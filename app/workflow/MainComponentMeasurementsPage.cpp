// The main window's side of the Measurements page: when the page is rebuilt or
// reused, what its callbacks do, the recording details and the remembered
// sweep level.
#include "app/window/MainComponent.h"

#include "app/project/FilePaths.h"
#include "app/review/ReviewExecutor.h"
#include "app/workflow/MeasurementTexts.h"
#include "core/files/FileReplacement.h"

#include <cmath>

namespace velmora::app
{

namespace
{

// The file lies next to the recovery folder and not inside it.
juce::File sweepLevelFile(const juce::File& recoveryRoot)
{
    return recoveryRoot.getSiblingFile("sweep-level-dbfs");
}

} // namespace

// Combines the session id, the measurement epoch and the session into one string. The page is
// rebuilt when this differs from the value stored when it was last built.
std::string MainComponent::measurementIdentity() const
{
    return measurementtexts::measurementIdentity(sessionId_, static_cast<std::uint32_t>(measurementEpoch_),
                                                 workflow_.session());
}

// Builds a new page for the folder and replaces the old one. Whoever calls this must first save
// the roster and view they want to keep, as openMeasurements() does.
void MainComponent::showMeasurements(const std::filesystem::path& projectFolder)
{
    const juce::Component::SafePointer<MainComponent> window(this);
    auto useAverage = [window](const core::CaptureAggregate& average) {
        auto* self = window.getComponent();
        // A plain return would look like success to the caller, so a closed window is reported by
        // an exception.
        if (self == nullptr)
            throw std::runtime_error("Tavuno closed");
        self->adoptAggregate(average);
    };
    auto applyStatus = [window](const std::string& averageId) -> std::optional<std::string> {
        auto* self = window.getComponent();
        // Here a text in the result carries the message, so a closed window needs no exception.
        if (self == nullptr)
            return std::string("Tavuno closed.");
        return self->aggregateApplyStatus(averageId);
    };
    takeReview_ = std::make_unique<TakeReview>(projectFolder, ReviewExecutor::Hooks {}, std::move(useAverage),
                                               currentAverage_ != nullptr ? currentAverage_->aggregate_id : std::string(),
                                               std::move(applyStatus), true);
    auto& page = *takeReview_;
    page.requestMeasurement_ = [this](bool right) { pageRequestedMeasurement(right); };
    page.measurementLinkChanged_ = [window](bool linked) {
        if (auto* self = window.getComponent())
            self->changeMeasurementLink(linked);
    };
    page.setMeasurementLink(linkMeasurements_, canLinkMeasurements());
    // The level is set before its callback is assigned, so this first value cannot come back
    // through setSweepLevel() and be marked as unwritten.
    page.setSweepLevel(sweepLevelDbfs_);
    page.sweepLevelChanged_ = [this](double dbfs) { setSweepLevel(dbfs); };
    // The settled callback passes true, which writes the level even if the slider still counts as
    // held.
    page.sweepLevelSettled_ = [this] { rememberSweepLevel(true); };

    page.simulated_ = juce::String(workflow_.session().provenance.headphone_identity).startsWith("SYNTHETIC DEMO");
    page.refresh();
    page.showGraph();
    page.setMeasurementEars(measureEars_);
    page.measurementEarsChanged_ = [this](int ears) { pageEarsChanged(ears); };
    page.showRecordingDetails_ = [this] { showRecordingDetails(); };
    // If restoring the roster below reports back through this callback, pageRosterChanged() finds
    // the same content and does not mark the project as unsaved.
    page.rosterChanged_ = [window](const juce::var& state) {
        if (auto* self = window.getComponent())
            self->pageRosterChanged(state);
    };
    // Converts a combo id to the page's value: 1, or 0 for no selection, becomes 0 for unsmoothed,
    // while 12 stays 12. pageSmoothingChanged() does the reverse.
    page.smoothing_ = smoothingCombo_.getSelectedId() <= 1 ? 0 : smoothingCombo_.getSelectedId();
    page.showGraph();
    page.smoothingChanged_ = [this](int n) { pageSmoothingChanged(n); };

    page.displaySession(workflow_.session());
    updateMeasurementSources();
    page.restoreRoster(rosterState_);
    // A saved view without any curves is not restored, so the page keeps the graph it has just
    // drawn.
    if (savedReviewView_ && !savedReviewView_->graphFrame.series.empty())
    {
        page.pendingView_ = savedReviewView_;
        page.showGraph();
    }
    page.updateMeasureTiles();
    page.setHostStatus(measurementsStatus_);
    page.refresh();
    showAutosaveNotice();
    page.setMeasureReady(true);
    page.setIntegrated(true);
    addAndMakeVisible(page);
    // The page has only now become a child, and this layout pass gives it its bounds.
    resized();
}

// Shows the page, reusing the existing one if it still matches the session. While the engine is
// running nothing happens; pollMeasurements() tries again later if the identity still differs.
void MainComponent::openMeasurements(bool force)
{
    if (engine_.running.load())
        return;
    // Each condition must hold for reuse: the same measurements and folder, a session already
    // displayed, no job in progress, and no change of the registry's epoch since the page noted
    // it. If one fails, the page is rebuilt.
    const bool reusable = !force && takeReview_ != nullptr && measurementIdentity() == measurementsIdentity_
                          && takeReview_->projectFolder() == std::filesystem::path(workflow_.session().source)
                          && takeReview_->sessionDisplayed() && !takeReview_->jobRunning()
                          && takeReview_->saveEpoch() == ReviewExecutor::application().registry().epoch();
    if (reusable)
    {
        measurementsPageOpen_ = true;
        // A reused page keeps its own roster and view; only values that may have changed elsewhere
        // in the window are passed on again.
        takeReview_->setMeasurementLink(linkMeasurements_, canLinkMeasurements());
        takeReview_->setSweepLevel(sweepLevelDbfs_);
        takeReview_->smoothing_ = smoothingCombo_.getSelectedId() <= 1 ? 0 : smoothingCombo_.getSelectedId();
        takeReview_->showGraph();
        updateMeasurementSources();
        takeReview_->setVisible(true);
        takeReview_->startPolling();
        refreshUi();
        resized();
        return;
    }
    if (takeReview_ != nullptr)
    {
        // Both must be read before showMeasurements() replaces the page, or the user's roster and
        // graph view would be lost in the rebuild.
        rosterState_ = takeReview_->rosterState();
        savedReviewView_ = takeReview_->captureView();
    }
    measurementsPageOpen_ = true;
    // Storing the identity stops pollMeasurements() from seeing a difference and rebuilding on
    // each poll.
    measurementsIdentity_ = measurementIdentity();
    showMeasurements(workflow_.session().source);
}

void MainComponent::pollMeasurements()
{
    // No force is needed, since a changed identity already rules out reuse. Nothing is done while
    // captureSetup_ exists.
    if (captureSetup_ == nullptr && measurementsPageOpen_ && measurementIdentity() != measurementsIdentity_)
        openMeasurements(false);
}

void MainComponent::updateMeasurementSources()
{
    // Only a page is told which takes and which average the current EQ uses,
    // whether it is Ready and which revision was accepted last.
    if (takeReview_ == nullptr)
        return;
    const auto& session = workflow_.session();
    TakeReview::IdSet sources;
    // An average names its takes for both ears. Without one, but with a profile, the session's
    // left and right takes are the sources; with neither, the set stays empty.
    if (currentAverage_ != nullptr)
    {
        for (const auto* ear : { &currentAverage_->left, &currentAverage_->right })
            for (const auto& source : ear->sources)
                sources.insert(source.capture.capture_id);
    }
    else if (profile_)
    {
        for (const auto* id : { &session.leftId, &session.rightId })
            if (!id->empty())
                sources.insert(*id);
    }
    // A take may be known by its own id and by the id of its stored capture, so both are put in
    // the set. If take "a" is a source and is stored as "b", the set holds "a" and "b".
    for (const auto& take : session.captures)
        if (take.stored != nullptr && sources.contains(take.id))
            sources.insert(take.stored->capture_id);
    // Here and below the value is compared first, so that the page is refreshed only for a real
    // change and this method can be called often.
    if (sources != takeReview_->currentSourceIds_)
    {
        takeReview_->currentSourceIds_ = std::move(sources);
        takeReview_->refresh();
    }
    if (eqApplied_ != takeReview_->currentEqApplied_)
    {
        takeReview_->currentEqApplied_ = eqApplied_;
        takeReview_->refresh();
    }
    if (const bool ready = eqReady(); ready != takeReview_->currentEqReady_)
    {
        takeReview_->currentEqReady_ = ready;
        takeReview_->refresh();
    }
    if (actionResults_.state.accepted != takeReview_->acceptedRevision_)
    {
        takeReview_->acceptedRevision_ = actionResults_.state.accepted;
        takeReview_->refresh();
    }
    if (currentAverage_ != takeReview_->currentEqAverage_)
    {
        // A different average also drops the undo of edits, and it needs the graph redrawn as well
        // as the refresh.
        takeReview_->clearEditUndo();
        takeReview_->currentEqAverage_ = currentAverage_;
        takeReview_->refresh();
        takeReview_->showGraph();
    }
}

// ---- Callbacks of the page ------------------------------------------------------

void MainComponent::pageRequestedMeasurement(bool right)
{
    const juce::Component::SafePointer<MainComponent> window(this);
    // The request is posted to the message queue, so the page's own callback returns before the
    // measurement starts. The window is checked again when the message arrives.
    juce::MessageManager::callAsync([window, right] {
        auto* self = window.getComponent();
        if (self == nullptr)
            return;
        const auto& session = self->workflow_.session();
        // The state is read when the message runs, not when the button was pressed, so it reflects
        // the session at that moment.
        const bool accepted = (right ? session.right.state : session.left.state) == 3;
        self->requestMeasurement(right ? core::ChannelSide::Right : core::ChannelSide::Left, accepted);
    });
}

void MainComponent::pageRosterChanged(const juce::var& state)
{
    // The states are compared as JSON text because two separately built objects count as different
    // under == even when their contents match.
    if (juce::JSON::toString(rosterState_, false, 15) != juce::JSON::toString(state, false, 15))
    {
        projectSaved_ = false;
        actionResults_.workspaceChanged();
    }
    rosterState_ = state;
    // Recovery is scheduled even for an unchanged roster, but not in a presentation preview.
    if (!presentationPreview_)
        scheduleRecovery();
}

void MainComponent::pageEarsChanged(int ears)
{
    measureEars_ = ears;
    // Ears value 0 means both are measured as a linked pair; another value breaks the link.
    linkMeasurements_ = ears == 0;
}

void MainComponent::pageSmoothingChanged(int n)
{
    // The combos can't use 0, which means no selection there, so the page's 0 for unsmoothed
    // becomes id 1, while 6 stays 6.
    const int id = n == 0 ? 1 : n;
    editorDraftCombo_.setSelectedId(id, juce::dontSendNotification);
    smoothingCombo_.setSelectedId(id, juce::sendNotificationSync);
}

void MainComponent::showRecordingDetails()
{
    const auto headphone = juce::String::fromUTF8(captureHeadphone_.c_str());
    const auto condition = juce::String::fromUTF8(captureCondition_.c_str());
    // Stays empty if the user cancels, which is different from an answer with empty fields: that
    // one is accepted and clears the details.
    std::optional<std::pair<juce::String, juce::String>> answer;
    if (editRecordingDetails_)
    {
        answer = editRecordingDetails_(headphone, condition);
    }
    else
    {
        juce::AlertWindow dialog("Recording details",
                                 "Enter headphones and setup once for future averaging. Existing measurements remain "
                                 "unchanged.",
                                 juce::MessageBoxIconType::NoIcon, this);
        dialog.addTextEditor("headphone", headphone, "Headphones");
        dialog.addTextEditor("condition", condition, "Setup / condition");
        dialog.addButton("Save", 1);
        dialog.addButton("Cancel", 0);
        if (dialog.runModalLoop() == 1)
            answer = std::make_pair(dialog.getTextEditorContents("headphone"), dialog.getTextEditorContents("condition"));
    }
    if (!answer)
        return;
    // Spaces at the ends are trimmed before the comparison, so adding only a blank does not count
    // as a change.
    const auto newHeadphone = answer->first.trim().toStdString();
    const auto newCondition = answer->second.trim().toStdString();
    if (newHeadphone == captureHeadphone_ && newCondition == captureCondition_)
        return;
    captureHeadphone_ = newHeadphone;
    captureCondition_ = newCondition;
    // New details begin a new session id. As the id is part of measurementIdentity(),
    // pollMeasurements() can then notice that the open page is out of date.
    sessionId_ = juce::Uuid().toString().toStdString();
    recordingDetailsChanged_ = true;
    // The next save writes them (target-editor.json): a change of the workspace.
    projectSaved_ = false;
    actionResults_.workspaceChanged();
    scheduleRecovery();
    refreshUi();
}

// ---- Sweep level -------------------------------------------------------------------

void MainComponent::restoreSweepLevel()
{
    // The default is set first and stays in force if the file gives no level that can be parsed.
    // Nothing needs writing after a restore, so the flag is cleared.
    sweepLevelDbfs_ = -12.0;
    sweepLevelUnwritten_ = false;
    const auto level = measurementtexts::parseSweepLevel(sweepLevelFile(recoveryRoot_).loadFileAsString().toStdString());
    if (level)
        sweepLevelDbfs_ = *level;
    if (takeReview_ != nullptr)
        takeReview_->setSweepLevel(sweepLevelDbfs_);
}

void MainComponent::setSweepLevel(double dbfs)
{
    // The page's slider always ends showing the level in force: snapped back
    // while a capture or a pair is under way, else the clamped new level.
    if (!engine_.running.load() && !linkedPairActive_ && !awaitingLinkedRight_ && std::isfinite(dbfs))
    {
        // A level of -75 becomes -60 and one of 3 becomes 0. The isfinite() test has to come
        // first, because std::clamp would let NaN through.
        sweepLevelDbfs_ = std::clamp(dbfs, -60.0, 0.0);
        sweepLevelUnwritten_ = true;
    }
    if (takeReview_ != nullptr)
        takeReview_->setSweepLevel(sweepLevelDbfs_);
}

// A durable replace costs two syncs and a rename: the level is remembered once
// a drag ends, or on the next tick after a key or a click moved it, never on
// every step of a drag.
void MainComponent::rememberSweepLevel(bool evenWhileHeld)
{
    // Writes only a level that is still pending. A held slider delays it unless the caller
    // insists; without a page nothing can be held, so it is written at once.
    if (!sweepLevelUnwritten_ || (!evenWhileHeld && takeReview_ != nullptr && takeReview_->sweepLevelHeld()))
        return;
    // The flag is cleared before the attempt, so a failed write is not repeated on each tick but
    // only after the next change of level.
    sweepLevelUnwritten_ = false;
    const auto file = sweepLevelFile(recoveryRoot_);
    // The folder is created first, and the file is replaced only if that worked.
    const bool written = file.getParentDirectory().createDirectory().wasOk()
                         && core::replaceFileIfPossible(pathOf(file), measurementtexts::formatSweepLevel(sweepLevelDbfs_));
    // The level stays in force for this session even if the write fails. While closing, no message
    // is shown.
    if (!written && !closing_)
    {
        linkedPairMessage_ = "Sweep level changed for this session, but could not be remembered.";
        refreshGuide();
    }
}

} // namespace velmora::app
