// Construction of the main component: members, children, component IDs,
// texts, handlers and the injected hooks, in the order the window needs them.
#include "app/window/MainComponent.h"

#include "app/widgets/EmbeddedResources.h"

#include <ctime>
#include <stdexcept>

namespace velmora::app
{

namespace
{

// The text editor keeps its scroll bars inside a viewport of its own.
void colourScrollBars(juce::Component& component, juce::Colour track, juce::Colour thumb)
{
    for (auto* child : component.getChildren())
    {
        // Scroll bars are recognised by type at any depth, because the editor does not hand out
        // its inner viewport. Only bars that exist at the time of the call are coloured.
        if (auto* bar = dynamic_cast<juce::ScrollBar*>(child))
        {
            bar->setColour(juce::ScrollBar::trackColourId, track);
            bar->setColour(juce::ScrollBar::thumbColourId, thumb);
        }
        colourScrollBars(*child, track, thumb);
    }
}

void styleReadOnlyPanel(juce::TextEditor& editor, const juce::String& name, const juce::String& description)
{
    editor.setName(name);
    editor.setTitle(name);
    editor.setDescription(description);
    // Scales the current height, so 15 becomes 18. A second call on the same editor would enlarge
    // it again; style each panel once.
    editor.setFont(editor.getFont().withHeight(editor.getFont().getHeight() * 1.2f));
    editor.setMultiLine(true, true);
    editor.setReadOnly(true);
    editor.setScrollbarsShown(true);
    editor.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff20242a));
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff343b43));
    colourScrollBars(editor, juce::Colour(0xff20242a), juce::Colour(0xff3f566c));
}

} // namespace

// The flag is set before build() runs, which reads it to decide whether preview data is loaded.
MainComponent::MainComponent(bool presentationPreview) : presentationPreview_(presentationPreview)
{
    try
    {
        build();
    }
    catch (...)
    {
        // The destructor does not run for a half-built component: undo what
        // refers to members before they go.
        stopTimer();
        if (liveController_ != nullptr)
            liveController_->stop();
        // lookAndFeel_ is a member and is destroyed before the Component base, which must not
        // still refer to it by then.
        setLookAndFeel(nullptr);
        // The viewport was given sheetContent_ without ownership, so it is detached here and not
        // deleted.
        sheetViewport_.setViewedComponent(nullptr, false);
        throw;
    }
}

