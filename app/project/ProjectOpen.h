#pragma once

// Opening a project, up to the point where the window takes it over: the
// archive unpacked (or the folder taken as it is), the native project read,
// and the session, workflow and EQ built from it. Everything that can fail
// runs here, so the window changes nothing until the whole project proved good.

#include "app/project/ProjectFolderWriter.h"
#include "app/review/NativeProject.h"
#include "core/model/CaptureAggregate.h"
#include "core/profile/CalibrationWorkflow.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::app {

// projectFolderToOpen, then NativeProjectLoader::open; their sentences propagate.
NativeProject openProject(const juce::File& chosen, const juce::File& workspaces);
// As above, with the folder an archive was unpacked into as the next save
// starts from it (`unpacked`): its files noted as the open proved them, so
// that the save reads none of them again; and the archive as it was read
// (`read`: the file a link names, empty when it changed while it was read).
// Both empty for a folder opened in place.
NativeProject openProject(const juce::File& chosen, const juce::File& workspaces,
                          std::optional<LastProjectFolder>& unpacked, std::optional<SourceArchive>& read);

// The working state an opened project becomes.
struct ReopenedProject {
    core::CalibrationWorkflow workflow;  // "Filters ready" for kinds 1 and 2, else from the channel states
    std::int32_t kind = 0;
    std::optional<core::CalibrationProfile> profile;
    std::optional<core::TargetDefinition> target;
    std::optional<core::ContinuousCorrection> correction;
    std::optional<core::PeqFitResult> fit;  // the render's fit with its preamp, headroom and predictions
    std::shared_ptr<const core::CaptureAggregate> average;  // behind the accepted correction, may be empty
    bool profileSaved = false;
    bool storedMeasurementOpen = false;  // takes only, and no takes at all
    bool acquisitionMetricsAbsent = true;
};

// Builds the session (accepted channels, ids and setting from the run, or the
// first take's provenance for takes only), the workflow over it and the EQ.
// Throws runtime_error "The native project is missing a validated calibration
// object." for a profile project that lacks its profile, run, target,
// correction or render, and the workflow's and profile rules' own errors.
ReopenedProject reopenNativeProject(NativeProject project);

// What follows an open once the project's target documents were read.
struct OpenFollowUp {
    bool rollingDiscUpdate = false;  // the correction is not the rolling-disc TEST one: a new preview is due
    bool resumeRefinement = false;   // an unfinished EQ goes on optimising
    std::string status;              // the status line
};
OpenFollowUp openFollowUp(std::int32_t kind, bool hasTarget, bool storedMeasurementOpen,
                          const std::optional<core::ContinuousCorrection>& correction, bool targetChanged);

}  // namespace velmora::app
