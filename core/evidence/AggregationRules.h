#pragma once

// Rules and computations shared by the derivation, the validation and the replay of
// averages. Internal to the evidence library.

#include "core/model/CaptureAggregate.h"
#include "core/model/CaptureRecord.h"
#include "core/evidence/EvidenceDependencies.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora::core {

class EvidenceReader;

namespace aggregation {

// Throws runtime_error("aggregate: " + reason) unless condition holds.
void aggregateRequire(bool condition, const std::string& reason);

// Capture identity -> action of its latest event, refusing malformed events.
std::map<std::string, std::string> selectedActions(const std::vector<AggregateSelectionEvent>& events);

// Per-point mean, minimum, maximum, range and sample deviation (two or more sources)
// of the sources' calibrated curves, one pass with Welford's update.
AggregateEar summarizeSources(std::vector<AggregateSource> sources, const std::vector<double>& grid);

// Common level normalisation of the two mean curves over 800 to 1250 Hz.
RelativeLevelNormalization aggregateNormalization(const CaptureAggregate& aggregate);

// Digest of the selection: witnesses, algorithm, profile, runs, events and source digests.
std::string selectionDigest(const CaptureAggregate& aggregate);

// Two lists agree when equally long and every pair is finite and within 1e-8.
bool aggregateNumbersEqual(const std::vector<double>& a, const std::vector<double>& b);


bool gainsMatch(const GainEvidence& a, const GainEvidence& b, const std::string& continuityId);
bool relationalPair(const CaptureRecord& baseline, const CaptureRecord& successor);
void verifyManifest(const EvidenceReader& reader, const CaptureRecord& record);
// Reads the project's evidence for a baseline Q and an attested take P and resolves
// both against Q with attested continuity; true when both verify.
bool continuityProvenByResolution(const EvidenceReader& reader, const CaptureRecord& q, const CaptureRecord& p);
std::string manifestPath(const CaptureRecord& record);

// Identities of takes whose continuity rests on a proven series attestation (each with
// its baseline). Without a reader nothing is read and the chains are compared instead.
std::set<std::string> continuitySources(const EvidenceReader* reader, const std::vector<CaptureRecord>& captures);

void aggregateSourceFacts(const CaptureProvenance& provenance, bool continuitySource);
void stereoFacts(const CaptureProvenance& left, const CaptureProvenance& right, bool continuity);

}  // namespace aggregation
}  // namespace velmora::core