// Wires the window up in dependency order: hooks first, then children and their texts, then
// handlers, size and timer, and last the first full refresh, which reads nearly everything set
// before it.
void MainComponent::build()
{
    // Must come first: the refresh at the end calls audioCapabilities_, and calling an empty
    // std::function throws.
    installDefaultHooks();
    setLookAndFeel(&lookAndFeel_);

    // False leaves ownership with this component; the content is a member, and a viewport that
    // deleted it would free it twice.
    sheetViewport_.setViewedComponent(&sheetContent_, false);
    sheetViewport_.setScrollBarsShown(true, false, false, false);
    auto& bar = sheetViewport_.getVerticalScrollBar();
    bar.setColour(juce::ScrollBar::backgroundColourId, juce::Colour(0x0011151a));
    bar.setColour(juce::ScrollBar::trackColourId, juce::Colour(0xff151b22));
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff3f566c));

    for (auto* child : std::initializer_list<juce::Component*> { &toolDock_, &sheetViewport_, &sheetKickerLabel_,
                                                                 &sheetTitleLabel_, &backButton_, &guideRail_,
                                                                 &awakeningCanvas_, &responseGraph_ })
        addAndMakeVisible(child);
    // The two text panels scroll with the sheet but are not part of sheetControls(), so they are
    // added here by hand and get no "sheet-" ID.
    sheetContent_.addAndMakeVisible(diagnosticsEditor_);
    sheetContent_.addAndMakeVisible(filterListEditor_);

    qmxCalibrationButton_.onClick = [this] { openToolSheet(WorkspaceItem::qmx); };
    measurementTakesButton_.onClick = [this] { openMeasurements(false); };

    buildSheetControls();
    diagnosticsEditor_.setVisible(false);
    filterListEditor_.setVisible(false);
    // Nothing has been heard yet. From the first refresh on, refreshControlEnablement decides this
    // from the confirmed paths.
    leftHeardToggle_.setEnabled(false);
    rightHeardToggle_.setEnabled(false);

    logoImage_ = resources::decodeLogo();
    brandSymbolImage_ = resources::prepareBrandSymbolImage();
    toolDock_.setBrandSymbolImage(brandSymbolImage_);
    awakeningCanvas_.setLogoImage(logoImage_);

    assignComponentIds();
    // Placed before the first refresh, so that the refresh sees either the loaded preview data or,
    // after a failed load, a cleared preview flag.
    if (presentationPreview_)
        loadPresentationPreview();

    sheetKickerLabel_.setFont(juce::Font(12.6f, juce::Font::bold));
    sheetKickerLabel_.setColour(juce::Label::textColourId, juce::Colour(0xff63a8ec));
    sheetTitleLabel_.setFont(juce::Font(28.8f, juce::Font::plain));
    sheetTitleLabel_.setColour(juce::Label::textColourId, juce::Colour(0xfff2f5f7));

    backButton_.setIconOnly(true);
    backButton_.setTooltip("Back to the previous page");
    backButton_.onClick = [this] { closeToolSheet(); };

    initialiseLivePlaybackUi();

    bypassToggle_.setTooltip("Compare unprocessed local-file playback");
    internalApplyButton_.onClick = [this] {
        toggleInternalApply();
        refreshUi();
    };
    bypassToggle_.onClick = [this] {
        // An atomic write into the flag held by the engine's DSP, so no lock is needed; the
        // previous value that exchange returns is of no interest here.
        engine_.auditionDsp.bypassed.exchange(bypassToggle_.getToggleState());
        refreshGuide();
    };

    configureSetupControls();
    configureQmxControls();
    // Advances the workflow before the first refresh takes its texts and enablement from the
    // stage.
    workflow_.setReady();
    configureGraphControls();

    // Several of these values last only until the refresh at the end of build():
    // refreshTargetTiles sets those of the target, save, correction and export buttons from the
    // actual state. The button texts are not touched there.
    useReferenceButton_.setButtonText("Target");
    useReferenceButton_.setValueText("Velmora Reference");
    loadButton_.setButtonText("Open project");
    loadButton_.setValueText({});
    saveButton_.setButtonText("Save project");
    saveButton_.setValueText({});
    buildCorrectionButton_.setButtonText("Correction");
    buildCorrectionButton_.setValueText("Build");
    exportButton_.setValueText("Equalizer APO");
    internalApplyButton_.setButtonText("Play");
    internalApplyButton_.setValueText("Local stereo file");
    checkSetupButton_.setValueText("Run checks");
    engineeringButton_.setValueText("Support details");
    resetViewButton_.setValueText("1x");

    installHandlers();

    // These two tiles only display a state, so they take neither focus nor clicks.
    for (auto* tile : { &playbackPathTile_, &microphonePathTile_ })
    {
        tile->setWantsKeyboardFocus(false);
        tile->setInterceptsMouseClicks(false, false);
    }
    playbackPathTile_.setValueText("Optional");
    microphonePathTile_.setValueText("Pending");

    bufferButton_.setTooltip("Audio buffer size in samples. Larger buffers allow more processing time.");
    leftInputCombo_.setTooltip("Input channel used to capture the Left QMX signal.");
    rightInputCombo_.setTooltip("Input channel used to capture the Right QMX signal.");
    leftOutputCombo_.setTooltip("Output channel used for Left measurement and setup-test playback.");
    rightOutputCombo_.setTooltip("Output channel used for Right measurement and setup-test playback.");

    styleLabelsAndEditors();

    initialiseTargetEditor();
    // Setting the size triggers resized(), so the children it lays out have to be in place by now.
    setSize(1440, 680);
    // Five ticks a second, one every 200 ms. They are delivered through the message loop, so none
    // interrupts the rest of this method.
    startTimerHz(5);

    refreshMappingChoices(true);
    refreshChannelPresentationOverlays();
    closeToolSheet();
    refreshUi();
}

