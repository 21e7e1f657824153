// Bodies for the methods of areas that are not built yet, which the window
// already calls. Each is neutral: no channel mapping, no EQ, no takes, nothing
// recorded as a success. A user action lands on "Not available in this build
// yet." in the status line and where the user looks for that action's outcome
// (the guide of its page, or the centre for the measurement road). When an
// area is built, its methods move to its own folder and leave this file.
#include "app/window/MainComponent.h"

#include "app/project/ProjectLocations.h"

namespace
{

using Operation = velmora::app::guidepresentation::GuideOperation;

} // namespace

namespace velmora::app
{

// ---- Measurement, target and correction workflow (app/workflow) -----------

void MainComponent::initialiseTargetEditor()
{
    // The recovery root is settled here and the editor's two selectors get
    // their items, which the guide's graph text reads; the sweep level, the
    // editor's wiring and the start-up recovery prompt come with their areas.
    recoveryRoot_ = recoveryRootFolder();
    editorModeCombo_.addItem("Measured", 1);
    editorModeCombo_.addItem("Fitted", 2);
    editorModeCombo_.addItem("Predicted", 3);
    editorModeCombo_.setSelectedId(1, juce::dontSendNotification);
    editorDraftCombo_.addItem("Unsmoothed", 1);
    editorDraftCombo_.addItem("1/3 octave", 3);
    editorDraftCombo_.addItem("1/6 octave", 6);
    editorDraftCombo_.addItem("1/12 octave", 12);
    editorDraftCombo_.addItem("1/24 octave", 24);
    editorDraftCombo_.setSelectedId(12, juce::dontSendNotification);
    editorHintLabel_.setText("Display smoothing", juce::dontSendNotification);
}

void MainComponent::checkAudioTestTimeout() {}
void MainComponent::pollMeasurements() {}
std::string MainComponent::measurementIdentity() const { return {}; }
void MainComponent::finishCorrectionPreview() {}
void MainComponent::pollRefinement() {}

void MainComponent::invalidateRefinement()
{
    if (refinementMailbox_ != nullptr)
        refinementMailbox_->cancel.store(true);
    refinementPending_ = false;
    optimising_ = false;
    if (liveController_ != nullptr)
        liveController_->supersedePendingCorrection();
}

void MainComponent::invalidatePreflight()
{
    actionResults_.setupChanged();
    preflightPassed_ = false;
    leftPathConfirmed_ = false;
    rightPathConfirmed_ = false;
    setupStatusLabel_.setText("Choose your devices, then select Check setup.", juce::dontSendNotification);
}

void MainComponent::refreshMappingChoices(bool) {}
void MainComponent::refreshChannelPresentationOverlays() {}
void MainComponent::refreshAudioSummaryTiles() {}
void MainComponent::requestMeasurement(core::ChannelSide, bool) { reportUnavailable(std::nullopt); }
void MainComponent::abortMeasurement() { reportUnavailable(std::nullopt); }
void MainComponent::returnToMeasurements() {}
void MainComponent::openMeasurements(bool) { reportUnavailable(std::nullopt); }
void MainComponent::beginAudioTest(bool) { reportUnavailable(Operation::audioSetup); }
void MainComponent::runPreflight() { reportUnavailable(Operation::audioSetup); }
void MainComponent::synchronizeSetupCheck() {}
core::ProductionAcquisitionMapping MainComponent::selectedMapping() const { return {}; }
bool MainComponent::canLinkMeasurements() const { return false; }
void MainComponent::changeSelectedRoute(bool) { reportUnavailable(Operation::audioSetup); }
void MainComponent::showAudioDeviceMenu(bool) { reportUnavailable(Operation::audioSetup); }
void MainComponent::showSampleRateMenu() { reportUnavailable(Operation::audioSetup); }
void MainComponent::showBufferMenu() { reportUnavailable(Operation::audioSetup); }
void MainComponent::updateMeasurementSources() {}
void MainComponent::selectTarget() { reportUnavailable(Operation::review); }
void MainComponent::requestEqUpdate() { reportUnavailable(Operation::review); }
void MainComponent::requestCorrectionPreview() {}
std::string MainComponent::eqStage() const { return "No EQ"; }
bool MainComponent::eqReady() const { return false; }
void MainComponent::refreshTargetGraph() {}

// ---- Projects, autosave, recovery and export (app/project) ----------------

void MainComponent::newProject() { reportUnavailable(Operation::openProject); }
void MainComponent::saveMeasurement() { reportUnavailable(Operation::saveProject); }
void MainComponent::loadMeasurement() { reportUnavailable(Operation::openProject); }
void MainComponent::openProjectDocument(const juce::File&) { reportUnavailable(Operation::openProject); }
void MainComponent::pollRecovery() {}
void MainComponent::scheduleRecovery() {}
void MainComponent::exportCalibration() { reportUnavailable(Operation::exportFiles); }

} // namespace velmora::app
