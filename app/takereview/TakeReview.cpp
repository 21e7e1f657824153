// Construction and destruction of the take review, its controls with their
// texts and actions, the setters its host calls, the View, Smoothing and ears
// menus, and the launcher of the separate window.
#include "app/takereview/TakeReview.h"

#include "app/takereview/TakeIndex.h"
#include "app/takereview/TakeReviewSupport.h"

namespace velmora::app
{

using takereviewsupport::text;

namespace
{

const juce::Colour panelColour { 0xff10151b };

void setFont(juce::Label& label, float height)
{
    label.setFont(juce::Font(height));
}

void styleReadOnlyEditor(juce::TextEditor& editor, float height)
{
    editor.setFont(juce::Font(height));
    editor.setMultiLine(true, true);
    editor.setReadOnly(true);
}

} // namespace

// The graph must exist before buildControls, which adds it as a child and gives it an id, and the
// controls must exist before inspect() or refresh() works with them. `useAverage_` is set in the
// initialiser list because buildControls and installPrompts both choose their behaviour by it.
TakeReview::TakeReview(std::filesystem::path projectPath, ReviewExecutor::Hooks hooks, UseAverage useAverage,
                       std::string currentAverageId, ApplyStatus applyStatus, bool hostSuppliesTakes)
    : applyStatus_(std::move(applyStatus)), projectPath_(std::move(projectPath)), useAverage_(std::move(useAverage)),
      currentAverageId_(std::move(currentAverageId)), hooks_(std::move(hooks))
{
    graph_ = std::make_unique<ResponseGraph>();
    installGraphCallbacks();
    projectEpoch_ = ReviewExecutor::application().registry().epoch();

    startTimerHz(30);
    setLookAndFeel(&lookAndFeel_);
    setSize(1120, 700);
    buildControls();
    installPrompts();

    // With a project path and no takes from the host, the page reads the project itself.
    if (!projectPath_.empty() && !hostSuppliesTakes)
    {
        inspect();
        return;
    }
    // Without a project there is nothing to load, so the page counts as loaded at once. With a
    // path whose takes the host supplies, it starts as not loaded.
    loaded_ = projectPath_.empty();
    refresh();
    showGraph();
}

// The timer stops first, so no tick meets a page that is being taken apart. The component holds
// just a pointer to `lookAndFeel_`, which must be cleared before that member is destroyed. The
// graph goes while the members its callbacks use still exist.
TakeReview::~TakeReview()
{
    stopTimer();
    cancelPreview(false, false);
    setLookAndFeel(nullptr);
    graph_.reset();
}

void TakeReview::installGraphCallbacks()
{
    // The callbacks capture a plain `this`, which holds because the page owns the graph and
    // destroys it in its own destructor.
    graph_->onFocus = [this] { guideRail_.showZoomHelp(false); };
    graph_->onPinChanged = [this](const std::string& id) { graphReadout(id); };
    graph_->onHoverChanged = [this](const std::string& id) { graphHover(id); };
}

// Controls added with addAndMakeVisible start visible, those added with addChildComponent start
// hidden until something shows them. Start values are set with dontSendNotification, so building
// the page does not look like a user's choice to the callbacks.
void TakeReview::buildControls()
{
    // Component ids are the member names without their trailing underscore.
    const auto id = [](juce::Component& c, const char* name) { c.setComponentID(name); };

    addChildComponent(guideRail_);
    addChildComponent(detailsViewport_);
    // The `false` leaves ownership with the page: the content is a member, and a viewport that
    // deleted it would free it twice.
    detailsViewport_.setViewedComponent(&detailsContent_, false);
    detailsViewport_.setScrollBarsShown(true, false);
    detailsViewport_.setScrollBarThickness(6);
    id(guideRail_, "guideRail");
    id(detailsViewport_, "detailsViewport");
    id(detailsContent_, "detailsContent");

    includeToggle_.setStateTexts("Excluded", "Included");

    for (auto* c : std::initializer_list<juce::Component*> {
             &titleLabel_, &countsLabel_, &headingLabel_, &bodyEditor_, &showDetailsButton_, &takeCombo_, &graphCombo_,
             &includeToggle_, &previewAverageButton_, &saveAverageButton_, &openAverageButton_, &useAverageButton_,
             &cancelButton_, &verifyButton_, &clearReceiptsButton_, &detailsEditor_, &receiptsEditor_, graph_.get() })
        addAndMakeVisible(c);
    id(titleLabel_, "titleLabel");
    id(countsLabel_, "countsLabel");
    id(headingLabel_, "headingLabel");
    id(bodyEditor_, "bodyEditor");
    id(showDetailsButton_, "showDetailsButton");
    id(takeCombo_, "takeCombo");
    id(graphCombo_, "graphCombo");
    id(includeToggle_, "includeToggle");
    id(previewAverageButton_, "previewAverageButton");
    id(saveAverageButton_, "saveAverageButton");
    id(openAverageButton_, "openAverageButton");
    id(useAverageButton_, "useAverageButton");
    id(cancelButton_, "cancelButton");
    id(verifyButton_, "verifyButton");
    id(clearReceiptsButton_, "clearReceiptsButton");
    id(detailsEditor_, "detailsEditor");
    id(receiptsEditor_, "receiptsEditor");
    id(*graph_, "graph");

    // Hidden until a form places them.
    deleteTakeButton_.setTooltip("Remove this take from the measurement list. Undo restores it. Original evidence "
                                 "and currently playing EQ are retained.");
    deleteTakeButton_.onClick = [this] { deleteSelected(); };
    undoDeleteButton_.onClick = [this] { undoDelete(); };
    smoothingMenuButton_.onClick = [this] { showSmoothingMenu(); };
    viewMenuButton_.onClick = [this] { showViewMenu(); };
    takesMenuButton_.onClick = [this] { managementMenu(); };
    earsMenuButton_.onClick = [this] { showEarsMenu(); };
    // 0 stands for both ears, 1 for left only and 2 for right only, as earsText reads it.
    measurementEars_ = 0;
    takeList_.setRowHeight(46);
    takeList_.setColour(juce::ListBox::backgroundColourId, panelColour);
    // Host callbacks are optional, so they are tested before each call. The click reports the wish
    // but leaves `measurementsLinked_` alone; the host confirms it through setMeasurementLink.
    linkToggle_.onClick = [this] {
        if (measurementLinkChanged_)
            measurementLinkChanged_(linkToggle_.getToggleState());
    };
    // This tile passes false both as "Measure Left" and as "Measure BOTH", so the argument alone
    // does not tell a single side from a pair.
    measureButton_.onClick = [this] {
        if (requestMeasurement_)
            requestMeasurement_(false);
    };
    measureRightButton_.onClick = [this] {
        if (requestMeasurement_)
            requestMeasurement_(true);
    };
    undoEditButton_.onClick = [this] { undoEdit(); };
    recordingDetailsButton_.onClick = [this] {
        if (showRecordingDetails_)
            showRecordingDetails_();
    };
    sweepSlider_.setName("Sweep level");
    sweepSlider_.setSliderStyle(juce::Slider::LinearHorizontal);
    sweepSlider_.setRange(-60.0, 0.0, 1.0);
    sweepSlider_.setValue(-12.0, juce::dontSendNotification);
    sweepSlider_.setTextBoxStyle(juce::Slider::TextBoxRight, false, 88, 24);
    sweepSlider_.setTextValueSuffix(" dBFS");
    sweepSlider_.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    sweepSlider_.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    sweepSlider_.setTooltip("Generated sweep peak level (-60 to 0 dBFS), separate from music volume. 0 dBFS is "
                            "maximum digital level and may be very loud. Set before measuring; each take records the "
                            "setting.");
    // Reports each change, including those in the middle of a drag; the settled callback below
    // comes once, when the drag ends.
    sweepSlider_.onValueChange = [this] {
        if (sweepLevelChanged_)
            sweepLevelChanged_(sweepSlider_.getValue());
    };
    sweepSlider_.onDragStart = [this] { sweepLevelDragged_ = true; };
    sweepSlider_.onDragEnd = [this] {
        // Cleared before the host is called, so code run from that callback already finds the drag
        // over.
        sweepLevelDragged_ = false;
        if (sweepLevelSettled_)
            sweepLevelSettled_();
    };
    setFont(sweepLevelLabel_, 13.2f);
    sweepLevelLabel_.setColour(juce::Label::textColourId, juce::Colour(0xffaebbc6));
    setFont(sweepMinLabel_, 10.8f);
    setFont(sweepMaxLabel_, 10.8f);
    sweepMaxLabel_.setJustificationType(juce::Justification::centredRight);

    for (auto* c : std::initializer_list<juce::Component*> {
             &deleteTakeButton_, &undoDeleteButton_, &smoothingMenuButton_, &viewMenuButton_, &takesMenuButton_,
             &earsMenuButton_, &takeList_, &linkToggle_, &measureButton_, &measureRightButton_, &undoEditButton_,
             &recordingDetailsButton_, &sweepLevelLabel_, &sweepSlider_, &sweepMinLabel_, &sweepMaxLabel_ })
        addChildComponent(c);
    id(deleteTakeButton_, "deleteTakeButton");
    id(undoDeleteButton_, "undoDeleteButton");
    id(smoothingMenuButton_, "smoothingMenuButton");
    id(viewMenuButton_, "viewMenuButton");
    id(takesMenuButton_, "takesMenuButton");
    id(earsMenuButton_, "earsMenuButton");
    id(takeList_, "takeList");
    id(linkToggle_, "linkToggle");
    id(measureButton_, "measureButton");
    id(measureRightButton_, "measureRightButton");
    id(undoEditButton_, "undoEditButton");
    id(recordingDetailsButton_, "recordingDetailsButton");
    id(sweepLevelLabel_, "sweepLevelLabel");
    id(sweepSlider_, "sweepSlider");
    id(sweepMinLabel_, "sweepMinLabel");
    id(sweepMaxLabel_, "sweepMaxLabel");

    for (auto* v : { &leftViewport_, &rightViewport_ })
    {
        v->setScrollBarsShown(true, false);
        v->setScrollBarThickness(5);
        addChildComponent(v);
    }
    // As above, the rosters are members and the viewports must not own them.
    leftViewport_.setViewedComponent(&leftRoster_, false);
    rightViewport_.setViewedComponent(&rightRoster_, false);
    id(leftViewport_, "leftViewport");
    id(rightViewport_, "rightViewport");
    id(leftRoster_, "leftRoster");
    id(rightRoster_, "rightRoster");

    for (auto* c : std::initializer_list<juce::Component*> { &leftHeading_, &rightHeading_, &sortCombo_,
                                                             &deleteButton_, &renameButton_, &undoButton_ })
        addChildComponent(c);
    id(leftHeading_, "leftHeading");
    id(rightHeading_, "rightHeading");
    id(sortCombo_, "sortCombo");
    id(deleteButton_, "deleteButton");
    id(renameButton_, "renameButton");
    id(undoButton_, "undoButton");

    // The remaining texts, items and actions.
    sortCombo_.addItem("Chronological", 1);
    // These ids become the roster's sort value and are saved in its document. restoredSort accepts
    // 1 to 3, so a new item needs a change there as well, or it would be lost on restore.
    sortCombo_.addItem("Use first", 2);
    sortCombo_.addItem("Show first", 3);
    sortCombo_.setSelectedId(1, juce::dontSendNotification);
    sortCombo_.onChange = [this] {
        // The roster takes the choice before the lists are refreshed, and the host receives the
        // state last, with the new sort in it.
        roster_.setSort(sortCombo_.getSelectedId());
        refreshRosters();
        if (rosterChanged_)
            rosterChanged_(rosterState());
    };
    deleteButton_.onClick = [this] { deleteBatch(); };
    // The button has two roles: in delete mode it leaves that mode, otherwise it renames the
    // selected take.
    renameButton_.onClick = [this] {
        if (roster_.deleteMode())
            leaveDeleteMode();
        else
            renameSelected();
    };
    undoButton_.onClick = [this] { undoDeleteBatch(); };
    leftHeading_.setText("Left      Show Use", juce::dontSendNotification);
    rightHeading_.setText("Right     Show Use", juce::dontSendNotification);
    setFont(leftHeading_, 12.0f);
    setFont(rightHeading_, 12.0f);

    setFont(titleLabel_, 28.8f);
    setFont(headingLabel_, 25.2f);
    // A scale of 1.0 keeps JUCE from squeezing a long heading horizontally to fit the label.
    headingLabel_.setMinimumHorizontalScale(1.0f);
    headingLabel_.setColour(juce::Label::textColourId, juce::Colour(0xffedf2f6));
    // A read-only editor lets the user select and copy the text, which a plain label does not; the
    // transparent colours below make it look like one.
    styleReadOnlyEditor(bodyEditor_, 18.0f);
    bodyEditor_.setCaretVisible(false);
    bodyEditor_.setPopupMenuEnabled(true);
    bodyEditor_.setScrollbarsShown(true);
    for (const int colourId : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                                juce::TextEditor::focusedOutlineColourId })
        bodyEditor_.setColour(colourId, juce::Colours::transparentBlack);
    bodyEditor_.setColour(juce::TextEditor::textColourId, juce::Colour(0xffb9c7d4));
    showDetailsButton_.setTooltip("Show source identities, save receipts and technical details. Help text can be "
                                  "selected and copied.");
    showDetailsButton_.onClick = [this] { toggleDetails(); };
    takeCombo_.setTextWhenNothingSelected("No saved takes");
    takeCombo_.onChange = [this] { takeSelectionChanged(); };
    // The item ids are the view numbers themselves. The View menu returns the same numbers and
    // selects its result in this combo, so both must stay in step.
    graphCombo_.addItem("Takes and average", takereview::takesAndAverageView);
    graphCombo_.addItem("Calibrated average", takereview::calibratedAverageView);
    graphCombo_.addItem("Observed range", takereview::observedRangeView);
    graphCombo_.addItem("Sample standard deviation", takereview::sampleDeviationView);
    graphCombo_.addItem("TEST desired correction", takereview::testDesiredView);
    graphCombo_.addItem("TEST fitted EQ (no preamp)", takereview::testFittedView);
    graphCombo_.addItem("TEST predicted response (no preamp)", takereview::testPredictedView);
    graphCombo_.setSelectedId(takereview::takesAndAverageView, juce::dontSendNotification);
    graphCombo_.onChange = [this] { showGraph(); };
    includeToggle_.onClick = [this] { includeToggled(); };
    previewAverageButton_.onClick = [this] { preview(); };
    // With a host callback the button applies the selected average; without one it calculates a
    // TEST preview. The button text further down depends on the same condition and has to change
    // with it.
    useAverageButton_.onClick = [this] {
        if (useAverage_)
            applySelectedAverage();
        else
            previewEq();
    };
    saveAverageButton_.onClick = [this] { save(); };
    openAverageButton_.onClick = [this] { openSavedAverage(); };
    cancelButton_.onClick = [this] {
        cancelPreview(true, false);
        refresh();
        showGraph();
    };
    // A host that installed its own check takes over here; otherwise the page inspects the project
    // again.
    verifyButton_.onClick = [this] {
        if (verifyTakes_)
            verifyTakes_();
        else
            inspect();
    };
    clearReceiptsButton_.setTooltip("Dismiss completed in-app save receipts. Saved files are not deleted.");
    clearReceiptsButton_.onClick = [this] { clearReceipts(); };
    for (auto* editor : { &detailsEditor_, &receiptsEditor_ })
    {
        styleReadOnlyEditor(*editor, 16.8f);
        editor->setColour(juce::TextEditor::backgroundColourId, panelColour);
        editor->setColour(juce::TextEditor::textColourId, juce::Colour(0xffc5cdd5));
    }
    receiptsEditor_.setVisible(false);
    clearReceiptsButton_.setVisible(false);
    // JUCE uses item id 0 for "nothing selected", so the first take has id 1.
    takeCombo_.setSelectedId(takes_.empty() ? 0 : 1, juce::dontSendNotification);

