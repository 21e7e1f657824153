#pragma once

#include "core/model/CaptureProvenance.h"
#include "core/model/Measurement.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::core {

// The ear being measured; numbered like CaptureSide. Has no text of its own.
enum class ChannelSide : std::int32_t {
    Left = 0,
    Right = 1,
};

// The ear of a stored take: "left" or "right".
enum class CaptureSide : std::int32_t {
    Left = 0,
    Right = 1,
};

// 0 gives "left", any other value "right".
std::string toString(CaptureSide value);

// The five stored files of one take, relative to the project folder with "/".
struct ArtifactReferences {
    std::string excitation;
    std::string raw_recording;
    std::string complete_deconvolution;
    std::string linear_ir;
    std::string canonical_frequency_response;
};

// One take in its stored form; each member is written under its own name.
struct CaptureRecord {
    std::string capture_id;
    CaptureSide side = CaptureSide::Left;
    std::string qmx_id;
    std::string qmx_channel_id;
    std::string input_device;
    std::string output_device;
    std::string input_channel_id;
    std::string output_channel_id;
    double sample_rate = 0.0;  // unlike sweep.sample_rate, 0 until filled
    SweepSpec sweep;
    std::string timestamp_utc;
    std::string sensor_mode;
    std::string reference_plane;
    std::string measurement_condition;
    std::uint32_t attempt_index = 0;
    std::uint32_t repetition_index = 0;
    std::string reseat_id;
    std::string replaces_capture_id;
    std::optional<double> platform_input_gain_db;
    std::optional<double> platform_output_level_db;
    bool accepted = false;
    QCResult qc;
    std::string processing_version;
    ArtifactReferences artifacts;
    std::optional<CaptureProvenance> provenance;
};

}  // namespace velmora::core
