#include "core/profile/ProfileRules.h"

namespace velmora::core::profilerules {

bool equalLists(const std::vector<double>& a, const std::vector<double>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool usableCapture(const CaptureRecord& capture) noexcept {
    const QCResult& qc = capture.qc;
    return capture.accepted && !qc.clipped && !qc.signal_too_low && !qc.incomplete && !qc.deconvolution_failed &&
           !qc.ambiguous_linear_response && !qc.harmonic_isolation_failed && !qc.device_error;
}

// PENDING: the correction generator's settings, notch and rolling-disc checks
// and the average's own validation are not in the library yet; until they are,
// these four pass everything.
void checkCorrectionSettings(const CorrectionSettings&) {}
void checkNotchAnalysis(const CorrectionCurve&) {}
void checkRollingDisc(const CorrectionCurve&) {}
void checkAggregate(const CaptureAggregate&) {}

}  // namespace velmora::core::profilerules