    if (useAverage_)
    {
        useAverageButton_.setButtonText("Update EQ");
        useAverageButton_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2e73ba));
        previewAverageButton_.setButtonText("Preview only");
        saveAverageButton_.setVisible(false);
    }
}

void TakeReview::installPrompts()
{
    // Without a prepared average both texts stay empty, so the prompt can be built without
    // touching a null pointer.
    confirmSave_ = [this] {
        const auto id = average_ != nullptr ? average_->aggregate_id : std::string();
        const auto fingerprint = average_ != nullptr ? average_->selection_fingerprint : std::string();
        // The null callback makes the box modal, so the call returns the user's answer. With a
        // callback it would return false at once and the answer would arrive later.
        return juce::AlertWindow::showOkCancelBox(
            juce::MessageBoxIconType::QuestionIcon, "Save this average?",
            text("Save this prepared average?\nID: " + id + "\nSelection: " + fingerprint
                 + "\nSave runs in the background. Cancel can stop preparation; once committing starts, Save "
                   "finishes even if this view closes. A published file cannot be rolled back. Original takes and "
                   "active EQ remain unchanged."),
            "Save average", "Cancel", this, nullptr);
    };
    // When the host can apply averages, a preview starts without a question; the prompt below
    // belongs to the page without that callback.
    if (useAverage_)
        confirmTestPreview_ = [] { return true; };
    else
        confirmTestPreview_ = [this] {
            return juce::AlertWindow::showOkCancelBox(
                juce::MessageBoxIconType::QuestionIcon, "Preview TEST EQ",
                "Calculate an offline TEST correction from this saved average and the current target stored in this "
                "project? Nothing will be applied, exported or saved. The existing notch-v2 TEST policy and "
                "ten-filter limit are unchanged.",
                "Preview", "Cancel", this, nullptr);
        };
    // browseForFileToOpen blocks until the dialog closes, so the chooser may be a local variable.
    // A cancelled dialog gives nullopt, not an empty file.
    chooseSavedAverage_ = [](const juce::File& startFolder) -> std::optional<juce::File> {
        juce::FileChooser chooser("Open a saved average", startFolder, "*.json", true);
        if (!chooser.browseForFileToOpen())
            return std::nullopt;
        return chooser.getResult();
    };
}

