#pragma once

// Services of neighbouring libraries that the evidence code uses, gathered so each
// is reached in one place: the two-ear level alignment (signal processing), the
// capture-manifest text and reader, the capture object codec and the profile reader
// (documents) and the target verdict (profile rules).

#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Measurement.h"
#include "core/model/Target.h"
#include "core/profile/TargetCompatibility.h"

#include <ostream>
#include <string>

namespace velmora::core {

// RelativeLevelNormalizer::derive over the fixed band 800 to 1250 Hz.
RelativeLevelNormalization deriveLevelAlignment(const FrequencyResponse& left, const FrequencyResponse& right);

namespace aggregation {
// ProfilePersistence::captureEvidenceJson / captureEvidenceFromJson.
std::string captureManifestText(const CaptureRecord& record);
CaptureRecord captureManifestFromText(const std::string& text);
}  // namespace aggregation

struct Json;

// The capture object codec of the documents (writeCapture / readCapture) and the
// profile document reader (ProfilePersistence::fromJson).
void writeCaptureObject(std::ostream& os, const CaptureRecord& record);
CaptureRecord readCaptureObject(const Json& json);
CalibrationProfile profileFromDocument(const std::string& text);

// ProfileDomain::validateTargetForCapture.
TargetCompatibility targetVerdictForCapture(const TargetRecord& target, const CaptureRecord& record);

}  // namespace velmora::core
