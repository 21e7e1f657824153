#include "core/profile/ProfileRules.h"

#include "core/dsp/CorrectionGenerator.h"
#include "core/evidence/CaptureAggregation.h"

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

void checkCorrectionSettings(const CorrectionSettings& settings) { CorrectionGenerator::validateSettings(settings); }
void checkNotchAnalysis(const CorrectionCurve& curve) { CorrectionGenerator::validateAnalysis(curve); }
void checkRollingDisc(const CorrectionCurve& curve) { CorrectionGenerator::validateRollingDisc(curve); }
void checkAggregate(const CaptureAggregate& aggregate) { CaptureAggregation::validate(aggregate); }

}  // namespace velmora::core::profilerules
