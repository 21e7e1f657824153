// The selected target: the built-in reference and flat targets, a user's
// target CSV, per-target drafts, and the target editor on the EQ page (drag,
// undo and reset).
#include "app/window/MainComponent.h"

#include "app/project/ProjectLocations.h"
#include "app/widgets/EmbeddedResources.h"
#include "app/workflow/TargetEditing.h"
#include "app/workflow/TargetSources.h"

namespace velmora::app
{

namespace
{

// The length is passed explicitly, so the text is read as UTF-8 up to its stored size and need not
// end at a terminator.
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

using targetediting::sameLevels;

// Draft entries in the target menu take ids from 1 upward. This id lies far above them, and
// chooseTargetMenuItem tests for it before it treats a result as a position in the list.
constexpr int loadAnotherTargetId = 10000;

} // namespace

// ---- Selecting and loading ---------------------------------------------------------

void MainComponent::selectBuiltInTarget(const std::string& key, core::TargetDefinition (*make)())
{
    // A draft under this key wins over a freshly made target, so going back to a built-in target
    // brings back its edits and undo steps.
    if (targetDrafts_.count(key) != 0)
    {
        selectTargetDraft(key);
        return;
    }
    try
    {
        // adoptTarget files the draft under the definition's own id, not under `key`, so the check
        // above finds it next time only if the two are equal.
        adoptTarget(make());
    }
    catch (const std::exception& failure)
    {
        showOutcome(guidepresentation::GuideOperation::review, true, failure.what());
    }
}

void MainComponent::selectTarget()
{
    selectBuiltInTarget(targetsources::referenceKey, resources::loadReferenceTarget);
}

void MainComponent::selectFlatTarget()
{
    selectBuiltInTarget(targetsources::flatKey, targetsources::flatTarget);
}

void MainComponent::loadTarget()
{
    FileRequest request;
    request.title = "Load target (CSV: frequency Hz, target dB)";
    request.patterns = "*.csv";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    // Without a chooser callback the result is an empty list, which is handled just like a
    // cancelled dialog.
    const auto chosen = chooseFiles_ ? chooseFiles_(request) : juce::Array<juce::File> {};
    if (chosen.isEmpty())
        return;
    try
    {
        const auto file = chosen.getFirst();
        auto target = targetsources::loadedTarget(file.loadFileAsString().toStdString(),
                                                  file.getFileName().toStdString(), juce::Uuid().toString().toStdString());
        adoptTarget(std::move(target));
    }
    catch (const std::exception& failure)
    {
        // An exception from loadedTarget arrives before adoptTarget has run, so the active target,
        // its undo history and the drafts are still as they were.
        eqStatus_ = std::string("Cannot load target: ") + failure.what();
        refreshGuide();
    }
}

void MainComponent::showTargetMenu()
{
    if (targetDrafts_.empty())
    {
        loadTarget();
        return;
    }
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel_);
    std::vector<std::string> keys;
    for (const auto& [key, draft] : targetDrafts_)
    {
        // The reference and flat targets have their own buttons and are left out here. Ids follow
        // the position in `keys`, not in the map: with drafts for the reference, A and B, A gets
        // id 1 and B gets id 2.
        if (key == targetsources::referenceKey || key == targetsources::flatKey)
            continue;
        keys.push_back(key);
        menu.addItem(static_cast<int>(keys.size()), fromUtf8(draft.current.name), true, key == activeTargetKey_);
    }
    if (keys.empty())
    {
        loadTarget();
        return;
    }
    menu.addSeparator();
    menu.addItem(loadAnotherTargetId, "Load another target...", true, false);
    // The menu answers later, when the window may be gone, so the callback goes through a
    // SafePointer. It also holds its own copy of `keys`, which keeps ids matched to the entries
    // shown even if drafts change meanwhile.
    const juce::Component::SafePointer<MainComponent> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&loadTargetButton_), [window, keys](int result) {
        if (auto* self = window.getComponent())
            self->chooseTargetMenuItem(keys, result);
    });
}

void MainComponent::chooseTargetMenuItem(const std::vector<std::string>& keys, int result)
{
    // JUCE reports 0 when the menu is dismissed without a choice.
    if (result == 0)
        return;
    if (result == loadAnotherTargetId)
        loadTarget();
    else if (result >= 1 && static_cast<std::size_t>(result) <= keys.size())
        selectTargetDraft(keys[static_cast<std::size_t>(result) - 1]);
}

