// The requests the take review sends to the review worker: the inventory
// check, an average of the included takes (for the host's "Update EQ" too) and
// the offline TEST EQ review, with their guards, and cancelling.
#include "app/takereview/TakeReview.h"

#include "app/takereview/RosterClock.h"
#include "app/takereview/TakeReviewSupport.h"


namespace velmora::app
{

namespace
{

// JUCE writes the id as 32 hex digits without dashes, so it can follow a prefix such as "average-"
// directly.
std::string newUuid()
{
    return juce::Uuid().toString().toStdString();
}

} // namespace

// Any difference counts, not just a higher number: the page belongs to exactly the epoch it
// stored.
bool TakeReview::projectEpochMoved() const
{
    return ReviewExecutor::application().registry().epoch() != projectEpoch_;
}

// Stamps the request with the epochs as they are now, so a caller that changes the selection
// revision must do so first, as preview() does. The kinds used here are 0 for the inventory, 1 for
// an average and 2 for the TEST review.
core::ReviewRequest TakeReview::newRequest(int kind) const
{
    core::ReviewRequest request;
    request.root = projectPath_;
    request.requestId = newUuid();
    request.projectEpoch = projectEpoch_;
    request.selectionEpoch = selectionRevision_;
    request.kind = kind;
    return request;
}

// Sets all four flags together so none is left over from the job before. cancelPreview() picks its
// message from them, and all false means a TEST preview.
void TakeReview::setKind(bool inspecting, bool averageJob, bool reopenJob, bool saveJob)
{
    inspecting_ = inspecting;
    averageJob_ = averageJob;
    reopenJob_ = reopenJob;
    saveJob_ = saveJob;
}

// Remembers the id of the average being dropped. A second call finds no average and so leaves the
// remembered id alone.
void TakeReview::discardAverage()
{
    if (average_ != nullptr)
        supersededAverageId_ = average_->aggregate_id;
    average_.reset();
    averageSaved_ = false;
}

// Common last step of the requests. It copies what the page needs for following or cancelling the
// job before the request is moved to the worker, and sets busy_ before refresh() so the buttons
// already reflect the running job.
void TakeReview::submit(core::ReviewRequest request, std::optional<AverageJob> job, const juce::String& status,
                        bool redrawGraph)
{
    cancellation_ = request.cancellation;
    requestId_ = request.requestId;
    // cancelPreview() raises cancelGeneration_, so a difference between the two numbers means this
    // request has since been cancelled.
    requestCancelGeneration_ = cancelGeneration_;
    // A kind 2 request is built from the saved average and not from the current ticks, so the
    // revision noted for the last inventory or average request stays.
    if (request.kind != 2)
        requestSelectionRevision_ = selectionRevision_;
    mailbox_ = ReviewExecutor::application().submit(std::move(request), hooks_, std::move(job));
    busy_ = true;
    statusText_ = takereviewsupport::utf8(status);
    refresh();
    if (redrawGraph)
        showGraph();
}

// Starts the inventory check afresh. loaded_ and the sealed inventory are dropped first, which
// makes preview() and applySelectedAverage() refuse until an inventory is loaded again.
void TakeReview::inspect()
{
    preparing_ = false;
    applyError_.clear();
    if (projectChanged_ || projectEpochMoved())
        return;
    cancelPreview(false, false);
    loaded_ = false;
    sealedInventory_.reset();
    setKind(true, false, false, false);
    discardAverage();
    // resolutions_ is read with the same index as takes_. With five takes and three old entries,
    // all are replaced by five placeholders, which are not left to pair a take with another's
    // result.
    if (resolutions_.size() != takes_.size())
    {
        core::CaptureResolution loading;
        loading.status = "Loading measurements";
        resolutions_.assign(takes_.size(), loading);
    }
    submit(newRequest(0), std::nullopt, "Loading measurement takes. Nothing is included automatically.", true);
}

// Averages the included takes. A running average may be replaced by a new one, but any other
// running job blocks the call.
void TakeReview::preview()
{
    if (busy_ && !averageJob_)
        return;
    if (projectChanged_ || !loaded_)
        return;
    if (!loadedInputs_)
    {
        if (!sealedInventory_)
            return;
        // With a host that takes the average over, the sealed inventory alone is not enough; the
        // inputs must already be loaded.
        if (useAverage_)
        {
            statusText_ = "Measurements are not loaded. Reopen this page before updating EQ.";
            refresh();
            return;
        }
    }
    // Keeps the hand-over flags, because applySelectedAverage() sets applyWhenReady_ just before
    // calling here.
    cancelPreview(false, true);
    // Raised before newRequest(), which copies the number into the request.
    ++selectionRevision_;
    setKind(false, true, false, false);
    discardAverage();

    auto request = newRequest(1);
    request.aggregateId = "average-" + newUuid();
    // The whole history goes with the request, takes that are not shown too: the
    // average records every selection event, and an included take that is not
    // loaded is the worker's to refuse.
    for (const auto& [id, action] : roster_.actions())
        if (action == "include")
            request.captureIds.push_back(id);

    AverageJob job;
    job.inventory = sealedInventory_;
    job.selection = roster_.tables().events;
    job.createdUtc = takereview::utcNowText();
    job.reopen = false;
    if (useAverage_)
        job.loadedInputs = loadedInputs_;
    submit(std::move(request), std::move(job),
           useAverage_ ? "Averaging the selected measurements. Playback continues."
                       : "Loading verified sources for the average. Cancel remains available.",
           true);
}

// Averages the included takes and asks for the result to be applied when ready. Every included
// take must be qualified and each ear needs at least one, checked up front so that the user gets a
// reason at once.
void TakeReview::applySelectedAverage()
{
    if (!useAverage_ || busy_ || applyPending_ || projectChanged_ || !loaded_)
        return;
    const auto latest = roster_.actions();
    bool left = false, right = false;
    for (std::size_t i = 0; i < takes_.size(); ++i)
    {
        const auto action = latest.find(takes_[i].capture_id);
        // A take without any recorded action counts as not included.
        if (action == latest.end() || action->second != "include")
            continue;
        if (i >= resolutions_.size() || !resolutions_[i].qualified)
        {
            statusText_ = "Exclude unavailable takes before applying.";
            refresh();
            return;
        }
        (static_cast<int>(takes_[i].side) == 0 ? left : right) = true;
    }
    // Side 0 is left and any other value right. Two included takes that both have side 0 set only
    // left, so the request stops here.
    if (!left || !right)
    {
        statusText_ = "Include at least one eligible take for each ear.";
        refresh();
        return;
    }
    applyError_.clear();
    averageApplied_ = false;
    applyWhenReady_ = true;
    preview();
}

// Uses the saved average: with a host callback it is reopened to be applied, otherwise it goes to
// the TEST review after the user confirms.
void TakeReview::previewEq()
{
    if (projectEpochMoved())
    {
        projectChanged_ = true;
        cancelPreview(false, true);
        statusText_ = "Project changed. Go Back, then open Measurements.";
        refresh();
        return;
    }
    if (busy_ && inspecting_)
        return;
    if (!loaded_ || !averageSaved_ || average_ == nullptr || projectChanged_)
        return;
    if (useAverage_)
    {
        load(average_->aggregate_id);
        // The hand-over is armed only if load() really started a reopen job.
        if (busy_ && reopenJob_)
            applyWhenReady_ = true;
        return;
    }
    cancelPreview(false, true);
    // The confirmation is outside code during which the page may be destroyed, so no member is
    // touched until the pointer has been checked. A missing callback counts as a refusal.
    juce::Component::SafePointer<TakeReview> self(this);
    const bool confirmed = confirmTestPreview_ && confirmTestPreview_();
    if (self == nullptr)
        return;
    if (!confirmed)
    {
        statusText_ = "TEST preview cancelled. No files or playback changed.";
        refresh();
        showGraph();
        return;
    }
    setKind(false, false, false, false);
    auto request = newRequest(2);
    request.aggregateId = average_->aggregate_id;
    request.selectionFingerprint = average_->selection_fingerprint;
    request.expectedProfileId = average_->source_profile_id;
    // The captures come from the average itself, left ear first. Left sources a and b with right
    // source c give a, b, c.
    for (const auto* ear : { &average_->left, &average_->right })
        for (const auto& source : ear->sources)
            request.captureIds.push_back(source.capture.capture_id);
    submit(std::move(request), std::nullopt, "Queued average verification. Cancel remains available.", true);
}

// Drops the current job. announce decides whether the user is told, and keepHandOver whether a
// pending apply survives. A quiet call also lets go of a save submission, whatever its state.
void TakeReview::cancelPreview(bool announce, bool keepHandOver)
{
    if (!keepHandOver)
    {
        applyWhenReady_ = false;
        applyPending_ = false;
    }
    if (saveSubmission_)
    {
        auto& worker = ReviewExecutor::application();
        const auto answer = worker.cancelSubmission(saveSubmission_);
        const auto progress = worker.saveProgress(saveSubmission_);
        // The save has gone too far to stop, so the page keeps the submission and stays as it is.
        if (answer == 1 && announce)
        {
            statusText_ = "Save is finishing. It cannot be cancelled now.";
            refresh();
            return;
        }
        if (progress.state == SaveCommitRegistry::Committed && announce)
        {
            // pollSave() goes first so that the text set after it is the one that remains.
            pollSave();
            statusText_ = "Saved. The published average remains saved; cancellation cannot remove it.";
            refresh();
            return;
        }
        saveSubmission_.reset();
    }
    // The worker sees the cancelled flag through the shared token, while the new generation and
    // the dropped mailbox cut the page off from a late answer.
    ++cancelGeneration_;
    if (cancellation_)
        cancellation_->cancelled = true;
    cancellation_.reset();
    mailbox_.reset();
    busy_ = false;
    testPreview_.reset();
    // The average is already saved here, so the "No file published" text below would be untrue.
    if (announce && saveJob_ && averageSaved_)
    {
        statusText_ = "Saved. The published average remains saved; cancellation cannot remove it.";
        return;
    }
    evidenceText_.clear();
    if (!announce)
        return;
    statusText_ = saveJob_      ? "Save preparation cancelled. No file published."
                  : inspecting_ ? "Cancelled. Reopen the project to load its measurements."
                  : averageJob_ ? "Average cancelled. No files changed."
                                : "TEST preview cancelled. No files or playback changed.";
    useAverageButton_.setButtonText(useAverage_ ? "Update EQ" : "Retry TEST EQ");
}

// A selection edit drops the average computed for the old selection; unlike the
// other quiet cancellations it says so, since the user is waiting for that average.
void TakeReview::cancelForSelectionEdit()
{
    // Read before cancelPreview(), which clears busy_.
    const bool averageRunning = busy_ && averageJob_ && !saveJob_;
    cancelPreview(false, false);
    if (averageRunning)
        statusText_ = "Average cancelled. No files changed.";
}

// The path goes in first because inspect() builds its request from it.
void TakeReview::verifySource(const std::filesystem::path& path)
{
    projectPath_ = path;
    inspect();
}

// Shows the progress of preparation. preparing_ stays on after any status that is not a failure
// until inspect() clears it, and loaded_ is off so no average can start meanwhile.
void TakeReview::preparationStatus(const juce::String& status, bool failed)
{
    preparing_ = !failed;
    statusText_ = takereviewsupport::utf8(status);
    loaded_ = false;
    if (failed)
    {
        cancelPreview(false, false);
        statusText_ = takereviewsupport::utf8(status);
    }
    refresh();
    showGraph();
}

} // namespace velmora::app
