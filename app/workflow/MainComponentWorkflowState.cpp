// The read-only copies of the workflow's state that tests and diagnostics read.
#include "app/window/MainComponent.h"

namespace velmora::app
{

namespace
{

// A tile's value line, as its accessible description carries it after the title.
std::string tileValue(const SheetIconButton& tile)
{
    // For a button text of "Microphones" and a description of "Microphones: Ready", the prefix is
    // 13 characters long and "Ready" is returned. A description that does not start with the
    // button text and a colon gives an empty string.
    const auto prefix = tile.getButtonText() + ": ";
    const auto description = tile.getDescription();
    return description.startsWith(prefix) ? description.substring(prefix.length()).toStdString() : std::string();
}

} // namespace

// Collects the state that is cheap to copy; workflowState adds the large objects. The result is a
// snapshot, so a caller waiting for a change has to call again. Several fields have other names
// than the members they come from, so follow the assignments when renaming either side.
WorkflowFlags MainComponent::workflowFlags() const
{
    WorkflowFlags s;
    s.eqRevision = eqRevision_;
    s.captureGeneration = static_cast<std::uint32_t>(measurementEpoch_);
    s.setupEpoch = static_cast<std::uint32_t>(pathCheckGeneration_);
    s.linkGeneration = static_cast<std::uint32_t>(linkGeneration_);
    s.audioTestGeneration = static_cast<std::uint32_t>(audioTestGeneration_);

    s.seriesId = sessionId_;
    s.confirmedIntent = pendingCaptureIntent_;
    s.newSeriesRequested = recordingDetailsChanged_;
    s.recordingHeadphone = captureHeadphone_;
    s.recordingCondition = captureCondition_;
    s.pendingMeasurement = measureAfterSetupCheck_;
    s.measurementsOpen = measurementsPageOpen_;
    s.shownMeasurementIdentity = measurementsIdentity_;
    s.reopenMeasurementsPending = measurementsReturnPending_;
    s.linkMeasurements = linkMeasurements_;
    s.linkedPairActive = linkedPairActive_;
    s.awaitingRightContinue = awaitingLinkedRight_;
    s.moveMicrophonePromptOpen = moveMicrophonePromptOpen_;
    s.captureSetupOpen = captureSetup_ != nullptr;
    // Title and message are empty while no setup panel exists. captureSetupOpen tells that case
    // apart from an open panel whose message is empty.
    s.captureSetupTitle = captureSetup_ != nullptr ? captureSetup_->title().toStdString() : std::string();
    s.captureSetupMessage = captureSetup_ != nullptr ? captureSetup_->message().toStdString() : std::string();
    s.measurementStopped = measurementAborted_;
    s.measurementFailure = measurementMessage_.toStdString();
    s.measurementNotice = measurementsStatus_.toStdString();
    s.latestMessage = linkedPairMessage_;
    s.sweepLevelDbfs = sweepLevelDbfs_;
    s.stage = workflow_.stage();
    s.takes = workflow_.session().captures.size();

    s.audioTestRunning = audioTestRunning_;
    s.leftPathPassed = leftPathConfirmed_;
    s.rightPathPassed = rightPathConfirmed_;
    s.preflightPassed = preflightPassed_;
    s.setupStatus = setupStatusLabel_.getText().toStdString();
    // The results are indexed by the numeric value of the operation, so the array needs a slot for
    // audioSetup at that position.
    const auto& audioSetup = actionResults_.results[static_cast<std::size_t>(guidepresentation::GuideOperation::audioSetup)];
    s.audioSetupResult = audioSetup.stamp.text;
    s.audioSetupFailed = audioSetup.needsAttention;
    s.microphonesTile = tileValue(microphonePathTile_);
    s.playbackTile = tileValue(playbackPathTile_);

    s.previewRequested = autoPreviewPending_;
    s.previewRunning = previewRunning_;
    s.prepareOnlyPreview = prepareOnlyPreview_;
    s.sourceContextOnly = previewOnlyResult_;
    s.eqOutdated = targetChangedSinceEq_;
    s.userUpdatePending = userUpdatePending_;
    s.refinementPending = refinementPending_;
    s.optimising = optimising_;
    s.refinementJobRunning = refinementJob_.valid();
    s.eqApplied = eqApplied_;
    s.liveSwitchPending = confirmPlaying_;
    s.eqStatus = eqStatus_;
    s.eqFailure = eqActivityText_;
    s.averageApplyStatus = averageApplyStatus_;
    s.pendingAverage = pendingAverage_;
    s.appliedAverage = currentAverage_;
    s.eqReady = eqReady();
    // Without a fit, fitVersion keeps the default it has in WorkflowFlags.
    if (fit_)
        s.fitVersion = fit_->version;
    // The last revision is taken as the newest. The empty check is needed because back() on an
    // empty container is undefined.
    if (profile_ && !profile_->revisions.empty())
        s.newestRevision = profile_->revisions.back().revision_id;
    // No current render is reported as an empty string.
    s.acceptedRender = currentRenderId().value_or("");
    s.profileSaved = projectSaved_;

    s.activeTargetKey = activeTargetKey_;
    // A drag counts as running from targetDragBegan until targetDragEnded clears targetCurrent_.
    // Pressing on the graph with no target loaded therefore does not count.
    s.dragging = targetCurrent_.has_value();
    return s;
}

WorkflowState MainComponent::workflowState() const
{
    WorkflowState s;
    // Assigns only the base part of `s`, so the flags come from one place and a flag added to
    // workflowFlags shows up here without further work.
    static_cast<WorkflowFlags&>(s) = workflowFlags();
    // From here on whole objects are copied, which makes this call much heavier than workflowFlags
    // when only a flag is wanted.
    s.correction = correction_;
    s.fit = fit_;
    s.profile = profile_;
    s.workflow = workflow_;

    s.target = eqTarget_;
    s.uneditedTarget = targetOriginal_;
    s.targetUndo = targetUndo_;
    // Only the keys of the drafts are given out, in the map's order; of the targets themselves,
    // just the active one is copied.
    for (const auto& [key, draft] : targetDrafts_)
        s.draftKeys.push_back(key);
    return s;
}

} // namespace velmora::app