void MainComponent::adoptTarget(core::TargetDefinition definition)
{
    // Must come before the key and the targets change: it stores the outgoing target's edits under
    // the key that is still active.
    retainTargetDraft();
    activeTargetKey_ = definition.id;
    preserveAcceptedProfile();
    // Copied here and moved on the next step, so the original and the edited target start out
    // equal and resetTarget has nothing to do until the first edit.
    targetOriginal_ = definition;
    eqTarget_ = std::move(definition);
    // Cleared before targetEdited, which stores the new draft together with targetUndo_. Otherwise
    // the new target would inherit the undo steps of the previous one.
    targetUndo_.clear();
    targetEdited();
    if (page_ == uipresentation::Page::review)
    {
        responseGraph_.interaction.reset();
        responseGraph_.repaint();
    }
}

void MainComponent::selectTargetDraft(const std::string& key)
{
    // Choosing the active target again changes nothing, so EQ work in flight is not dropped for
    // it.
    if (key == activeTargetKey_)
        return;
    retainTargetDraft();
    const auto found = targetDrafts_.find(key);
    if (found == targetDrafts_.end())
        return;
    // The key and all three parts of the draft are set before targetEdited, because it writes them
    // straight back under the active key. They are copied, so the map entry stays complete.
    activeTargetKey_ = key;
    targetOriginal_ = found->second.original;
    eqTarget_ = found->second.current;
    targetUndo_ = found->second.undo;
    targetEdited();
    responseGraph_.interaction.reset();
    responseGraph_.repaint();
}

void MainComponent::retainTargetDraft()
{
    if (activeTargetKey_.empty() || !targetOriginal_ || !eqTarget_)
        return;
    const auto existing = targetDrafts_.find(activeTargetKey_);
    // insert_or_assign replaces the whole entry, so the visible flag is carried over by hand. A
    // draft stored for the first time starts as not visible.
    const bool visible = existing != targetDrafts_.end() && existing->second.visible;
    targetDrafts_.insert_or_assign(activeTargetKey_, TargetDraft { *targetOriginal_, *eqTarget_, targetUndo_, visible });
}

// Refinement cancelled, a preview on its way made stale, an average waiting
// for it dropped with the reason the take review shows.
void MainComponent::dropEqWorkInFlight(const char* pendingAverageReason)
{
    invalidateRefinement();
    ++eqRevision_;
    autoPreviewPending_ = false;
    previewRunning_ = false;
    // The status is replaced only if an average was really waiting; otherwise the earlier text
    // stays.
    if (pendingAverage_ != nullptr)
        averageApplyStatus_ = pendingAverageReason;
    pendingAverage_.reset();
    userUpdatePending_ = false;
}

// Common last step of adopting, switching, dragging, undoing and resetting. Callers first bring
// eqTarget_, targetOriginal_, targetUndo_ and activeTargetKey_ to their final values, since the
// draft is stored from them here.
void MainComponent::targetEdited()
{
    dropEqWorkInFlight("Target changed. Select Update EQ again.");
    targetChangedSinceEq_ = true;
    actionResults_.workspaceChanged();
    preserveAcceptedProfile();
    retainTargetDraft();
    if (!presentationPreview_)
        scheduleRecovery();
    eqStatus_ = "Target changed - Update EQ";
    eqActivityText_.clear();
    refreshUi();
}

// ---- Target editor -------------------------------------------------------------------

