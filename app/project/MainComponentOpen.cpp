// "Load" and every other way a project is opened: the archive unpacked or
// the folder taken in place, read and checked in full, and only then made the
// workspace. A project that fails anywhere leaves the workspace as it was.
#include "app/window/BusyWindow.h"
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/project/FilePaths.h"
#include "app/project/ProjectLocations.h"
#include "app/project/ProjectOpen.h"
#include "app/review/ReviewExecutor.h"

namespace velmora::app
{

namespace
{

using guidepresentation::GuideOperation;

} // namespace

void MainComponent::loadMeasurement()
{
    if (engine_.running.load() || audioTestRunning_)
        return;
    // Files and folders both: JUCE's own browser, since no native Linux dialog offers both at once.
    const auto chosen = chooseFiles_({ "Open Tavuno project or legacy project folder", documentsFolder(), {},
                                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                           | juce::FileBrowserComponent::canSelectDirectories });
    if (chosen.isEmpty())
        return;
    openProjectDocument(chosen.getFirst());
}

void MainComponent::openProjectDocument(const juce::File& file)
{
    if (!workspaceMaySwitch(WorkspaceSwitch::open))
        return;
    const BusyWindow busy(*this, busyWorkStarts_);
    try
    {
        // As it was read: a later save copies from it, and replaces it without
        // asking, only while it is still this file.
        std::optional<SourceArchive> source;
        std::optional<LastProjectFolder> unpacked;
        const auto followUp = applyNativeProject(openProject(file, workspacesFolder(recoveryRoot_), unpacked, source));
        currentDocument_ = file.isDirectory() ? juce::File() : file;
        sourceArchive_ = std::move(source);
        // An unpacked archive is write-once: the next save takes its files as the
        // open proved them, and the next autosave links those it would write the same.
        if (unpacked)
            snapshotBase_ = std::make_shared<SnapshotBase>(
                SnapshotBase { .folder = unpacked->folder, .measurements = {}, .kind = SnapshotKind::openedProject });
        lastFolder_ = std::move(unpacked);
        savedIn_ = actionResults_.state;
        projectFileHoldsWorkspace();
        showOutcome(GuideOperation::openProject, false, "Project opened. " + followUp);
        tidyWorkspaces();
    }
    catch (const std::exception& failure)
    {
        showOutcome(GuideOperation::openProject, true, std::string("Open failed: ") + failure.what());
    }
    refreshGuide();
}

std::string MainComponent::applyNativeProject(NativeProject project)
{
    // Everything that can fail comes first: the session, workflow and EQ, the
    // microphone calibrations and the target editor's documents.
    const juce::File folder = fileOf(project.root);
    auto reopened = reopenNativeProject(std::move(project));
    auto microphones = readQmxCalibrationProject(folder);
    auto metadata = readTargetMetadata(folder);

    // Leave the take work of the old project.
    measureAfterSetupCheck_ = false;
    refinementDeferred_ = false;
    previewOnlyResult_ = false;
    measurementChanged_ = false;
    takeReview_.reset();
    measurementsPageOpen_ = false;
    measurementsReturnPending_ = false;
    savedReviewView_.reset();
    if (captureSetup_ != nullptr)
    {
        captureSetup_.reset();
        closeToolSheet();
    }
    activityText_.clear();
    activityDetailText_.clear();
    measurementAborted_ = false;
    measurementMessage_.clear();
    eqActivityText_.clear();
    // The Measurements page is closed with the old project; the one opened next
    // shows the new project's takes, so an earlier notice would only mislead.
    measurementsStatus_.clear();

    if (engine_.running.load() || measurementFlowActive_ || linkedPairActive_)
        abortMeasurement();
    cancelLinkedMeasurement();
    ++measurementEpoch_;

    invalidateRefinement();
    eqApplied_ = false;
    ReviewExecutor::application().projectChanged();

    sessionId_ = juce::Uuid().toString().toStdString();
    pendingCaptureIntent_.reset();
    liveStatusText_.clear();
    presentationPreview_ = false;
    previewResponse_.reset();
    previewTarget_.reset();

    const bool microphonesStored = microphones.has_value();
    if (microphonesStored)
        commitQmxCalibrationProject(std::move(microphones));
    actionResults_.dataReplaced();
    // Another workspace: no snapshot taken so far holds it.
    ++workspaceChanges_;
    navigation_.reset();
    linkedPairMessage_.clear();
    projectOpened_ = true;
    listeningStopped_ = false;

    const std::int32_t kind = reopened.kind;
    workflow_ = std::move(reopened.workflow);
    // Without the document the microphone ids come from the installed session.
    if (!microphonesStored)
        commitQmxCalibrationProject(std::nullopt);
    profile_ = std::move(reopened.profile);
    // What an opened profile continues is in its own project folder.
    profileHistory_.clear();

    currentAverage_ = std::move(reopened.average);
    currentAverageId_ = currentAverage_ != nullptr ? currentAverage_->aggregate_id : std::string();
    pendingAverage_.reset();
    previewRequested_ = false;

    eqTarget_ = reopened.target;
    targetChangedSinceEq_ = false;
    targetOriginal_ = std::move(reopened.target);
    targetCurrent_.reset();
    targetUndo_.clear();
    targetDrafts_.clear();
    activeTargetKey_ = eqTarget_ ? eqTarget_->id : std::string();

    ++eqRevision_;
    autoPreviewPending_ = false;
    previewRunning_ = false;
    userUpdatePending_ = false;
    prepareOnlyPreview_ = false;
    eqStatus_.clear();
    correction_ = std::move(reopened.correction);
    fit_ = std::move(reopened.fit);
    recalibrateView();

    projectSaved_ = reopened.profileSaved;
    reviewMode_ = reopened.storedMeasurementOpen;
    legacyProjectOpened_ = reopened.acquisitionMetricsAbsent;

    commitTargetMetadata(std::move(metadata));
    preflightPassed_ = false;
    graphViewCombo_.setSelectedId(1, juce::sendNotification);
    refreshFilterList();

    const auto followUp = openFollowUp(kind, eqTarget_.has_value(), reviewMode_, correction_, targetChangedSinceEq_);
    if (followUp.resumeRefinement)
    {
        refinementPending_ = true;
        eqApplied_ = true;
        optimising_ = true;
        eqStatus_ = "EQ applied. Optimising in the background.";
    }
    refreshDiagnostics();
    refreshUi();

    if (followUp.rollingDiscUpdate && !targetChangedSinceEq_)
    {
        invalidateRefinement();
        requestCorrectionPreview();
        refreshUi();
    }
    return followUp.status;
}

// The measurement without each microphone's response. A bound calibration
// that no longer matches its digest leaves the raw measurement shown and says why.
void MainComponent::recalibrateView()
{
    try
    {
        rebuildCalibratedView();
    }
    catch (const std::exception& failure)
    {
        calibratedSession_.reset();
        measurementMessage_ = fromUtf8(failure.what());
    }
}

} // namespace velmora::app
