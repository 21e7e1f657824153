/*
 * Supplies the list comparison and the usability test for captures that the profile rules share,
 * and passes the checks on settings, analyses and averages straight to the generator and averaging
 * code that own them.
 */
#include "core/profile/ProfileRules.h"

#include "core/dsp/CorrectionGenerator.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/model/CaptureUsability.h"

namespace velmora::core::profilerules {

bool equalLists(const std::vector<double>& a, const std::vector<double>& b) noexcept {
    // Must come first, since the loop indexes b by a's size; two empty lists are equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool usableCapture(const CaptureRecord& capture) noexcept {
    return capture.accepted && !captureFailed(capture.qc);
}

void checkCorrectionSettings(const CorrectionSettings& settings) { CorrectionGenerator::validateSettings(settings); }
void checkNotchAnalysis(const CorrectionCurve& curve) { CorrectionGenerator::validateAnalysis(curve); }
void checkRollingDisc(const CorrectionCurve& curve) { CorrectionGenerator::validateRollingDisc(curve); }
void checkAggregate(const CaptureAggregate& aggregate) { CaptureAggregation::validate(aggregate); }

}  // namespace velmora::core::profilerules
