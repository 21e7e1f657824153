/*
 * Computes one second-order filter section from its type, frequency, gain and q. The peaking case
 * returns early; the two shelves share a slope-based alpha and mirror each other in the signs of
 * their cosine terms.
 */
#include "core/dsp/Biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::core::detail {

BiquadCoefficients cookbookCoefficients(int type, double frequencyHz, double gainDb, double q, double sampleRate)
{
    // The divisor is 40 because A is the square root of the linear gain, and the peaking section
    // reaches A * A at its centre. For 6 dB, A is about 1.413 and the gain about 1.995.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    BiquadCoefficients k;
    if (type == 0) {
        const double alpha = s / (2.0 * q);
        k.b0 = 1.0 + alpha * A;
        k.b1 = -2.0 * c;
        k.b2 = 1.0 - alpha * A;
        k.a0 = 1.0 + alpha / A;
        k.a1 = -2.0 * c;
        k.a2 = 1.0 - alpha / A;
        return k;
    }
    const double S = std::clamp(q, 0.1, 2.0);
    // At S = 1 the gain term vanishes and alpha is s / sqrt(2) for any gain.
    const double alpha = (s / 2.0) * std::sqrt((A + 1.0 / A) * (1.0 / S - 1.0) + 2.0);
    const double kk = 2.0 * std::sqrt(A) * alpha;
    if (type == 1) {
        k.b0 = A * ((A + 1.0) - (A - 1.0) * c + kk);
        k.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
        k.b2 = A * ((A + 1.0) - (A - 1.0) * c - kk);
        k.a0 = (A + 1.0) + (A - 1.0) * c + kk;
        k.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
        k.a2 = (A + 1.0) + (A - 1.0) * c - kk;
    } else {
        k.b0 = A * ((A + 1.0) + (A - 1.0) * c + kk);
        k.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
        k.b2 = A * ((A + 1.0) + (A - 1.0) * c - kk);
        k.a0 = (A + 1.0) - (A - 1.0) * c + kk;
        k.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
        k.a2 = (A + 1.0) - (A - 1.0) * c - kk;
    }
    return k;
}

}  // namespace velmora::core::detail
