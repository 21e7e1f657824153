// The per-ear rosters of the Measurements page: the side roster widget, and
// the page operations behind its rows (use, show, hover and selection) over
// the roster model.
#include "app/takereview/TakeReview.h"

#include "app/takereview/RosterDocument.h"
#include "app/takereview/ReviewTexts.h"
#include "app/takereview/TakeIndex.h"
#include "app/takereview/TakeReviewSupport.h"

#include <algorithm>

namespace velmora::app
{

using takereviewsupport::text;

namespace
{

// Also the border for clicks: in a row 300 wide, x from 0 to 243 is the name and from 244 on the
// boxes.
constexpr int columnsWidth = 56;  // the "Show" and "Use" boxes at the right of a row
const juce::Colour boxColour { 0xffaebbc6 };

// Outlines a 13 pixel square 8 pixels below the row top. The tick is two strokes that meet at its
// lowest point, 5 across and 18 down, in the colour already set for the outline.
void drawBox(juce::Graphics& g, int left, int rowTop, bool ticked)
{
    g.setColour(boxColour);
    g.drawRect(left, rowTop + 8, 13, 13, 1);
    if (!ticked)
        return;
    const auto b = static_cast<float>(left);
    const auto top = static_cast<float>(rowTop);
    g.drawLine(b + 2.0f, top + 14.0f, b + 5.0f, top + 18.0f, 1.6f);
    g.drawLine(b + 5.0f, top + 18.0f, b + 11.0f, top + 10.0f, 1.6f);
}

} // namespace

// ---- Roster operations of the page -----------------------------------------------------

int TakeReview::selectedTake() const
{
    // Undoes the plus one of the combo ids. Id 0 gives -1, and the range check covers an id beyond
    // the present takes: id 3 is index 2, which with only two takes is reported as -1.
    const int index = takeCombo_.getSelectedId() - 1;
    return takereview::inRange(std::span<const core::CaptureRecord>(takes_), index) ? index : -1;
}

// Any negative index clears the selection. With sendNotificationSync the combo's change callback
// runs before this returns, so callers that go on to use the page afterwards guard it with a
// SafePointer.
void TakeReview::selectTake(int takeIndex, juce::NotificationType notification)
{
    takeCombo_.setSelectedId(takeIndex >= 0 ? takeIndex + 1 : 0, notification);
}

// The roster may move the selection through the reference it is given. The combo is written only
// if that happened, and silently.
void TakeReview::reconcileAliases()
{
    int selected = selectedTake();
    const int before = selected;
    roster_.reconcileAliases(takes_, selected, currentSourceIds_);
    if (selected != before)
        selectTake(selected, juce::dontSendNotification);
}

// Brings both side rosters and the controls around them in line with the roster model. It does not
// rebuild the page texts, so it is enough by itself after a change of delete ticks.
void TakeReview::refreshRosters()
{
    int selected = selectedTake();
    const int before = selected;
    const auto rows = roster_.refresh(takes_, selected, currentSourceIds_, integrated_);
    if (selected != before)
        selectTake(selected, juce::dontSendNotification);

    leftRoster_.rows_ = rows.left;
    rightRoster_.rows_ = rows.right;
    for (auto* roster : { &leftRoster_, &rightRoster_ })
    {
        const auto& viewport = roster == &leftRoster_ ? leftViewport_ : rightViewport_;
        // The rows must be set before the height is asked for. With few rows the widget still
        // fills its viewport, so a click below the last row reaches mouseDown() and clears the
        // selection.
        roster->setSize(roster->getWidth(), std::max(roster->contentHeight(), viewport.getHeight()));
        roster->repaint();
    }

    const auto texts = takereview::rosterControlTexts(roster_.deleteMode(), roster_.deleteSelection().size());
    takesMenuButton_.setButtonText(text(texts.takesMenu));
    deleteButton_.setButtonText(text(texts.deleteButton));
    renameButton_.setButtonText(text(texts.renameButton));
    leftHeading_.setText(text(texts.leftHeading), juce::dontSendNotification);
    rightHeading_.setText(text(texts.rightHeading), juce::dontSendNotification);
    // Undoing an edit changes the selection history, so it waits for a capture, a running job or a
    // pending apply. Undoing a deletion needs only something to undo.
    undoEditButton_.setEnabled(!captureActive_ && !roster_.editUndo().empty() && !busy_ && !applyPending_);
    undoButton_.setEnabled(!roster_.tables().deleteUndo.empty());
    // In delete mode this button works without a selected take; its caption comes from the same
    // mode.
    renameButton_.setEnabled(roster_.deleteMode() || selectedTake() >= 0);
}

// The roster model decides, given the page's current state. An ignored click changes nothing, a
// refused one shows its reason as host status, and an accepted one clears that status and follows
// the common path for edits.
void TakeReview::toggleUse(int takeIndex)
{
    const takereview::UseContext context { captureActive_, applyPending_,  busy_,      averageJob_,
                                           projectChanged_, loaded_,       resolutions_ };
    const auto result = roster_.toggleUse(takes_, takeIndex, context);
    if (result.outcome == takereview::Outcome::Ignored)
        return;
    if (result.outcome == takereview::Outcome::Refused)
    {
        hostStatus_ = result.status;
        refresh();
        return;
    }
    hostStatus_.clear();
    afterSelectionEdit();
}

// What every change of the selection history does next: an answer in flight
// for the old selection is dropped, the average made from it is gone.
void TakeReview::afterSelectionEdit()
{
    // Order matters: the old job is cancelled and the average dropped before the roster is
    // published and the page redrawn, so neither the host nor the user sees the new selection
    // beside the old average.
    cancelForSelectionEdit();
    // From here on the revision differs from the one submit() noted for the earlier request.
    ++selectionRevision_;
    dropAverageAfterEdit(true);
    publishRoster();
    refresh();
    showGraph();
}

// Goes further than discardAverage(): the TEST preview made from the average goes too and, if
// asked, so does the mark that it was applied.
void TakeReview::dropAverageAfterEdit(bool clearApplied)
{
    if (average_ != nullptr)
        supersededAverageId_ = average_->aggregate_id;
    average_.reset();
    testPreview_.reset();
    averageSaved_ = false;
    if (clearApplied)
        averageApplied_ = false;
}

std::string TakeReview::shortName(int takeIndex) const
{
    return roster_.shortName(takes_, takeIndex);
}

std::string TakeReview::displayName(int takeIndex) const
{
    return roster_.displayName(takes_, takeIndex);
}

std::uint32_t TakeReview::takeColour(int takeIndex) const
{
    return roster_.takeColour(takes_, takeIndex);
}

void TakeReview::publishRoster()
{
    if (rosterChanged_)
        rosterChanged_(rosterState());
}

// Showing or hiding a take only affects the display, so unlike toggleUse() it leaves the average,
// the selection revision and any running job alone.
void TakeReview::rosterShowClicked(int takeIndex, SideRoster& roster)
{
    // Taken before anything is redrawn, so that the user's view of the graph can be put back at
    // the end.
    const auto keptView = graph_->interaction.snapshot().view;
    const auto hidden = roster_.toggleShown(takes_, takeIndex);
    // No value means nothing was toggled; otherwise the value tells whether the take is now
    // hidden.
    if (!hidden)
        return;
    // A copy, because the selection callback below runs before the id is used again.
    const auto id = takes_[static_cast<std::size_t>(takeIndex)].capture_id;
    juce::Component::SafePointer<TakeReview> self(this);
    if (*hidden)
    {
        hoveredTakeId_.clear();
        if (selectedTake() == takeIndex)
            selectTake(-1, juce::sendNotificationSync);
        // The synchronous callback may have led to the page being destroyed.
        if (self == nullptr)
            return;
        // Otherwise a view still waiting to be restored would name a take that is now hidden.
        if (pendingView_ && pendingView_->selectedTakeId == id)
            pendingView_->selectedTakeId.clear();
    }
    graphCombo_.setSelectedId(takereview::takesAndAverageView, juce::dontSendNotification);
    publishRoster();
    showGraph();
    // A fresh snapshot is taken after showGraph() and only its view replaced, so the rest of what
    // the redraw set up is kept.
    auto snapshot = graph_->interaction.snapshot();
    snapshot.view = keptView;
    graph_->interaction.restore(snapshot);
    graph_->repaint();
    roster.repaint();
}

// The one hover state for both rosters and the graph. The early return matters because mouse moves
// arrive in quick succession and each real change redraws the graph.
void TakeReview::setHoveredTake(const std::string& captureId)
{
    if (captureId == hoveredTakeId_)
        return;
    hoveredTakeId_ = captureId;
    leftRoster_.repaint();
    rightRoster_.repaint();
    showGraph();
}

// Turns the graph's series id into a capture id, so pointing at a curve also highlights its roster
// row.
void TakeReview::graphHover(const std::string& seriesId)
{
    setHoveredTake(takereview::takeIdOfSeries(seriesId));
}

// An empty id clears the selection. Otherwise the series id of each take is built and compared;
// hidden takes are passed over, and if nothing matches the selection stays as it was.
void TakeReview::graphReadout(const std::string& seriesId)
{
    if (seriesId.empty())
    {
        selectTake(-1, juce::sendNotificationSync);
        return;
    }
    for (std::size_t i = 0; i < takes_.size(); ++i)
        if (takereview::takeSeriesId(takes_[i].capture_id) == seriesId && roster_.isShown(takes_[i].capture_id))
        {
            selectTake(static_cast<int>(i), juce::sendNotificationSync);
            return;
        }
}

void TakeReview::takeSelectionChanged()
{
    // Host messages that begin differently outlast a change of selection.
    if (hostStatus_.starts_with("Cannot use"))
        hostStatus_.clear();
    const int selected = selectedTake();
    // The combo also lists hidden takes, and choosing one ends with no selection. This is silent,
    // since a notification would announce a second change from within the first.
    if (selected >= 0 && !roster_.isShown(takes_[static_cast<std::size_t>(selected)].capture_id))
        selectTake(-1, juce::dontSendNotification);
    hoveredTakeId_.clear();
    if (pendingView_)
    {
        // Read again because the selection may just have been cleared.
        const int now = selectedTake();
        pendingView_->selectedTakeId = now >= 0 ? takes_[static_cast<std::size_t>(now)].capture_id : std::string();
    }
    if (integrated_)
        graphCombo_.setSelectedId(takereview::takesAndAverageView, juce::dontSendNotification);
    refresh();
    showGraph();
}

// The include toggle's counterpart to toggleUse(), acting on the selected take and reporting
// through statusText_.
void TakeReview::includeToggled()
{
    const int index = selectedTake();
    if (index < 0 || (busy_ && !averageJob_) || projectChanged_)
        return;
    cancelForSelectionEdit();
    ++selectionRevision_;
    // Must be read before refresh(), which sets the toggle from the page state.
    const bool on = includeToggle_.getToggleState();
    const auto i = static_cast<std::size_t>(index);
    // Only adding a take needs a loaded and qualified measurement; one that has become unavailable
    // can still be taken out.
    if (on && (!loaded_ || i >= resolutions_.size() || !resolutions_[i].qualified))
    {
        // The roster was not changed, so refresh() also returns the toggle to the recorded state.
        // A take without a resolution gets the message with no reason after it.
        statusText_ = "This take is unavailable: " + (i < resolutions_.size() ? resolutions_[i].status : std::string());
        refresh();
        return;
    }
    roster_.setUse(takes_, index, on);
    dropAverageAfterEdit(true);
    publishRoster();
    refresh();
    showGraph();
}

// ---- The side roster widget -----------------------------------------------------------

TakeReview::SideRoster::SideRoster(TakeReview& review, bool right) : review_(&review), right_(right) {}

// An empty roster still counts as one row high.
int TakeReview::SideRoster::contentHeight() const
{
    return std::max(rowHeight, rowHeight * static_cast<int>(rows_.size()));
}

// Negative values are caught first because integer division rounds toward zero: y = -1 would
// otherwise land on row 0.
int TakeReview::SideRoster::rowAt(int y) const
{
    if (y < 0)
        return -1;
    const int row = y / rowHeight;
    return row < static_cast<int>(rows_.size()) ? row : -1;
}

// Returns an index into the page's takes_, not a row number, or -1 where there is no row.
int TakeReview::SideRoster::takeAt(int y) const
{
    const int row = rowAt(y);
    return row >= 0 ? rows_[static_cast<std::size_t>(row)] : -1;
}

void TakeReview::SideRoster::paint(juce::Graphics& g)
{
    auto& page = *review_;
    const int w = getWidth();
    const int selected = page.selectedTake();
    const auto latest = page.roster_.actions();
    for (std::size_t r = 0; r < rows_.size(); ++r)
    {
        const int t = rows_[r];
        // The rows date from the last refreshRosters() call, so an index that no longer fits the
        // takes is skipped, leaving its place blank.
        if (t < 0 || static_cast<std::size_t>(t) >= page.takes_.size())
            continue;
        const auto& id = page.takes_[static_cast<std::size_t>(t)].capture_id;
        const int top = rowY(static_cast<int>(r));
        // Selected and hovered rows look the same.
        if (t == selected || id == page.hoveredTakeId_)
        {
            g.setColour(juce::Colour(0xff263748));
            g.fillRoundedRectangle(1.0f, static_cast<float>(top + 1), static_cast<float>(w - 2), 28.0f, 4.0f);
        }
        g.setFont(juce::Font(14.4f));
        g.setColour(juce::Colours::white);
        // Starts at 22 to leave room for the colour dash and ends at w - 56, where the boxes
        // begin: in a width of 300 it runs from 22 to 244.
        g.drawText(text(page.displayName(t)), 22, top, w - 78, rowHeight, juce::Justification::centredLeft, true);
        g.setColour(juce::Colour(page.takeColour(t)));
        g.drawLine(4.0f, static_cast<float>(top + 15), 17.0f, static_cast<float>(top + 15), 2.0f);
        // Delete mode shows a single box, in the place of "Use", for the deletion tick.
        if (page.roster_.deleteMode())
        {
            drawBox(g, w - 22, top, page.roster_.deleteSelection().contains(id));
            continue;
        }
        const auto action = latest.find(id);
        drawBox(g, w - 49, top, page.roster_.isShown(id));
        // A take with no recorded action is drawn unticked, in line with how
        // applySelectedAverage() counts it.
        drawBox(g, w - 22, top, action != latest.end() && action->second == "include");
    }
}

// Sorts a press by position, button and mode: empty space clears the selection, the name selects,
// and the boxes toggle show or use. In delete mode a plain press anywhere in the row also toggles
// its deletion tick.
void TakeReview::SideRoster::mouseDown(const juce::MouseEvent& e)
{
    auto& page = *review_;
    const auto position = e.getPosition();
    const int t = takeAt(position.y);
    if (t < 0)
    {
        page.selectTake(-1, juce::sendNotificationSync);
        return;
    }
    // Copied because it is needed again after selection callbacks have run.
    const auto id = page.takes_[static_cast<std::size_t>(t)].capture_id;
    if (page.roster_.isDeleted(id))
        return;
    const bool nameArea = position.x < getWidth() - columnsWidth;
    const bool shown = page.roster_.isShown(id);
    juce::Component::SafePointer<TakeReview> self(&page);
    if (e.mods.isPopupMenu())
    {
        // The take is selected first so that the menu opens with it as the current one. The boxes
        // and hidden takes have no menu.
        if (nameArea && shown)
        {
            page.selectTake(t, juce::sendNotificationSync);
            if (self != nullptr)
                page.rowMenu(this, position);
        }
        return;
    }
    if (nameArea)
    {
        // A second click on the selected name deselects it; a hidden take cannot be selected at
        // all.
        if (shown)
            page.selectTake(page.selectedTake() == t ? -1 : t, juce::sendNotificationSync);
        if (self == nullptr || !page.roster_.deleteMode())
            return;
    }
    else if (!page.roster_.deleteMode())
    {
        // The click zones are wider than the drawn boxes. In a width of 300, x from 272 on toggles
        // use and 244 to 271 toggles show.
        if (position.x >= getWidth() - 28)
            page.toggleUse(t);
        else
            page.rosterShowClicked(t, *this);
        return;
    }
    // Reached in delete mode from both the name and the boxes. refreshRosters() redraws the tick
    // and updates the captions that depend on the number ticked.
    page.roster_.toggleTick(id);
    page.refreshRosters();
}

void TakeReview::SideRoster::mouseMove(const juce::MouseEvent& e)
{
    auto& page = *review_;
    const int t = takeAt(e.getPosition().y);
    std::string hovered;
    // Empty space and hidden takes leave the id empty, which ends the hover.
    if (t >= 0 && page.roster_.isShown(page.takes_[static_cast<std::size_t>(t)].capture_id))
        hovered = page.takes_[static_cast<std::size_t>(t)].capture_id;
    page.setHoveredTake(hovered);
}

void TakeReview::SideRoster::mouseExit(const juce::MouseEvent&)
{
    // Without this the last row would stay highlighted after the mouse has left.
    review_->setHoveredTake({});
}

void TakeReview::SideRoster::mouseDoubleClick(const juce::MouseEvent& e)
{
    auto& page = *review_;
    const auto position = e.getPosition();
    if (e.mods.isPopupMenu() || page.roster_.deleteMode() || position.x >= getWidth() - columnsWidth)
        return;
    const int t = takeAt(position.y);
    if (t < 0)
        return;
    const auto& id = page.takes_[static_cast<std::size_t>(t)].capture_id;
    if (page.roster_.isDeleted(id) || !page.roster_.isShown(id))
        return;
    juce::Component::SafePointer<TakeReview> self(&page);
    // Each press of the double click has already gone through mouseDown(), where the second undoes
    // what the first did to the selection. The take is therefore selected outright before
    // renaming.
    page.selectTake(t, juce::sendNotificationSync);
    if (self != nullptr)
        page.renameSelected();
}

// Looks up the hovered take, which may also have been set from the graph. A take without a title
// gives an empty string, for which JUCE shows no tooltip.
juce::String TakeReview::SideRoster::getTooltip()
{
    const auto& titles = review_->roster_.tables().titles;
    const auto title = titles.find(review_->hoveredTakeId_);
    return title != titles.end() ? text(title->second) : juce::String();
}

} // namespace velmora::app
