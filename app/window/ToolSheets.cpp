// Tool sheets: which controls each page shows and in which order, the sheet
// layout, and opening and closing pages (the back history is in PageNavigation).
#include "app/review/ReviewExecutor.h"
#include "app/window/ColumnGrid.h"
#include "app/window/MainComponent.h"

#include <algorithm>

namespace velmora::app
{

using uipresentation::Page;

// The order of the returned list is the order on screen: layoutToolSheet gives entry k the grid
// slot k and hides every sheet control that is not in the list. A control left out here is
// therefore hidden on that page, and moving an entry moves its tile.
std::vector<juce::Component*> MainComponent::pageTiles()
{
    const int setup = qmxSetupCombo_.getSelectedId();
    switch (page_)
    {
    case Page::review:
        return { &useReferenceButton_, &flatTargetButton_,  &loadTargetButton_,
                 &undoTargetButton_,   &resetTargetButton_, &buildCorrectionButton_ };
    case Page::listen:
        return { &liveEqButton_, &liveBypassToggle_ };
    case Page::exportFiles:
        return { &exportButton_ };
    case Page::qmx:
    {
        // The setup id decides the tile count: id 2 adds the right QMX tile and gives six tiles,
        // id 3 keeps only the combo, the product id and the left calibration button, and another
        // id gives five.
        std::vector<juce::Component*> tiles { &qmxSetupCombo_, &productIdTile_ };
        if (setup == 2)
            tiles.push_back(&rightQmxTile_);
        tiles.push_back(&leftCalibrationButton_);
        if (setup != 3)
        {
            tiles.push_back(&loadBothButton_);
            tiles.push_back(&rightCalibrationButton_);
        }
        return tiles;
    }
    case Page::audio:
    {
        std::vector<juce::Component*> tiles { &outputButton_,         &inputButton_,      &qmxCalibrationButton_,
                                              &engineeringButton_,    &testSoundButton_,  &playbackPathTile_,
                                              &checkSetupTestButton_, &microphonePathTile_ };
        // The restore tile appears only while no live routing is engaged, no route is open and the
        // backend has a plan to restore from. The null test has to stay first, because the later
        // terms dereference the controller.
        const bool restorePossible = liveController_ != nullptr && !liveController_->state().routingEngaged
                                     && !liveController_->state().routeOpen
                                     && liveController_->backend().outputRestorePlan().has_value();
        if (restorePossible)
            tiles.push_back(&restoreOutputButton_);
        return tiles;
    }
    case Page::projects:
    {
        std::vector<juce::Component*> tiles { &newProjectButton_, &loadButton_ };
        if (!reviewMode_ && !presentationPreview_)
            tiles.push_back(&saveButton_);
        // The same button object also stands on the Export page. That works because one page is
        // laid out at a time and each layout sets its bounds afresh.
        tiles.push_back(&exportButton_);
        return tiles;
    }
    case Page::engineering:
        return { &sampleRateButton_, &bufferButton_,    &leftInputCombo_,
                 &rightInputCombo_,  &leftOutputCombo_, &rightOutputCombo_ };
    case Page::workspace:
        break;
    }
    // The workspace has no tiles; the empty list makes layoutToolSheet hide the controls of the
    // page that was open before.
    return {};
}

void MainComponent::layoutToolSheet()
{
    const auto tiles = pageTiles();
    for (auto* control : sheetControls())
    {
        // Visibility is set only when it differs, so a refresh that changes nothing causes no hide
        // and show. Hidden controls also lose their bounds, so no old position stays behind.
        const bool shown = std::find(tiles.begin(), tiles.end(), control) != tiles.end();
        if (shown && !control->isVisible())
            control->setVisible(true);
        else if (!shown && control->isVisible())
            control->setVisible(false);
        if (!shown && control->getWidth() > 0 && control->getHeight() > 0)
            control->setBounds({});
    }
    for (auto* editor : { &diagnosticsEditor_, &filterListEditor_ })
    {
        editor->setVisible(false);
        editor->setBounds({});
    }
    // This return comes after the hiding above, so going back to the workspace still clears the
    // sheet; only placing tiles and sizing the content are skipped.
    if (page_ == Page::workspace)
        return;

    const int viewportWidth = sheetViewport_.getWidth();
    const auto grid = columns::TileGrid::forWidth(viewportWidth);
    for (size_t k = 0; k < tiles.size(); ++k)
        tiles[k]->setBounds(grid.x(static_cast<int>(k)), grid.y(static_cast<int>(k)), grid.tileWidth,
                            columns::TileGrid::tileHeight);
    const int contentHeight = columns::TileGrid::contentHeight(static_cast<int>(tiles.size()));
    // The content gives up the scroll bar's width and is never shorter than the viewport: tiles
    // needing 300 pixels in a viewport of 500 give a height of 500, while tiles needing 700 give
    // 700 and scroll.
    sheetContent_.setSize(viewportWidth - sheetViewport_.getScrollBarThickness(),
                          std::max(contentHeight, sheetViewport_.getHeight()));
}

// Brings the heading and tiles in line with page_, so callers set page_ first. On the workspace
// both heading texts stay empty, which clears the labels.
void MainComponent::refreshToolSheet()
{
    measurementTakesButton_.setEnabled(!engine_.running.load());

    juce::String kicker;
    juce::String title;
    switch (page_)
    {
    case Page::review:
        kicker = "SOUND";
        title = (reviewMode_ || presentationPreview_) ? "Review" : "Equalize";
        break;
    case Page::listen:
        kicker = "SOUND";
        title = "Listen";
        break;
    case Page::exportFiles:
        kicker = "DELIVERY";
        title = "Export";
        break;
    case Page::qmx:
        kicker = "ENVIRONMENT";
        title = "QMX";
        break;
    case Page::audio:
        kicker = "ENVIRONMENT";
        title = "Audio";
        break;
    case Page::projects:
        kicker = "LIBRARY";
        title = "Projects";
        break;
    case Page::engineering:
        kicker = "SUPPORT";
        title = "Engineering";
        break;
    case Page::workspace:
        break;
    }
    refreshAudioSummaryTiles();
    sheetKickerLabel_.setText(kicker, juce::dontSendNotification);
    sheetTitleLabel_.setText(title, juce::dontSendNotification);
    layoutToolSheet();
}

// Export and measurements leave early through their own routes. The other items map to a page,
// which enters the back history before page_ changes; an item without a page does nothing.
void MainComponent::openToolSheet(WorkspaceItem item)
{
    measurementsReturnPending_ = false;
    if (item == WorkspaceItem::exportFiles)
    {
        exportCalibration();
        return;
    }
    if (item == WorkspaceItem::measurements)
    {
        openMeasurements(false);
        return;
    }

    // Captured while page_ still names the page being left, so that closeToolSheet can bring this
    // view back from the history.
    const auto view = captureView();
    Page page = Page::workspace;
    if (item == WorkspaceItem::eq)
        page = Page::review;
    else if (item == WorkspaceItem::listen)
        page = Page::listen;
    else if (item == WorkspaceItem::qmx)
        page = Page::qmx;
    else if (item == WorkspaceItem::audio)
        page = Page::audio;
    else if (item == WorkspaceItem::profile)
        page = Page::projects;
    else
        return;
    // When the history does not take the page, nothing has changed yet apart from the cleared
    // return flag, and the current page stays.
    if (!navigation_.push(view, page))
        return;

    if (page == Page::review)
    {
        // page_ has to be set before the calls below, since refreshes read it;
        // applySmoothingChoice, for one, takes another path on the review page.
        page_ = page;
        if (!eqTarget_)
            selectTarget();
        refreshUi();
    }
    else if (page == Page::listen)
    {
        page_ = page;
        // With a fit, id 3 selects view mode 2; without one, id 1 selects mode 0. The synchronous
        // notification runs applyGraphViewChoice before this call returns if the selection
        // changes, so page_ is set first.
        graphViewCombo_.setSelectedId(fit_ ? 3 : 1, juce::sendNotificationSync);
    }
    else if (page == Page::audio)
    {
        openAudioPage();
        page_ = page;
    }
    else
    {
        page_ = page;
    }

    sheetViewport_.setViewPosition(0, 0);
    // While the QMX page is open, the dock marks the Audio item as selected.
    toolDock_.setSelectedItem(item == WorkspaceItem::qmx ? WorkspaceItem::audio : item);
    refreshToolSheet();
    refreshGuide();
    resized();
    repaint();
}

// Opens the measurement audio path the first time the Audio page opens, and
// keeps the measurement output on the chosen listening output.
void MainComponent::openAudioPage()
{
    juce::String error;
    // A hook, when set, replaces the whole default path below, including the matching of the
    // output to the live route.
    if (openMeasurementAudio_)
    {
        error = openMeasurementAudio_();
    }
    else
    {
        // Device choices go through the window's hook, like every other.
        constexpr std::int32_t calibrationMode = 2; // the engine's audio mode of the measurement path
        // Read before the initialisation, which may itself change the mode. Devices are then
        // chosen only on the way into the calibration mode, so opening the page again keeps the
        // earlier choice.
        const bool wasCalibration = engine_.audioMode.load() == calibrationMode;
        error = engine_.initialiseCalibrationAudio();
        if (error.isEmpty() && !wasCalibration)
        {
            const auto capabilities = audioCapabilities_();
            // A device that is not physical is passed on as an empty name instead of its own.
            const bool physicalInput = audio::MacDevicePair::isPhysical(capabilities.inputDevice, true);
            const bool physicalOutput = audio::MacDevicePair::isPhysical(capabilities.outputDevice, false);
            error = selectMeasurementDevices_(physicalInput ? juce::String(capabilities.inputDevice) : juce::String(),
                                              physicalOutput ? juce::String(capabilities.outputDevice) : juce::String());
        }
        if (liveRoute_)
        {
            // Read again rather than reused, because the selection above may have changed the
            // devices. The input is passed on as it is; only the output moves to the live route's
            // device.
            const auto capabilities = audioCapabilities_();
            if (capabilities.outputDevice != liveRoute_->name)
                error = selectMeasurementDevices_(capabilities.inputDevice, liveRoute_->name);
        }
    }
    refreshMappingChoices(true);
    refreshChannelPresentationOverlays();
    if (error.isNotEmpty())
        showOutcome(guidepresentation::GuideOperation::audioSetup, true,
                    ("Audio setup could not open the calibration path: " + error).toStdString());
}

// Takes one of three ways out: back one step in the history, from the capture setup back to the
// measurements page, or closing the measurements page altogether.
void MainComponent::closeToolSheet()
{
    if (page_ == Page::audio)
    {
        measureAfterSetupCheck_ = false;
        measurementsReturnPending_ = false;
    }
    if (!measurementsPageOpen_)
    {
        restoreView(navigation_.back(captureView()));
        return;
    }
    // Reached when the capture setup was opened from the measure tile, which sets the return flag.
    // The linked pair is dropped and the generation counter moved on, as in changeMeasurementLink,
    // before the measurements page opens again.
    if (captureSetup_ != nullptr && measurementsReturnPending_)
    {
        measureAfterSetupCheck_ = false;
        linkedPairActive_ = false;
        measurementFlowActive_ = false;
        awaitingLinkedRight_ = false;
        ++linkGeneration_;
        captureSetup_.reset();
        measurementsReturnPending_ = false;
        openMeasurements(false);
        return;
    }
    // Roster and view are copied out first, because the review object may be destroyed further
    // down and the next one would have nothing to start from.
    if (takeReview_ != nullptr)
    {
        rosterState_ = takeReview_->rosterState();
        savedReviewView_ = takeReview_->captureView();
    }
    measurementsReturnPending_ = false;
    captureSetup_.reset();
    measurementsPageOpen_ = false;
    if (takeReview_ != nullptr)
    {
        // The review is kept only if it still shows this session's folder, has its session
        // displayed, runs no job and has seen the latest save epoch. If one of these fails, it is
        // dropped instead of being shown later with outdated content.
        const bool keep = takeReview_->projectFolder() == std::filesystem::path(workflow_.session().source)
                          && takeReview_->sessionDisplayed() && !takeReview_->jobRunning()
                          && takeReview_->saveEpoch() == ReviewExecutor::application().registry().epoch();
        if (keep)
        {
            // A kept review is only hidden, so its polling has to be stopped explicitly.
            takeReview_->setVisible(false);
            takeReview_->stopPolling();
        }
        else
        {
            takeReview_.reset();
        }
    }
    refreshUi();
    resized();
}

} // namespace velmora::app