// The single list of controls living in the scrolled sheet, as pointers to members that are not
// owned. Its order counts: it is the order in which they become children and the source of their
// component IDs.
std::vector<juce::Component*> MainComponent::sheetControls()
{
    return { &newProjectButton_,     &qmxCalibrationButton_, &flatTargetButton_,      &loadTargetButton_,
             &undoTargetButton_,     &resetTargetButton_,    &measurementTakesButton_, &restoreOutputButton_,
             &liveEqButton_,         &playbackOutputButton_, &savedRenderButton_,     &liveBypassToggle_,
             &playbackPathTile_,     &microphonePathTile_,   &qmxSetupCombo_,         &leftCalibrationButton_,
             &rightCalibrationButton_, &loadBothButton_,     &deviceSelector_,        &outputButton_,
             &inputButton_,          &sampleRateButton_,     &bufferButton_,          &leftInputCombo_,
             &rightInputCombo_,      &leftOutputCombo_,      &rightOutputCombo_,      &productIdTile_,
             &rightQmxTile_,         &powerCombo_,           &qmxVerifiedToggle_,     &leftHeardToggle_,
             &rightHeardToggle_,     &oneClockToggle_,       &testSoundButton_,       &checkSetupTestButton_,
             &checkSetupButton_,     &smoothingCombo_,       &relativeLevelToggle_,   &graphViewCombo_,
             &useReferenceButton_,   &buildCorrectionButton_, &exportButton_,         &internalApplyButton_,
             &bypassToggle_,         &saveButton_,           &loadButton_,            &engineeringButton_,
             &resetViewButton_ };
}

void MainComponent::buildSheetControls()
{
    for (auto* control : sheetControls())
        sheetContent_.addAndMakeVisible(control);
}

void MainComponent::assignComponentIds()
{
    const auto controls = sheetControls();
    // The ID is the position in the list: newProjectButton_ is "sheet-0" and qmxCalibrationButton_
    // "sheet-1". Inserting a control in the middle renumbers those after it, which breaks anything
    // that looks them up by ID; appending does not.
    for (size_t i = 0; i < controls.size(); ++i)
        controls[i]->setComponentID("sheet-" + juce::String(static_cast<int>(i)));
    backButton_.setComponentID("back");
    // Dock IDs follow the numeric value of WorkspaceItem, so reordering that enum changes them
    // too.
    for (std::uint64_t item = 0; item < workspacepresentation::workspaceItemCount; ++item)
        toolDock_.buttonFor(static_cast<WorkspaceItem>(item)).setComponentID("dock-" + juce::String(item));
}

void MainComponent::loadPresentationPreview()
{
    try
    {
        previewResponse_ = presentationpreview::loadCsvText(resources::previewResponseText(), "HD 800 S");
        previewTarget_ = resources::loadReferenceTarget();
        showOutcome(guidepresentation::GuideOperation::review, false,
                    "Visual preview only: external HD 800 S Left/Right response data, normalized near 1 kHz.");
    }
    catch (const std::exception& error)
    {
        // Both pieces are dropped even if just the second failed to load, so a preview is complete
        // or absent. With the flag cleared, the window carries on as a normal one and reports the
        // failure instead of refusing to start.
        presentationPreview_ = false;
        previewResponse_.reset();
        previewTarget_.reset();
        showOutcome(guidepresentation::GuideOperation::review, true,
                    std::string("Visual preview could not be loaded: ") + error.what());
    }
}

void MainComponent::configureSetupControls()
{
    for (auto* combo : { &leftInputCombo_, &rightInputCombo_, &leftOutputCombo_, &rightOutputCombo_ })
        combo->setTextWhenNothingSelected("Choose");
    for (auto* tile : { &productIdTile_, &rightQmxTile_ })
    {
        tile->setTextToShowWhenEmpty("Product ID (optional)", juce::Colours::grey);
        tile->setMultiLine(false);
    }
    powerCombo_.addItem("Plug-in power", 1);
    powerCombo_.addItem("Protected adapter", 2);
    powerCombo_.addItem("48 V - prohibited", 3);
    // No supply is preselected here, so the field asks for a choice and does not suggest that one
    // was made.
    powerCombo_.setTextWhenNothingSelected("Choose");
    qmxSafetyLabel_.setText("Safety: never connect a QMX directly to 48 V phantom. Use native plug-in power or a "
                            "proper phantom-to-plug-in-power adapter.",
                            juce::dontSendNotification);
    qmxSafetyLabel_.setColour(juce::Label::textColourId, juce::Colour(0xffffc857));
    setupStatusLabel_.setText("Choose your devices, then select Check setup.", juce::dontSendNotification);
}