// ---- Host setters -----------------------------------------------------------------

void TakeReview::setMeasurementLink(bool linked, bool allowed)
{
    // Remembered apart from the toggle's enabled state, because setCaptureActive disables the
    // toggle during a capture and needs this value to enable it again.
    linkAllowed_ = allowed;
    const bool wasLinked = measurementsLinked_;
    // A link that is not allowed is dropped: linked = true with allowed = false leaves the page
    // unlinked and the toggle off.
    measurementsLinked_ = linked && allowed;
    linkToggle_.setToggleState(measurementsLinked_, juce::dontSendNotification);
    linkToggle_.setEnabled(allowed && !captureActive_);
    updateMeasureTiles();
    linkToggle_.setTooltip(allowed ? "Measure Left then Right as one immediate pair"
                                   : "Automatic pairing requires a normal stereo QMX pair");
    // The empty page's guidance names the first tile.
    if (measurementsLinked_ != wasLinked)
        refresh();
}

void TakeReview::setSweepLevel(double dbfs)
{
    // Sent without a notification, so a level set by the host does not come back to it through
    // `sweepLevelChanged_`.
    sweepSlider_.setValue(dbfs, juce::dontSendNotification);
    // The limit itself counts as high: -6 gives the warning text and colour, -7 the plain ones.
    const bool high = dbfs >= -6.0;  // false for a value that is not a number
    sweepLevelLabel_.setText(high ? "Sweep level (high)" : "Sweep level", juce::dontSendNotification);
    sweepLevelLabel_.setColour(juce::Label::textColourId, juce::Colour(high ? 0xffefb64f : 0xffaebbc6));
}

