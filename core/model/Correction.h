#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// The policy under which a correction is formed. A default value is the
// production policy "qmx-correction-v1.0" with its frozen parameters.
struct CorrectionSettings {
    std::string version = "qmx-correction-v1.0";
    double minimum_hz = 20.0;
    double maximum_hz = 20000.0;
    double regularization_octave_fraction = 3.0;
    double maximum_boost_db = 6.0;
    double maximum_cut_db = -10.0;
    double hf_start_hz = 8000.0;
    double hf_end_hz = 18000.0;
    double hf_fraction = 0.25;
    double notch_strength = 1.0;
    std::string edge_policy = "nearest-supported-correction";

    // The internal notch TEST policy "qmx-notch-excess-k1-edge-hold-test-v2".
    static CorrectionSettings notchTest();
    // The rolling-disc TEST policy "qmx-rolling-disc-envelope-radius6-test-v3".
    static CorrectionSettings rollingDiscTest();
};

// Intermediate values of the notch test; one value per point of its curve.
struct NotchAnalysis {
    std::string version = "qmx-notch-linear-log-box-v1";
    double window_octaves = 0.5;
    std::vector<double> measured_magnitude;
    std::vector<double> trend_magnitude;
    std::vector<double> negative_deviation_magnitude;
    std::vector<double> sigma_squared;
    std::vector<double> window_support_fraction;
    std::vector<double> candidate_authority;
};

// Contribution of one take to a rolling-disc analysis.
struct RollingDiscSource {
    std::string capture_id;  // empty when the source is a plain measurement
    std::vector<double> original_db;
    std::vector<double> analysis_db;
    std::vector<double> envelope_db;
};

// Intermediate values of the rolling-disc TEST policies for one ear.
struct RollingDiscAnalysis {
    std::string version = "rolling-disc-envelope-gaussian-db-radius6-v3";
    double smoothing_fwhm_octaves = 1.0 / 24.0;
    double diameter_octaves = 0.35;
    double diameter_db = 12.0;
    std::string edge_policy = "analysis-endpoint-replicate-2R";
    std::string native_support = "canonical-grid-only-native-support-not-inferred";
    std::vector<double> analysis_db;
    std::vector<double> envelope_db;
    std::vector<RollingDiscSource> sources;
};

// One ear's correction on a frequency grid; carries at most one analysis.
struct CorrectionCurve {
    std::vector<double> frequency_hz;
    std::vector<double> measured_relative_db;
    std::vector<double> target_db;
    std::vector<double> unregularized_error_db;
    std::vector<double> desired_correction_db;
    std::vector<double> predicted_corrected_db;
    std::optional<NotchAnalysis> notch_analysis;
    std::optional<RollingDiscAnalysis> rolling_disc_analysis;
};

// The complete correction of both ears. A default value has an empty version
// although its settings name the production policy.
struct ContinuousCorrection {
    std::string version;
    CorrectionSettings settings;
    CorrectionCurve left;
    CorrectionCurve right;
};

// True for exactly the three rolling-disc policy identifiers; never throws.
bool isRollingDiscPolicy(std::string_view policyId) noexcept;

}  // namespace velmora::core
