#pragma once

#include <complex>
#include <vector>

namespace velmora::core::detail {

// In-place radix-2 transform of a power-of-two length (callers guarantee the
// length; anything else throws std::logic_error). The forward kernel is
// e^(-i 2 pi k n / N) and unscaled; the inverse kernel is e^(+i ...) and divides
// by N. Twiddles are computed directly per index (not by a running product), so
// 2^19-point transforms keep double-precision accuracy.
void fft(std::vector<std::complex<double>>& data, bool inverse);

// Forward transform of real samples zero-filled to n points (a power of two, at
// least 4), through one half-length complex transform. Returns all n bins.
std::vector<std::complex<double>> realFft(const std::vector<float>& samples, std::size_t n);

}  // namespace velmora::core::detail
