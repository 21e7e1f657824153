#pragma once

#include "core/model/AcquisitionMapping.h"
#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureProvenance.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Correction.h"
#include "core/model/Measurement.h"
#include "core/model/PeqRecords.h"
#include "core/model/Target.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::core {

enum class MeasurementTopology : std::int32_t {
    MonoParallelSequential = 0,       // "mono-parallel-sequential"
    StereoIndependentSequential = 1,  // "stereo-independent-sequential"
};

enum class SensorMode : std::int32_t {
    PlugBlockedEntrance = 0,  // "plug-blocked-entrance"
    Probe = 1,                // "probe"
    Tip = 2,                  // "tip"
};

// Any value outside the named ones reads "unspecified".
std::string toString(MeasurementTopology value);
std::string toString(SensorMode value);

// One take as the session holds it while the user measures. The `stored` record
// is shared between copies of the take, never copied.
struct CaptureEvidence {
    std::string id;  // side text, "-attempt-", attempt number
    ChannelSide side = ChannelSide::Left;
    std::uint32_t attempt = 0;
    std::uint32_t repeat = 0;
    std::string reseat;
    std::string replaces;
    ChannelMeasurement measurement;
    std::optional<CaptureProvenance> provenance;
    std::vector<float> excitation;
    std::shared_ptr<CaptureRecord> stored;
    std::string source;
    // Not empty when opening a project could not restore the take's data; code
    // that needs the measurement must fail with this message.
    std::string loadError;
};

// Progress of one ear: state 0 pending, 1 measuring, 2 needs retry, 3 accepted.
struct ChannelCalibrationState {
    std::int32_t state = 0;
    std::uint32_t attempts = 0;
};

// Identity and setting of a calibration session.
struct CalibrationProvenance {
    std::string session_id;
    std::string created_utc;
    MeasurementTopology measurement_topology = MeasurementTopology::MonoParallelSequential;
    SensorMode sensor_mode = SensorMode::PlugBlockedEntrance;
    std::string reference_plane = "blocked-ear-plug";
    std::string headphone_identity;
    std::shared_ptr<const ProductionAcquisitionMapping> mapping;  // set once preflight passed
};

// The whole working state of one calibration. Its shared pointers (and each
// take's stored record) are shared with every copy of the session.
struct CalibrationSession {
    std::shared_ptr<CalibrationProfile> priorProfile;
    CalibrationProvenance provenance;
    MeasurementSession measurement;
    ChannelCalibrationState left;
    ChannelCalibrationState right;
    std::vector<CaptureEvidence> captures;  // in the order made or restored
    std::string leftId;
    std::string rightId;
    std::string targetId;
    std::string targetVersion;
    std::string correctionId;
    std::string renderId;
    std::string exportedUtc;
    std::string source;
    std::shared_ptr<TargetDefinition> target;
    std::shared_ptr<ContinuousCorrection> correction;
    std::shared_ptr<PeqFitResult> fit;
};

}  // namespace velmora::core
