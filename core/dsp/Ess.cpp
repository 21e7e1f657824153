/*
 * Builds the sweep sample by sample from a closed-form phase, so no error accumulates along its
 * length, then fades both ends and scales to the requested peak.
 */
#include "core/dsp/Ess.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>

namespace velmora::core {

std::vector<float> generateEss(const SweepSpec& sweep)
{
    const double fs = sweep.sample_rate;
    const double f1 = sweep.start_hz;
    const double f2 = sweep.end_hz;
    const double T = sweep.duration_seconds;
    if (!(fs > 0.0) || !(T > 0.0) || !(f1 > 0.0) || !(f1 < f2) || !(f2 < fs / 2.0))
        throw std::invalid_argument("Invalid ESS parameters");

    // A length no vector can hold is an allocation failure, not a conversion
    // with an undefined result.
    const double samples = fs * T;
    if (!(samples < 9.0e18))
        throw std::bad_alloc();
    const auto n = static_cast<std::size_t>(std::llround(samples));
    const double amplitude = std::pow(10.0, sweep.peak_dbfs / 20.0);
    const double L = std::log(f2 / f1);
    // The phase K * (e^(tL/T) - 1) has slope 2 pi f1 e^(tL/T), so the frequency is f1 at t = 0 and
    // reaches f2 at t = T.
    const double K = T * 2.0 * std::numbers::pi * f1 / L;
    const double fadeLimit = std::floor(0.01 * fs);
    // At 48 kHz a fade is 480 samples, or half of a short sweep. If it comes out as 0, neither
    // fade branch below runs, so nothing divides by zero.
    const std::size_t fade = fadeLimit >= static_cast<double>(n / 2) ? n / 2 : static_cast<std::size_t>(fadeLimit);

    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = K * (std::exp((static_cast<double>(i) / fs) * L / T) - 1.0);
        double w = 1.0;
        if (i < fade)
            w *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(fade));
        if (i + fade >= n)
            w *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n - 1 - i) / static_cast<double>(fade));
        out[i] = static_cast<float>(amplitude * w * std::sin(phase));
    }
    return out;
}

}  // namespace velmora::core
