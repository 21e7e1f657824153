/*
 * Checks the in-place complex transform and its real-input counterpart against independent
 * results. Small sizes are compared with a direct sum, a large one with a tone whose spectrum is
 * known exactly, and the real-input version with the complex transform that the other tests have
 * covered. The forward direction is unscaled and the inverse divides by the length, so one after
 * the other restores the input.
 */
#include "core/dsp/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

using velmora::core::detail::fft;
using cd = std::complex<double>;

namespace {

std::vector<cd> randomSignal(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<cd> v(n);
    for (auto& x : v)
        x = {d(rng), d(rng)};
    return v;
}

// Direct O(n^2) evaluation in long double as the independent reference.
std::vector<cd> naiveDft(const std::vector<cd>& x, bool inverse)
{
    const std::size_t n = x.size();
    std::vector<cd> out(n);
    const long double sign = inverse ? 1.0L : -1.0L;
    for (std::size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (std::size_t t = 0; t < n; ++t) {
            // Taking k * t modulo n keeps the angle below one turn, where sine and cosine lose no
            // accuracy to large arguments. With n = 256 and k = t = 255, 65025 becomes 1.
            const long double ang = sign * 2.0L * std::numbers::pi_v<long double> *
                                    static_cast<long double>((k * t) % n) / static_cast<long double>(n);
            re += x[t].real() * std::cos(ang) - x[t].imag() * std::sin(ang);
            im += x[t].real() * std::sin(ang) + x[t].imag() * std::cos(ang);
        }
        if (inverse) {
            re /= n;
            im /= n;
        }
        out[k] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return out;
}

}  // namespace

TEST(Fft, AgreesWithDirectTransformInBothDirections)
{
    for (std::size_t n : {2u, 4u, 8u, 16u, 64u, 256u}) {
        for (bool inverse : {false, true}) {
            // Adding the direction to the seed gives the forward and inverse runs different
            // signals.
            const auto x = randomSignal(n, static_cast<unsigned>(n) + inverse);
            auto y = x;
            fft(y, inverse);
            const auto ref = naiveDft(x, inverse);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_LT(std::abs(y[k] - ref[k]), 1e-12 * static_cast<double>(n)) << n << " " << inverse << " " << k;
        }
    }
}

TEST(Fft, LengthOneIsUnchangedAndNonPowerOfTwoIsRefused)
{
    std::vector<cd> one{{0.25, -3.5}};
    fft(one, false);
    EXPECT_EQ(one[0], cd(0.25, -3.5));
    fft(one, true);
    EXPECT_EQ(one[0], cd(0.25, -3.5));
    // Zero is no power of two, yet an empty vector is accepted as a no-op instead of throwing like
    // length three.
    std::vector<cd> empty;
    fft(empty, true);
    EXPECT_TRUE(empty.empty());
    std::vector<cd> three(3);
    EXPECT_THROW(fft(three, false), std::logic_error);
}

TEST(Fft, LargeTransformKeepsDoublePrecision)
{
    // A 2^19-point tone on an exact bin: all energy in one bin, leakage at
    // rounding level. A running twiddle product would smear it far above this.
    const std::size_t n = std::size_t{1} << 19;
    const std::size_t bin = 123457;
    std::vector<cd> x(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double ang = 2.0 * std::numbers::pi * static_cast<double>((bin * t) % n) / static_cast<double>(n);
        x[t] = {std::cos(ang), 0.0};
    }
    auto y = x;
    fft(y, false);
    // A real cosine splits evenly between its bin and the mirrored one, here 123457 and 400831, so
    // each holds n / 2 = 262144.
    EXPECT_NEAR(y[bin].real(), n / 2.0, 1e-6);
    EXPECT_NEAR(y[n - bin].real(), n / 2.0, 1e-6);
    double leak = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        if (k != bin && k != n - bin)
            leak = std::max(leak, std::abs(y[k]));
    EXPECT_LT(leak, 1e-7);

    // The round trip returns to x only because the inverse divides by n. The error is measured per
    // sample, so one bad value cannot hide in an average.
    fft(y, true);
    double err = 0.0;
    for (std::size_t t = 0; t < n; ++t)
        err = std::max(err, std::abs(y[t] - x[t]));
    EXPECT_LT(err, 1e-12);
}

TEST(Fft, RealInputTransformMatchesTheComplexOne)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (std::size_t n : {4u, 8u, 64u, 4096u}) {
        // Inputs shorter than n must act as if padded with zeros. For n = 64 the lengths are 1, 33
        // and 64, the middle one just passing the half.
        for (std::size_t used : {std::size_t{1}, n / 2 + 1, n}) {
            std::vector<float> x(used);
            for (auto& v : x)
                v = d(rng);
            // Value-initialised to zero, so the entries past "used" are the padding.
            std::vector<cd> reference(n);
            for (std::size_t i = 0; i < used; ++i)
                reference[i] = x[i];
            fft(reference, false);
            const auto y = velmora::core::detail::realFft(x, n);
            // All n bins are returned, including the mirrored upper half that a real input makes
            // redundant.
            ASSERT_EQ(y.size(), n);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_LT(std::abs(y[k] - reference[k]), 1e-12 * n) << n << " " << used << " " << k;
        }
    }
    // Silence stays exactly silent.
    for (const auto& v : velmora::core::detail::realFft(std::vector<float>(100, 0.0f), 256))
        EXPECT_EQ(v, cd(0, 0));
}
