// Bodies for the methods of areas that are not built yet, which the window
// already calls. Each is neutral: no channel mapping, no EQ, no takes, nothing
// recorded as a success. A user action lands on "Not available in this build
// yet." in the status line. When an area is built, its methods move to its own
// folder and leave this file.
#include "app/window/MainComponent.h"

#include "app/project/ProjectLocations.h"

namespace velmora::app
{

// ---- Measurement, target and correction workflow (app/workflow) -----------

void MainComponent::initialiseTargetEditor()
{
    // The recovery root is settled here; the sweep level, the target editor and
    // the start-up recovery prompt come with their areas.
    recoveryRoot_ = recoveryRootFolder();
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
void MainComponent::requestMeasurement(core::ChannelSide, bool) { reportUnavailable(); }
void MainComponent::abortMeasurement() { reportUnavailable(); }
void MainComponent::returnToMeasurements() {}
void MainComponent::openMeasurements(bool) { reportUnavailable(); }
void MainComponent::beginAudioTest(bool) { reportUnavailable(); }
void MainComponent::runPreflight() { reportUnavailable(); }
void MainComponent::synchronizeSetupCheck() {}
core::ProductionAcquisitionMapping MainComponent::selectedMapping() const { return {}; }
bool MainComponent::canLinkMeasurements() const { return false; }
void MainComponent::changeSelectedRoute(bool) { reportUnavailable(); }
void MainComponent::showAudioDeviceMenu(bool) { reportUnavailable(); }
void MainComponent::showSampleRateMenu() { reportUnavailable(); }
void MainComponent::showBufferMenu() { reportUnavailable(); }
void MainComponent::updateMeasurementSources() {}
void MainComponent::selectTarget() { reportUnavailable(); }
void MainComponent::requestEqUpdate() { reportUnavailable(); }
void MainComponent::requestCorrectionPreview() {}
std::string MainComponent::eqStage() const { return "No EQ"; }
bool MainComponent::eqReady() const { return false; }
void MainComponent::refreshTargetGraph() {}

// ---- Projects, autosave, recovery and export (app/project) ----------------

void MainComponent::newProject() { reportUnavailable(); }
void MainComponent::saveMeasurement() { reportUnavailable(); }
void MainComponent::loadMeasurement() { reportUnavailable(); }
void MainComponent::openProjectDocument(const juce::File&) { reportUnavailable(); }
void MainComponent::pollRecovery() {}
void MainComponent::scheduleRecovery() {}
void MainComponent::exportCalibration() { reportUnavailable(); }

// ---- Review worker ---------------------------------------------------------

std::uint64_t MainComponent::reviewSaveEpoch() const { return 0; }

} // namespace velmora::app
