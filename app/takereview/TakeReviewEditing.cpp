// Rename, delete and restore takes, the list-edit undo and the roster state the
// page hands its host; the "Takes" menu and the row menu.
#include "app/takereview/TakeReview.h"

#include "app/takereview/RosterDocument.h"
#include "app/takereview/TakeIndex.h"
#include "app/takereview/TakeReviewSupport.h"

namespace velmora::app
{

using takereviewsupport::text;
using takereviewsupport::utf8;

namespace
{

// Linear search by capture id. Positions in takes_ can shift while a dialog or menu is open, so
// callers keep the id and look the position up again here. -1 means the take is no longer in the
// list, and callers must test for it before indexing.
int indexOf(const std::vector<core::CaptureRecord>& takes, const std::string& captureId)
{
    for (std::size_t i = 0; i < takes.size(); ++i)
        if (takes[i].capture_id == captureId)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// ---- Roster state ------------------------------------------------------------------------

juce::var TakeReview::rosterState() const
{
    return takereview::rosterState(roster_);
}

// Three results are possible: Absent leaves the page as it was, Refused only shows the reason, and
// otherwise the tables in roster_ have been replaced and the page has to catch up with them.
void TakeReview::restoreRoster(const juce::var& state)
{
    const auto restored = takereview::restoreRoster(roster_, state);
    if (restored.kind == takereview::RosterRestore::Kind::Absent)
        return;
    if (restored.kind == takereview::RosterRestore::Kind::Refused)
    {
        hostStatus_ = restored.sentence();
        refresh();
        return;
    }
    // The sort order has just come from the roster, so the combo only mirrors it and must not
    // report a user change.
    sortCombo_.setSelectedId(roster_.tables().sort, juce::dontSendNotification);
    currentAverageId_.clear();
    // averageAnswer, inventoryAnswer and testAnswer compare a request's selection revision with
    // this counter. Raising it makes them drop answers to requests made for the previous
    // selection.
    ++selectionRevision_;
    // The inventory check in flight belongs to the older revision, so inventoryAnswer would drop
    // its result and leave the page unloaded. A new check is asked for instead of a plain refresh.
    if (busy_ && inspecting_)
    {
        inspect();
        return;
    }
    refresh();
    showGraph();
}

void TakeReview::rememberEdit()
{
    roster_.rememberEdit();
}

// Nothing is undone while a request runs or while the host still has to decide on an average. A
// refused undo changes only the host status line. A completed one drops the average and the
// preview, since both describe the selection before the undo.
void TakeReview::undoEdit()
{
    if (roster_.editUndo().empty() || busy_ || applyPending_)
        return;
    const auto result = roster_.undoEdit(currentSourceIds_);
    if (result.outcome == takereview::Outcome::Refused)
    {
        hostStatus_ = result.status;
        refresh();
        return;
    }
    if (result.outcome != takereview::Outcome::Done)
        return;
    cancelPreview(false, false);
    average_.reset();
    testPreview_.reset();
    averageSaved_ = false;
    sortCombo_.setSelectedId(roster_.tables().sort, juce::dontSendNotification);
    currentAverageId_.clear();
    ++selectionRevision_;
    statusText_ = result.status;
    hostStatus_ = result.status;
    publishRoster();
    refresh();
    showGraph();
}

// ---- Rename ------------------------------------------------------------------------------

void TakeReview::renameSelected()
{
    const int index = selectedTake();
    if (index < 0)
        return;
    // The id is taken before any dialog opens, because the index may point at another take by the
    // time the dialog closes.
    const auto id = takes_[static_cast<std::size_t>(index)].capture_id;
    const auto current = text(roster_.renameStartText(takes_, index));
    juce::Component::SafePointer<TakeReview> self(this);
    std::optional<juce::String> title;
    // A host or caller that sets renamePrompt_ replaces the built-in dialog. Its text is used as
    // it comes, while the dialog's text is trimmed.
    if (renamePrompt_)
    {
        title = renamePrompt_(current);
    }
    else
    {
        juce::AlertWindow dialog("Rename " + text(shortName(index)),
                                 "The take number and original measurement stay unchanged.",
                                 juce::MessageBoxIconType::NoIcon, nullptr);
        dialog.addTextEditor("name", current, "Name", false);
        dialog.addButton("Save", 1, juce::KeyPress(), juce::KeyPress());
        dialog.addButton("Cancel", 0, juce::KeyPress(), juce::KeyPress());
        // Save returns 1. With any other result title stays without a value, and the check below
        // ends the rename. An empty name is still a value and is passed on to the roster.
        if (dialog.runModalLoop() == 1)
            title = dialog.getTextEditorContents("name").trim();
    }
    // The dialog ran a modal loop: the page, or its takes, may have changed.
    if (self == nullptr || !title)
        return;
    // If the take was at index 4 and an earlier one has gone, it is found at 3 here. This runs
    // only after the check on self, since takes_ belongs to the page.
    const int now = indexOf(takes_, id);
    if (now < 0)
        return;
    roster_.rename(takes_, now, utf8(*title));
    publishRoster();
    refresh();
    showGraph();
}

// ---- Delete and restore ----------------------------------------------------------------

void TakeReview::deleteSelected()
{
    const int index = selectedTake();
    // The button's enabled state also guards calls that do not come from the button.
    if (!deleteTakeButton_.isEnabled() || index < 0)
        return;
    // currentSourceIds_ holds the captures behind the average the host accepted (see
    // applyHostStatus). Such a take stays in the list, and only the status line changes.
    if (currentSourceIds_.contains(takes_[static_cast<std::size_t>(index)].capture_id))
    {
        hostStatus_ = takereview::rostertext::singleDeleteRefused;
        refresh();
        return;
    }
    cancelPreview(false, false);
    ++selectionRevision_;
    roster_.deleteTake(takes_, index, currentSourceIds_);
    // The average was made from a selection that may have held this take, so it is dropped
    // together with its saved and applied marks.
    average_.reset();
    averageSaved_ = false;
    averageApplied_ = false;
    statusText_ = takereview::rostertext::takeDeleted;
    publishRoster();
    refresh();
    showGraph();
}

// One entry point for both steps of a batch delete. The first call can just switch delete mode on,
// and a later one, with takes ticked, goes on to the confirmation. prepareBatchDelete decides
// which step applies.
void TakeReview::deleteBatch()
{
    switch (roster_.prepareBatchDelete(currentSourceIds_))
    {
    case takereview::BatchStep::EnteredDeleteMode:
    case takereview::BatchStep::LeftDeleteMode:
        refreshRosters();
        return;
    case takereview::BatchStep::Refused:
        statusText_ = takereview::rostertext::batchDeleteRefused;
        hostStatus_ = takereview::rostertext::batchDeleteRefused;
        refresh();
        return;
    case takereview::BatchStep::NeedsConfirmation:
        break;
    }
    // The confirmation can run a modal loop in which the page is destroyed or delete mode is left,
    // so both are tested again before the ticked takes go.
    juce::Component::SafePointer<TakeReview> self(this);
    const bool confirmed = confirmBatchDelete_
                               ? confirmBatchDelete_()
                               : juce::AlertWindow::showOkCancelBox(
                                   juce::MessageBoxIconType::QuestionIcon, "Delete selected takes?",
                                   "Remove these takes from the list? Undo restores them. Original evidence is "
                                   "retained.",
                                   "Delete", "Cancel", this, nullptr);
    if (self == nullptr || !confirmed || !roster_.deleteMode())
        return;
    roster_.deleteTicked();
    cancelPreview(false, false);
    ++selectionRevision_;
    average_.reset();
    averageSaved_ = false;
    publishRoster();
    refresh();
    showGraph();
}

void TakeReview::leaveDeleteMode()
{
    roster_.leaveDeleteMode();
    refreshRosters();
}

void TakeReview::undoDelete()
{
    // Both the button state and the undo list are tested, so a call with nothing to restore
    // neither cancels a preview nor raises the revision.
    if (!undoDeleteButton_.isEnabled() || roster_.tables().deleteUndo.empty())
        return;
    cancelPreview(false, false);
    ++selectionRevision_;
    roster_.undoDelete();
    takesRestored();
}

// "Undo": the newest batch, one take when no batch is recorded.
void TakeReview::undoDeleteBatch()
{
    if (!undoDeleteButton_.isEnabled() || roster_.tables().deleteUndo.empty())
        return;
    cancelPreview(false, false);
    ++selectionRevision_;
    // A result of 0 skips takesRestored, so the page does not announce a restore.
    if (roster_.undoDeleteBatch() == 0)
        return;
    takesRestored();
}

// Restored takes change the selection: the average goes and the page says so.
void TakeReview::takesRestored()
{
    average_.reset();
    averageSaved_ = false;
    averageApplied_ = false;
    statusText_ = takereview::rostertext::takeRestored;
    publishRoster();
    refresh();
    showGraph();
}

// ---- Menus -----------------------------------------------------------------------------

void TakeReview::managementMenu()
{
    juce::PopupMenu menu;
    // Item 1 has two labels but one result number: deleteBatch handles both and tells them apart
    // by the roster's mode.
    if (roster_.deleteMode())
    {
        menu.addItem(1, "Delete selected", !roster_.deleteSelection().empty());
        menu.addItem(2, "Cancel selection");
    }
    else
    {
        menu.addItem(3, "Rename selected take", selectedTake() >= 0);
        menu.addItem(1, "Select takes to delete", !takes_.empty());
    }
    if (showRecordingDetails_)
        menu.addItem(5, "Headphones and setup...");
    menu.setLookAndFeel(&lookAndFeel_);
    juce::Component::SafePointer<TakeReview> self(this);
    // The menu answers after this method has returned, when the page may be gone, so the callback
    // holds a SafePointer and not a bare this.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&takesMenuButton_), [self](int result) {
        if (auto* page = self.getComponent())
            page->managementMenuResult(result);
    });
}

void TakeReview::managementMenuResult(int result)
{
    switch (result)
    {
    case 1: deleteBatch(); break;
    case 2: leaveDeleteMode(); break;
    case 3: renameSelected(); break;
    case 5:
        if (showRecordingDetails_)
            showRecordingDetails_();
        break;
    // A menu closed without a choice returns 0 and ends here.
    default: break;
    }
}

void TakeReview::rowMenu(juce::Component* roster, juce::Point<int> position)
{
    const int index = selectedTake();
    if (index < 0 || roster == nullptr)
        return;
    // The callback carries the id, since the list may be rebuilt while the menu is open.
    const auto id = takes_[static_cast<std::size_t>(index)].capture_id;
    juce::PopupMenu menu;
    menu.addItem(1, "Rename");
    menu.addItem(2, roster_.deleteMode() ? "Select for deletion" : "Delete");
    menu.setLookAndFeel(&lookAndFeel_);
    // The position is relative to the roster widget, while the menu needs a screen position. The 1
    // by 1 area makes it open at that point.
    const auto screen = roster->localPointToGlobal(position);
    juce::Component::SafePointer<TakeReview> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({ screen.x, screen.y, 1, 1 }),
                       [self, id](int result) {
                           if (auto* page = self.getComponent())
                               page->rowMenuResult(result, id);
                       });
}

void TakeReview::rowMenuResult(int result, const std::string& captureId)
{
    if (result != 1 && result != 2)
        return;
    const int index = indexOf(takes_, captureId);
    // The take may have been removed or deleted while the menu was open.
    if (index < 0 || roster_.isDeleted(captureId))
        return;
    juce::Component::SafePointer<TakeReview> self(this);
    // renameSelected works on the selected take, so the row's take is selected first. The
    // notification is synchronous, so listeners may already have destroyed the page when this
    // returns.
    selectTake(index, juce::sendNotificationSync);
    if (self == nullptr)
        return;
    if (result == 1)
    {
        renameSelected();
        return;
    }
    if (roster_.deleteMode())
    {
        // The tick is only ever set from here: toggling a take that is already ticked would clear
        // it.
        if (!roster_.deleteSelection().contains(captureId))
            roster_.toggleTick(captureId);
        refreshRosters();
        return;
    }
    // One take through the batch path: refused or declined, nothing stays ticked.
    roster_.tickOnly(captureId);
    deleteBatch();
    // self is tested first because deleteBatch may have shown a dialog.
    if (self != nullptr && roster_.deleteMode())
        leaveDeleteMode();
}

} // namespace velmora::app