void MainComponent::configureQmxControls()
{
    qmxSetupCombo_.addItem("Normal pair", 1);
    qmxSetupCombo_.addItem("Two mono QMXs", 2);
    qmxSetupCombo_.addItem("One mono QMX", 3);
    // Selected without notification and before onChange is assigned, so the initial choice does
    // not run calibrationChanged() in the middle of construction. Id 3 has a meaning elsewhere:
    // the refresh code tests for it to detect a single mono QMX.
    qmxSetupCombo_.setSelectedId(1, juce::dontSendNotification);
    qmxSetupCombo_.onChange = [this] {
        calibrationChanged();
        layoutToolSheet();
    };
    loadBothButton_.onClick = [this] { loadQmxCalibrationPair(); };
    // The argument tells whether the right side is meant: false loads Left, true loads Right.
    leftCalibrationButton_.onClick = [this] { loadQmxCalibration(false); };
    rightCalibrationButton_.onClick = [this] { loadQmxCalibration(true); };
    leftCalibrationButton_.setValueText("Not loaded");
    rightCalibrationButton_.setValueText("Not loaded");
}

void MainComponent::configureGraphControls()
{
    // Apart from "Off", each id is the denominator of its octave fraction, so 12 stands for 1/12
    // octave. JUCE reserves id 0 for "nothing selected", which leaves 1 for "Off".
    smoothingCombo_.addItem("Off", 1);
    smoothingCombo_.addItem("1/24 octave", 24);
    smoothingCombo_.addItem("1/12 octave", 12);
    smoothingCombo_.addItem("1/6 octave", 6);
    smoothingCombo_.addItem("1/3 octave", 3);
    smoothingCombo_.setSelectedId(12, juce::dontSendNotification);

    relativeLevelToggle_.setButtonText("Level view");
    relativeLevelToggle_.setStateTexts("Raw transfer", "Relative dB");
    relativeLevelToggle_.setToggleState(true, juce::dontSendNotification);
    bypassToggle_.setStateTexts("Render active", "Bypassed");
    qmxVerifiedToggle_.setStateTexts("Not verified", "Verified");
    for (auto* toggle : { &leftHeardToggle_, &rightHeardToggle_, &oneClockToggle_ })
        toggle->setStateTexts("Not confirmed", "Confirmed");

    // The ids are fixed by their users: refreshGraphViewChoices tests them one by one, and
    // refreshGraphSources takes the graph's mode as id minus one. Keep the numbers when adding or
    // moving entries.
    graphViewCombo_.addItem("Measurement", 1);
    graphViewCombo_.addItem("Fitted", 2);
    graphViewCombo_.addItem("Predicted", 3);
    graphViewCombo_.addItem("Correction + Fitted", 5);
    graphViewCombo_.addItem("Applied playback EQ", 7);
    // The asynchronous notification runs the graph-view handler once after construction.
    graphViewCombo_.setSelectedId(1, juce::sendNotificationAsync);
}

void MainComponent::styleLabelsAndEditors()
{
    styleReadOnlyPanel(diagnosticsEditor_, "Technical diagnostics",
                       "Read-only setup and measurement details. Select text to copy; scroll to read all details.");
    styleReadOnlyPanel(filterListEditor_, "Fitted filter details",
                       "Read-only Left and Right filter parameters and export preamp. Select text to copy; scroll to "
                       "read all filters.");

    // Set before the loop, which enlarges this label along with the others: 17 × 1.2 gives a final
    // height of 20.4. Setting it afterwards would leave the title at 17.
    measureTitleLabel_.setFont(juce::Font(17.0f, juce::Font::bold));
    for (auto* label : { &measureTitleLabel_, &measureInstructionLabel_, &sheetNoteLabel_,
                         &sheetDetailLabel_, &setupStatusLabel_, &qmxSafetyLabel_ })
    {
        label->setJustificationType(juce::Justification::centredLeft);
        label->setFont(label->getFont().withHeight(label->getFont().getHeight() * 1.2f));
        // A scale of 1 forbids squeezing the letters to make long text fit.
        label->setMinimumHorizontalScale(1.0f);
    }
    measureButton_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xffb5152b));
}

