#include "core/dsp/Fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace velmora::core::detail {

namespace {

// cos and sin of 2 pi k / n for k in [0, n/2), each from a direct evaluation of
// an angle no larger than pi/4 so that no error accumulates across the table.
void makeTwiddles(std::size_t n, std::vector<double>& cosTable, std::vector<double>& sinTable)
{
    const std::size_t half = n / 2;
    cosTable.resize(half);
    sinTable.resize(half);
    const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
    if (n < 8) {
        for (std::size_t k = 0; k < half; ++k) {
            cosTable[k] = std::cos(step * static_cast<double>(k));
            sinTable[k] = std::sin(step * static_cast<double>(k));
        }
        return;
    }
    const std::size_t quarter = n / 4;
    const std::size_t eighth = n / 8;
    for (std::size_t k = 0; k <= eighth; ++k) {
        const double angle = step * static_cast<double>(k);
        cosTable[k] = std::cos(angle);
        sinTable[k] = std::sin(angle);
    }
    // (pi/4, pi/2]: cos t = sin(pi/2 - t), sin t = cos(pi/2 - t).
    for (std::size_t k = eighth + 1; k <= quarter; ++k) {
        cosTable[k] = sinTable[quarter - k];
        sinTable[k] = cosTable[quarter - k];
    }
    cosTable[quarter] = 0.0;
    sinTable[quarter] = 1.0;
    // (pi/2, pi): cos t = -cos(pi - t), sin t = sin(pi - t).
    for (std::size_t k = quarter + 1; k < half; ++k) {
        cosTable[k] = -cosTable[half - k];
        sinTable[k] = sinTable[half - k];
    }
}

}  // namespace

void fft(std::vector<std::complex<double>>& data, bool inverse)
{
    const std::size_t n = data.size();
    if (n <= 1)
        return;
    if ((n & (n - 1)) != 0)
        throw std::logic_error("Transform length must be a power of two");

    // Complex values are laid out as consecutive (real, imaginary) doubles; the
    // butterflies are written out in real arithmetic to avoid the slow
    // NaN-aware complex multiply.
    double* a = reinterpret_cast<double*>(data.data());

    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }

    std::vector<double> cosTable;
    std::vector<double> sinTable;
    makeTwiddles(n, cosTable, sinTable);
    const double sign = inverse ? 1.0 : -1.0;

    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t stride = n / len;
        for (std::size_t b = 0; b < n; b += len) {
            double* lo = a + 2 * b;
            double* hi = a + 2 * (b + half);
            for (std::size_t j = 0; j < half; ++j) {
                const double wr = cosTable[j * stride];
                const double wi = sign * sinTable[j * stride];
                const double xr = hi[2 * j];
                const double xi = hi[2 * j + 1];
                const double vr = xr * wr - xi * wi;
                const double vi = xr * wi + xi * wr;
                const double ur = lo[2 * j];
                const double ui = lo[2 * j + 1];
                lo[2 * j] = ur + vr;
                lo[2 * j + 1] = ui + vi;
                hi[2 * j] = ur - vr;
                hi[2 * j + 1] = ui - vi;
            }
        }
    }

    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < 2 * n; ++i)
            a[i] *= scale;
    }
}

}  // namespace velmora::core::detail
