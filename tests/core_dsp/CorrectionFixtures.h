/*
 * Shared builders for the correction tests: a flat target, a response on the canonical grid and a
 * session made from two responses. Together they form the input of a generator call, and a helper
 * turns its refusal into a comparable string.
 */
#pragma once

#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/model/Measurement.h"
#include "core/model/Target.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::core::testing {

// A numerically generic stereo target that passes the target checks for the
// default reference plane and sensor mode.
inline TargetDefinition flatTarget(double db = 0.0)
{
    TargetDefinition t;
    t.id = "flat";
    t.version = "1";
    t.referencePlane = "blocked-ear-plug";
    t.sensorMode = "plug-blocked-entrance";
    t.normalization = "1 kHz = 0 dB";
    t.provenance = "test";
    t.population = TargetPopulation::Population;
    t.origin = TargetOrigin::Derived;
    t.hz = {20, 20000};
    t.db = {db, db};
    return t;
}

// Evaluates the function at each grid frequency. The complex values are zeros, present so that the
// list lengths agree.
inline FrequencyResponse canonicalResponse(const std::function<double(double)>& db)
{
    FrequencyResponse r;
    r.frequency_hz = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    for (double f : r.frequency_hz)
        r.magnitude_db.push_back(db(f));
    r.complex_response.assign(4096, {});
    return r;
}

// A measurement with both ears set and aligned over 800..1250 Hz.
inline MeasurementSession measuredSession(const FrequencyResponse& left, const FrequencyResponse& right)
{
    MeasurementSession s;
    s.left.response = left;
    s.right.response = right;
    s.normalization = RelativeLevelNormalizer::derive(left, right, {800, 1250});
    return s;
}

// An empty result means that nothing was thrown. Exceptions of other types are not caught and
// reach the test.
template <typename F>
std::string invalidArgumentOf(F&& f)
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace velmora::core::testing
