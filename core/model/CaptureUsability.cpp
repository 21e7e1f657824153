/*
 * Judges a capture by two separate tests, one on its curve and one on its QC flags, and calls it
 * usable only when both pass.
 */
#include "core/model/CaptureUsability.h"

#include <cmath>

namespace velmora::core {

namespace {

// The level of a response point that carried no signal at all: the transform's
// 1e-15 magnitude floor.
constexpr double kFloorDb = -300.0;

}  // namespace

bool captureFailed(const QCResult& qc) noexcept {
    return qc.clipped || qc.signal_too_low || qc.incomplete || qc.deconvolution_failed ||
           qc.ambiguous_linear_response || qc.harmonic_isolation_failed || qc.device_error;
}

bool carriesResponse(const FrequencyResponse& response) noexcept {
    const auto& f = response.frequency_hz;
    const auto& m = response.magnitude_db;
    // The size test runs first because front() needs a non-empty list; the negated comparison also
    // rejects a NaN first frequency.
    if (f.size() < 2 || m.size() != f.size() || !(f.front() > 0.0)) return false;
    bool anySignal = false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (!std::isfinite(f[i]) || !std::isfinite(m[i])) return false;
        if (i > 0 && !(f[i] > f[i - 1])) return false;
        // The margin absorbs rounding at the floor: -299.9999999999 still counts as silence,
        // -299.9 as signal.
        if (m[i] > kFloorDb + 1e-9) anySignal = true;
    }
    return anySignal;
}

bool isUsableMeasurement(const ChannelMeasurement& measurement) noexcept {
    return carriesResponse(measurement.response) && !captureFailed(measurement.qc);
}

}  // namespace velmora::core
