// Saving a page as it is (scroll, graph settings, zoom and pin, focus) and
// bringing it back exactly, for the back history.
#include "app/window/MainComponent.h"

namespace velmora::app
{

using uipresentation::Page;
using uipresentation::View;

// Reads the state from the widgets themselves, so the result is what the window shows at this
// moment. It has to run before page_ or a scroll position changes, as openEngineering() does.
uipresentation::View MainComponent::captureView() const
{
    View view;
    view.page = page_;
    view.sheetScroll = sheetViewport_.getViewPositionY();
    view.dockScroll = toolDock_.scrollPosition();
    view.graphViewId = graphViewCombo_.getSelectedId();
    // Id 1 stands for smoothing off and other ids are the denominator itself: id 12 gives on with
    // 12, id 1 gives off with 0. restoreView() reverses this mapping.
    const int smoothingId = smoothingCombo_.getSelectedId();
    view.smoothingOn = smoothingId != 1;
    view.smoothingDenominator = smoothingId == 1 ? 0 : smoothingId;
    view.relativeLevel = relativeLevelToggle_.getToggleState();
    view.navigationGeneration = navigation_.generation;
    view.graphSnapshot = responseGraph_.interaction.snapshot();

    // The last control that is, or holds, the focused component names the focus.
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const auto claims = [focused](const juce::Component& candidate) {
        return focused != nullptr && (focused == &candidate || candidate.isParentOf(focused));
    };
    auto* self = const_cast<MainComponent*>(this);
    for (auto* control : self->sheetControls())
        if (claims(*control))
            view.focusId = control->getComponentID().toStdString();
    if (claims(backButton_))
        view.focusId = "back";
    // Counts from item 0, while restoreView() offers tiles from item 1 on, so an id saved for item
    // 0 is not among its candidates.
    for (std::uint64_t item = 0; item < workspacepresentation::workspaceItemCount; ++item)
    {
        const auto& tile = toolDock_.buttonFor(static_cast<WorkspaceItem>(item));
        if (claims(tile))
            view.focusId = tile.getComponentID().toStdString();
    }
    return view;
}

// The controls and the graph are set first, then the page is refreshed and laid out, and only then
// do scroll and focus follow, because both depend on the finished layout.
void MainComponent::restoreView(const View& view)
{
    page_ = view.page;
    if (page_ == Page::workspace)
        toolDock_.setSelectedItem(WorkspaceItem::brand);

    // No notification is sent for the restored controls, so the graph is brought into line by
    // hand, and synced just where a value differs. Combo ids lie one above the view mode: id 7 is
    // mode 6.
    graphViewCombo_.setSelectedId(view.graphViewId, juce::dontSendNotification);
    if (view.graphViewId - 1 != responseGraph_.viewMode)
    {
        responseGraph_.viewMode = view.graphViewId - 1;
        responseGraph_.sync();
    }
    smoothingCombo_.setSelectedId(view.smoothingOn ? view.smoothingDenominator : 1, juce::dontSendNotification);
    const int denominator = view.smoothingOn ? view.smoothingDenominator : 0;
    if (denominator != responseGraph_.smoothingN)
    {
        responseGraph_.smoothingN = denominator;
        responseGraph_.smoothingOn = denominator != 0;
        responseGraph_.sync();
    }
    relativeLevelToggle_.setToggleState(view.relativeLevel, juce::dontSendNotification);
    if (view.relativeLevel != responseGraph_.relativeLevel)
    {
        responseGraph_.relativeLevel = view.relativeLevel;
        responseGraph_.sync();
    }
    // Comes after the sync() calls above, so that none of them runs over the restored interaction
    // state.
    if (view.graphSnapshot)
    {
        responseGraph_.interaction.restore(*view.graphSnapshot);
        responseGraph_.repaint();
    }

    refreshToolSheet();
    refreshGuide();
    resized();
    repaint();
    toolDock_.restoreScrollPosition(view.dockScroll);

    // Focus goes back to the control that had it when it can take it, else to
    // "Back" on a sheet or the Profile tile on the workspace.
    std::vector<juce::Component*> candidates;
    if (page_ != Page::workspace)
    {
        candidates = sheetControls();
        candidates.push_back(&backButton_);
    }
    else
    {
        for (std::uint64_t item = 1; item < workspacepresentation::workspaceItemCount; ++item)
            candidates.push_back(&toolDock_.buttonFor(static_cast<WorkspaceItem>(item)));
    }
    // The refresh above decides what is visible and enabled, so the ids are gathered now; a hidden
    // or disabled control cannot be the target.
    std::vector<std::string> ids;
    for (auto* candidate : candidates)
        if (candidate->isShowing() && candidate->isEnabled())
            ids.push_back(candidate->getComponentID().toStdString());
    const std::string target = uipresentation::Navigation::validFocus(
        view, ids, page_ != Page::workspace ? std::string("back") : std::string("dock-8"));
    for (auto* candidate : candidates)
    {
        if (candidate->getComponentID().toStdString() != target || !candidate->isShowing()
            || !candidate->isEnabled())
            continue;
        if (dynamic_cast<SheetTextTile*>(candidate) != nullptr)
        {
            // A text tile takes the focus in its editor, where typing goes.
            for (auto* child : candidate->getChildren())
                if (dynamic_cast<juce::TextEditor*>(child) != nullptr)
                {
                    child->grabKeyboardFocus();
                    break;
                }
        }
        else if (candidate->getWantsKeyboardFocus())
            candidate->grabKeyboardFocus();
        break;
    }
    // Set last: a viewport limits its position to the size of its content, which resized() has to
    // settle first, and a scroll caused by taking focus would otherwise win.
    sheetViewport_.setViewPosition(0, view.sheetScroll);
}

void MainComponent::openEngineering()
{
    // The view is captured while the old page still stands. When push() refuses, nothing has
    // changed yet and the window stays as it is.
    if (!navigation_.push(captureView(), Page::engineering))
        return;
    page_ = Page::engineering;
    sheetViewport_.setViewPosition(0, 0);
    refreshToolSheet();
    refreshGuide();
    resized();
    repaint();
}

} // namespace velmora::app
