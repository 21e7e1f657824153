// The page's one state-to-display function: counts, headline, guidance, the
// enabled state of every action, the list selection, the take and page details,
// the guide rail and the graph status, all from the text builders.
#include "app/takereview/TakeReview.h"

#include "app/takereview/ReviewTexts.h"
#include "app/takereview/TakeReviewSupport.h"

namespace velmora::app
{

using takereviewsupport::setEditor;
using takereviewsupport::setLabel;
using takereviewsupport::text;

// Builds the snapshot that the text builders and action rules read, so they need no access to the
// page itself. The roster, source ids, level details, average and test preview go in as pointers
// into this object, so a snapshot is for immediate use and must not be kept across changes to
// those members.
takereview::ReviewTextState TakeReview::textState() const
{
    takereview::ReviewTextState s;
    s.takes = takes_;
    s.resolutions = resolutions_;
    s.roster = &roster_;
    s.currentSourceIds = &currentSourceIds_;
    s.levelDetails = &levelDetails_;
    s.selectedTake = selectedTake();
    s.busy = busy_;
    s.projectChanged = projectChanged_;
    s.inspecting = inspecting_;
    s.loaded = loaded_;
    s.averageJob = averageJob_;
    s.reopenJob = reopenJob_;
    s.saveJob = saveJob_;
    // The save submission and the host callbacks are reduced to whether they exist; a text builder
    // can word itself by them but not call them.
    s.saveSubmission = saveSubmission_ != nullptr;
    s.preparing = preparing_;
    s.average = average_.get();
    s.averageSaved = averageSaved_;
    s.currentEqAverage = currentEqAverage_ != nullptr;
    s.currentEqApplied = currentEqApplied_;
    s.currentEqReady = currentEqReady_;
    s.testPreview = testPreview_ ? &*testPreview_ : nullptr;
    s.applyPending = applyPending_;
    s.applyError = applyError_;
    s.averageApplied = averageApplied_;
    s.useAverage = useAverage_ != nullptr;
    s.applyStatus = applyStatus_ != nullptr;
    s.verifyTakes = verifyTakes_ != nullptr;
    s.hasProjectPath = !projectPath_.empty();
    s.integrated = integrated_;
    s.captureActive = captureActive_;
    s.measureTiles = integrated_ && requestMeasurement_ != nullptr;
    s.measurementsLinked = measurementsLinked_;
    s.simulated = simulated_;
    s.smoothing = smoothing_;
    s.statusText = standing::shown(statusText_, statusStamp_, hostState());
    s.hostStatus = hostStatus_;
    s.captureNote = captureNote_;
    s.receiptsText = receiptsText_;
    s.evidenceText = evidenceText_;
    s.supersededAverageId = supersededAverageId_;
    return s;
}

void TakeReview::refresh()
{
    // Both calls can change the roster or the selection, so they run before the rows are built and
    // the snapshot is taken.
    reconcileAliases();
    roster_.seedDefaultSelection(takes_, currentSourceIds_);

    // Maps each list row to an index into takes_. With four takes, where 1 is an alias and 3 is
    // deleted, the result is {0, 2}, so row 1 stands for take 2.
    rowTakes_.clear();
    for (std::size_t i = 0; i < takes_.size(); ++i)
        if (!roster_.aliasIds().contains(takes_[i].capture_id) && !roster_.isDeleted(takes_[i].capture_id))
            rowTakes_.push_back(static_cast<int>(i));
    // A deleted or hidden take may not stay selected. Clearing it here, ahead of textState(),
    // keeps its details out of the texts below.
    if (const int selected = selectedTake(); selected >= 0)
    {
        const auto& id = takes_[static_cast<std::size_t>(selected)].capture_id;
        if (roster_.isDeleted(id) || !roster_.isShown(id))
            selectTake(-1, juce::dontSendNotification);
    }

    // Counts, button states and headline are all derived from this one snapshot.
    const auto state = textState();
    const auto counts = takereview::countTakes(state);
    const auto actions = takereview::actionStates(state, counts);
    deleteTakeButton_.setEnabled(actions.deleteTake);
    undoDeleteButton_.setEnabled(actions.undoDelete);
    setLabel(countsLabel_, takereview::countsText(state, counts));
    // Combo ids are the take index plus one, because JUCE reserves id 0 for "nothing selected".
    for (std::size_t i = 0; i < takes_.size(); ++i)
        takeCombo_.setItemEnabled(static_cast<int>(i) + 1, !roster_.isDeleted(takes_[i].capture_id));

    // The list asks for its row count again here, which is only right once rowTakes_ has been
    // rebuilt.
    takeList_.updateContent();
    takeList_.repaint();
    refreshRosters();
    if (integrated_)
        resized();
    countsLabel_.setTooltip(takereview::countsTooltip);

    const auto headline = takereview::chooseHeadline(state, counts);
    setLabel(headingLabel_, headline.headline);
    setEditor(bodyEditor_, takereview::bodyText(state, headline));

    // The view on show may not suit the new state. The correction is made silently, so the combo's
    // change callback does not run in the middle of a refresh.
    const int view = takereview::correctedGraphView(state, graphCombo_.getSelectedId());
    if (view != graphCombo_.getSelectedId())
        graphCombo_.setSelectedId(view, juce::dontSendNotification);

    verifyButton_.setEnabled(actions.verify);
    useAverageButton_.setEnabled(actions.useAverage);
    cancelButton_.setEnabled(actions.cancel);
    openAverageButton_.setEnabled(actions.openAverage);
    // Only the three TEST views are switched one by one; graphChoice below governs the whole
    // combo.
    for (const int testView : { takereview::testDesiredView, takereview::testFittedView,
                                takereview::testPredictedView })
        graphCombo_.setItemEnabled(testView, actions.testViews);
    previewAverageButton_.setEnabled(actions.previewAverage);
    saveAverageButton_.setEnabled(actions.saveAverage);
    graphCombo_.setEnabled(actions.graphChoice);

    keepListSelection();
    includeToggle_.setEnabled(actions.includeToggle);
    refreshPageTexts(state);
}

// Makes the list highlight follow the take combo, which holds the real selection. The flag is up
// while the list is changed, and its earlier value is put back instead of false, so a caller that
// had already raised it stays covered.
void TakeReview::keepListSelection()
{
    const bool previous = updatingSelection_;
    updatingSelection_ = true;
    const int selected = selectedTake();
    int row = -1;
    // With rowTakes_ {0, 2}, selected take 2 gives row 1. No selection is -1, which matches no
    // entry and leads to deselecting all rows.
    for (std::size_t r = 0; r < rowTakes_.size(); ++r)
        if (rowTakes_[r] == selected)
            row = static_cast<int>(r);
    if (row >= 0)
    {
        // The first true stops the list from scrolling to the row, so a refresh does not move what
        // the user is looking at.
        if (takeList_.getSelectedRow() != row)
            takeList_.selectRow(row, true, true);
    }
    else
    {
        takeList_.deselectAllRows();
    }
    updatingSelection_ = previous;
}

// Works out counts and headline again from the given state, so it depends on nothing prepared by
// refresh(). The two detail texts are built once and serve both their editors and the guide rail.
void TakeReview::refreshPageTexts(const takereview::ReviewTextState& state)
{
    const auto counts = takereview::countTakes(state);
    const auto headline = takereview::chooseHeadline(state, counts);
    const auto takeDetails = takereview::takeDetailsText(state);
    setEditor(detailsEditor_, takeDetails);
    // Set silently, since this only displays the state and must not act as a click on the toggle.
    includeToggle_.setToggleState(takereview::includeToggleOn(state), juce::dontSendNotification);
    const auto pageDetails = takereview::pageDetailsText(state);
    setEditor(receiptsEditor_, pageDetails);

    const auto guide = takereview::guideTexts(state, headline, takeDetails, pageDetails);
    guidepresentation::GuidePresentation presentation;
    presentation.currentStep = 0;
    presentation.showStepProgress = false;
    presentation.kicker = guide.kicker;
    presentation.headline = guide.headline;
    presentation.body = guide.body;
    presentation.details = guide.details;
    // Only the presentation is moved away; guide keeps its own strings and still supplies the
    // latest status.
    guideRail_.setPresentation(std::move(presentation));
    guideRail_.setLatestStatus(text(guide.latestStatus));
    guideRail_.setGraphVisible(true, false);
    guideRail_.setGraphStatus(text(takereview::graphStatusText(state, counts)));
}

} // namespace velmora::app
