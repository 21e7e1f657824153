#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::core {

// Target enumerations: integers in memory, fixed lower-case texts in the profile.
enum class TargetKind : std::int32_t {
    MeasuredReference = 0,  // "measured_reference"
    NumericalGeneric = 1,   // "numerical_generic"
};

enum class TargetPopulation : std::int32_t {
    Individual = 0,   // "individual"
    Population = 1,   // "population"
    Unspecified = 2,  // "unspecified"
};

enum class TargetOrigin : std::int32_t {
    Measured = 0,      // "measured"
    Derived = 1,       // "derived"
    Extrapolated = 2,  // "extrapolated"
    Unspecified = 3,   // "unspecified"
};

enum class TargetChannelApplicability : std::int32_t {
    Stereo = 0,  // "stereo"
    Left = 1,    // "left"
    Right = 2,   // "right"
};

// Values outside the named ones map to "numerical_generic", "unspecified",
// "unspecified" and "stereo" respectively; none of these throws.
std::string toString(TargetKind value);
std::string toString(TargetPopulation value);
std::string toString(TargetOrigin value);
std::string toString(TargetChannelApplicability value);

// A target curve in memory. A default value is an empty, unidentified, generic
// stereo target of unstated scope and status with no points.
struct TargetDefinition {
    std::string id;
    std::string name;  // display name only; not part of a stored record
    std::string version;
    std::string referencePlane;
    std::string sensorMode;
    std::string normalization;
    std::string provenance;
    TargetKind kind = TargetKind::NumericalGeneric;
    TargetPopulation population = TargetPopulation::Unspecified;
    TargetOrigin origin = TargetOrigin::Unspecified;
    TargetChannelApplicability channelApplicability = TargetChannelApplicability::Stereo;
    std::string leftMicrophoneChannelId;
    std::string rightMicrophoneChannelId;
    std::string leftMeasurementChainId;
    std::string rightMeasurementChainId;
    std::string frequencyDataReference;
    std::vector<double> hz;
    std::vector<double> db;
};

// A target as a calibration profile stores it; (target_id, target_version)
// identifies it within a profile.
struct TargetRecord {
    std::string target_id;
    std::string target_version;
    TargetKind kind = TargetKind::NumericalGeneric;
    TargetPopulation population = TargetPopulation::Unspecified;
    TargetOrigin origin = TargetOrigin::Unspecified;
    TargetChannelApplicability channel_applicability = TargetChannelApplicability::Stereo;
    std::string reference_plane;
    std::string sensor_mode;
    std::string left_microphone_channel_id;
    std::string right_microphone_channel_id;
    std::string left_measurement_chain_id;
    std::string right_measurement_chain_id;
    std::string normalization;
    std::string provenance;
    std::string frequency_data_reference;
    std::vector<double> frequency_hz;
    std::vector<double> magnitude_db;
};

// Capture-side facts a target must agree with; built on demand, never stored.
struct TargetCaptureContext {
    std::string referencePlane;
    std::string sensorMode;
    std::string leftMicrophoneChannelId;
    std::string rightMicrophoneChannelId;
    std::string leftMeasurementChainId;
    std::string rightMeasurementChainId;
};

}  // namespace velmora::core
