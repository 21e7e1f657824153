#include "core/evidence/EvidenceDependencies.h"

#include <stdexcept>

#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/profile/ProfileDomain.h"
#if __has_include("core/profile/ProfilePersistence.h")
#include "core/profile/ProfilePersistence.h"
#define VELMORA_HAS_PROFILE_PERSISTENCE 1
#endif

#if __has_include("core/profile/CaptureRecordJson.h")
#include "core/profile/CaptureRecordJson.h"
#define VELMORA_HAS_CAPTURE_JSON 1
#endif
#include "core/profile/Json.h"

namespace velmora::core {

// Until the document library provides its codecs, those calls refuse with a clear
// error rather than compute a second, divergent text here.

RelativeLevelNormalization deriveLevelAlignment(const FrequencyResponse& left, const FrequencyResponse& right) {
    return RelativeLevelNormalizer::derive(left, right, RelativeLevelConfig{800.0, 1250.0});
}

namespace aggregation {

std::string captureManifestText(const CaptureRecord& record) {
#ifdef VELMORA_HAS_PROFILE_PERSISTENCE
    return ProfilePersistence::captureEvidenceJson(record);
#else
    (void)record;
    throw std::logic_error("Capture manifest writer is not available");
#endif
}

CaptureRecord captureManifestFromText(const std::string& text) {
#ifdef VELMORA_HAS_PROFILE_PERSISTENCE
    return ProfilePersistence::captureEvidenceFromJson(text);
#else
    (void)text;
    throw std::logic_error("Capture manifest reader is not available");
#endif
}

}  // namespace aggregation

void writeCaptureObject(std::ostream& os, const CaptureRecord& record) {
#ifdef VELMORA_HAS_CAPTURE_JSON
    writeCapture(os, record);
#else
    (void)os;
    (void)record;
    throw std::logic_error("Capture record writer is not available");
#endif
}

CaptureRecord readCaptureObject(const Json& json) {
#ifdef VELMORA_HAS_CAPTURE_JSON
    return readCapture(json);
#else
    (void)json;
    throw std::logic_error("Capture record reader is not available");
#endif
}

CalibrationProfile profileFromDocument(const std::string& text) {
#ifdef VELMORA_HAS_PROFILE_PERSISTENCE
    return ProfilePersistence::fromJson(text);
#else
    (void)text;
    throw std::logic_error("Profile document reader is not available");
#endif
}

TargetCompatibility targetVerdictForCapture(const TargetRecord& target, const CaptureRecord& record) {
    return ProfileDomain::validateTargetForCapture(target, record);
}

}  // namespace velmora::core
