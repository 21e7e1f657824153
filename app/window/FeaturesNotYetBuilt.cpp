// Bodies for the methods of areas that are not built yet, which the window
// already calls. Each is neutral: no channel mapping, no EQ, no takes, nothing
// recorded as a success. A user action lands on "Not available in this build
// yet." in the status line and where the user looks for that action's outcome
// (the guide of its page, or the centre for the measurement road). When an
// area is built, its methods move to its own folder and leave this file.
#include "app/window/MainComponent.h"

namespace
{

using Operation = velmora::app::guidepresentation::GuideOperation;

} // namespace

namespace velmora::app
{

// ---- Projects, autosave, recovery and export (app/project) ----------------

void MainComponent::newProject() { reportUnavailable(Operation::openProject); }
void MainComponent::saveMeasurement() { reportUnavailable(Operation::saveProject); }
void MainComponent::loadMeasurement() { reportUnavailable(Operation::openProject); }
void MainComponent::openProjectDocument(const juce::File&) { reportUnavailable(Operation::openProject); }
void MainComponent::pollRecovery() {}
void MainComponent::scheduleRecovery() {}
void MainComponent::exportCalibration() { reportUnavailable(Operation::exportFiles); }

} // namespace velmora::app
