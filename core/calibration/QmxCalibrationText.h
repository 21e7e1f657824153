#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/calibration/QmxCalibration.h"
#include "core/model/CaptureRecord.h"

namespace velmora::core::qmx {

// Who, where and how one calibration run was made; supplied by the caller and
// written into the provenance document.
struct QmxCalibrationProvenance {
    std::string productId;
    std::string createdUtc;
    std::string operatorId;
    std::string sessionId;
    std::string fixtureId;
    std::string sourceId;
    std::string processingVersion;
    std::string inputDevice;
    std::string outputDevice;
    std::string stimulusOutput;
    double sampleRateHz = 0.0;
    std::string referenceMicrophoneId;
    std::string calibrationPath;
    std::string calibrationName;
    std::string calibrationSha256;
    std::string sensitivityHeader;
    std::optional<double> sensitivity1kHzDb;
    std::string daytonCaptureId;
    std::string daytonRawDataReference;
    std::string leftCaptureId;
    std::string leftRawDataReference;
    std::string rightCaptureId;
    std::string rightRawDataReference;
    bool singleMicrophone = false;
};

// A calibration file for one microphone in the star-comment form that
// MicrophoneCalibration::parse reads back. Throws std::runtime_error
// "cannot write empty or malformed calibration" or "calibration output must be finite
// with strictly increasing positive frequencies".
std::string rewCalibrationText(const std::vector<double>& frequencies, const std::vector<double>& gains,
                               const std::string& productId, ChannelSide side);

// The 256-node customer calibration file of one side, values at 0.1 dB resolution.
std::string customerCalibrationText(const QmxCustomerCalibrationResult& customer, const std::string& productId,
                                    ChannelSide side);

// The provenance document "velmora-qmx-microphone-calibration-v1"; `customer` may be
// null. Throws std::runtime_error "calibration result is incomplete".
std::string qmxCalibrationProvenanceJson(const QmxCalibrationResult& result, const QmxCalibrationProvenance& provenance,
                                         const QmxCustomerCalibrationResult* customer);

}  // namespace velmora::core::qmx