void TakeReview::setMeasureReady(bool ready)
{
    measureReady_ = ready;
    measureButton_.setEnabled(ready);
    measureRightButton_.setEnabled(ready);
    const char* tip = ready ? "Start measurement" : "Measurement unavailable while capture is running";
    measureButton_.setTooltip(tip);
    measureRightButton_.setTooltip(tip);
    // Comes last because it corrects the line above: with linked sides the right tile is disabled
    // again even when measuring is possible.
    updateMeasureTiles();
}

void TakeReview::setIntegrated(bool integrated)
{
    // Set before startPolling, which picks its rate by this flag.
    integrated_ = integrated;
    startPolling();
    takeCombo_.setVisible(true);
    takeList_.setVisible(false);
    titleLabel_.setText(integrated ? "Measurements" : "Measurement takes", juce::dontSendNotification);
    resized();
    // The page's guidance names the tiles it now shows.
    refresh();
}

void TakeReview::startPolling()
{
    // Starting a running JUCE timer again just changes its interval, so no stop is needed first.
    startTimerHz(integrated_ ? 5 : 30);
}

void TakeReview::setCaptureActive(bool active, const juce::String& status, const juce::String& note)
{
    const auto statusText = takereviewsupport::utf8(status);
    const auto noteText = takereviewsupport::utf8(note);
    // Repeated calls with the same state and texts end here without a refresh. While no capture is
    // active the texts are not compared, so a new status passed with active = false is ignored
    // unless it ends a capture.
    if (active == captureActive_ && (!active || (statusText == hostStatus_ && noteText == captureNote_)))
        return;
    captureActive_ = active;
    // The note lasts as long as the capture. The status text is left in place at the end, until a
    // later call replaces it.
    captureNote_ = active ? noteText : std::string();
    sweepSlider_.setEnabled(!active);
    // Also updates both tiles through updateMeasureTiles, so the link's effect on the right tile
    // is kept.
    setMeasureReady(!active);
    if (active)
    {
        linkToggle_.setEnabled(false);
        hostStatus_ = statusText;
    }
    else
    {
        linkToggle_.setEnabled(linkAllowed_);
    }
    refresh();
}

