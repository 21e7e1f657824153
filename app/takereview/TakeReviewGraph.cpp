// The review graph: one fixed frame for the selected view, handed to the
// page's response graph while the user's zoom and pin are kept; and the view
// the host keeps across a rebuild of the page.
#include "app/takereview/TakeReview.h"

#include "app/takereview/TakeReviewSupport.h"

namespace velmora::app
{

void TakeReview::showGraph()
{
    // A page rebuilt by its host gets the view it had: the selected take with
    // the graph's zoom and pin.
    if (pendingView_ && !pendingView_->selectedTakeId.empty())
        for (std::size_t i = 0; i < takes_.size(); ++i)
            if (takes_[i].capture_id == pendingView_->selectedTakeId && roster_.isShown(takes_[i].capture_id)
                && !roster_.isDeleted(takes_[i].capture_id) && !roster_.aliasIds().contains(takes_[i].capture_id))
                selectTake(static_cast<int>(i), juce::dontSendNotification);
    const auto* shown = average_ != nullptr ? average_.get() : currentEqAverage_.get();
    const int view = graphCombo_.getSelectedId();
    const auto before = graph_->interaction.snapshot();
    const bool sameView = graph_->interaction.hasFrame && !graph_->interaction.frame.series.empty()
                          && graph_->interaction.frame.mode == view;

    takereview::ReviewGraphInput input;
    input.view = view;
    input.takes = takes_;
    input.resolutions = resolutions_;
    input.rawResponses = &responses_;
    input.roster = &roster_;
    input.selectedTake = selectedTake();
    input.hoveredTakeId = hoveredTakeId_;
    input.average = shown;
    input.testPreview = testPreview_ ? &*testPreview_ : nullptr;
    input.projectChanged = projectChanged_;
    input.simulated = simulated_;
    input.smoothing = smoothing_;
    input.token = ++graphToken_;
    auto built = takereview::buildReviewGraph(input, smoothedCache_);
    graphAxisTitle_ = built.axisTitle;
    graph_->setReviewFrame(std::move(built.frame), takereviewsupport::text(built.axisTitle), graphToken_);

    if (pendingView_ && graph_->interaction.frame.mode == pendingView_->graphSnapshot.mode)
    {
        auto snapshot = graph_->interaction.snapshot();
        snapshot.view = pendingView_->graphSnapshot.view;
        snapshot.pin = pendingView_->graphSnapshot.pin;
        graph_->interaction.restore(snapshot);
        graph_->repaint();
        pendingView_.reset();
    }
    else if (sameView)
    {
        auto snapshot = graph_->interaction.snapshot();
        snapshot.view = before.view;
        snapshot.pin = selectedTake() >= 0 ? before.pin : std::nullopt;
        graph_->interaction.restore(snapshot);
        graph_->repaint();
    }
}

TakeReview::ViewState TakeReview::captureView() const
{
    ViewState view;
    if (const int selected = selectedTake(); selected >= 0)
        view.selectedTakeId = takes_[static_cast<std::size_t>(selected)].capture_id;
    view.listScroll = takeList_.getVerticalPosition();
    view.graphSnapshot = graph_->interaction.snapshot();
    view.graphFrame = graph_->interaction.frame;
    return view;
}

} // namespace velmora::app
