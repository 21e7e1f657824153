#pragma once

#include "core/model/CaptureAggregate.h"
#include "core/model/Correction.h"
#include "core/model/Measurement.h"
#include "core/model/Target.h"

#include <string>
#include <vector>

namespace velmora::core {

// Turns a level-aligned measurement (or a saved average) and a target into a
// per-ear correction on the canonical grid under a named, versioned policy, and
// re-checks stored corrections. Stateless; every failure is
// std::invalid_argument with a sentence for the user, and no partial result is
// ever returned.
class CorrectionGenerator {
public:
    CorrectionGenerator() = delete;

    // Checks that the settings are exactly one of the supported policies.
    static void validateSettings(const CorrectionSettings& settings);

    static ContinuousCorrection generate(const MeasurementSession& measurement, const TargetDefinition& target,
                                         const std::string& referencePlane, const std::string& sensorMode,
                                         const CorrectionSettings& settings);

    // The same for reference plane "blocked-ear-plug", sensor mode "plug-blocked-entrance".
    static ContinuousCorrection generate(const MeasurementSession& measurement, const TargetDefinition& target,
                                         const CorrectionSettings& settings);

    // Checks a curve's notch analysis; a curve without one passes unexamined.
    static void validateAnalysis(const CorrectionCurve& curve);

    // The notch analysis of a response, without desired or predicted values.
    static CorrectionCurve analyzeRaw(const FrequencyResponse& response, double offsetDb,
                                      const TargetDefinition& target);

    // One take's smoothed curve and rolling-disc envelope (disc height 1.5 or 6 dB).
    static RollingDiscSource rollingDiscSource(const std::vector<double>& calibratedDb, double radiusDb);

    // One ear under a rolling-disc policy; with no sources the dB values are the only take.
    static CorrectionCurve rollingDiscCurve(const std::vector<double>& db, double offsetDb,
                                            const TargetDefinition& target,
                                            const std::vector<RollingDiscSource>& sources, double radiusDb,
                                            bool oneSided);

    // Recomputes a stored rolling-disc curve's arithmetic from its analysis;
    // a curve without one passes unexamined.
    static void validateRollingDisc(const CorrectionCurve& curve);

    // TEST corrections of a saved average: the notch test, and the envelope
    // rolling-disc policy. The average is validated first and its failure passes
    // through unchanged.
    static ContinuousCorrection generateAggregateTest(const CaptureAggregate& aggregate,
                                                      const TargetDefinition& target);
    static ContinuousCorrection generateAggregateRollingDiscTest(const CaptureAggregate& aggregate,
                                                                 const TargetDefinition& target);
};

}  // namespace velmora::core
