// Bodies for the methods of areas that are not built yet, which the window
// already calls. Each is neutral: no channel mapping, no EQ, no takes, nothing
// recorded as a success. A user action lands on "Not available in this build
// yet." in the status line. When an area is built, its methods move to its own
// folder and leave this file.
#include "app/window/MainComponent.h"

namespace velmora::app
{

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
