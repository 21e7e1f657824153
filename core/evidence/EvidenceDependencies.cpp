/*
 * Thin forwards to the signal-processing, profile and document code, so that the evidence code
 * includes one header instead of five; no state is kept, and whatever the called function throws
 * passes straight through.
 */
#include "core/evidence/EvidenceDependencies.h"

#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/profile/CaptureRecordJson.h"
#include "core/profile/Json.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"

namespace velmora::core {

RelativeLevelNormalization deriveLevelAlignment(const FrequencyResponse& left, const FrequencyResponse& right) {
    // Saving a measurement folder and loading it again both derive their alignment here, so other
    // limits would give a stored take a different offset when it is loaded.
    return RelativeLevelNormalizer::derive(left, right, RelativeLevelConfig{800.0, 1250.0});
}

namespace aggregation {

std::string captureManifestText(const CaptureRecord& record) {
    return ProfilePersistence::captureEvidenceJson(record);
}

CaptureRecord captureManifestFromText(const std::string& text) {
    return ProfilePersistence::captureEvidenceFromJson(text);
}

}  // namespace aggregation

void writeCaptureObject(std::ostream& os, const CaptureRecord& record) {
    writeCapture(os, record);
}

CaptureRecord readCaptureObject(const Json& json) {
    return readCapture(json);
}

CalibrationProfile profileFromDocument(const std::string& text) {
    return ProfilePersistence::fromJson(text);
}

TargetCompatibility targetVerdictForCapture(const TargetRecord& target, const CaptureRecord& record) {
    return ProfileDomain::validateTargetForCapture(target, record);
}

}  // namespace velmora::core
