#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/CalibrationSession.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/CaptureProvenance.h"
#include "core/model/CaptureUsability.h"
#include "core/model/Measurement.h"

namespace velmora::core {

enum class WorkflowStage : std::int32_t {
    SetupAudioDevices = 0,
    Ready = 1,
    MeasuringLeft = 2,
    CheckingLeft = 3,
    LeftNeedsRetry = 4,
    LeftAcceptedReadyForRight = 5,
    MeasuringRight = 6,
    CheckingRight = 7,
    RightNeedsRetry = 8,
    MeasurementComplete = 9,
    TargetSelected = 10,
    CorrectionReady = 11,
    FiltersReady = 12,
};

// The stage machine of one calibration, from device setup to filters ready.
// It owns the working state and keeps the evidence of every take. A refused
// operation raises (logic_error for a stage that forbids it, invalid_argument
// for a bad argument) and leaves the workflow exactly as it was.
class CalibrationWorkflow {
public:
    explicit CalibrationWorkflow(CalibrationSession session = {});

    WorkflowStage stage() const noexcept { return stage_; }
    const CalibrationSession& session() const noexcept { return session_; }
    // The audio setup writes the session's provenance directly.
    CalibrationSession& session() noexcept { return session_; }
    const std::optional<CaptureProvenance>& boundCaptureStart() const noexcept { return boundCaptureStart_; }
    bool repeatInProgress() const noexcept { return repeatInProgress_; }

    void setReady();
    void beginMeasurement(ChannelSide side);
    void retryChannel(ChannelSide side);
    void beginRepeat(ChannelSide side, std::string reseatId, bool evidenceOnly);
    void bindCaptureStart(CaptureProvenance snapshot);
    void captureStartFailed();
    void abortMeasurement();
    void bindCaptureCompletion(const MeasurementSession& measurementSession, ChannelSide side,
                               std::string completedUtc);
    void verifyCaptureGainCompletion(const GainEvidence& inputGainAtEnd, const GainEvidence& outputGainAtEnd,
                                     bool gainRevisionsUnchanged);
    bool completeMeasurement(ChannelSide side, const ChannelMeasurement& measurement);
    void acceptChannel(ChannelSide side);
    void selectTarget(std::string targetId, std::string targetVersion);
    // Selects a target for a correction made from a saved average: the average
    // is validated first, and any stage but a running capture moves to
    // "Target selected". The average itself is not kept here.
    void selectAggregateTarget(std::string targetId, std::string targetVersion, const CaptureAggregate& aggregate);
    void markCorrectionReady(std::string correctionId);
    void markFiltersReady(std::string filtersId);

    static std::string stageText(WorkflowStage stage);

private:
    bool completeWith(ChannelSide side, const ChannelMeasurement& measurement,
                      std::optional<CaptureProvenance> provenance);
    ChannelCalibrationState& ear(ChannelSide side) noexcept;

    CalibrationSession session_;
    WorkflowStage stage_ = WorkflowStage::SetupAudioDevices;
    bool repeatInProgress_ = false;
    bool evidenceOnlyRepeat_ = false;
    WorkflowStage stageBeforeRepeat_ = WorkflowStage::MeasurementComplete;
    std::string reseatId_;
    std::optional<CaptureProvenance> boundCaptureStart_;
    std::vector<float> boundExcitation_;
};

}  // namespace velmora::core
