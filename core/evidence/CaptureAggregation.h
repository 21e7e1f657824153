#pragma once

#include "core/model/CaptureAggregate.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Target.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::core {

class EvidenceReader;

// Averages of user-selected takes: derivation from evidence, validation, replay
// against the project and the shared curve digest. Failures are runtime_error texts
// "aggregate: <reason>" (except "Gain/setup continuity not confirmed" and the three
// manifest agreement texts of the continuity rules).
class CaptureAggregation {
public:
    // Proves an aggregate consistent in itself; reads no file.
    static void validate(const CaptureAggregate& aggregate);

    // SHA-256 of "frequency_hz,magnitude_db\n" and one "f,m\n" line per point
    // (17 significant digits). Throws "aggregate: hash dimensions invalid".
    static std::string magnitudeHash(const std::vector<double>& frequencies, const std::vector<double>& magnitudes);

    static CaptureAggregate derive(const EvidenceReader& reader, const std::vector<CaptureRecord>& captures,
                                   const std::vector<AggregateSelectionEvent>& events, const std::string& aggregateId,
                                   const std::string& createdUtc, bool userSelected);
    static CaptureAggregate derive(const std::filesystem::path& projectDirectory,
                                   const std::vector<CaptureRecord>& captures,
                                   const std::vector<AggregateSelectionEvent>& events, const std::string& aggregateId,
                                   const std::string& createdUtc, bool userSelected);
    static CaptureAggregate deriveLoaded(const LoadedAggregateInputs& inputs,
                                         const std::vector<AggregateSelectionEvent>& events,
                                         const std::string& aggregateId, const std::string& createdUtc);

    static CaptureResolution inspect(const EvidenceReader& reader, const CaptureRecord& capture,
                                     const std::vector<CaptureRecord>& projectCaptures, bool userSelection);
    static CaptureResolution inspect(const std::filesystem::path& projectDirectory, const CaptureRecord& capture,
                                     bool userSelection);

    static void verifySources(const CaptureAggregate& aggregate, const EvidenceReader& reader);
    static void verifySources(const CaptureAggregate& aggregate, const std::filesystem::path& projectDirectory);
};

}  // namespace velmora::core
