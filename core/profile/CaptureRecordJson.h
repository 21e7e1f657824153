#pragma once

// The one JSON form of a capture record, shared by the profile document, the
// capture manifest and the saved-average document. Reading an object this
// writer produced and writing the result again gives the same bytes.

#include <ostream>

#include "core/model/CaptureProvenance.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Measurement.h"
#include "core/profile/Json.h"

namespace velmora::core {

// The stream must come from makeJsonStream(). Validates nothing; a non-finite
// number is refused by the number writer.
void writeCapture(std::ostream& os, const CaptureRecord& record);
// Reads a capture object; the provenance, when present, is checked by the
// provenance rules (digest proofs off).
CaptureRecord readCapture(const Json& json);
CaptureProvenance readProvenance(const Json& json);

void sweepJson(std::ostream& os, const SweepSpec& sweep);
SweepSpec readSweep(const Json& json);
void writeGain(std::ostream& os, const GainEvidence& gain);
GainEvidence readGain(const Json& json);

}  // namespace velmora::core
