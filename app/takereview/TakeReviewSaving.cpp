// Saving an average (a prepare request, the confirmation, the deferred save
// followed to its end), the save receipts, and reopening a saved average.
#include "app/takereview/TakeReview.h"

#include "app/takereview/TakeReviewSupport.h"

namespace velmora::app
{

namespace
{

// The wording serves both the receipt list built by refreshReceipts() and the notice load()
// prepares when an average is reopened.
std::string receiptText(std::int32_t state)
{
    switch (state)
    {
    case SaveCommitRegistry::Prepared: return "Preparing";
    case SaveCommitRegistry::Admitted: return "Save is finishing";
    case SaveCommitRegistry::Committed: return "Committed by this request";
    case SaveCommitRegistry::Failed: return "Failed (existing content is not proof of ownership)";
    case SaveCommitRegistry::Cancelled: return "Cancelled before admission";
    default: return "Unknown";
    }
}

// An aggregate id names a file in the project: letters, digits, "_" and "-" only.
bool usableAggregateId(const std::string& id)
{
    // Without this test an empty id would pass, as the loop below would find no character to
    // reject.
    if (id.empty())
        return false;
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// Left ids come first, then right ids, each side in its stored order and with any duplicates kept.
std::vector<std::string> sourceIds(const core::CaptureAggregate& average)
{
    std::vector<std::string> ids;
    for (const auto* ear : { &average.left, &average.right })
        for (const auto& source : ear->sources)
            ids.push_back(source.capture.capture_id);
    return ids;
}

} // namespace

// Starts the preparation alone. Publishing waits for commitPrepared(), which takes the prepared
// result, and pollSave() then follows the submission to its end.
void TakeReview::save()
{
    // Other running work ends the call, but with saveJob_ set it goes on, so that a save already
    // submitted can be reported or finished below.
    if (busy_ && !saveJob_)
        return;
    if (projectChanged_ || !loaded_ || !sealedInventory_ || average_ == nullptr || averageSaved_)
        return;
    // Committed is finished by pollSave() and Admitted only reports, as it is past cancelling.
    // Prepared, Failed and Cancelled fall through to a new request.
    if (saveSubmission_)
    {
        const auto state = ReviewExecutor::application().saveProgress(saveSubmission_).state;
        if (state == SaveCommitRegistry::Committed)
        {
            pollSave();
            return;
        }
        if (state == SaveCommitRegistry::Admitted)
        {
            statusText_ = "Save is finishing. It cannot be cancelled now.";
            refresh();
            return;
        }
    }
    cancelPreview(false, true);
    setKind(false, true, false, true);
    auto request = newRequest(1);
    // commitPrepared() compares this id and the fingerprint with the average then on the page, so
    // both must come from the same average_.
    request.aggregateId = average_->aggregate_id;
    request.selectionFingerprint = average_->selection_fingerprint;
    request.captureIds = sourceIds(*average_);
    AverageJob job;
    job.inventory = sealedInventory_;
    job.aggregate = average_;
    submit(std::move(request), std::move(job), "Preparing Save. Cancel stops preparation without publishing a file.",
           false);
}

// Takes a prepared result through confirmation and the confirmed hook to the worker. Both calls
// run outside code that may change or destroy the page, so the result is checked again after each.
void TakeReview::commitPrepared(const AverageResult& result)
{
    // cancellation_ may be reset or replaced while the confirmation is open; these copies still
    // tell whether the request seen at entry was cancelled.
    const auto flag = cancellation_;
    const auto generation = cancelGeneration_;
    // Request, project, selection and average must all still match. For example, a result prepared
    // at selection revision 4 is stale once load() has raised selectionRevision_ to 5.
    const auto stillCurrent = [&] {
        return flag != nullptr && !flag->cancelled && cancelGeneration_ == generation
               && result.request.requestId == requestId_ && result.request.projectEpoch == projectEpoch_
               && !projectEpochMoved() && result.request.selectionEpoch == selectionRevision_ && average_ != nullptr
               && !averageSaved_ && average_->aggregate_id == result.request.aggregateId
               && average_->selection_fingerprint == result.request.selectionFingerprint;
    };
    if (!stillCurrent() || result.average == nullptr || result.inventory == nullptr)
    {
        cancelPreview(true, false);
        refresh();
        return;
    }
    busy_ = true;
    statusText_ = "Save prepared. Awaiting confirmation; nothing published yet.";
    refresh();

    juce::Component::SafePointer<TakeReview> self(this);
    // A save made for the host was asked for with "Update EQ"; it needs no second question.
    const bool confirmed = applyWhenReady_ || (confirmSave_ && confirmSave_());
    // self is tested first because stillCurrent() reads members of the page. A stale result leaves
    // without touching the status, which may already belong to newer work.
    if (self == nullptr || !stillCurrent())
        return;
    if (!confirmed)
    {
        cancelPreview(false, false);
        statusText_ = "Save cancelled before publication. No file published.";
        refresh();
        return;
    }
    try
    {
        // If the hook throws, the handler below reports it and nothing has been submitted.
        if (saveConfirmedHook_)
            saveConfirmedHook_();
        if (self == nullptr || !stillCurrent())
            return;
        auto& worker = ReviewExecutor::application();
        // Failed and cancelled attempts for this same average are acknowledged before the new one
        // is queued. Attempts in other states, and those for other averages, are left alone.
        for (const auto& receipt : worker.registry().forProject(projectPath_))
        {
            const auto state = worker.registry().state(receipt);
            if (receipt->request.aggregateId == result.request.aggregateId
                && (state == SaveCommitRegistry::Failed || state == SaveCommitRegistry::Cancelled))
                worker.acknowledgeSave(receipt);
        }
        // The submission is kept as the handle that pollSave() and save() ask about; busy_ stays
        // set until pollSave() sees a final state.
        saveSubmission_ = worker.submitDeferredSave(result.request, result.average, result.inventory, saveHooks_);
        busy_ = true;
        statusText_ = "Preparing immutable Save in the background. Cancel remains available.";
        refresh();
    }
    catch (const std::exception& failure)
    {
        // The hook may have destroyed the page before throwing, so no member may be written until
        // this test has passed.
        if (self == nullptr)
            return;
        busy_ = false;
        applyWhenReady_ = false;
        statusText_ = std::string("Save could not be queued: ") + failure.what();
        refresh();
    }
}

// Can be called repeatedly: while the save is pending it updates only the text, and on a final
// state it drops the submission, so the ending is handled once.
void TakeReview::pollSave()
{
    if (!saveSubmission_)
        return;
    const auto progress = ReviewExecutor::application().saveProgress(saveSubmission_);
    if (progress.state == SaveCommitRegistry::Prepared || progress.state == SaveCommitRegistry::Admitted)
    {
        const std::string text = progress.state == SaveCommitRegistry::Prepared
                                     ? "Preparing immutable Save in the background. Cancel remains available."
                                     : "Save is finishing. Publication cannot be cancelled now.";
        if (statusText_ != text)
        {
            statusText_ = text;
            refresh();
        }
        return;
    }
    // The submission is released before any callback runs, so a nested pollSave() returns at its
    // first test.
    busy_ = false;
    saveSubmission_.reset();
    cancellation_.reset();
    // Without a record the earlier evidence text stays as it was.
    if (const auto& record = progress.record)
        evidenceText_ = "Save request: " + record->request.requestId + "\nSelection: "
                        + record->request.selectionFingerprint + "\nPayload SHA256: " + record->payloadSha256;
    if (progress.state == SaveCommitRegistry::Cancelled)
    {
        applyWhenReady_ = false;
        statusText_ = "Save cancelled before admission. This request published no file.";
        refresh();
        return;
    }
    if (progress.state == SaveCommitRegistry::Committed)
    {
        // Set before the callback, so that a save() made from inside it returns early instead of
        // preparing the same average again.
        averageSaved_ = true;
        const auto id = average_ != nullptr ? average_->aggregate_id : std::string();
        statusText_ = "Saved. Immutable average published: " + id + ". Publication cannot be cancelled.";
        evidenceText_ = "Saved aggregate: " + id + "\n" + evidenceText_;
        refresh();
        juce::Component::SafePointer<TakeReview> self(this);
        try
        {
            if (saveCommittedHook_)
                saveCommittedHook_();
        }
        catch (const std::exception&)
        {
            // A failing callback does not undo the commit: averageSaved_ stays true, and only the
            // EQ preview that would have followed is dropped.
            if (self != nullptr)
            {
                applyWhenReady_ = false;
                statusText_ = "Saved. Publication completed; a later callback failed.";
                refresh();
            }
        }
        if (self != nullptr && applyWhenReady_ && !projectChanged_)
            previewEq();
        return;
    }
    // Every state not handled above ends here as a failure. Clearing loaded_ and the inventory
    // makes save() and load() refuse until the measurements are loaded again.
    applyWhenReady_ = false;
    if (useAverage_)
        applyError_ = "Could not save the selected average. Reopen the project to load its measurements. "
                      + progress.message;
    loaded_ = false;
    sealedInventory_.reset();
    statusText_ = "Save failed. An existing destination may belong to another request. Reopen the project to load "
                  "its measurements. "
                  + progress.message;
    refresh();
}

void TakeReview::refreshReceipts()
{
    auto& registry = ReviewExecutor::application().registry();
    std::string receipts;
    for (const auto& record : registry.forProject(projectPath_))
        receipts += "Save attempt: " + record->request.aggregateId + " | " + receiptText(registry.state(record))
                    + "\nRequest: " + record->request.requestId + " | Payload SHA256: " + record->payloadSha256 + "\n";
    if (!receipts.empty())
        receipts += "Open saved average verifies a selected receipt and its original sources in the background. "
                    "Clear receipts dismisses completed notices only.";
    clearReceiptsButton_.setEnabled(!receipts.empty());
    // An unchanged text ends the call here, so repeated calls cause no needless refresh of the
    // page.
    if (receipts == receiptsText_)
        return;
    receiptsText_ = std::move(receipts);
    refresh();
}

// Acknowledges each receipt whatever its state, then rebuilds the text from the registry, so
// whatever the registry still holds stays listed.
void TakeReview::clearReceipts()
{
    auto& worker = ReviewExecutor::application();
    for (const auto& record : worker.registry().forProject(projectPath_))
        worker.acknowledgeSave(record);
    refreshReceipts();
    refresh();
}

void TakeReview::load(const std::string& averageId)
{
    if (!usableAggregateId(averageId))
        return;
    // A reopen in progress may be replaced by another one; other running work is not interrupted.
    if (busy_ && !reopenJob_)
        return;
    if (projectChanged_ || !loaded_)
        return;
    // Takes the host supplied are not yet a verified inventory: the page
    // verifies them first and opens the average once they are.
    if (!sealedInventory_)
    {
        if (busy_)
            return;
        // The id is remembered before inspect() starts, because this call ends here and the
        // average has to be opened later.
        currentAverageId_ = averageId;
        inspect();
        return;
    }
    cancelPreview(false, false);
    // Results prepared for the earlier selection no longer match in commitPrepared() after this.
    ++selectionRevision_;
    setKind(false, true, true, false);
    discardAverage();
    auto request = newRequest(1);
    request.aggregateId = averageId;

    auto& registry = ReviewExecutor::application().registry();
    reopenReceiptNotice_.clear();
    std::shared_ptr<const SaveCommitRegistry::Record> receipt;
    for (const auto& record : registry.forProject(projectPath_))
        if (record->request.aggregateId == averageId)
        {
            // The first matching attempt in the registry's order is used. Without a match the
            // receipt stays null, the notice stays empty and the job carries no retained save.
            receipt = record;
            break;
        }
    if (receipt)
        reopenReceiptNotice_ = "Retained save attempt at open: " + receiptText(registry.state(receipt))
                               + ". Matching content does not change ownership.";
    AverageJob job;
    job.inventory = sealedInventory_;
    job.reopen = true;
    job.retainedSave = receipt;
    submit(std::move(request), std::move(job),
           "Loading saved average and verifying original sources. Cancel remains available.", true);
}

void TakeReview::openSavedAverage()
{
    const auto folder = projectPath_ / takereviewsupport::averagesFolder;
    // juce::File expects an absolute path, so a relative project path gives the chooser an empty
    // start location instead.
    const juce::File start = folder.is_absolute() ? juce::File(folder.string()) : juce::File();
    const auto chosen = chooseSavedAverage_ ? chooseSavedAverage_(start) : std::optional<juce::File>();
    if (!chosen)
        return;
    const std::filesystem::path file(chosen->getFullPathName().toStdString());
    const auto id = chosen->getFileNameWithoutExtension().toStdString();
    // The parent must equal the folder itself, so a file in a subfolder is refused. The name
    // without its extension becomes the id: "abc-1.json" gives "abc-1", while "a.b.json" gives
    // "a.b" and is refused for its dot.
    if (file.parent_path() != folder || !usableAggregateId(id))
    {
        statusText_ = "Choose an average inside this project's derived/capture-aggregates-v1 folder.";
        refresh();
        return;
    }
    load(id);
}

} // namespace velmora::app
