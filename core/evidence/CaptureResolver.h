#pragma once

#include "core/model/CaptureAggregate.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Target.h"

#include <filesystem>
#include <functional>

namespace velmora::core {

class EvidenceReader;

// Re-reads a stored take and proves it, in a fixed order, against its response file,
// provenance, digests, conditions, target, the reference take's chain, the bound
// microphone calibration and continuity; ends by removing the microphone response.
// On a non-strict reader a failed check is returned (its code in status); on a strict
// reader it is thrown. ReviewCancelled and EvidenceDependencyError always propagate.
CaptureResolution resolveCapture(const std::filesystem::path& root, const CaptureRecord& record,
                                 const TargetRecord& target, const CaptureProvenance& reference);
CaptureResolution resolveCapture(const EvidenceReader& reader, const CaptureRecord& record,
                                 const TargetRecord& target, const CaptureProvenance& reference);

// Runs resolve on a fresh result after a checkpoint. On a non-strict reader a failure
// becomes an unqualified result carrying its message; on a strict reader it is thrown.
// ReviewCancelled and EvidenceDependencyError always propagate.
CaptureResolution readerGuardedResolution(const EvidenceReader& reader,
                                          const std::function<void(CaptureResolution&)>& resolve);

// The common routine with the two relaxations used by the averaging rules.
CaptureResolution resolveCaptureImpl(const EvidenceReader& reader, const CaptureRecord& record,
                                     const TargetRecord& target, const CaptureProvenance& reference,
                                     bool userAttestedContinuity, bool userSelection);

}  // namespace velmora::core
