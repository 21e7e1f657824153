/*
 * Resamples in polar form: the input becomes a list of amplitudes and a list of continuous phases,
 * each grid frequency is interpolated from its two neighbours, and polarToRect() turns the pair
 * back into a complex value. Complex data is preferred when its length fits; otherwise the dB list
 * supplies the amplitudes and the phase is zero throughout. The output dB is computed from the
 * rebuilt complex value.
 */
#include "core/dsp/ResponseResampling.h"

#include "core/dsp/CanonicalGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace velmora::core {

namespace {

// A NaN or negative magnitude makes both parts NaN, as does an unusable phase, except that an
// infinite magnitude keeps its real part infinite.
std::complex<double> polarToRect(double magnitude, double phase)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(magnitude) || magnitude < 0.0)
        return {nan, nan};
    if (std::isnan(phase) || std::isinf(phase))
        return std::isinf(magnitude) ? std::complex<double>{magnitude, nan} : std::complex<double>{nan, nan};
    double re = magnitude * std::cos(phase);
    double im = magnitude * std::sin(phase);
    // An infinite magnitude times a zero sine or cosine is NaN; that part really is zero.
    if (std::isnan(re))
        re = 0.0;
    if (std::isnan(im))
        im = 0.0;
    return {re, im};
}

}  // namespace

FrequencyResponse resampleToCanonicalLogGrid(const FrequencyResponse& response, std::size_t n, double low, double high)
{
    const auto& f = response.frequency_hz;
    const auto& c = response.complex_response;
    const auto& m = response.magnitude_db;
    const std::size_t count = f.size();
    if (count == 0)
        return {};
    if (c.size() != count && m.size() != count)
        throw std::invalid_argument("Frequency response lacks complex/magnitude data");

    std::vector<double> amplitude(count);
    std::vector<double> phase(count, 0.0);
    if (c.size() == count) {
        double previousRaw = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            amplitude[k] = std::hypot(c[k].real(), c[k].imag());
            const double raw = std::atan2(c[k].imag(), c[k].real());
            if (k == 0) {
                phase[k] = raw;
            } else {
                // Steps are taken between raw angles and brought within half a turn before being
                // added up. Raw angles 3.0 and -3.0 differ by -6.0, which becomes 0.283, so the
                // phase continues at 3.283 and interpolation does not sweep back through zero.
                double d = raw - previousRaw;
                while (d > std::numbers::pi)
                    d -= 2.0 * std::numbers::pi;
                while (d < -std::numbers::pi)
                    d += 2.0 * std::numbers::pi;
                phase[k] = phase[k - 1] + d;
            }
            previousRaw = raw;
        }
    } else {
        for (std::size_t k = 0; k < count; ++k)
            amplitude[k] = std::pow(10.0, m[k] / 20.0);
    }

    FrequencyResponse out;
    out.frequency_hz = makeCanonicalLogFrequencyGrid(n, low, high);
    out.complex_response.resize(n);
    out.magnitude_db.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = out.frequency_hz[i];
        double mag;
        double ph;
        // With a single input point these two end cases cover the whole grid, so the bracket below
        // has two points to work with.
        if (t <= f.front()) {
            mag = amplitude.front();
            ph = phase.front();
        } else if (t >= f.back()) {
            mag = amplitude.back();
            ph = phase.back();
        } else {
            std::size_t j = static_cast<std::size_t>(std::lower_bound(f.begin(), f.end(), t) - f.begin());
            // Only a non-ascending input could put j at an end; stay inside the lists.
            j = std::clamp<std::size_t>(j, 1, count - 1);
            // Between 100 and 200 Hz, a target of 125 Hz gives u = 0.25, so amplitudes 1 and 2
            // yield 1.25.
            const double u = (t - f[j - 1]) / (f[j] - f[j - 1]);
            const double interpolated = amplitude[j - 1] + (amplitude[j] - amplitude[j - 1]) * u;
            mag = interpolated < 0.0 ? 0.0 : interpolated;
            ph = phase[j - 1] + u * (phase[j] - phase[j - 1]);
        }
        const auto value = polarToRect(mag, ph);
        out.complex_response[i] = value;
        // With the floor as first argument, std::max also returns it for a NaN level, which
        // therefore reads -300 dB.
        out.magnitude_db[i] = 20.0 * std::log10(std::max(1e-15, std::hypot(value.real(), value.imag())));
    }
    return out;
}

}  // namespace velmora::core