void MainComponent::initialiseTargetEditor()
{
    recoveryRoot_ = recoveryRootFolder();
    restoreSweepLevel();
    postStartupRecoveryPrompt();

    for (auto* control : std::initializer_list<juce::Component*> { &measuredViewButton_, &predictedViewButton_,
                                                                    &editorModeCombo_, &editorDraftCombo_,
                                                                    &editorHintLabel_ })
    {
        addChildComponent(control);
        control->setVisible(false);
    }

    buildCorrectionButton_.setButtonText("Update EQ");
    useReferenceButton_.setButtonText("Reference target");
    saveButton_.setButtonText("Save as");
    responseGraph_.axisMenu = false;

    levelMenuButton_.transparent = true;
    levelMenuButton_.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    levelMenuButton_.setTooltip("Switch measured / relative level");
    viewMenuButton_.setButtonText(juce::String::fromUTF8("View \xe2\x96\xbe"));
    for (auto* button : { &viewMenuButton_, &smoothingMenuButton_, &levelMenuButton_ })
    {
        addChildComponent(button);
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffaebac4));
    }

    smoothingMenuButton_.onClick = [this] { showMeasuredSmoothingMenu(); };
    viewMenuButton_.onClick = [this] { showGraphViewMenu(); };
    levelMenuButton_.onClick = [this] { showAxisMenu(); };
    flatTargetButton_.onClick = [this] { selectFlatTarget(); };
    loadTargetButton_.onClick = [this] { showTargetMenu(); };
    undoTargetButton_.onClick = [this] { undoTarget(); };
    resetTargetButton_.onClick = [this] { resetTarget(); };

    for (auto* toggle : { &measuredViewButton_, &predictedViewButton_ })
    {
        // JUCE flips the toggle state before it calls onClick, so the graph refresh already sees
        // the new state.
        toggle->setClickingTogglesState(true);
        toggle->setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff306ec1));
        toggle->onClick = [this] {
            refreshTargetGraph();
            refreshGuide();
        };
    }

    editorModeCombo_.addItem("Measured", 1);
    editorModeCombo_.addItem("Fitted", 2);
    editorModeCombo_.addItem("Predicted", 3);
    // The notification is asynchronous, so it is delivered after onChange has been set below, and
    // the initial choice reaches graphViewCombo_ too.
    editorModeCombo_.setSelectedId(1, juce::sendNotificationAsync);
    editorModeCombo_.onChange = [this] { graphViewCombo_.setSelectedId(editorModeCombo_.getSelectedId(), juce::sendNotification); };

    // Each id is the denominator of the octave fraction, with 1 for no smoothing. The id is handed
    // unchanged to smoothingCombo_, so both boxes must use the same numbering.
    editorDraftCombo_.addItem("Unsmoothed", 1);
    editorDraftCombo_.addItem("1/3 octave", 3);
    editorDraftCombo_.addItem("1/6 octave", 6);
    editorDraftCombo_.addItem("1/12 octave", 12);
    editorDraftCombo_.addItem("1/24 octave", 24);
    editorDraftCombo_.setSelectedId(12, juce::sendNotificationAsync);
    editorDraftCombo_.onChange = [this] {
        smoothingCombo_.setSelectedId(editorDraftCombo_.getSelectedId(), juce::sendNotification);
        if (page_ == uipresentation::Page::review)
            refreshTargetGraph();
    };

    editorHintLabel_.setText("Display smoothing", juce::dontSendNotification);
    editorHintLabel_.setFont(juce::Font(12.0f, juce::Font::plain));

    responseGraph_.onFocus = [this] { guideRail_.showZoomHelp(false); };
    responseGraph_.onTargetDragBegan = [this] { targetDragBegan(); };
    responseGraph_.onTargetDragged = [this](double hz, double dB) { targetDragged(hz, dB); };
    responseGraph_.onTargetDragEnded = [this] { targetDragEnded(); };
}

void MainComponent::targetDragBegan()
{
    // Merely pressing on the curve makes EQ work under way stale.
    dropEqWorkInFlight("Target editing cancelled the pending update. Select Update EQ again.");
    // Keeps the curve as it was when the drag began. With no target this stays empty, and the drag
    // and end handlers then return at once.
    targetCurrent_ = eqTarget_;
}

void MainComponent::targetDragged(double hz, double dB)
{
    if (!targetCurrent_)
        return;
    // Each move is computed from the curve at the start of the drag, not from the previous move,
    // so ten mouse events give one edit rather than ten stacked ones. Only the graph is refreshed
    // until the drag ends.
    eqTarget_ = targetediting::dragged(*targetCurrent_, hz, dB);
    refreshTargetGraph();
}

void MainComponent::targetDragEnded()
{
    if (!targetCurrent_ || !eqTarget_)
        return;
    // A press that left the levels as they were adds no undo step and gives the target no new id.
    if (sameLevels(eqTarget_->db, targetCurrent_->db))
    {
        targetCurrent_.reset();
        return;
    }
    // The undo step is the whole definition from before the drag, so undoing brings back its id,
    // name and provenance along with the levels.
    targetediting::pushUndo(targetUndo_, *targetCurrent_);
    auto& edited = *eqTarget_;
    // The definition gets a new id with every finished drag, but activeTargetKey_ is left alone,
    // so all edits stay in the same draft.
    edited.id = "custom-target-" + juce::Uuid().toString().toStdString();
    edited.version = "1";
    edited.origin = core::TargetOrigin::Derived;
    if (targetOriginal_)
    {
        // Built from the original's name, not the current one, so a second drag on "Studio" still
        // gives "Studio (custom)" and the suffix never piles up.
        edited.name = targetOriginal_->name + " (custom)";
        edited.provenance = "Edited from " + targetOriginal_->id + " v" + targetOriginal_->version;
    }
    targetEdited();
    targetCurrent_.reset();
}

void MainComponent::undoTarget()
{
    if (targetUndo_.empty())
        return;
    // The state being left is overwritten and not stored, so an undo cannot be redone.
    eqTarget_ = std::move(targetUndo_.back());
    targetUndo_.pop_back();
    targetEdited();
}

void MainComponent::resetTarget()
{
    if (!targetOriginal_ || !eqTarget_ || sameLevels(targetOriginal_->db, eqTarget_->db))
        return;
    // The edited curve is pushed first, which makes the reset itself something undoTarget can take
    // back.
    targetediting::pushUndo(targetUndo_, *eqTarget_);
    eqTarget_ = targetOriginal_;
    targetEdited();
}

} // namespace velmora::app