// Routes devices, captures and dialogs through replaceable functions, so that the rest of the
// window never calls the engine or a dialog directly for these. Most of them capture this and must
// not be called after the component is gone.
void MainComponent::installDefaultHooks()
{
    // The pair holds the input's gain revision first and the output's second; the bool passed
    // along tells the two directions apart.
    captureGainRevision_ = [](const core::CaptureProvenance& provenance) {
        return std::pair<std::uint64_t, std::uint64_t> {
            audio::MacDevicePair::gainRevision(juce::String(provenance.nativeInputUid), true),
            audio::MacDevicePair::gainRevision(juce::String(provenance.nativeOutputUid), false)
        };
    };
    captureGains_ = [this](const core::CaptureProvenance& provenance) { return engine_.captureGains(provenance); };
    captureDeviceUids_ = [this](const core::AudioDeviceCapabilities& capabilities) {
        return engine_.captureDeviceUids(capabilities);
    };
    audioCapabilities_ = [this] {
        // Outside a refresh pass the answer has to be current, so the cache is bypassed. Within
        // one, the first call fills it and later calls reuse it until the next outermost pass
        // empties it.
        if (!capabilityCacheActive_)
            return engine_.capabilities();
        if (!capabilityCache_)
            capabilityCache_ = engine_.capabilities();
        return *capabilityCache_;
    };
    selectMeasurementDevices_ = [this](const juce::String& input, const juce::String& output) {
        return engine_.selectDevices(input, output);
    };
    launchCapture_ = [this](core::ChannelSide side, core::SweepSpec sweep,
                            const core::ProductionAcquisitionMapping& mapping,
                            audio::AcquisitionEngine::Completion completion) {
        // The completion is moved on, so its captured state is handed over and not duplicated.
        engine_.startChannel(side, sweep, mapping, std::move(completion));
    };
    launchPathCheck_ = [this](core::ChannelSide side, const core::ProductionAcquisitionMapping& mapping,
                              audio::AcquisitionEngine::PathCheckCompletion completion, bool recordInput) {
        engine_.startPlaybackPathCheck(side, mapping, std::move(completion), recordInput);
    };

    // The window's own dialogs: JUCE's file browser (never an outside helper
    // program) and its alert windows.
    chooseFiles_ = [](const FileRequest& request) {
        // The last argument, false, selects JUCE's own browser instead of the system's. Cancelling
        // yields an empty array, so callers test for emptiness and need no separate flag.
        juce::FileChooser chooser(request.title, request.start, request.patterns, false);
        if (!chooser.showDialog(request.flags, nullptr))
            return juce::Array<juce::File> {};
        return chooser.getResults();
    };
    askQuestion_ = [this](const juce::String& title, const juce::String& message, const juce::String& confirm,
                          const juce::String& cancel) {
        // With a null callback the box runs modally: the call returns after the user has answered,
        // true for the confirming button. Messages are dispatched meanwhile, so timers and other
        // events can run before it returns.
        return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, title, message, confirm,
                                                  cancel, this, nullptr);
    };
    confirmRecovery_ = [this](const juce::String& title, const juce::String& message, const juce::String& confirm,
                              const juce::String& cancel) {
        return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, message, confirm,
                                                  cancel, this, nullptr);
    };
    askYesNoCancel_ = [this](const juce::String& title, const juce::String& message, const juce::String& first,
                             const juce::String& second, const juce::String& cancel) {
        // Also modal, with three outcomes: 1 for the first button, 2 for the second and 0 for
        // cancel or a dismissed box.
        return juce::AlertWindow::showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon, title, message, first,
                                                     second, cancel, this, nullptr);
    };
    showWarning_ = [this](const juce::String& title, const juce::String& message) {
        // Unlike the questions above, this returns at once and the caller goes on while the
        // warning is still showing.
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message, {}, this);
    };
}

std::string MainComponent::utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    char text[32] {};
    // Each step can fail by its own convention: time with -1, gmtime_r with null, strftime with 0.
    // The format needs 20 characters plus the terminator for a four-digit year, which fits the
    // 32-byte buffer. Throwing keeps an empty or partial timestamp from being returned.
    if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &parts) == nullptr
        || std::strftime(text, sizeof(text), "%FT%TZ", &parts) == 0)
        throw std::runtime_error("Could not determine UTC time");
    return text;
}

// Entry for a project that a launch asks to open. It either passes the file on to
// openProjectDocument or turns it down with a visible message.
void MainComponent::openLaunchedProject(const juce::File& file)
{
    if (engine_.running.load() || audioTestRunning_)
    {
        // Opening would abort the measurement in progress; the user finishes it first.
        actionResults_.record(guidepresentation::GuideOperation::openProject, true,
                              "Finish or stop the current measurement first.");
        // Shows the recorded message at once. The file is not remembered, so the user has to open
        // it again after the measurement.
        refreshUi();
        return;
    }
    openProjectDocument(file);
}

} // namespace velmora::app