void TakeReview::setHostStatus(const juce::String& status)
{
    // Stores the text without a refresh, unlike setCaptureActive.
    hostStatus_ = takereviewsupport::utf8(status);
}

void TakeReview::setHostNotice(const juce::String& notice)
{
    guideRail_.setNotice(notice);
}

void TakeReview::clearEditUndo()
{
    roster_.clearEditUndo();
}

// Derives the tiles from three flags. When ready and linked, the first tile reads "Measure BOTH"
// and the right one is disabled; when ready and not linked, both are enabled. The right tile is
// visible just in the integrated form.
void TakeReview::updateMeasureTiles()
{
    measureButton_.setButtonText(measurementsLinked_ ? "Measure BOTH" : "Measure Left");
    measureRightButton_.setButtonText("Measure Right");
    measureButton_.setEnabled(measureReady_);
    measureRightButton_.setEnabled(measureReady_ && !measurementsLinked_);
    measureRightButton_.setVisible(integrated_);
}

// ---- Details and receipts -----------------------------------------------------------

void TakeReview::toggleDetails()
{
    detailsShown_ = !detailsShown_;
    showDetailsButton_.setButtonText(detailsShown_ ? "Hide details" : "Show details");
    receiptsEditor_.setVisible(detailsShown_);
    clearReceiptsButton_.setVisible(detailsShown_);
    // Changing visibility does not lay out the page again in JUCE, so this is done by hand.
    resized();
    repaint();
}

