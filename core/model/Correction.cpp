/*
 * Builds the two TEST policies as settings objects and recognises rolling-disc policies by exact
 * identifier.
 */
#include "core/model/Correction.h"

namespace velmora::core {

CorrectionSettings CorrectionSettings::notchTest() {
    CorrectionSettings s;
    s.version = "qmx-notch-excess-k1-edge-hold-test-v2";
    // Repeats the member defaults, so changing a default does not move this policy's range.
    s.minimum_hz = 20.0;
    s.maximum_hz = 20000.0;
    // The TEST policies do no regularisation, limiting or HF scaling of their own.
    s.regularization_octave_fraction = 0.0;
    s.maximum_boost_db = 0.0;
    s.maximum_cut_db = 0.0;
    s.hf_start_hz = 0.0;
    s.hf_end_hz = 0.0;
    s.hf_fraction = 1.0;
    s.notch_strength = 1.0;
    s.edge_policy = "nearest-supported-correction";
    return s;
}

CorrectionSettings CorrectionSettings::rollingDiscTest() {
    // Starts from the notch settings, so any change there carries over here, except to version and
    // edge policy.
    CorrectionSettings s = notchTest();
    s.version = "qmx-rolling-disc-envelope-radius6-test-v3";
    s.edge_policy = "analysis-endpoint-replicate-2R";
    return s;
}

// Also accepts the v2 and v1 identifiers, which rollingDiscTest() does not hand out.
bool isRollingDiscPolicy(std::string_view policyId) noexcept {
    return policyId == "qmx-rolling-disc-envelope-radius6-test-v3" ||
           policyId == "qmx-rolling-disc-radius6-test-v2" ||
           policyId == "qmx-rolling-disc-one-sided-test-v1";
}

}  // namespace velmora::core
