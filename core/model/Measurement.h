#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::core {

// Settings of one exponential sine sweep. Member order is the order of the
// stored keys; it is relied on by documents and by aggregate initialisation.
struct SweepSpec {
    double sample_rate = 48000.0;
    double start_hz = 20.0;
    double end_hz = 20000.0;
    double duration_seconds = 3.0;
    double peak_dbfs = -12.0;
    double pre_roll_seconds = 0.5;
    double post_roll_seconds = 1.0;
};

// True only when all seven values are exactly equal; a NaN never matches.
bool sameSweep(const SweepSpec& a, const SweepSpec& b) noexcept;

// Quality verdict of one ear; the keys are those of a capture record's "qc" object.
struct QCResult {
    bool clipped = false;
    bool signal_too_low = false;
    bool incomplete = false;
    bool deconvolution_failed = false;
    bool ambiguous_linear_response = false;
    bool harmonic_isolation_failed = false;
    bool device_error = false;  // set by the acquisition side only
    std::string message;
};

// A response sampled on a frequency grid: three parallel lists. Readers must not
// assume the lengths match; some producers leave complex_response empty.
struct FrequencyResponse {
    std::vector<double> frequency_hz;
    std::vector<std::complex<double>> complex_response;
    std::vector<double> magnitude_db;
};

// One processed ear. Every figure reads 0 until processing fills it; the harmonic
// positions read -1 while no position has been computed.
struct ChannelMeasurement {
    std::string label;
    std::vector<float> raw_recording;
    std::vector<double> complete_deconvolution;
    std::vector<double> linear_ir;  // empty or linear_ir_end - linear_ir_start long
    std::uint64_t ir_peak_index = 0;
    std::uint64_t correlation_peak_index = 0;
    double raw_peak = 0.0;
    double raw_rms = 0.0;
    double headroom_db = 0.0;
    double correlation_confidence_db = 0.0;
    double linear_response_confidence_db = 0.0;
    std::int64_t harmonic2_position = -1;
    std::int64_t harmonic3_position = -1;
    std::uint64_t linear_ir_start = 0;
    std::uint64_t linear_ir_end = 0;
    FrequencyResponse response;
    QCResult qc;
};

// The band over which two ears are level-aligned (every caller passes 800..1250 Hz).
struct RelativeLevelConfig {
    double low_hz = 800.0;
    double high_hz = 1250.0;
};

// Common level reference of the two ears.
struct RelativeLevelNormalization {
    bool valid = false;
    double band_low_hz = 800.0;
    double band_high_hz = 1250.0;
    double left_reference_db = 0.0;
    double right_reference_db = 0.0;
    double common_offset_db = 0.0;
    double left_minus_right_db = 0.0;
    std::string version = "relative-level-median-v1";
    std::vector<double> left_magnitude_db;
    std::vector<double> right_magnitude_db;
};

// One stereo measurement as the acquisition engine delivers it.
struct MeasurementSession {
    SweepSpec sweep;
    std::vector<float> excitation;
    ChannelMeasurement left;
    ChannelMeasurement right;
    std::string input_device;
    std::string output_device;
    std::string left_input_channel_id;
    std::string right_input_channel_id;
    std::string left_output_channel_id;
    std::string right_output_channel_id;
    std::string left_qmx_id;
    std::string right_qmx_id;
    std::string acquisition_mapping;
    std::string device_error_message;
    std::string timestamp_utc;
    std::string application_version;
    std::string plug_hardware_revision = "unspecified";
    std::string processing_version = "ess-harmonic-isolation-v4";
    RelativeLevelNormalization normalization;
};

}  // namespace velmora::core
