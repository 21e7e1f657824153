#pragma once

#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Measurement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::core {

// One selection decision; the last event of a take decides. All six texts are
// required in a valid average.
struct AggregateSelectionEvent {
    std::string event_id;
    std::string capture_id;
    std::string timestamp_utc;
    std::string action;  // "include", "exclude" or "undecided"
    std::string reason;
    std::string source;
};

// One take inside an average, bound by its digests.
struct AggregateSource {
    CaptureRecord capture;
    std::string capture_record_sha256;
    std::string calibrated_curve_sha256;
    std::string manifest_path;
    std::string manifest_sha256;
    std::vector<double> calibrated_db;  // one value per canonical grid point
};

// Per-ear statistics; the deviation is present only with two or more sources.
struct AggregateEar {
    std::vector<AggregateSource> sources;
    std::vector<double> mean_db;
    std::vector<double> minimum_db;
    std::vector<double> maximum_db;
    std::vector<double> range_db;
    std::optional<std::vector<double>> sample_standard_deviation_db;
    std::string curve_sha256;
};

// An average of user-selected takes. Immutable once finished and shared as a
// shared pointer to a constant object. The default values are the identifiers
// every new average starts with.
struct CaptureAggregate {
    std::string format_id = "velmora-derived-capture-aggregate";
    std::uint32_t schema_version = 1;
    std::string algorithm = "equal-weight-calibrated-db-mean-v1";
    std::string spread_meaning = "observed-placement-spread-not-confidence-interval";
    std::string aggregate_id;
    std::string created_utc;
    std::string selection_fingerprint;
    std::string source_profile_id;
    std::string source_profile_snapshot_sha256;
    std::vector<std::string> source_run_ids;
    std::vector<AggregateSelectionEvent> selection_history;  // oldest first
    std::vector<CaptureRecord> continuity_witnesses;
    std::vector<double> frequencies_hz;
    AggregateEar left;
    AggregateEar right;
    RelativeLevelNormalization normalization;
};

// The verdict on one stored take; never written to a file.
struct CaptureResolution {
    bool responseRead = false;
    bool qualified = false;
    std::string status;
    FrequencyResponse response;
    FrequencyResponse calibratedResponse;
};

// Takes already loaded and qualified, ready for averaging.
struct LoadedAggregateInputs {
    std::vector<AggregateSource> sources;
    std::string sourceProfileId;
    std::string sourceProfileSnapshotSha256;
    std::vector<RunRecord> runs;
};

}  // namespace velmora::core
