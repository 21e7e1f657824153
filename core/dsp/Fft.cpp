#include "core/dsp/Fft.h"

#include <algorithm>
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

    // Twiddles of every stage laid out contiguously, (re, im) pairs: stage `len`
    // uses entries [len/2, len) holding e^(sign i 2 pi j / len) for j < len/2.
    // Copied from the directly computed table, so the values are identical.
    std::vector<double> stageTwiddles(2 * n);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t stride = n / len;
        double* t = stageTwiddles.data() + 2 * half;
        for (std::size_t j = 0; j < half; ++j) {
            t[2 * j] = cosTable[j * stride];
            t[2 * j + 1] = sign * sinTable[j * stride];
        }
    }
    std::vector<double>().swap(cosTable);
    std::vector<double>().swap(sinTable);

    const auto butterflies = [&](std::size_t begin, std::size_t end, std::size_t len) {
        const std::size_t half = len / 2;
        const double* t = stageTwiddles.data() + 2 * half;
        for (std::size_t b = begin; b < end; b += len) {
            double* lo = a + 2 * b;
            double* hi = a + 2 * (b + half);
            for (std::size_t j = 0; j < half; ++j) {
                const double wr = t[2 * j];
                const double wi = t[2 * j + 1];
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
    };

    // The early stages only mix values inside blocks of `block` elements: run them
    // block by block while the block is in cache, then the wide stages over
    // everything. The arithmetic is the same as stage by stage.
    constexpr std::size_t kCacheBlock = std::size_t{1} << 13;
    const std::size_t block = std::min(n, kCacheBlock);
    for (std::size_t begin = 0; begin < n; begin += block)
        for (std::size_t len = 2; len <= block; len <<= 1)
            butterflies(begin, begin + block, len);
    for (std::size_t len = block << 1; len <= n; len <<= 1)
        butterflies(0, n, len);

    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < 2 * n; ++i)
            a[i] *= scale;
    }
}

std::vector<std::complex<double>> realFft(const std::vector<float>& samples, std::size_t n)
{
    if (n < 4 || (n & (n - 1)) != 0 || samples.size() > n)
        throw std::logic_error("Transform length must be a power of two of at least 4 and hold the signal");
    // Even samples in the real parts, odd samples in the imaginary parts of a
    // half-length transform; the two interleaved spectra are then separated and
    // joined. Exact zeros stay exact zeros.
    const std::size_t half = n / 2;
    std::vector<std::complex<double>> z(half);
    for (std::size_t m = 0; m < half; ++m) {
        const double re = 2 * m < samples.size() ? samples[2 * m] : 0.0;
        const double im = 2 * m + 1 < samples.size() ? samples[2 * m + 1] : 0.0;
        z[m] = {re, im};
    }
    fft(z, false);

    std::vector<double> cosTable;
    std::vector<double> sinTable;
    makeTwiddles(n, cosTable, sinTable);
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k <= half; ++k) {
        const std::complex<double> zk = z[k == half ? 0 : k];
        const std::complex<double> zc = std::conj(z[(half - k) % half]);
        const double er = 0.5 * (zk.real() + zc.real());
        const double ei = 0.5 * (zk.imag() + zc.imag());
        // (zk - zc) / (2i)
        const double orr = 0.5 * (zk.imag() - zc.imag());
        const double oi = -0.5 * (zk.real() - zc.real());
        const double wr = k == half ? -1.0 : cosTable[k];
        const double wi = k == half ? 0.0 : -sinTable[k];
        const double xr = er + (orr * wr - oi * wi);
        const double xi = ei + (orr * wi + oi * wr);
        out[k] = {xr, xi};
        if (k != 0 && k != half)
            out[n - k] = {xr, -xi};
    }
    return out;
}

}  // namespace velmora::core::detail
