// The measurement road: a request, its confirmation and capture series, a
// single ear or a linked Left-then-Right pair, the capture start with its
// provenance snapshot, the completion of a take, Abort and the way back to the
// Measurements page.
#include "app/window/MainComponent.h"

#include "app/review/ReviewExecutor.h"
#include "app/workflow/CaptureStartSnapshot.h"
#include "app/workflow/MeasurementTexts.h"
#include "core/acquisition/AcquisitionPreflight.h"
#include "core/dsp/CaptureDiagnostics.h"
#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/model/CaptureUsability.h"

#include <string_view>

namespace velmora::app
{

namespace
{

using core::ChannelSide;
using core::WorkflowStage;
using guidepresentation::GuideOperation;

std::string newUuid()
{
    return juce::Uuid().toString().toStdString();
}

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

bool isLeft(ChannelSide side)
{
    return side == ChannelSide::Left;
}

} // namespace

bool MainComponent::captureGateClosed() const
{
    return engine_.running.load() || linkedPairActive_ || audioTestRunning_;
}

core::SweepSpec MainComponent::captureSweep() const
{
    return { 48000.0, 20.0, 20000.0, 3.0, sweepLevelDbfs_, 0.5, 1.0 };
}

void MainComponent::promptCaptureSetup(const juce::String& title, const juce::String& message,
                                       const juce::String& buttonText, std::function<void()> onContinue)
{
    captureSetup_ = std::make_unique<CaptureSetup>();
    captureSetup_->prompt(title, message, buttonText, std::move(onContinue));
    showAutosaveNotice();
    addAndMakeVisible(*captureSetup_);
    resized();
}

void MainComponent::bindMappingToSession(const core::ProductionAcquisitionMapping& mapping)
{
    auto& provenance = workflow_.session().provenance;
    provenance.mapping = std::make_shared<const core::ProductionAcquisitionMapping>(mapping);
    provenance.measurement_topology = mapping.topology == core::ProductionInputTopology::MonoParallel
                                          ? core::MeasurementTopology::MonoParallelSequential
                                          : core::MeasurementTopology::StereoIndependentSequential;
}

void MainComponent::reportStartFailure(const std::string& reason)
{
    measurementMessage_ = "Measurement could not start: " + fromUtf8(reason);
    refreshUi();
}

// ---- Request, confirmation and begin ------------------------------------------

void MainComponent::requestMeasurement(ChannelSide side, bool repeat)
{
    if (captureGateClosed())
        return;
    synchronizeSetupCheck();
    const auto result = core::AcquisitionPreflight::validate(selectedMapping(), audioCapabilities_());
    if (result.ready)
    {
        measureAfterSetupCheck_ = false;
        if (measurementsPageOpen_ && captureSetup_ == nullptr)
            measurementsReturnPending_ = true;
        if (takeReview_ != nullptr)
        {
            rosterState_ = takeReview_->rosterState();
            savedReviewView_ = takeReview_->captureView();
        }
        measurementsStatus_.clear();
        measurementsPageOpen_ = true;
        if (takeReview_ == nullptr)
            showMeasurements({});
        CaptureIntent intent;
        intent.headphone = captureHeadphone_;
        intent.condition = captureCondition_;
        confirmCaptureSetup(side, repeat, std::move(intent), sessionId_);
        return;
    }

    measureAfterSetupCheck_ = true;
    measurementsReturnPending_ = true;
    takeReview_.reset();
    measurementsPageOpen_ = true;
    const auto message = result.issues.empty() ? result.message() : result.issues.front();
    const juce::Component::SafePointer<MainComponent> window(this);
    promptCaptureSetup("Before measuring", fromUtf8(message), "Audio setup", [window] {
        juce::MessageManager::callAsync([window] {
            auto* self = window.getComponent();
            if (self == nullptr)
                return;
            self->captureSetup_.reset();
            self->measurementsPageOpen_ = false;
            self->openToolSheet(WorkspaceItem::audio);
        });
    });
}

void MainComponent::confirmCaptureSetup(ChannelSide side, bool repeat, CaptureIntent intent, const std::string& seriesId)
{
    synchronizeSetupCheck();
    if (captureGateClosed())
        return;
    try
    {
        const bool newSeries = recordingDetailsChanged_
                               || (recordingSessionId_ == seriesId
                                   && (captureHeadphone_ != intent.headphone || captureCondition_ != intent.condition));
        if (newSeries)
            sessionId_ = newUuid();
        pendingCaptureIntent_.reset();
        intent.seriesId = sessionId_;
        intent.placementToken = newUuid();
        intent.requestId = newUuid();
        intent.requestedUtc = utcNow();
        captureHeadphone_ = intent.headphone;
        captureCondition_ = intent.condition;
        recordingSessionId_ = intent.seriesId;
        workflow_.session().provenance.headphone_identity = intent.headphone;
        pendingCaptureIntent_ = std::move(intent);
        recordingDetailsChanged_ = false;

        const bool reopen = measurementsReturnPending_;
        measurementsReturnPending_ = false;
        if (!measurementsPageOpen_)
            closeToolSheet();
        captureSetup_.reset();
        measurementsReturnPending_ = reopen;

        beginConfirmedMeasurement(side, repeat);
    }
    catch (const std::exception& failure)
    {
        reportStartFailure(failure.what());
    }

    if (!engine_.running.load() && !linkedPairActive_)
    {
        if (measurementMessage_.isNotEmpty())
            measurementsStatus_ = measurementMessage_;
        returnToMeasurements();
        pendingCaptureIntent_.reset();
    }
}

void MainComponent::beginConfirmedMeasurement(ChannelSide side, bool repeat)
{
    if (captureGateClosed())
        return;
    synchronizeSetupCheck();
    if (!core::AcquisitionPreflight::validate(selectedMapping(), audioCapabilities_()).ready)
    {
        refreshUi();
        return;
    }
    if (workflow_.stage() == WorkflowStage::SetupAudioDevices)
        workflow_.setReady();

    if (linkMeasurements_ && canLinkMeasurements())
    {
        leftPairText_.clear();
        ++linkGeneration_;
        linkedPairActive_ = true;
        measurementFlowActive_ = true;
        linkSetupGeneration_ = pathCheckGeneration_;
        if (workflow_.session().left.state == 3)
            repeatMeasurement(ChannelSide::Left);
        else
            measureSide(ChannelSide::Left);
        if (workflow_.stage() != WorkflowStage::MeasuringLeft)
            cancelLinkedMeasurement();
    }
    else if (repeat)
    {
        repeatMeasurement(side);
    }
    else
    {
        measureSide(side);
    }
    refreshUi();
    returnToMeasurements();
}

void MainComponent::measureSide(ChannelSide side)
{
    synchronizeSetupCheck();
    const auto mapping = selectedMapping();
    const auto result = core::AcquisitionPreflight::validate(mapping, audioCapabilities_());
    if (!result.ready)
    {
        setupStatusLabel_.setText(fromUtf8(result.message()), juce::dontSendNotification);
        refreshUi();
        return;
    }
    try
    {
        bindMappingToSession(mapping);
        workflow_.beginMeasurement(side);
        captureNote_.clear();
        startAcquisition(side, mapping);
    }
    catch (const std::exception& failure)
    {
        reportStartFailure(failure.what());
    }
}

void MainComponent::repeatMeasurement(ChannelSide side)
{
    synchronizeSetupCheck();
    const auto mapping = selectedMapping();
    const auto result = core::AcquisitionPreflight::validate(mapping, audioCapabilities_());
    if (!result.ready || !preflightPassed_)
    {
        preflightPassed_ = false;
        setupStatusLabel_.setText(fromUtf8(result.message()), juce::dontSendNotification);
        return;
    }
    try
    {
        bindMappingToSession(mapping);
        const std::string reseat = "repeat-" + (pendingCaptureIntent_ ? pendingCaptureIntent_->placementToken : utcNow());
        workflow_.beginRepeat(side, reseat, true);
        captureNote_ = isLeft(side) ? "Repeating Left. The accepted Right capture is retained."
                                    : "Repeating Right. The accepted Left capture is retained.";
        startAcquisition(side, mapping);
    }
    catch (const std::exception& failure)
    {
        reportStartFailure(failure.what());
    }
}

void MainComponent::measureNext()
{
    requestMeasurement(workflow_.session().left.state == 3 ? ChannelSide::Right : ChannelSide::Left, false);
}

bool MainComponent::canLinkMeasurements() const
{
    const auto mapping = selectedMapping();
    return mapping.leftInput.index >= 0 && mapping.rightInput.index >= 0;
}

// ---- Capture start and launch ------------------------------------------------------

void MainComponent::startAcquisition(ChannelSide side, const core::ProductionAcquisitionMapping& mapping)
{
    refinementDeferred_ = refinementDeferred_
                          || (eqTarget_ && (autoPreviewPending_ || previewRunning_ || optimising_ || refinementPending_));
    invalidateRefinement();
    ++eqRevision_;
    autoPreviewPending_ = false;
    previewRunning_ = false;
    measurementAborted_ = false;
    measurementMessage_.clear();
    if (pendingAverage_ != nullptr)
    {
        averageApplyStatus_ = "Measurement started. Apply this selection again when ready.";
        pendingAverage_.reset();
        userUpdatePending_ = false;
        ++eqRevision_;
        autoPreviewPending_ = false;
    }
    // Reviews and saves begun on the takes as they were are stale now.
    ReviewExecutor::application().projectChanged();
    if (liveController_ != nullptr && !livePausedForCapture_)
    {
        liveController_->pauseForAudioCheck();
        livePausedForCapture_ = true;
        captureSetupGeneration_ = pathCheckGeneration_;
    }
    actionResults_.dataReplaced();
    navigation_.reset();
    linkedPairMessage_.clear();
    projectOpened_ = false;
    reviewMode_ = false;
    legacyProjectOpened_ = false;
    refreshUi();

    const auto sweep = captureSweep();
    const auto copy = mapping;
    launchBoundCapture([this, side, sweep, copy](unsigned generation) { launchCapture(generation, side, sweep, copy); });
}

void MainComponent::launchBoundCapture(const std::function<void(unsigned token)>& start)
{
    start(static_cast<unsigned>(++measurementEpoch_));
}

void MainComponent::launchCapture(unsigned generation, ChannelSide side, const core::SweepSpec& sweep,
                                  const core::ProductionAcquisitionMapping& mapping)
{
    try
    {
        const auto capabilities = audioCapabilities_();
        captureStartProvenance_ = makeCaptureStartSnapshot(side, sweep, mapping, capabilities);
        captureStartGainRevisions_ = captureGainRevision_(*captureStartProvenance_);
        workflow_.bindCaptureStart(*captureStartProvenance_);
        const juce::Component::SafePointer<MainComponent> window(this);
        launchCapture_(side, sweep, mapping, [window, generation, side](core::MeasurementSession session, juce::String error) {
            if (auto* self = window.getComponent())
                self->dispatchAcquisitionCompletion(generation, side, std::move(session), std::move(error));
        });
    }
    catch (...)
    {
        captureStartProvenance_.reset();
        cancelLinkedMeasurement();
        ++measurementEpoch_;
        engine_.cancel();
        const auto stage = workflow_.stage();
        if (stage == WorkflowStage::MeasuringLeft || stage == WorkflowStage::MeasuringRight)
            workflow_.captureStartFailed();
        refreshUi();
        throw;
    }
}

core::CaptureProvenance MainComponent::makeCaptureStartSnapshot(ChannelSide side, const core::SweepSpec& sweep,
                                                                const core::ProductionAcquisitionMapping& mapping,
                                                                const core::AudioDeviceCapabilities& capabilities) const
{
    const CaptureStartContext context { sessionId_,
                                        pendingCaptureIntent_,
                                        workflow_.session(),
                                        qmxSetupCombo_.getSelectedId(),
                                        qmxCalibrationLeft_,
                                        qmxCalibrationRight_,
                                        profile_,
                                        captureDeviceUids_,
                                        captureGains_,
                                        utcNow(),
                                        newUuid(),
                                        newUuid() };
    return app::makeCaptureStartSnapshot(side, sweep, mapping, capabilities, context);
}

void MainComponent::dispatchAcquisitionCompletion(unsigned token, ChannelSide side, core::MeasurementSession session,
                                                  juce::String error)
{
    if (token != static_cast<unsigned>(measurementEpoch_))
        return;
    measurementEpoch_ = static_cast<int>(token + 1);
    try
    {
        completeAcquisition(side, std::move(session), std::move(error));
    }
    catch (const std::exception& failure)
    {
        // The take could not be kept; nothing of it reached the session's accepted state.
        cancelLinkedMeasurement();
        pendingCaptureIntent_.reset();
        captureStartProvenance_.reset();
        linkedPairMessage_ = failure.what();
        refreshUi();
        returnToMeasurements();
        showOutcome(GuideOperation::measurement, true, failure.what());
    }
}

// ---- Completion and linked pairs ----------------------------------------------------

void MainComponent::completeAcquisition(ChannelSide side, core::MeasurementSession session, juce::String error)
{
    const bool left = isLeft(side);
    workflow_.bindCaptureCompletion(session, side, utcNow());
    if (captureStartProvenance_)
    {
        auto atEnd = *captureStartProvenance_;
        atEnd.startedUtc = utcNow();
        const auto gains = captureGains_(atEnd);
        const auto revisions = captureGainRevision_(atEnd);
        workflow_.verifyCaptureGainCompletion(gains.first, gains.second, revisions == captureStartGainRevisions_);
        captureStartProvenance_.reset();
    }

    auto& stored = workflow_.session();
    const bool hadAccepted = !(left ? stored.leftId : stored.rightId).empty();
    if (!hadAccepted)
    {
        auto& m = stored.measurement;
        m.sweep = session.sweep;
        m.excitation = session.excitation;
        m.input_device = session.input_device;
        m.output_device = session.output_device;
        m.left_input_channel_id = session.left_input_channel_id;
        m.right_input_channel_id = session.right_input_channel_id;
        m.left_output_channel_id = session.left_output_channel_id;
        m.right_output_channel_id = session.right_output_channel_id;
        m.left_qmx_id = session.left_qmx_id;
        m.right_qmx_id = session.right_qmx_id;
        m.acquisition_mapping = session.acquisition_mapping;
        m.device_error_message = session.device_error_message;
        m.timestamp_utc = session.timestamp_utc;
        m.application_version = session.application_version;
        m.processing_version = session.processing_version;
    }

    auto measurement = std::move(left ? session.left : session.right);
    if (error.isNotEmpty())
    {
        measurement.qc.device_error = true;
        measurement.qc.message = error.toStdString();
    }
    const auto qc = core::userFacingQcStatus(measurement, left ? "Left" : "Right");
    const bool usable = workflow_.completeMeasurement(side, measurement);
    if (!presentationPreview_)
        scheduleRecovery();
    if (usable && hadAccepted)
        projectSaved_ = false;

    auto& current = workflow_.session();
    if (workflow_.stage() == WorkflowStage::MeasurementComplete)
        current.measurement.normalization = core::RelativeLevelNormalizer::derive(
            current.measurement.left.response, current.measurement.right.response, { 800.0, 1250.0 });
    if (current.provenance.session_id.empty())
    {
        current.provenance.created_utc = current.measurement.timestamp_utc;
        current.provenance.session_id = measurementtexts::sessionIdFromTimestamp(current.measurement.timestamp_utc);
    }

    std::string text = error.isNotEmpty() ? error.toStdString() : qc.text;
    // A device's text may end without a full stop; the sentence after it starts afresh.
    const std::string comparison = measurementtexts::repeatComparison(current);
    if (!comparison.empty() && !text.empty() && std::string_view(".!?").find(text.back()) == std::string_view::npos)
        text += '.';
    text += comparison;
    rebuildCalibratedView();

    const bool noEq = !profile_ && !current.priorProfile;
    if ((!hadAccepted || noEq) && workflow_.stage() == WorkflowStage::MeasurementComplete
        && (!left || !linkedPairActive_))
    {
        if (!eqTarget_)
            selectTarget();
        targetChangedSinceEq_ = true;
        eqStatus_ = "Measurements ready - Update EQ";
        if (noEq)
        {
            prepareOnlyPreview_ = true;
            requestCorrectionPreview();
        }
    }

    measurementsStatus_ = fromUtf8(text);
    if (linkedPairActive_)
    {
        if (!left)
        {
            if (!leftPairText_.empty())
                text = leftPairText_ + "\n" + text;
            // The page's line holds the pair's QC on one line, then what to do next.
            measurementsStatus_ = juce::String(fromUtf8(text)).replace("\n", " ")
                                  + " Measurements recorded. Choose Use sources and Update EQ when ready.";
        }
        else
        {
            leftPairText_ = text;
        }
    }
    linkedPairMessage_ = text;
    refreshDiagnostics();

    if (measurementsPageOpen_ && displaySessionOnPage_)
    {
        try
        {
            displaySessionOnPage_(workflow_.session());
        }
        catch (const std::exception& failure)
        {
            // The take is kept all the same; the page's line says both.
            showOutcome(GuideOperation::measurement, true,
                        (fromUtf8(failure.what()) + " " + measurementsStatus_).trim().toStdString());
        }
    }

    advanceLinkedMeasurement(side, error.isEmpty());
    if (!linkedPairActive_)
    {
        pendingCaptureIntent_.reset();
        if (takeReview_ != nullptr)
        {
            takeReview_->setHostStatus(measurementsStatus_);
            takeReview_->refresh();
        }
    }
    refreshUi();
    returnToMeasurements();
}

void MainComponent::advanceLinkedMeasurement(ChannelSide side, bool completedWithoutError)
{
    if (!linkedPairActive_)
        return;
    const auto& session = workflow_.session();
    const core::CaptureEvidence* newest = session.captures.empty() ? nullptr : &session.captures.back();
    // The pair goes on to Right only from a Left take the workflow could use.
    const bool leftUsable = newest != nullptr && newest->side == side && newest->provenance
                            && !newest->measurement.raw_recording.empty() && core::isUsableMeasurement(newest->measurement);
    synchronizeSetupCheck();
    if (!isLeft(side))
    {
        cancelLinkedMeasurement();
        return;
    }
    if (completedWithoutError && leftUsable && canLinkMeasurements() && linkSetupGeneration_ == pathCheckGeneration_)
    {
        awaitingLinkedRight_ = true;
        if (selectedMapping().topology != core::ProductionInputTopology::MonoParallel)
        {
            continueLinkedMeasurement();
            return;
        }
        moveMicrophonePromptOpen_ = true;
        measurementsPageOpen_ = true;
        const juce::Component::SafePointer<MainComponent> window(this);
        promptCaptureSetup("Move the QMX", "Left is complete. Move the QMX to the right ear, then continue.",
                           "Continue Right", [window] {
                               juce::MessageManager::callAsync([window] {
                                   auto* self = window.getComponent();
                                   if (self == nullptr || !self->moveMicrophonePromptOpen_)
                                       return;
                                   self->moveMicrophonePromptOpen_ = false;
                                   self->captureSetup_.reset();
                                   self->continueLinkedMeasurement();
                               });
                           });
        return;
    }

    std::string reason;
    if (!completedWithoutError)
        reason = "Left acquisition failed.";
    else if (newest == nullptr)
        reason = "Left recording or capture identity is unavailable.";
    else if (newest->measurement.qc.device_error)
        reason = "Left reported an audio device error.";
    else if (newest->measurement.qc.incomplete)
        reason = "Left recording was incomplete.";
    else if (!leftUsable)
        reason = "Left recording or capture identity is unavailable.";
    else if (!canLinkMeasurements())
        reason = "The current channel mapping cannot measure a linked pair.";
    else
        reason = "The audio setup changed.";
    cancelLinkedMeasurement();
    const std::string stopped = "Right was not measured: " + reason;
    linkedPairMessage_ += "\n" + stopped;
    // The page's line says why the pair stopped, then what Left's take said.
    measurementsStatus_ = (fromUtf8(stopped) + " " + fromUtf8(leftPairText_).replace("\n", " ")).trim();
}

void MainComponent::continueLinkedMeasurement()
{
    linkedPairMessage_ = leftPairText_ + " Measuring Right next.";
    const juce::Component::SafePointer<MainComponent> window(this);
    const int generation = linkGeneration_;
    juce::MessageManager::callAsync([window, generation] {
        auto* self = window.getComponent();
        if (self == nullptr || !self->linkedPairActive_ || self->linkGeneration_ != generation)
            return;
        self->synchronizeSetupCheck();
        const bool stillReady = self->linkedPairActive_ && self->linkGeneration_ == generation
                                && self->linkSetupGeneration_ == self->pathCheckGeneration_
                                && self->canLinkMeasurements()
                                && core::AcquisitionPreflight::validate(self->selectedMapping(), self->audioCapabilities_()).ready;
        if (!stillReady)
        {
            self->cancelLinkedMeasurement();
            self->measurementsStatus_ = "Pair stopped because the setup changed. Check Audio before retrying.";
            self->refreshUi();
            self->returnToMeasurements();
            return;
        }
        self->awaitingLinkedRight_ = false;
        if (self->workflow_.session().right.state == 3)
            self->repeatMeasurement(ChannelSide::Right);
        else
            self->measureSide(ChannelSide::Right);
        if (self->workflow_.stage() != WorkflowStage::MeasuringRight)
            self->cancelLinkedMeasurement();
        self->refreshUi();
        if (self->measurementMessage_.isNotEmpty())
            self->measurementsStatus_ = self->measurementMessage_;
        self->returnToMeasurements();
    });
}

void MainComponent::cancelLinkedMeasurement()
{
    moveMicrophonePromptOpen_ = false;
    linkedPairActive_ = false;
    measurementFlowActive_ = false;
    awaitingLinkedRight_ = false;
    ++linkGeneration_;
}

void MainComponent::abortMeasurement()
{
    // The Measurements page the window returns to says the stop itself.
    const bool stopSaid = measurementsReturnPending_;
    if (stopSaid)
        measurementsStatus_ = "Measurement stopped. Accepted takes are retained.";
    std::string cancelled;
    bool cancelFailed = false;
    pendingCaptureIntent_.reset();
    const bool wasLinked = linkedPairActive_;
    cancelLinkedMeasurement();
    // The engine also runs for a setup test, which is no measurement: Abort
    // stops it and the engine ends the side with its own sentence.
    if (audioTestRunning_)
    {
        engine_.cancel();
    }
    else if (engine_.running.load())
    {
        measurementAborted_ = true;
        ++measurementEpoch_;
        engine_.cancel();
        try
        {
            workflow_.abortMeasurement();
            cancelled = "Measurement cancelled safely. Previously accepted channel data was retained; retry when ready.";
        }
        catch (const std::exception& failure)
        {
            cancelled = failure.what();
            cancelFailed = true;
        }
        captureStartProvenance_.reset();
        linkedPairMessage_ = cancelled;
        refreshDiagnostics();
        refreshUi();
    }
    else if (wasLinked)
    {
        measurementAborted_ = true;
        linkedPairMessage_ = "Automatic measurement stopped. Accepted takes are retained.";
        refreshUi();
    }
    returnToMeasurements();
    if (!cancelled.empty() && !stopSaid)
        showOutcome(GuideOperation::measurement, cancelFailed, cancelled);
}

void MainComponent::returnToMeasurements()
{
    if (engine_.running.load() || linkedPairActive_)
        return;
    if (livePausedForCapture_)
    {
        livePausedForCapture_ = false;
        if (liveController_ != nullptr)
        {
            if (captureSetupGeneration_ != pathCheckGeneration_)
                liveController_->stop();
            else if (!liveController_->resumeAfterAudioCheck())
                liveStatusText_ = "Playback could not resume: " + liveController_->state().message;
        }
    }
    if (refinementDeferred_)
    {
        refinementDeferred_ = false;
        if (eqTarget_ && correction_ && fit_ && !targetChangedSinceEq_)
            startRefinement();
    }
    if (measurementsReturnPending_)
    {
        const juce::Component::SafePointer<MainComponent> window(this);
        const int generation = measurementEpoch_;
        juce::MessageManager::callAsync([window, generation] {
            auto* self = window.getComponent();
            if (self == nullptr || !self->measurementsReturnPending_ || self->measurementEpoch_ != generation
                || self->engine_.running.load() || self->linkedPairActive_ || self->captureSetup_ != nullptr)
                return;
            self->measurementsReturnPending_ = false;
            self->openMeasurements(false);
        });
    }
}

} // namespace velmora::app
