#pragma once

#include "core/model/Measurement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::core {

// Quality-check configuration of Processor. The defaults are the values the
// program uses; live captures run with `enabled` false, so only an empty input
// is ever flagged there.
struct QCConfig {
    bool enabled = false;
    float clip_threshold = 0.999f;
    float minimum_peak = 1e-4f;
    float minimum_rms = 1e-5f;
    float minimum_linear_ir_peak = 1e-6f;
    std::uint64_t ir_length = 16384;
    std::uint64_t ir_fade = 256;
    std::uint64_t peak_search_radius = 256;
    std::uint64_t artifact_exclusion = 512;
    std::uint64_t harmonic_guard = 512;
    std::uint64_t guard_margin = 64;
    double minimum_confidence_db = 8.0;
    double regularization = 1e-18;
};

// Turns one recorded channel and the sweep it answered into a measured ear:
// regularised deconvolution, linear-IR window clear of the predicted harmonic
// responses, and the windowed response on the canonical grid.
class Processor {
public:
    explicit Processor(QCConfig config) : config_(config) {}

    // Quality problems are reported in the result's qc, never thrown; only an
    // invalid sweep timing throws (after the transforms).
    ChannelMeasurement process(const std::vector<float>& recording, const std::vector<float>& excitation,
                               const SweepSpec& sweep, std::string label) const;

    // Time by which the k-th harmonic response precedes the linear one:
    // T ln(k) / ln(end / start). Throws std::invalid_argument
    // "Invalid ESS harmonic-timing parameters" unless k >= 2, T > 0, 0 < start < end.
    static double harmonicDisplacementSeconds(const SweepSpec& sweep, unsigned k);

    // The same in samples, rounded half away from zero. Throws
    // "Invalid ESS sample rate" for fs <= 0 first, then as the seconds form.
    static std::int64_t harmonicDisplacementSamples(const SweepSpec& sweep, unsigned k);

    // One smoothed dB value per input point: 20 log10 of the mean linear
    // amplitude over [f / 2^(0.5/N), f * 2^(0.5/N)]; points at or below 0 Hz keep
    // their value. Throws std::invalid_argument "Octave fraction must be positive"
    // for N <= 0.
    static std::vector<double> smoothMagnitude(const FrequencyResponse& response, double octaveFraction);

private:
    QCConfig config_;
};

}  // namespace velmora::core
