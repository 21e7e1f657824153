// Autosave and start-up recovery: every change that matters makes a snapshot
// due 800 ms later, the 5 Hz tick writes it on a thread of its own, and the
// next start offers the newest one back. Save folders and unpacked archives
// nothing needs any more are removed after saves, opens and that offer.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/project/FilePaths.h"
#include "app/project/HeldSnapshot.h"
#include "app/project/ProjectLocations.h"
#include "app/project/RecoveryReader.h"
#include "app/project/RecoverySnapshot.h"
#include "app/project/SnapshotRetention.h"
#include "app/project/WorkspaceCleanup.h"
#include "app/review/ReviewExecutor.h"

#include <cstdlib>

namespace velmora::app
{

void MainComponent::scheduleRecovery()
{
    if (presentationPreview_)
        return;
    ++workspaceChanges_;
    autosave_.schedule(autosaveClock_());
}

void MainComponent::projectFileHoldsWorkspace()
{
    projectFileChanges_ = workspaceChanges_;
    noteHeldSnapshot();
}

// A start offers the newest snapshot back unless it holds just what the
// project file saved or opened last holds, and that file is as it was.
void MainComponent::noteHeldSnapshot()
{
    if (sourceArchive_ && projectFileChanges_ && snapshotPublished_
        && snapshotPublished_->changes == *projectFileChanges_)
        velmora::app::noteHeldSnapshot(recoveryRoot_, snapshotPublished_->folder, *sourceArchive_);
}

void MainComponent::pollRecovery()
{
    if (autosave_.busy())
        return;
    // A failure is said on every page until an autosave succeeds again (showAutosaveNotice).
    const std::string before = autosave_.failure();
    const auto result = autosave_.takeResult();
    if (result && result->empty() && snapshotWriting_)
    {
        snapshotPublished_ = std::move(snapshotWriting_);
        noteHeldSnapshot();
    }
    if (result && autosave_.failure() != before && !closing_)
        refreshGuide();
    if (workspacesTidyDue_)
        tidyWorkspaces();

    // A capture, a test tone or an EQ update keeps the autosave due.
    const bool blocked = engine_.running.load() || previewRunning_ || autoPreviewPending_;
    if (!autosave_.takeDue(autosaveClock_(), blocked))
        return;

    retainTargetDraft();
    RecoverySnapshot snapshot;
    snapshot.root = recoveryRoot_;
    snapshot.folder = newSnapshotFolder(recoveryRoot_);
    snapshot.session = workflow_.session();
    // The accepted profile is the newest state; the session's own base is the
    // one before the last update.
    if (profile_)
        snapshot.session.priorProfile = std::make_shared<core::CalibrationProfile>(*profile_);
    snapshot.profileHistory = profileHistory_;
    snapshot.target = eqTarget_;
    snapshot.original = targetOriginal_;
    snapshot.undo = targetUndo_;
    snapshot.drafts = targetDrafts_;
    snapshot.active = activeTargetKey_;
    snapshot.sourceContextOnly = previewOnlyResult_;
    snapshot.captureHeadphone = captureHeadphone_;
    snapshot.captureCondition = captureCondition_;
    snapshot.roster = rosterState_.clone();
    snapshot.selectedAverage = currentAverage_;
    // The microphone document is written on the job's thread too: every file
    // of a snapshot is synced before it is published, which must never hold
    // the window. A job that cannot start leaves no folder; a later tick tries again.
    const juce::File folder = snapshot.folder;
    snapshotWriting_ = SnapshotOfChanges { .folder = folder.getFileName().toStdString(), .changes = workspaceChanges_ };
    const bool started = autosave_.start([snapshot = std::move(snapshot), microphones = qmxCalibrationDocument(),
                                          last = snapshotBase_] {
        try
        {
            microphones.save(snapshot.folder);
        }
        catch (const std::exception& failure)
        {
            removeFailedRecoverySnapshot(snapshot.folder);
            return std::string(failure.what());
        }
        return writeRecoverySnapshot(snapshot, *last);
    });
    if (!started)
        removeFailedRecoverySnapshot(folder);
}

// A failed autosave stands in the guide's latest line of every page, the
// Measurements page and the capture-setup sheet included, until one succeeds.
void MainComponent::showAutosaveNotice()
{
    const auto notice = fromUtf8(autosave_.notice());
    guideRail_.setNotice(notice);
    if (takeReview_ != nullptr)
        takeReview_->setHostNotice(notice);
    if (captureSetup_ != nullptr)
        captureSetup_->setNotice(notice);
}

// The folders nothing needs any more leave "Workspaces". A snapshot being
// written may name folders no finished one does and removes older snapshots,
// so the tidying waits for it.
void MainComponent::tidyWorkspaces()
{
    workspacesTidyDue_ = true;
    if (autosave_.busy())
        return;
    workspacesTidyDue_ = false;
    std::vector<std::filesystem::path> inUse { workflow_.session().source };
    for (const auto& take : workflow_.session().captures)
        inUse.emplace_back(take.source);
    if (takeReview_ != nullptr)
        inUse.push_back(takeReview_->projectFolder());
    removeUnusedWorkspaces(pathOf(workspacesFolder(recoveryRoot_)), recoveryRoot_, inUse);
}

void MainComponent::postStartupRecoveryPrompt()
{
    if (presentationPreview_ || std::getenv("VELMORA_PRIORITY_UI") != nullptr)
        return;
    const juce::Component::SafePointer<MainComponent> window(this);
    juce::MessageManager::callAsync([window] {
        if (auto* self = window.getComponent())
            self->offerRecovery();
        // Once the question is answered, either way, the workspace's folders are known.
        if (auto* self = window.getComponent())
            self->tidyWorkspaces();
    });
}

void MainComponent::offerRecovery()
{
    // A project opened from the command line has already replaced the empty workspace.
    if (projectOpened_ || currentDocument_.existsAsFile())
        return;
    const auto folder = latestRecoverySnapshot(recoveryRoot_);
    if (!folder || snapshotHeld(recoveryRoot_, *folder))
        return;
    if (!confirmRecovery_("Recover your work?",
                          "An autosaved session is available. Recovery does not start playback or apply EQ.",
                          "Recover", "Start fresh"))
        return;
    try
    {
        recoverSession(*folder);
    }
    catch (const std::exception& failure)
    {
        eqStatus_ = failure.what();
        measurementMessage_ = "Recovery failed: " + fromUtf8(failure.what());
        refreshGuide();
    }
}

void MainComponent::recoverSession(const juce::File& folder)
{
    // Background EQ work and a linked pair stop first; nothing else changes
    // until the whole snapshot has been read and checked.
    invalidateRefinement();
    if (measurementFlowActive_)
        abortMeasurement();
    cancelLinkedMeasurement();

    auto recovered = readRecoverySnapshot(folder);
    auto microphones = readQmxCalibrationProject(folder);
    // The recovered workspace is no project file's.
    projectFileChanges_.reset();

    if (pendingAverage_ != nullptr)
        averageApplyStatus_ = "Recovered another session. Apply this selection again when ready.";
    pendingAverage_.reset();
    previewRequested_ = false;
    userUpdatePending_ = false;
    currentAverage_ = recovered.selectedAverage;
    currentAverageId_ = currentAverage_ != nullptr ? currentAverage_->aggregate_id : std::string();

    measurementAborted_ = false;
    measurementMessage_.clear();
    eqActivityText_.clear();
    confirmPlaying_ = false;
    measurementsReturnPending_ = false;
    savedReviewView_.reset();
    measurementsStatus_.clear();
    if (captureSetup_ != nullptr)
    {
        captureSetup_.reset();
        closeToolSheet();
    }
    sessionId_ = juce::Uuid().toString().toStdString();
    pendingCaptureIntent_.reset();
    ReviewExecutor::application().projectChanged();
    rosterState_ = recovered.roster;

    workflow_ = core::CalibrationWorkflow(std::move(recovered.session));
    if (workflow_.stage() == core::WorkflowStage::SetupAudioDevices)
        workflow_.setReady();
    // After the session is installed: without the document its microphone ids come from it.
    commitQmxCalibrationProject(std::move(microphones));

    eqTarget_ = std::move(recovered.target);
    targetOriginal_ = std::move(recovered.original);
    targetUndo_ = std::move(recovered.undo);
    targetCurrent_.reset();
    commitTargetDrafts(std::move(recovered.drafts), std::move(recovered.active));

    projectSaved_ = false;
    reviewMode_ = false;
    preflightPassed_ = false;
    eqApplied_ = false;
    ++eqRevision_;
    autoPreviewPending_ = false;
    previewRunning_ = false;
    prepareOnlyPreview_ = false;
    previewOnlyResult_ = recovered.sourceContextOnly;
    captureHeadphone_ = std::move(recovered.captureHeadphone);
    captureCondition_ = std::move(recovered.captureCondition);
    profile_ = std::move(recovered.profile);
    profileHistory_.clear();
    for (auto& archived : recovered.profileHistory)
        profileHistory_.push_back(parkedArchive(std::move(archived), pathOf(recoveryRoot_)));
    correction_ = std::move(recovered.correction);
    fit_ = std::move(recovered.fit);
    targetChangedSinceEq_ = recovered.targetChangedSinceEq;
    recalibrateView();

    // The snapshot is write-once: the next one links the files it would write the same.
    snapshotBase_ = std::make_shared<SnapshotBase>(
        SnapshotBase { .folder = pathOf(folder), .measurements = {}, .kind = SnapshotKind::recoveredSnapshot });

    setEqStatus(recovered.status(), standing::playback);
    refreshUi();
}

} // namespace velmora::app
