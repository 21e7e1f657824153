#pragma once

#include "core/model/CaptureRecord.h"
#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"
#include "core/model/Target.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::core {

struct CaptureAggregate;

// One continuous correction made for a run. The average it came from, if any,
// is constant once made and shared by every copy of the record.
struct CorrectionRecord {
    std::shared_ptr<const CaptureAggregate> aggregate_evidence;
    std::string correction_id;
    std::string correction_version;
    std::string source_run_id;
    std::vector<std::string> source_capture_ids;
    std::string target_id;
    std::string target_version;
    std::string policy_id;
    std::string normalization_semantics;
    std::string created_utc;
    ContinuousCorrection materialized;
};

// One fitted playback render. Playback and export take the preamp from
// common_preamp_db, never from the fit inside `materialized`.
struct RenderRecord {
    std::string render_id;
    std::string render_version;
    std::string correction_id;
    std::string created_utc;
    std::string export_adapter_version;
    double common_preamp_db = 0.0;
    double headroom_db = 0.0;
    PeqFitResult materialized;
    std::vector<double> predicted_left_db;
    std::vector<double> predicted_right_db;
};

// Ties one choice of takes, target, correction and render together.
struct RunRecord {
    std::string run_id;
    std::string profile_id;
    std::string created_utc;
    std::string completed_utc;
    std::string sensor_mode;
    std::string reference_plane;
    std::string topology;
    std::string interface_mapping;
    std::vector<std::string> capture_ids;
    std::string accepted_left_capture_id;
    std::string accepted_right_capture_id;
    std::string selected_target_id;
    std::string selected_target_version;
    std::string correction_id;
    std::string render_id;
};

// One change of the accepted state.
struct ProfileRevision {
    std::string revision_id;
    std::string created_utc;
    std::string run_id;
    std::string target_id;
    std::string target_version;
    std::string correction_id;
    std::string render_id;
    std::string reason;
};

// The persistent record of one headphone calibration ("profile.json").
// Records refer to each other by identity texts only.
struct CalibrationProfile {
    std::string format_id = "velmora-calibration-profile";
    std::int32_t schema_version = 1;
    std::string profile_id;
    std::string name;
    std::string headphone_identity;
    std::string listener_identity;
    std::string created_utc;
    std::string updated_utc;
    std::string current_accepted_run_id;
    std::vector<CaptureRecord> captures;
    std::vector<TargetRecord> targets;
    std::vector<CorrectionRecord> corrections;
    std::vector<RenderRecord> renders;
    std::vector<RunRecord> runs;
    std::vector<ProfileRevision> revisions;  // in the order made
    std::string legacy_provenance;
};

// Header facts of one Equalizer APO export. Fields 7 to 9 stay empty when no
// average was used (aggregate_id empty).
struct EapoExportMetadata {
    std::string profile_id;
    std::string run_id;
    std::string revision_id;
    std::string correction_policy_id;
    std::string created_utc;
    std::string aggregate_id;
    std::string aggregation_method;
    std::string selection_fingerprint;
    std::vector<std::string> source_captures;
};

}  // namespace velmora::core
