/*
 * Turns a render's filters into one gain that offsets the loudness they add or take away. Each
 * ear's list is validated and prepared first, then one pass over a logarithmic frequency grid
 * weights both ears' power responses with eqReferencePowerWeight and accumulates them. The
 * weighted mean power, in dB with its sign flipped, is the result.
 */
#include "core/dsp/EqGainCompensation.h"

#include "core/dsp/PeqEvaluation.h"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace velmora::core {

namespace {

using Complex = std::complex<double>;

Complex biquadAt(const double (&b)[3], const double (&a)[3], Complex zInv)
{
    const Complex zInv2 = zInv * zInv;
    return (b[0] + b[1] * zInv + b[2] * zInv2) / (a[0] + a[1] * zInv + a[2] * zInv2);
}

// Stricter than prepareFilter, which lets an unusable filter count as 0 dB: here such a filter
// throws. The isfinite tests also stop NaN, which prepareFilter's comparisons would let through.
std::vector<detail::PreparedFilter> checkedFilters(const std::vector<PeqFilter>& filters, double sampleRate)
{
    std::vector<detail::PreparedFilter> prepared;
    prepared.reserve(filters.size());
    for (const auto& f : filters) {
        const bool finite = std::isfinite(f.frequency_hz) && std::isfinite(f.gain_db) && std::isfinite(f.q);
        if (!finite || !(f.frequency_hz > 0.0) || !(f.frequency_hz < 0.5 * sampleRate) || !(f.q > 0.0))
            throw std::invalid_argument("Invalid gain-compensation filter");
        prepared.push_back(detail::prepareFilter(f, sampleRate));
    }
    return prepared;
}

}  // namespace

double eqReferencePowerWeight(double frequencyHz)
{
    // K-weighting of ITU-R BS.1770 at 48 kHz: high-frequency shelf, then the RLB high-pass.
    static constexpr double preB[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
    static constexpr double preA[3] = {1.0, -1.69065929318241, 0.73248077421585};
    static constexpr double rlbB[3] = {1.0, -2.0, 1.0};
    static constexpr double rlbA[3] = {1.0, -1.99004745483398, 0.99007225036621};
    const double w = 2.0 * std::numbers::pi * frequencyHz / 48000.0;
    const Complex zInv = std::polar(1.0, -w);
    const Complex h = biquadAt(preB, preA, zInv) * biquadAt(rlbB, rlbA, zInv);
    // An infinite part beside a NaN part would sum to NaN, so infinity is returned before
    // squaring.
    if (std::isinf(h.real()) || std::isinf(h.imag()))
        return std::numeric_limits<double>::infinity();
    return h.real() * h.real() + h.imag() * h.imag();
}

double calculateEqGainCompensation(const RenderRecord& render, double sampleRate)
{
    // The grid's top, 20 kHz, must lie below half the rate: 44100 / 2 = 22050. The negated form
    // also rejects NaN.
    if (!(sampleRate >= 44100.0 && sampleRate <= 192000.0))
        throw std::invalid_argument("EQ gain compensation requires at least 44.1 kHz playback");

    // Every filter is checked before any is used, left ear first.
    const auto left = checkedFilters(render.materialized.left.filters, sampleRate);
    const auto right = checkedFilters(render.materialized.right.filters, sampleRate);

    constexpr int kSteps = 8192;
    double sum = 0.0;
    double total = 0.0;
    for (int i = 0; i <= kSteps; ++i) {
        // Equal steps in log frequency give each octave the same share; i = 4096 lands near 632
        // Hz.
        const double f = 20.0 * std::pow(1000.0, static_cast<double>(i) / kSteps);
        double w = eqReferencePowerWeight(f);
        // Trapezoidal rule: the two end points count half.
        if (i == 0 || i == kSteps)
            w *= 0.5;
        const auto at = detail::makeEvaluationPoint(f, sampleRate);
        double dLeft = 0.0;
        for (const auto& filter : left)
            dLeft += detail::evaluateDb(filter, at);
        double dRight = 0.0;
        for (const auto& filter : right)
            dRight += detail::evaluateDb(filter, at);
        const double pLeft = std::pow(10.0, dLeft / 10.0);
        const double pRight = std::pow(10.0, dRight / 10.0);
        // With +6 dB everywhere in both ears the mean is about 3.98 and the gain -6 dB.
        sum = (sum + pLeft * w) + pRight * w;
        total = total + 2.0 * w;
    }
    const double mean = sum / total;
    // Extreme gains can overflow or underflow the powers, which leaves no usable logarithm.
    if (!(mean > 0.0) || !std::isfinite(mean))
        throw std::invalid_argument("Unrepresentable EQ reference energy");
    return -10.0 * std::log10(mean);
}

}  // namespace velmora::core