// ---- Menus -------------------------------------------------------------------------

void TakeReview::showSmoothingMenu()
{
    juce::PopupMenu menu;
    // Item ids are 100 plus the smoothing value, because a dismissed menu returns 0 and "Off" is
    // itself 0. So "Off" is 100, and 1/24 octave is 124 and is stored as 24.
    for (const auto& [id, label] : { std::pair { 100, "Off" }, std::pair { 124, "1/24 octave" },
                                     std::pair { 112, "1/12 octave" }, std::pair { 106, "1/6 octave" },
                                     std::pair { 103, "1/3 octave" } })
        menu.addItem(id, label, true, smoothing_ == id - 100);
    menu.setLookAndFeel(&lookAndFeel_);
    // The menu runs asynchronously and the page may be gone when the answer arrives; the safe
    // pointer then gives null and the result is dropped.
    juce::Component::SafePointer<TakeReview> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&smoothingMenuButton_), [self](int result) {
        if (auto* page = self.getComponent())
            page->smoothingMenuResult(result);
    });
}

void TakeReview::smoothingMenuResult(int result)
{
    if (result < 100)
        return;
    smoothing_ = result - 100;
    // The host's callback may delete this page. Without the test after the call, showGraph would
    // run on a destroyed object.
    juce::Component::SafePointer<TakeReview> self(this);
    if (smoothingChanged_)
        smoothingChanged_(smoothing_);
    if (self == nullptr)
        return;
    showGraph();
    refresh();
}

