// What the dock tiles and the sheet controls do: the two dispatchers behind
// the dock and every handler the constructor installs.
#include "app/window/MainComponent.h"

namespace velmora::app
{

using workspacepresentation::WorkspaceAction;

// Items with a page go to openToolSheet. The two measure tiles double as stop buttons while their
// measurement is under way, and what is left falls through to the action the workspace model holds
// for the tile.
void MainComponent::activateWorkspaceItem(WorkspaceItem item)
{
    if (item == WorkspaceItem::eq || item == WorkspaceItem::listen || item == WorkspaceItem::qmx
        || item == WorkspaceItem::audio || item == WorkspaceItem::profile)
    {
        openToolSheet(item);
        return;
    }
    if (item == WorkspaceItem::measurements)
    {
        openMeasurements(false);
        return;
    }
    if (item == WorkspaceItem::measureLeft)
    {
        // The flow flag counts as well as the running engine, so a press also stops a flow at a
        // moment when the engine is not running.
        if (engine_.running.load() || measurementFlowActive_)
        {
            abortMeasurement();
            return;
        }
        openMeasurements(false);
        // Tells closeToolSheet to return to the measurements page when the capture setup is
        // closed, instead of closing both.
        measurementsReturnPending_ = true;
        // A value of 2 picks the right side and any other value the left. With 2 and an empty
        // rightId, the request is for the right side with repeat false; once rightId is filled,
        // repeat is true.
        const auto side = measureEars_ == 2 ? core::ChannelSide::Right : core::ChannelSide::Left;
        const auto& session = workflow_.session();
        const bool repeat = !(side == core::ChannelSide::Left ? session.leftId : session.rightId).empty();
        requestMeasurement(side, repeat);
        return;
    }
    // Only a right side that is awaited as the second half of a linked pair is stopped here;
    // otherwise the tile's own action decides.
    if (item == WorkspaceItem::measureRight && awaitingLinkedRight_)
    {
        abortMeasurement();
        return;
    }
    dispatchWorkspaceAction(workspace_.tile(item).action);
}

// Carries out the action of a tile. The page actions pass through openToolSheet, so they get the
// same history and refresh steps as a press in the dock.
void MainComponent::dispatchWorkspaceAction(WorkspaceAction action)
{
    const auto measure = [this](core::ChannelSide side, bool repeat) {
        // The graph goes to its first view and the sheet closes before the request. In the other
        // order, closeToolSheet could discard a capture setup that the request had just opened.
        graphViewCombo_.setSelectedId(1, juce::sendNotificationSync);
        closeToolSheet();
        requestMeasurement(side, repeat);
    };
    switch (action)
    {
    case WorkspaceAction::closeSheet: closeToolSheet(); break;
    case WorkspaceAction::measureLeft:
    // A retry is handled like a first measurement, with repeat false; only the repeat actions pass
    // true.
    case WorkspaceAction::retryLeft: measure(core::ChannelSide::Left, false); break;
    case WorkspaceAction::repeatLeft: measure(core::ChannelSide::Left, true); break;
    case WorkspaceAction::measureRight:
    case WorkspaceAction::retryRight: measure(core::ChannelSide::Right, false); break;
    case WorkspaceAction::repeatRight: measure(core::ChannelSide::Right, true); break;
    case WorkspaceAction::stopMeasurement: abortMeasurement(); break;
    case WorkspaceAction::openEq: openToolSheet(WorkspaceItem::eq); break;
    case WorkspaceAction::openListen: openToolSheet(WorkspaceItem::listen); break;
    // Export opens no page from here: it calls exportCalibration directly, as openToolSheet does
    // for its export item.
    case WorkspaceAction::openExport: exportCalibration(); break;
    case WorkspaceAction::openQmx: openToolSheet(WorkspaceItem::qmx); break;
    case WorkspaceAction::openAudio: openToolSheet(WorkspaceItem::audio); break;
    case WorkspaceAction::openProfile: openToolSheet(WorkspaceItem::profile); break;
    case WorkspaceAction::openMeasurements: openMeasurements(false); break;
    case WorkspaceAction::none: break;
    }
}

// Connects the controls to their handlers. Changes made in code with sendNotificationSync, such as
// those to graphViewCombo_, run these handlers too, so a handler must cope with calls that no user
// action caused.
void MainComponent::installHandlers()
{
    resetViewButton_.onClick = [this] {
        responseGraph_.interaction.reset();
        responseGraph_.repaint();
    };
    smoothingCombo_.onChange = [this] { applySmoothingChoice(); };
    relativeLevelToggle_.onClick = [this] { applyLevelChoice(); };
    graphViewCombo_.onChange = [this] { applyGraphViewChoice(); };
    toolDock_.onItemInvoked = [this](WorkspaceItem item) { activateWorkspaceItem(item); };
    outputButton_.onClick = [this] { chooseLiveOutput(); };
    inputButton_.onClick = [this] { showAudioDeviceMenu(true); };
    sampleRateButton_.onClick = [this] { showSampleRateMenu(); };
    bufferButton_.onClick = [this] { showBufferMenu(); };
    engineeringButton_.onClick = [this] { openEngineering(); };
    measureButton_.onClick = [this] {
        // The button moves on to the right side once the left has state 3, and stays on the right
        // for later presses; measuring the left again then takes the repeat button.
        const bool leftAccepted = workflow_.session().left.state == 3;
        requestMeasurement(leftAccepted ? core::ChannelSide::Right : core::ChannelSide::Left, false);
    };
    abortButton_.onClick = [this] { abortMeasurement(); };
    repeatLeftButton_.onClick = [this] { requestMeasurement(core::ChannelSide::Left, true); };
    repeatRightButton_.onClick = [this] { requestMeasurement(core::ChannelSide::Right, true); };
    saveButton_.onClick = [this] {
        saveMeasurement();
        refreshUi();
    };
    loadButton_.onClick = [this] { loadMeasurement(); };
    newProjectButton_.onClick = [this] { newProject(); };
    useReferenceButton_.onClick = [this] { selectTarget(); };
    buildCorrectionButton_.onClick = [this] { requestEqUpdate(); };
    exportButton_.onClick = [this] {
        exportCalibration();
        refreshUi();
    };
    toolDock_.onMeasurementLinkChanged = [this](bool linked) { changeMeasurementLink(linked); };
    checkSetupButton_.onClick = [this] { runPreflight(); };
    testSoundButton_.onClick = [this] { beginAudioTest(false); };
    checkSetupTestButton_.onClick = [this] { beginAudioTest(true); };

    // The flag tells input from output: true for the two input combos, false for the two output
    // combos further down.
    leftInputCombo_.onChange = [this] { changeSelectedRoute(true); };
    rightInputCombo_.onChange = [this] { changeSelectedRoute(true); };
    powerCombo_.onChange = [this] { confirmSetupChange(); };
    for (auto* toggle : { &qmxVerifiedToggle_, &leftHeardToggle_, &rightHeardToggle_, &oneClockToggle_ })
        toggle->onClick = [this] { confirmSetupChange(); };
    leftOutputCombo_.onChange = [this] { changeSelectedRoute(false); };
    rightOutputCombo_.onChange = [this] { changeSelectedRoute(false); };
    productIdTile_.onTextChanged = [this] { calibrationChanged(); };
    rightQmxTile_.onTextChanged = [this] { calibrationChanged(); };
    // The first press in the plot explains zooming and panning.
    responseGraph_.onFocus = [this] { guideRail_.showZoomHelp(false); };
}

// The review page draws its graph through refreshTargetGraph; on other pages the choice is written
// straight to the response graph.
void MainComponent::applySmoothingChoice()
{
    if (page_ != uipresentation::Page::review)
    {
        const int id = smoothingCombo_.getSelectedId();
        // Id 1 stands for no smoothing and becomes 0, while other ids are used as the denominator
        // itself: id 6 gives smoothingN 6 with smoothing on.
        const int denominator = id == 1 ? 0 : id;
        if (denominator != responseGraph_.smoothingN)
        {
            responseGraph_.smoothingN = denominator;
            responseGraph_.smoothingOn = denominator != 0;
            responseGraph_.sync();
        }
    }
    else
    {
        refreshTargetGraph();
    }
    refreshGuide();
}

void MainComponent::applyLevelChoice()
{
    const bool relative = relativeLevelToggle_.getToggleState();
    // The graph is synchronised only on a real change, but the guide is refreshed either way.
    if (relative != responseGraph_.relativeLevel)
    {
        responseGraph_.relativeLevel = relative;
        responseGraph_.sync();
    }
    refreshGuide();
}

void MainComponent::applyGraphViewChoice()
{
    // Combo ids start at 1 and view modes at 0, so id 3 gives mode 2.
    const int mode = graphViewCombo_.getSelectedId() - 1;
    if (mode != responseGraph_.viewMode)
    {
        responseGraph_.viewMode = mode;
        responseGraph_.sync();
    }
    refreshUi();
    refreshGuide();
}

// Switching the link, on or off, ends a linked pair in progress. The flags are cleared before
// refreshUi, so the window is not redrawn with the old pair still active.
void MainComponent::changeMeasurementLink(bool linked)
{
    linkMeasurements_ = linked;
    linkedPairActive_ = false;
    measurementFlowActive_ = false;
    awaitingLinkedRight_ = false;
    ++linkGeneration_;
    refreshUi();
    returnToMeasurements();
}

// Power mode, QMX identity, Left or Right heard, one clock: the setup check must run again.
void MainComponent::confirmSetupChange()
{
    // An earlier check no longer covers the changed setup, so its results, messages and pass flag
    // are dropped first; the two refreshes at the end then show the setup as unchecked.
    actionResults_.setupChanged();
    linkedPairMessage_.clear();
    listeningStopped_ = false;
    preflightPassed_ = false;
    setupStatusLabel_.setText("Choose your devices, then select Check setup.", juce::dontSendNotification);
    refreshUi();
    refreshGuide();
}

} // namespace velmora::app
