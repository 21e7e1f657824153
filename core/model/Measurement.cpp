#include "core/model/Measurement.h"

namespace velmora::core {

bool sameSweep(const SweepSpec& a, const SweepSpec& b) noexcept {
    // Exact comparison on purpose: evidence checks allow no tolerance here.
    return a.sample_rate == b.sample_rate && a.start_hz == b.start_hz && a.end_hz == b.end_hz &&
           a.duration_seconds == b.duration_seconds && a.peak_dbfs == b.peak_dbfs &&
           a.pre_roll_seconds == b.pre_roll_seconds && a.post_roll_seconds == b.post_roll_seconds;
}

}  // namespace velmora::core
