// The take review's timer: the only place worker answers come back. Each tick
// checks the project epoch, follows the host's handling of an average, the save
// receipts and a deferred save, and otherwise polls the mailbox of the request
// in flight; stale answers are dropped by their counters, ids and epochs.
#include "app/takereview/TakeReview.h"

#include "app/takereview/TakeReviewSupport.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/dsp/CaptureDiagnostics.h"
#include "core/review/ReviewSnapshots.h"
#include "core/review/SealedAggregateReview.h"

namespace velmora::app
{

namespace
{

// What the timer takes out of a finished mailbox; the mailbox's lock is held
// only while this is filled.
struct Answer
{
    std::string status;
    std::string detail;
    // While this is false only status and detail are filled; the results below stay empty.
    bool done = false;
    bool cancelled = false;
    // The kind of job decides which of the three results is read: verified for a TEST EQ review,
    // inventory for a check, average for an average job.
    std::optional<core::VerifiedAggregateReview> verified;
    std::optional<NativeInventoryResult> inventory;
    std::optional<AverageResult> average;
};

// Called on every tick that polls a request. The texts are copied so that progress can be shown,
// while the results are moved out only once the worker is done.
Answer take(ReviewMailbox& mailbox)
{
    Answer answer;
    std::lock_guard lock(mailbox.mutex);
    answer.status = mailbox.status;
    answer.detail = mailbox.detail;
    answer.done = mailbox.done;
    if (!answer.done)
        return answer;
    answer.cancelled = mailbox.cancelled;
    // The worker writes nothing more once done, and the page drops the mailbox now.
    answer.verified = std::move(mailbox.verified);
    answer.inventory = std::move(mailbox.inventory);
    answer.average = std::move(mailbox.average);
    return answer;
}

} // namespace

// The order of the steps matters. A moved project epoch stops everything else, then the host's
// verdict and the receipts are followed, then a pending save takes the tick, and only then is the
// mailbox read.
void TakeReview::timerCallback()
{
    if (projectEpochMoved())
    {
        // The first tick that sees the change cancels the work and shows the message. Later ticks
        // return here, so neither is repeated.
        if (projectChanged_)
            return;
        projectChanged_ = true;
        cancelPreview(false, false);
        statusText_ = "Project changed. Go Back, then open Measurements.";
        refresh();
        showGraph();
        return;
    }
    juce::Component::SafePointer<TakeReview> self(this);
    applyHostStatus();
    // applyHostStatus calls into the host, which may destroy the page, so no member may be touched
    // before this check.
    if (self == nullptr)
        return;
    refreshReceipts();
    if (saveSubmission_)
    {
        pollSave();
        return;
    }
    if (!busy_ || mailbox_ == nullptr)
        return;
    auto answer = take(*mailbox_);
    if (!answer.done)
    {
        const auto progress = answer.status + ". Active playback is unchanged.";
        // The page is refreshed only when the worker's text changes, not on every tick.
        if (statusText_ != progress)
        {
            statusText_ = progress;
            refresh();
        }
        return;
    }
    // Cleared before the answer is handled, because a handler can start new work, such as load()
    // at the end of inventoryAnswer. Clearing afterwards would wipe out the new request's state.
    busy_ = false;
    mailbox_.reset();
    // averageJob_ is tested before inspecting_, and an answer that is neither goes to testAnswer.
    if (averageJob_)
        averageAnswer(answer.cancelled, answer.average, answer.detail);
    else if (inspecting_)
        inventoryAnswer(answer.cancelled, answer.inventory, answer.detail);
    else
        testAnswer(answer.cancelled, answer.verified, answer.detail);
}

// Asks the host what became of the average it was given. No value means it has not decided, and
// the next tick asks again. An empty string means accepted, and other text is the reason for
// refusal.
void TakeReview::applyHostStatus()
{
    if (!applyPending_ || !applyStatus_ || average_ == nullptr)
        return;
    juce::Component::SafePointer<TakeReview> self(this);
    const auto verdict = applyStatus_(average_->aggregate_id);
    if (self == nullptr || !verdict)
        return;
    applyPending_ = false;
    averageApplied_ = verdict->empty();
    applyError_ = *verdict;
    if (averageApplied_)
    {
        // The accepted average's captures from both ears replace the earlier set, which
        // deleteSelected and the roster's edits check. A refusal leaves the earlier set in place.
        currentSourceIds_.clear();
        for (const auto* ear : { &average_->left, &average_->right })
            for (const auto& source : ear->sources)
                currentSourceIds_.insert(source.capture.capture_id);
    }
    else
    {
        testPreview_.reset();
    }
    refresh();
    showGraph();
}

// Ends a request. The answer handlers treat a null cancellation_ as cancelled, so this must come
// after their checks.
void TakeReview::finishAnswer()
{
    cancellation_.reset();
    refresh();
    showGraph();
}

// Clears the eligible mark on every take and stores the reason with each, so one failed load is
// visible on all of them.
void TakeReview::markAllUnavailable(const std::string& message)
{
    for (auto& resolution : resolutions_)
    {
        resolution.qualified = false;
        resolution.status = message;
    }
}

// ---- Average jobs: derive, reopen, prepare a save ------------------------------------------

void TakeReview::averageAnswer(bool cancelled, const std::optional<AverageResult>& answer, const std::string& detail)
{
    // A request made at selection revision 7 is dropped if the user has since deleted a take and
    // raised it to 8. The cancel generation does the same for cancelled requests.
    if (requestCancelGeneration_ != cancelGeneration_ || requestSelectionRevision_ != selectionRevision_
        || cancellation_ == nullptr || cancellation_->cancelled || cancelled)
    {
        cancelPreview(true, false);
        refresh();
        showGraph();
        return;
    }
    // The inventory may be missing only when the host takes averages and the measurement inputs
    // are already loaded.
    const bool usable = answer && answer->status == 0 && answer->average != nullptr
                        && (answer->inventory != nullptr || (useAverage_ && loadedInputs_ != nullptr));
    // A prepared save goes to commitPrepared, and none of the average handling below runs.
    if (usable && saveJob_)
    {
        commitPrepared(*answer);
        return;
    }
    if (usable)
    {
        // The answer carries its own copy of the request, which must match the page in id, project
        // epoch and selection.
        const auto& request = answer->request;
        bool current = request.requestId == requestId_ && request.projectEpoch == projectEpoch_
                       && request.selectionEpoch == selectionRevision_;
        // A reopened average must also bring its snapshot and be the very aggregate that was asked
        // for.
        if (reopenJob_)
            current = current && answer->reopenedSnapshot != nullptr
                      && request.aggregateId == answer->average->aggregate_id;
        if (!current)
        {
            cancelPreview(true, false);
            refresh();
            showGraph();
            return;
        }
        average_ = answer->average;
        // A reopened average is already stored, while a newly derived one still has to be saved.
        // testAnswer relies on this mark.
        averageSaved_ = reopenJob_;
        if (reopenJob_)
        {
            // The roster takes over the selection history stored in the average, so the list
            // matches the takes it was made from.
            roster_.replaceEvents(average_->selection_history);
            statusText_ = "Saved average reopened and original sources verified. " + reopenReceiptNotice_;
        }
        else
        {
            statusText_ = "Ready. Average of the selected measurements; saving is separate.";
        }
        evidenceText_ = "Request: " + request.requestId + "\nAverage uses loaded measurement data.";
    }
    else
    {
        // Cleared so that the hand-over at the end of this method does nothing after a failure.
        applyWhenReady_ = false;
        average_.reset();
        averageSaved_ = false;
        loaded_ = false;
        sealedInventory_.reset();
        const auto message = answer ? answer->message : detail;
        const char* prefix = saveJob_ ? "Save preparation failed: " : reopenJob_ ? "Open failed: " : "Average unavailable: ";
        statusText_ = prefix + message + ". Reopen the project to load its measurements.";
        markAllUnavailable("Measurement data unavailable: " + message);
    }
    // finishAnswer resets cancellation_, so it comes before the hand-over, which may call save()
    // or host code that destroys the page.
    finishAnswer();
    handOverAverage();
}

// Runs only if the user's request was to apply the average once ready. Without a host callback the
// average is saved instead.
void TakeReview::handOverAverage()
{
    if (!applyWhenReady_ || average_ == nullptr)
        return;
    if (!useAverage_)
    {
        save();
        return;
    }
    juce::Component::SafePointer<TakeReview> self(this);
    // This second reference keeps the average alive during the callback, even if the host destroys
    // the page or average_ is reset.
    const auto average = average_;
    try
    {
        useAverage_(*average);
        if (self == nullptr)
            return;
        // With applyStatus_ set, the average counts as applied only after applyHostStatus gets the
        // verdict. Without it, a callback that returns normally is taken as acceptance.
        applyPending_ = applyStatus_ != nullptr;
        averageApplied_ = !applyPending_;
        applyWhenReady_ = false;
        sayUntilAccepted("Selected average sent to Update EQ. Current playback stays unchanged until the fit "
                         "is accepted.");
    }
    catch (const std::exception& failure)
    {
        // The host may have destroyed the page before throwing, so this check comes before any
        // member is written.
        if (self == nullptr)
            return;
        applyWhenReady_ = false;
        applyError_ = failure.what();
        statusText_ = "Average not applied: " + applyError_;
    }
    refresh();
    showGraph();
}

void TakeReview::sayUntilAccepted(std::string text)
{
    // Copied first and moved on the next line; the other order would leave the status text empty.
    statusText_ = text;
    // The stamp records the accepted revision at which the text was written, so that a later
    // change of that revision can be told from it.
    statusStamp_ = { .text = std::move(text), .madeIn = hostState(), .describes = standing::accepted };
}

standing::WindowState TakeReview::hostState() const
{
    return { .accepted = acceptedRevision_ };
}

// ---- Inventory checks ---------------------------------------------------------------------

void TakeReview::inventoryAnswer(bool cancelled, const std::optional<NativeInventoryResult>& answer,
                                 const std::string& detail)
{
    if (requestCancelGeneration_ != cancelGeneration_ || requestSelectionRevision_ != selectionRevision_
        || cancellation_ == nullptr)
    {
        loaded_ = false;
        cancelPreview(true, false);
        refresh();
        return;
    }
    // From here only takeInventory sets loaded_ again, so the test after finishAnswer tells
    // success from failure.
    loaded_ = false;
    if (cancelled || cancellation_->cancelled)
    {
        cancelPreview(true, false);
        refresh();
        return;
    }
    const bool usable = answer && answer->status == 0 && answer->data && answer->inventory != nullptr
                        && answer->inventory->snapshot != nullptr;
    if (usable)
    {
        const auto& request = answer->inventory->snapshot->request;
        // The snapshot's own request must match too, so an inventory sealed for another project
        // epoch or selection is not shown.
        if (request.requestId != requestId_ || request.projectEpoch != projectEpoch_
            || request.selectionEpoch != selectionRevision_)
        {
            cancelPreview(true, false);
            refresh();
            return;
        }
        takeInventory(*answer);
    }
    else
    {
        const auto message = answer ? answer->message : detail;
        markAllUnavailable("Inventory verification failed: " + message);
        // Status 2 means the evidence changed during the check, which is worded as a retry and not
        // as an error.
        statusText_ = std::string(answer && answer->status == 2 ? "Retry: evidence changed. " : "Error: ") + message
                      + ". Reopen the project to load its measurements.";
    }
    finishAnswer();
    if (!loaded_)
        return;
    publishRoster();
    if (pendingView_)
    {
        takeList_.setVerticalPosition(pendingView_->listScroll);
        pendingView_.reset();
    }
    if (!currentAverageId_.empty())
    {
        // The id is moved out and the member cleared before load(), so the average is reopened
        // once and not after every later check.
        const auto id = std::move(currentAverageId_);
        currentAverageId_.clear();
        load(id);
    }
}

// Rebuilds the page's takes from a verified inventory: first the raw responses and level details,
// then takes_, resolutions_ and the combo items in step, so that one index fits all three.
void TakeReview::takeInventory(const NativeInventoryResult& answer)
{
    const auto& data = *answer.data;
    loadedInputs_ = std::make_shared<const core::LoadedAggregateInputs>(data.inputs);
    responses_.clear();
    for (const auto& capture : data.project.takes)
    {
        // A stored capture is keyed by its capture id, which is how the records below look up
        // their response; others fall back to the take's own id.
        const auto key = capture.stored ? capture.stored->capture_id : capture.id;
        responses_[key] = capture.measurement.response;
        try
        {
            levelDetails_[key] = core::recordingLevelDetails(
                capture.measurement, capture.provenance ? capture.provenance->sweep : data.project.measurement.sweep);
        }
        catch (const std::exception& failure)
        {
            // The failure text takes the place of the details, so one unusable recording does not
            // stop the rest from loading.
            levelDetails_[key] = failure.what();
        }
    }

    // The selection is remembered by id before takes_ is cleared, since its index means nothing
    // afterwards. A view waiting to be restored wins over the current selection.
    std::string keep;
    if (pendingView_)
        keep = pendingView_->selectedTakeId;
    else if (const int selected = selectedTake(); selected >= 0)
        keep = takes_[static_cast<std::size_t>(selected)].capture_id;
    takes_.clear();
    resolutions_.clear();
    takeCombo_.clear(juce::dontSendNotification);
    int keepId = 0;
    for (const auto& qualified : data.captures)
    {
        auto resolution = qualified.resolution;
        const auto& record = qualified.record;
        // The calibrated curve is worked out here only if the inventory brought none and the take
        // was recorded with a calibration. It needs responses_, so the loop above must have run.
        if (resolution.calibratedResponse.magnitude_db.empty() && record.provenance
            && record.provenance->calibration.calibrated)
        {
            try
            {
                const auto& bound = record.provenance->calibration;
                resolution.calibratedResponse =
                    core::MicrophoneCalibration::parse(bound.text, bound.sourceName).apply(responses_[record.capture_id]);
            }
            catch (const std::exception&)
            {
                resolution.calibratedResponse = qualified.resolution.calibratedResponse;
            }
        }
        takes_.push_back(record);
        resolutions_.push_back(std::move(resolution));
        // Read after the push, so the first take gets id 1 and index 0, the same offset
        // selectedRowsChanged uses.
        const int itemId = static_cast<int>(takes_.size());
        takeCombo_.addItem(juce::String(static_cast<int>(record.side) == 0 ? "Left " : "Right ")
                               + juce::String(static_cast<juce::uint64>(record.attempt_index)),
                           itemId);
        if (!keep.empty() && record.capture_id == keep)
            keepId = itemId;
    }
    // If the remembered take is gone, keepId is still 0 and nothing is selected.
    takeCombo_.setSelectedId(keepId, juce::dontSendNotification);
    loaded_ = true;
    sealedInventory_ = answer.inventory;
    projectPath_ = sealedInventory_->snapshot->request.root;
    evidenceText_ = "Inventory snapshot: " + sealedInventory_->snapshot->identity
                    + "\nEvidence unchanged at final replay; later external writes are not excluded.";
    statusText_ = "Ready. Choose takes explicitly. Selection changes do not change playback.";
    // A host message that an average could not be used for lack of verification no longer holds
    // once an inventory has loaded.
    if (hostStatus_.starts_with("Cannot use") && hostStatus_.find("verification") != std::string::npos)
        hostStatus_.clear();
}

// ---- TEST EQ reviews ------------------------------------------------------------------------

void TakeReview::testAnswer(bool cancelled, const std::optional<core::VerifiedAggregateReview>& answer,
                            const std::string& detail)
{
    // A TEST EQ review is about a saved average, so its answer is dropped if that average has gone
    // or is no longer marked as saved.
    if (requestCancelGeneration_ != cancelGeneration_ || cancellation_ == nullptr || cancellation_->cancelled
        || average_ == nullptr || cancelled || !averageSaved_)
    {
        cancelPreview(true, false);
        refresh();
        showGraph();
        return;
    }
    if (!answer)
    {
        applyWhenReady_ = false;
        if (useAverage_)
            applyError_ = detail;
        testPreview_.reset();
        statusText_ = (useAverage_ ? "Average not applied: " : "TEST EQ unavailable: ") + detail;
        useAverageButton_.setButtonText(useAverage_ ? "Retry selected average EQ" : "Retry TEST EQ");
        finishAnswer();
        return;
    }
    const auto snapshot = answer->seal != nullptr ? answer->seal->snapshot : nullptr;
    // The snapshot must match the request, the project, the selection and the average on show,
    // including its selection fingerprint, and the replay must have ended with status 1.
    const bool current = snapshot != nullptr && snapshot->request.requestId == requestId_
                         && snapshot->request.projectEpoch == projectEpoch_
                         && snapshot->request.selectionEpoch == selectionRevision_
                         && snapshot->request.aggregateId == average_->aggregate_id
                         && snapshot->request.selectionFingerprint == average_->selection_fingerprint
                         && answer->replay.status == 1;
    if (!current)
    {
        cancelPreview(true, false);
        refresh();
        showGraph();
        return;
    }
    evidenceText_ = "Request: " + snapshot->request.requestId + " | project epoch "
                    + std::to_string(snapshot->request.projectEpoch) + " | selection epoch "
                    + std::to_string(snapshot->request.selectionEpoch) + "\nSnapshot: " + snapshot->identity
                    + "\nEvidence unchanged at final replay; later external writes are not excluded.";
    testPreview_ = answer->preview;
    if (useAverage_)
    {
        juce::Component::SafePointer<TakeReview> self(this);
        try
        {
            // The host gets the aggregate from the verified preview, not the average_ held by the
            // page.
            useAverage_(testPreview_->aggregate);
        }
        catch (const std::exception& failure)
        {
            if (self == nullptr)
                return;
            // A throw from the host counts as a refusal: the preview goes and the reason is kept
            // for the page to show.
            applyWhenReady_ = false;
            testPreview_.reset();
            applyError_ = failure.what();
            statusText_ = "Average not applied: " + applyError_;
            finishAnswer();
            return;
        }
        if (self == nullptr)
            return;
        applyPending_ = applyStatus_ != nullptr;
        averageApplied_ = !applyPending_;
        applyWhenReady_ = false;
        sayUntilAccepted("Average verified and sent to Tavuno. Its current target is being applied; return to "
                         "Tavuno for the resulting fit and export.");
    }
    else
    {
        statusText_ = "Offline TEST EQ preview ready. Active playback and saved correction are unchanged.";
    }
    useAverageButton_.setButtonText(useAverage_ ? "Update EQ" : "Preview TEST EQ");
    // Set without a notification because finishAnswer redraws the graph right after, and showGraph
    // reads the view from this combo.
    graphCombo_.setSelectedId(useAverage_ ? takereview::takesAndAverageView : takereview::testDesiredView,
                              juce::dontSendNotification);
    finishAnswer();
}

} // namespace velmora::app
