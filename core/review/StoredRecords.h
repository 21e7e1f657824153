#pragma once

// What review work reads off the records a project stores: where a take's
// manifest lies and which target definition a stored target stands for.

#include "core/model/CaptureRecord.h"
#include "core/model/Target.h"

#include <filesystem>
#include <string>

namespace velmora::core {

// The take's manifest lies beside its excitation file; an excitation path
// without a folder gives "capture-evidence.json" alone.
inline std::string takeManifestPath(const CaptureRecord& record) {
    return (std::filesystem::path(record.artifacts.excitation).parent_path() / "capture-evidence.json")
        .generic_string();
}

// The target a stored record stands for, field by field. Identity and name are
// both the stored id, since a profile keeps no display name.
inline TargetDefinition targetDefinition(const TargetRecord& record) {
    TargetDefinition t;
    t.id = record.target_id;
    t.name = record.target_id;
    t.version = record.target_version;
    t.referencePlane = record.reference_plane;
    t.sensorMode = record.sensor_mode;
    t.normalization = record.normalization;
    t.provenance = record.provenance;
    t.kind = record.kind;
    t.population = record.population;
    t.origin = record.origin;
    t.channelApplicability = record.channel_applicability;
    t.leftMicrophoneChannelId = record.left_microphone_channel_id;
    t.rightMicrophoneChannelId = record.right_microphone_channel_id;
    t.leftMeasurementChainId = record.left_measurement_chain_id;
    t.rightMeasurementChainId = record.right_measurement_chain_id;
    t.frequencyDataReference = record.frequency_data_reference;
    t.hz = record.frequency_hz;
    t.db = record.magnitude_db;
    return t;
}

}  // namespace velmora::core
