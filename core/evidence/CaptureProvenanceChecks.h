#pragma once

#include "core/model/CaptureProvenance.h"
#include "core/model/CaptureRecord.h"
#include "core/model/CaptureUsability.h"
#include "core/model/Measurement.h"

#include <string>

namespace velmora::core {

// The rules every capture provenance must satisfy; throws runtime_error with the code
// of the first broken rule. verifyChecksums adds the attestation-manifest and
// calibration digest proofs.
void validateProvenance(const CaptureProvenance& provenance, bool verifyChecksums);

// Completes a start snapshot from the measurement the engine returned for side
// ("left"/"right"): engine start time, response digest, engine match and mismatch lines.
// Throws "fr-dimensions-invalid" for a malformed response (only the start time changed).
void finishProvenance(CaptureProvenance& provenance, const MeasurementSession& measurement, const std::string& side);

// The stored record of a take made from its start snapshot and its measurement:
// the measurement's QC result, and "accepted" exactly when the take is usable
// (isUsableMeasurement), so the take's manifest and its profile agree.
CaptureRecord captureRecordFromSnapshot(const CaptureProvenance& snapshot, const ChannelMeasurement& measurement);

// Adds one include/exclude decision under the provenance rules; unchanged on failure.
void appendInclusionIntent(CaptureProvenance& provenance, InclusionIntent intent);

}  // namespace velmora::core