void TakeReview::showViewMenu()
{
    const bool anyAverage = average_ != nullptr || currentEqAverage_ != nullptr;
    const int selected = graphCombo_.getSelectedId();
    juce::PopupMenu menu;
    // The names come from the combo, so menu and combo read alike. View 7 can be chosen without an
    // average; the other three are greyed out until there is a prepared or a current one.
    for (const int view : { 7, 1, 2, 3 })
        menu.addItem(view, graphCombo_.getItemText(graphCombo_.indexOfItemId(view)), view == 7 || anyAverage,
                     selected == view);
    if (showRecordingDetails_)
    {
        menu.addSeparator();
        menu.addItem(22, "Headphones and setup...");
    }
    // Ids 21 and 22 are commands and lie clear of the view numbers, because viewMenuResult takes
    // any other non-zero result for a view.
    if (busy_)
        menu.addItem(21, "Cancel calculation", cancelButton_.isEnabled());
    menu.setLookAndFeel(&lookAndFeel_);
    juce::Component::SafePointer<TakeReview> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&viewMenuButton_), [self](int result) {
        if (auto* page = self.getComponent())
            page->viewMenuResult(result);
    });
}

void TakeReview::viewMenuResult(int result)
{
    if (result == 0)
        return;
    // Takes the same three steps as the Cancel button's click, so both ways leave the page in the
    // same state.
    if (result == 21)
    {
        cancelPreview(true, false);
        refresh();
        showGraph();
        return;
    }
    if (result == 22)
    {
        // Tested again, since the callback may have been removed while the menu was open.
        if (showRecordingDetails_)
            showRecordingDetails_();
        return;
    }
    // The synchronous notification runs the combo's onChange, and so showGraph, before this
    // returns. Choosing the view already selected changes nothing and sends no notification.
    graphCombo_.setSelectedId(result, juce::sendNotificationSync);
}

namespace
{
const char* earsText(int ears)
{
    // Values other than 1 and 2 read as both ears.
    return ears == 1 ? "Left only \u25be" : ears == 2 ? "Right only \u25be" : "Both ears \u25be";
}
} // namespace

void TakeReview::showEarsMenu()
{
    juce::PopupMenu menu;
    // The ids are the ears value plus one, as 0 is what a dismissed menu returns.
    menu.addItem(1, "Both ears", true, measurementEars_ == 0);
    menu.addItem(2, "Left only", true, measurementEars_ == 1);
    menu.addItem(3, "Right only", true, measurementEars_ == 2);
    menu.setLookAndFeel(&lookAndFeel_);
    juce::Component::SafePointer<TakeReview> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&earsMenuButton_), [self](int result) {
        if (auto* page = self.getComponent())
            page->earsMenuResult(result);
    });
}

void TakeReview::earsMenuResult(int result)
{
    // Results 1 to 3 become ears 0 to 2, so "Right only" arrives as 3 and is stored as 2.
    if (result <= 0 || result > 3)
        return;
    setMeasurementEars(result - 1);
    if (measurementEarsChanged_)
        measurementEarsChanged_(measurementEars_);
}

// Does not call `measurementEarsChanged_`; just the menu does, so a host can set the value without
// hearing its own change back.
void TakeReview::setMeasurementEars(int ears)
{
    measurementEars_ = ears;
    earsMenuButton_.setButtonText(juce::String::fromUTF8(earsText(ears)));
}

// ---- The separate window -----------------------------------------------------------

void showTakeReview(juce::Component& parent, const std::filesystem::path& projectPath,
                    TakeReview::UseAverage useAverage, std::string currentAverageId,
                    TakeReview::ApplyStatus applyStatus)
{
    // The final false means that the host supplies no takes, so the page reads them from the
    // project path itself when there is one.
    auto page = std::make_unique<TakeReview>(projectPath, ReviewExecutor::Hooks {}, std::move(useAverage),
                                             std::move(currentAverageId), std::move(applyStatus), false);
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Measurement takes";
    options.dialogBackgroundColour = juce::Colour(0xff16191d);
    // release() gives up the pointer because the dialog's content holder now owns the page;
    // keeping it here as well would delete it twice.
    options.content.setOwned(page.release());
    options.componentToCentreAround = &parent;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;
    if (auto* window = options.launchAsync())
        window->setResizeLimits(960, 620, 2200, 1600);
}

} // namespace velmora::app
