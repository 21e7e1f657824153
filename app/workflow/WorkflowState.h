#pragma once
// A read-only copy of the measurement, target and correction workflow's state
// as the window holds it: counters, flags, texts and the current profile. Tests
// and diagnostics read it; nothing writes through it.
//
// WorkflowFlags is the part that costs a few words to copy, for whatever polls
// the window many times a second; WorkflowState adds the takes with their
// measurements, the curves and the profile.

#include "app/workflow/CaptureIntent.h"
#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"
#include "core/model/Target.h"
#include "core/profile/CalibrationWorkflow.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app
{

struct WorkflowFlags
{
    // Counters that decide whether late work still applies.
    int eqRevision = 0;
    std::uint32_t captureGeneration = 0;
    std::uint32_t setupEpoch = 0;
    std::uint32_t linkGeneration = 0;
    std::uint32_t audioTestGeneration = 0;

    // Measurement road.
    std::string seriesId;
    std::optional<CaptureIntent> confirmedIntent;
    bool newSeriesRequested = false;
    std::string recordingHeadphone;
    std::string recordingCondition;
    bool pendingMeasurement = false;
    bool measurementsOpen = false;
    std::string shownMeasurementIdentity;
    bool reopenMeasurementsPending = false;
    bool linkMeasurements = true;
    bool linkedPairActive = false;
    bool awaitingRightContinue = false;
    bool moveMicrophonePromptOpen = false;
    bool captureSetupOpen = false;
    std::string captureSetupTitle;
    std::string captureSetupMessage;
    bool measurementStopped = false;
    std::string measurementFailure;
    std::string measurementNotice;
    std::string latestMessage;
    double sweepLevelDbfs = -12.0;
    core::WorkflowStage stage = core::WorkflowStage::SetupAudioDevices;
    std::size_t takes = 0;

    // Setup check.
    bool audioTestRunning = false;
    bool leftPathPassed = false;
    bool rightPathPassed = false;
    bool preflightPassed = false;
    std::string setupStatus;
    std::string audioSetupResult; // the latest outcome of the Audio sheet, as the guide shows it
    bool audioSetupFailed = false;
    std::string microphonesTile;
    std::string playbackTile;

    // EQ.
    bool previewRequested = false;
    bool previewRunning = false;
    bool prepareOnlyPreview = false;
    bool sourceContextOnly = false;
    bool eqOutdated = false;
    bool userUpdatePending = false;
    bool refinementPending = false;
    bool optimising = false;
    bool refinementJobRunning = false;
    bool eqApplied = false;
    bool liveSwitchPending = false;
    std::string eqStatus;
    std::string eqFailure;
    std::optional<std::string> averageApplyStatus;
    std::shared_ptr<const core::CaptureAggregate> pendingAverage;
    std::shared_ptr<const core::CaptureAggregate> appliedAverage;
    bool eqReady = false;
    std::string fitVersion;      // empty without a fit
    std::string newestRevision;  // the profile's newest revision id, empty without a profile
    std::string acceptedRender;  // the render of the profile's current accepted run, empty without one
    bool profileSaved = false;

    // Targets.
    std::string activeTargetKey;
    bool dragging = false;
};

struct WorkflowState : WorkflowFlags
{
    // EQ.
    std::optional<core::ContinuousCorrection> correction;
    std::optional<core::PeqFitResult> fit;
    std::optional<core::CalibrationProfile> profile;
    core::CalibrationWorkflow workflow;

    // Targets.
    std::optional<core::TargetDefinition> target;
    std::optional<core::TargetDefinition> uneditedTarget;
    std::vector<core::TargetDefinition> targetUndo;
    std::vector<std::string> draftKeys;
};

} // namespace velmora::app
