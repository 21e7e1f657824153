#pragma once

#include "core/dsp/Biquad.h"
#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::core::detail {

// The trigonometry of one evaluation frequency, computed once and reused for
// every filter evaluated there. Fitting and refinement evaluate thousands of
// filter variants on the same points; the result is bit-identical to
// Peq::magnitudeDb, which goes through the same two steps.
struct EvaluationPoint {
    bool inRange = false;  // 0 < f < fs / 2
    double cos1 = 1.0, sin1 = 0.0, cos2 = 1.0, sin2 = 0.0;
};

inline EvaluationPoint makeEvaluationPoint(double frequencyHz, double sampleRate)
{
    EvaluationPoint p;
    if (frequencyHz <= 0.0 || frequencyHz >= sampleRate / 2.0)
        return p;
    const double theta = 2.0 * 3.14159265358979323846 * frequencyHz / sampleRate;
    p.inRange = true;
    p.cos1 = std::cos(theta);
    p.sin1 = std::sin(theta);
    p.cos2 = std::cos(2.0 * theta);
    p.sin2 = std::sin(2.0 * theta);
    return p;
}

// A filter ready for evaluation: usable is false when the filter contributes 0 dB
// at this sample rate (frequency outside (0, fs/2) or q <= 0).
struct PreparedFilter {
    bool usable = false;
    BiquadCoefficients k;
};

inline PreparedFilter prepareFilter(const PeqFilter& filter, double sampleRate)
{
    PreparedFilter p;
    if (filter.frequency_hz <= 0.0 || filter.frequency_hz >= sampleRate / 2.0 || filter.q <= 0.0)
        return p;
    p.usable = true;
    p.k = cookbookCoefficients(static_cast<int>(filter.type), filter.frequency_hz, filter.gain_db, filter.q, sampleRate);
    return p;
}

// |H|^2 with z = e^(-j theta): (b0 + b1 z + b2 z^2) / (a0 + a1 z + a2 z^2), floored
// at 1e-30 (|H| at 1e-15); 1 when the filter or the point cannot be evaluated.
inline double evaluatePower(const PreparedFilter& filter, const EvaluationPoint& at)
{
    if (!filter.usable || !at.inRange)
        return 1.0;
    const auto& k = filter.k;
    const double nr = k.b0 + k.b1 * at.cos1 + k.b2 * at.cos2;
    const double ni = -(k.b1 * at.sin1 + k.b2 * at.sin2);
    const double dr = k.a0 + k.a1 * at.cos1 + k.a2 * at.cos2;
    const double di = -(k.a1 * at.sin1 + k.a2 * at.sin2);
    const double power = (nr * nr + ni * ni) / (dr * dr + di * di);
    return power < 1e-30 ? 1e-30 : power;
}

// |N|^2 and |D|^2 of the filter at the point, for callers that combine several
// filters' powers before dividing (the filter and point must be usable).
struct PowerParts {
    double numerator;
    double denominator;
};

inline PowerParts evaluatePowerParts(const PreparedFilter& filter, const EvaluationPoint& at)
{
    const auto& k = filter.k;
    const double nr = k.b0 + k.b1 * at.cos1 + k.b2 * at.cos2;
    const double ni = -(k.b1 * at.sin1 + k.b2 * at.sin2);
    const double dr = k.a0 + k.a1 * at.cos1 + k.a2 * at.cos2;
    const double di = -(k.a1 * at.sin1 + k.a2 * at.sin2);
    return {nr * nr + ni * ni, dr * dr + di * di};
}

// 20 log10(max(|H|, 1e-15)), taken as 10 log10 of the floored power.
inline double evaluateDb(const PreparedFilter& filter, const EvaluationPoint& at)
{
    if (!filter.usable || !at.inRange)
        return 0.0;
    return 10.0 * std::log10(evaluatePower(filter, at));
}

// Both ears share the lower of their recommended preamps, and the predicted
// corrected curves are the measured curves plus each fitted response.
inline void applyCommonPreampAndPredictions(PeqFitResult& result, const ContinuousCorrection& correction)
{
    const double common = std::min(result.left.recommended_preamp_db, result.right.recommended_preamp_db);
    result.common_preamp_db = common;
    result.headroom_db = -common;
    result.left.recommended_preamp_db = common;
    result.right.recommended_preamp_db = common;
    const auto predict = [](const CorrectionCurve& curve, const PeqFitChannel& channel) {
        std::vector<double> predicted = curve.measured_relative_db;
        const std::size_t n = std::min(predicted.size(), channel.fitted_db.size());
        for (std::size_t i = 0; i < n; ++i)
            predicted[i] += channel.fitted_db[i];
        return predicted;
    };
    result.predicted_left_db = predict(correction.left, result.left);
    result.predicted_right_db = predict(correction.right, result.right);
}

}  // namespace velmora::core::detail
