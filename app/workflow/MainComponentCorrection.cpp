// "Update EQ": the background correction preview, its collection into a
// profile revision played live, the background refinement, the EQ stage and
// the adoption of an average of takes.
#include "app/window/MainComponent.h"

#include "app/project/FilePaths.h"
#include "app/workflow/EqRevision.h"
#include "app/workflow/HeldRevision.h"
#include "app/workflow/LentRecordings.h"
#include "app/workflow/ProfileAssembly.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/parallel/OwnThread.h"
#include "core/profile/ProfileDomain.h"

#include <chrono>
#include <stdexcept>

namespace velmora::app
{

namespace
{

using namespace std::chrono_literals;

// Why an EQ update or its refinement did not run, said in place of an errno text.
const std::string noThreadForEq = "No thread could be started for the EQ update; press Update EQ to try again";

template <typename T>
bool ready(const std::future<T>& job)
{
    return job.wait_for(0s) == std::future_status::ready;
}

std::string newRevisionId()
{
    return "eq-revision-" + juce::Uuid().toString().toStdString();
}

// The controller words its refusals for the listening panel; the window adds its own prefix.
std::string refusalOf(const live::LivePlaybackController& controller)
{
    const std::string prefix = "EQ unchanged: ";
    auto message = controller.state().message;
    if (message.rfind(prefix, 0) == 0)
        message.erase(0, prefix.size());
    return message;
}

} // namespace

bool MainComponent::somethingToFit() const
{
    return eqTarget_ && (pendingAverage_ || currentAverage_ || workflow_.session().measurement.normalization.valid);
}

bool MainComponent::playbackRequested() const
{
    return liveController_ != nullptr && liveController_->state().routingEngaged;
}

void MainComponent::requestEqUpdate()
{
    if (!somethingToFit() || engine_.running.load() || audioTestRunning_ || linkedPairActive_)
        return;
    invalidateRefinement();
    ++eqRevision_;
    userUpdatePending_ = true;
    eqActivityText_.clear();
    eqStatus_ = "Updating EQ. Current playback is unchanged.";
    autoPreviewPending_ = true;
    previewRunning_ = true;
    finishCorrectionPreview();
    refreshUi();
}

void MainComponent::requestCorrectionPreview()
{
    autoPreviewPending_ = somethingToFit();
    previewRunning_ = autoPreviewPending_;
    finishCorrectionPreview();
}

void MainComponent::generateCorrection()
{
    requestCorrectionPreview();
}

void MainComponent::reportEqFailure(const std::string& reason)
{
    if (userUpdatePending_)
        averageApplyStatus_ = reason;
    eqActivityText_ = reason;
    pendingAverage_.reset();
    userUpdatePending_ = false;
    eqStatus_ = "EQ unchanged: " + reason;
    refreshUi();
}

void MainComponent::finishCorrectionPreview()
{
    if (previewJob_.valid())
    {
        if (!ready(previewJob_))
            return;
        auto result = previewJob_.get();
        if (result.revision == eqRevision_ && !collectPreview(result))
            return;
    }
    startPreviewJob();
}

bool MainComponent::collectPreview(const PreviewResult& result)
{
    previewRunning_ = false;
    if (!result.error.empty())
    {
        reportEqFailure(result.error);
        return true;
    }

    const auto average = pendingAverage_ != nullptr ? pendingAverage_ : currentAverage_;
    bool reaccepted = false;
    try
    {
        const RevisionInputs inputs { *eqTarget_, result.correction, result.fit, average, newRevisionId(), utcNow() };
        if (result.prepareOnly)
        {
            {
                const LentRecordings lent(workflow_);
                auto revision = previewRevision(workflow_, profile_, projectSaved_, inputs);
                workflow_.session().priorProfile = std::make_shared<core::CalibrationProfile>(std::move(revision.profile));
            }
            previewOnlyResult_ = true;
            targetChangedSinceEq_ = true;
            eqStatus_ = "Measurements ready - Update EQ";
            if (measurementsPageOpen_)
                openMeasurements(false);
            refreshUi();
            return false;
        }

        // The update's copies of the workflow leave every take's recordings
        // behind; the revision committed receives them.
        LentRecordings lent(workflow_);
        auto update = appliedUpdate(workflow_, profile_, projectSaved_, inputs);
        bool handedToPlayback = false;
        if (playbackRequested())
        {
            if (!liveController_->applyCorrection(update.revision.profile, true))
                throw std::runtime_error(refusalOf(*liveController_));
            handedToPlayback = true;
        }
        lent.handTo(update.revision.workflow, update.average != nullptr);
        workflow_ = std::move(update.revision.workflow);
        currentAverage_ = std::move(update.average);
        previewOnlyResult_ = false;
        targetChangedSinceEq_ = false;
        correction_ = result.correction;
        fit_ = std::move(update.fit);
        profile_ = std::move(update.revision.profile);
        reaccepted = update.reaccepted;
        if (update.archived)
            profileHistory_.push_back(parkedArchive(std::move(*update.archived), pathOf(recoveryRoot_)));
        projectSaved_ = false;
        actionResults_.revisionAccepted();
        confirmPlaying_ = handedToPlayback;
    }
    catch (const std::exception& failure)
    {
        // The revision is abandoned like a failed job; nothing else starts in this pass.
        reportEqFailure(failure.what());
        return false;
    }

    rebuildCalibratedView();
    if (!presentationPreview_)
        scheduleRecovery();
    averageApplyStatus_ = std::string();
    eqApplied_ = true;
    // A held run's render is already refined.
    if (reaccepted)
        eqStatus_ = "Ready. Refinement complete.";
    else
        startRefinement();
    pendingAverage_.reset();
    userUpdatePending_ = false;
    refreshUi();
    return true;
}

void MainComponent::startPreviewJob()
{
    if (!autoPreviewPending_ || !eqTarget_ || closing_)
        return;
    autoPreviewPending_ = false;
    previewRunning_ = true;

    const auto& session = workflow_.session();
    PreviewRequest request;
    request.measurement = calibratedSession_ ? *calibratedSession_ : session.measurement;
    request.target = *eqTarget_;
    request.average = pendingAverage_ != nullptr ? pendingAverage_ : currentAverage_;
    request.referencePlane = session.provenance.reference_plane;
    request.sensorMode = core::toString(session.provenance.sensor_mode);
    request.revision = eqRevision_;
    request.rollingDisc = true;
    request.prepareOnly = prepareOnlyPreview_;
    prepareOnlyPreview_ = false;
    previewJob_ = core::startOnOwnThread([body = previewJobBody_, request = std::move(request)] { return body(request); });
    if (!previewJob_.valid())
    {
        previewRunning_ = false;
        reportEqFailure(noThreadForEq + ".");
    }
}

// ---- Refinement --------------------------------------------------------------------

void MainComponent::startRefinement()
{
    refinementPending_ = true;
    optimising_ = true;
    eqStatus_ = "EQ applied. Optimising in the background.";
}

void MainComponent::invalidateRefinement()
{
    if (refinementMailbox_ != nullptr)
        refinementMailbox_->cancelled.store(true);
    refinementPending_ = false;
    optimising_ = false;
    if (liveController_ != nullptr)
        liveController_->supersedePendingCorrection();
}

void MainComponent::pollRefinement()
{
    bool finishedNow = false;
    if (refinementMailbox_ != nullptr)
    {
        auto take = takeFromMailbox(*refinementMailbox_);
        finishedNow = take.finished;
        const bool current = !refinementMailbox_->cancelled.load() && refinementMailbox_->revision == eqRevision_
                             && eqTarget_ && correction_ && !refinementFinishReported_;
        if (current)
            takeRefinement(take);
    }

    if (refinementJob_.valid())
    {
        if (!ready(refinementJob_) || !finishedNow)
            return;
        refinementJob_.get();
        refinementMailbox_.reset();
    }
    if (!refinementPending_ || !correction_ || !fit_ || closing_)
        return;
    refinementPending_ = false;
    optimising_ = true;
    refinementFinishReported_ = false;
    auto mailbox = std::make_shared<RefinementMailbox>();
    mailbox->revision = eqRevision_;
    refinementMailbox_ = mailbox;
    refinementJob_ = core::startOnOwnThread([body = refinementJobBody_, mailbox, correction = *correction_, fit = *fit_,
                                             rate = workflow_.session().measurement.sweep.sample_rate] {
        body(mailbox, correction, fit, rate);
    });
    if (!refinementJob_.valid())
    {
        refinementMailbox_.reset();
        RefinementTake unrun { .fit = std::nullopt, .finished = true, .error = noThreadForEq };
        takeRefinement(unrun);
    }
}

void MainComponent::takeRefinement(RefinementTake& take)
{
    std::string error = take.error;
    if (take.fit)
    {
        try
        {
            const RevisionInputs inputs { *eqTarget_, *correction_, *take.fit, currentAverage_, newRevisionId(), utcNow() };
            LentRecordings lent(workflow_);
            auto revision = refinedRevision(workflow_, inputs);
            bool handedToPlayback = false;
            if (eqApplied_ && playbackRequested())
            {
                if (!liveController_->applyCorrection(revision.profile, true))
                    throw std::runtime_error(refusalOf(*liveController_));
                handedToPlayback = true;
            }
            lent.handTo(revision.workflow, false);
            workflow_ = std::move(revision.workflow);
            fit_ = *take.fit;
            profile_ = std::move(revision.profile);
            projectSaved_ = false;
            actionResults_.revisionAccepted();
            confirmPlaying_ = handedToPlayback;
            if (take.finished && !presentationPreview_)
                scheduleRecovery();
        }
        catch (const std::exception& failure)
        {
            error = failure.what();
        }
    }
    if (take.finished)
    {
        refinementFinishReported_ = true;
        optimising_ = false;
        if (error.empty())
        {
            eqStatus_ = "Ready. Refinement complete.";
        }
        else
        {
            eqStatus_ = "Refinement incomplete: " + error + ". EQ continues; export remains unavailable.";
            if (fit_)
                fit_->version = "tavuno-quick-v1";
        }
        refreshUi();
    }
    else if (take.fit)
    {
        refreshUi();
    }
}

// ---- EQ status and averages --------------------------------------------------------

EqFacts MainComponent::eqFacts() const
{
    EqFacts facts;
    facts.outdated = targetChangedSinceEq_;
    facts.optimising = optimising_;
    facts.targetSet = eqTarget_.has_value();
    facts.correctionSet = correction_.has_value();
    if (fit_)
        facts.fitVersion = fit_->version;
    facts.profileSet = profile_.has_value();
    facts.dragging = targetCurrent_.has_value();
    facts.previewRunning = previewRunning_;
    facts.refinementPending = refinementPending_;
    facts.liveSwitchPending = confirmPlaying_;
    facts.applied = eqApplied_;
    return facts;
}

std::string MainComponent::eqStage() const
{
    return app::eqStage(eqFacts());
}

bool MainComponent::eqReady() const
{
    return app::eqReady(eqFacts());
}

void MainComponent::adoptAggregate(const core::CaptureAggregate& average)
{
    invalidateRefinement();
    core::CaptureAggregation::validate(average);
    const core::CalibrationProfile* reference = profile_ ? &*profile_ : workflow_.session().priorProfile.get();
    if (reference != nullptr && !average.source_profile_id.empty() && average.source_profile_id != reference->profile_id)
        throw std::runtime_error("Open the matching project before applying this average.");
    if (!eqTarget_)
        selectTarget();
    if (!eqTarget_)
        throw std::runtime_error("Choose a target before applying this average.");

    currentAverageId_ = average.aggregate_id;
    averageApplyStatus_.reset();
    eqActivityText_.clear();
    // The same takes averaged again are the average the profile already holds.
    if (currentAverage_ != nullptr && sameSelection(*currentAverage_, average))
        pendingAverage_ = currentAverage_;
    else
        pendingAverage_ = std::make_shared<const core::CaptureAggregate>(average);
    // While a capture, a setup test or a linked pair runs, the update is not
    // started: the average stays pending, its status absent, for the next "Update EQ".
    requestEqUpdate();
}

std::optional<std::string> MainComponent::aggregateApplyStatus(const std::string& averageId) const
{
    if (averageId == currentAverageId_)
        return averageApplyStatus_;
    return std::string("This request was replaced. Apply the desired selection again.");
}

void MainComponent::preserveAcceptedProfile()
{
    if (!profile_)
        return;
    auto& session = workflow_.session();
    session.priorProfile = std::make_shared<core::CalibrationProfile>(*profile_);
    if (projectSaved_)
        linkTakesToSavedRecords(session, *profile_);
}

void MainComponent::applyCurrentEq()
{
    if (targetChangedSinceEq_)
    {
        requestEqUpdate();
        return;
    }
    eqActivityText_.clear();
    confirmPlaying_ = false;
    if (!eqTarget_ || !correction_ || !fit_ || previewRunning_)
        return;
    try
    {
        LentRecordings lent(workflow_);
        auto workflow = workflow_;
        auto& session = workflow.session();
        session.provenance.session_id = newRevisionId();
        session.exportedUtc = utcNow();
        auto profile = makeProfile(session, *eqTarget_, *correction_, *fit_, currentAverage_);
        core::ProfileDomain::validate(profile);
        bool handedToPlayback = false;
        if (playbackRequested())
        {
            if (!liveController_->applyCorrection(profile, true))
                throw std::runtime_error(refusalOf(*liveController_));
            handedToPlayback = true;
        }
        lent.handTo(workflow, false);
        workflow_ = std::move(workflow);
        profile_ = std::move(profile);
        projectSaved_ = false;
        actionResults_.revisionAccepted();
        eqApplied_ = true;
        confirmPlaying_ = handedToPlayback;
        setEqStatus(handedToPlayback ? "Applying EQ. Music continues." : "EQ ready. Open Listen to use it.",
                    standing::playback);
        if (fit_->version != "tavuno-ready-v1" && fit_->version != "tavuno-ready-v2")
            startRefinement();
        if (!presentationPreview_)
            scheduleRecovery();
        refreshUi();
    }
    catch (const std::exception& failure)
    {
        eqActivityText_ = failure.what();
        eqStatus_ = std::string("EQ unchanged: ") + failure.what();
        refreshGuide();
    }
}

} // namespace velmora::app
