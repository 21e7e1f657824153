#pragma once

#include <string>
#include <vector>

#include "core/model/Measurement.h"

// Derivation of QMX microphone calibrations from a calibrated reference microphone
// measured in the same fixture. A production library: no screen calls it.
namespace velmora::core::qmx {

// A parsed reference-microphone (Dayton) calibration file.
struct DaytonCalibration {
    std::vector<double> frequencyHz;  // strictly increasing
    std::vector<double> gainDb;
    std::string sensitivityHeader;    // the whole "*1000Hz" line as read; empty when none
    double sensitivityDb = 0.0;
    bool hasSensitivity = false;
};

// The canonical calibration on the 4096-point grid, normalised at 1 kHz.
struct QmxCalibrationResult {
    std::vector<double> frequencyHz;
    std::vector<double> referenceGainDb;      // G_D
    std::vector<double> measuredReferenceDb;  // M_D
    std::vector<double> referenceTransferDb;  // M_D - G_D
    std::vector<double> measuredLeftDb;       // M_L
    std::vector<double> measuredRightDb;      // M_R; empty for one microphone
    std::vector<double> rawLeftGainDb;        // M_L - M_D + G_D
    std::vector<double> rawRightGainDb;       // empty for one microphone
    double commonOffsetDb = 0.0;
    std::vector<double> leftGainDb;
    std::vector<double> rightGainDb;  // empty for one microphone
    bool singleMicrophone = false;
};

// The customer calibration on the reference file's own 256 nodes.
struct QmxCustomerCalibrationResult {
    std::vector<double> frequencyHz;
    std::vector<double> leftNodeDb;   // unsmoothed, common offset applied
    std::vector<double> rightNodeDb;  // empty for one microphone
    double smoothingNormalizationAdjustmentDb = 0.0;
    bool jigRippleCorrectionApplied = false;
    bool singleMicrophone = false;
    std::vector<double> leftExportDb;
    std::vector<double> rightExportDb;  // empty for one microphone
};

// Every routine throws std::runtime_error with a sentence naming what is wrong and
// returns nothing then; all checks run before any result is built.
DaytonCalibration parseDaytonCalibration(const std::string& text);

QmxCalibrationResult deriveQmxCalibration(const DaytonCalibration& reference, const FrequencyResponse& measuredReference,
                                          const FrequencyResponse& measuredLeft,
                                          const FrequencyResponse& measuredRight);

QmxCalibrationResult deriveQmxSingleCalibration(const DaytonCalibration& reference,
                                                const FrequencyResponse& measuredReference,
                                                const FrequencyResponse& measuredLeft);

QmxCustomerCalibrationResult deriveQmxCustomerCalibration(const DaytonCalibration& reference,
                                                          const FrequencyResponse& measuredReference,
                                                          const FrequencyResponse& measuredLeft,
                                                          const FrequencyResponse& measuredRight,
                                                          const QmxCalibrationResult& pairResult, bool jigCorrection);

QmxCustomerCalibrationResult deriveQmxSingleCustomerCalibration(const DaytonCalibration& reference,
                                                                const FrequencyResponse& measuredReference,
                                                                const FrequencyResponse& measuredLeft,
                                                                const QmxCalibrationResult& singleResult,
                                                                bool jigCorrection);

}  // namespace velmora::core::qmx
