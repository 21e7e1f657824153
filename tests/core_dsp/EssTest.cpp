#include "core/dsp/Ess.h"
#include "core/dsp/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace velmora::core;

namespace {

template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

SweepSpec sweepWith(double fs, double f1, double f2, double T)
{
    SweepSpec s;
    s.sample_rate = fs;
    s.start_hz = f1;
    s.end_hz = f2;
    s.duration_seconds = T;
    return s;
}

}  // namespace

TEST(Ess, DefaultSweepLengthEndsAndLevel)
{
    const auto s = generateEss(SweepSpec{});
    ASSERT_EQ(s.size(), 144000u);
    EXPECT_EQ(s.front(), 0.0f);
    EXPECT_EQ(s.back(), 0.0f);
    float peak = 0;
    for (float v : s)
        peak = std::max(peak, std::abs(v));
    EXPECT_LE(peak, static_cast<float>(std::pow(10.0, -12.0 / 20.0)));
    EXPECT_GT(peak, 0.99f * static_cast<float>(std::pow(10.0, -12.0 / 20.0)));
    // Instantaneous frequency at the middle of the sweep: sqrt(20 * 20000) ~ 632 Hz,
    // seen as the spacing of zero crossings.
    std::size_t crossings = 0;
    for (std::size_t i = 72000 - 4800; i < 72000 + 4800; ++i)
        if ((s[i] < 0) != (s[i + 1] < 0))
            ++crossings;
    EXPECT_NEAR(crossings / 2.0 / 0.2, 632.0, 15.0);
}

TEST(Ess, FadeLengthCases)
{
    struct Case { double fs, T; std::size_t n, fade; };
    // fade = min(floor(N/2), floor(0.01 fs))
    const Case cases[] = {
        {48000, 3.0, 144000, 480},
        {44100, 1.0, 44100, 441},
        {48000, 0.005, 240, 120},  // a sweep so short the fade is half its length
        {1000, 0.0015, 2, 1},       // rounds 1.5 up to 2 samples
    };
    for (const auto& c : cases) {
        SweepSpec sw = sweepWith(c.fs, 20.0, std::min(20000.0, c.fs / 2 - 1), c.T);
        if (c.fs == 1000)
            sw.start_hz = 10, sw.end_hz = 400;
        const auto s = generateEss(sw);
        ASSERT_EQ(s.size(), c.n) << c.fs << " " << c.T;
        EXPECT_EQ(s.front(), 0.0f);
        EXPECT_EQ(s.back(), 0.0f);
        if (c.n >= 8) {
            // Outside the fades the weight is 1: the sample equals A sin(phase).
            const double A = std::pow(10.0, sw.peak_dbfs / 20.0);
            const double L = std::log(sw.end_hz / sw.start_hz);
            const double K = c.T * 2 * M_PI * sw.start_hz / L;
            const std::size_t i = c.fade < c.n / 2 ? c.fade : c.n / 2;
            const double expectedWeight = c.fade < c.n / 2 ? 1.0 : (0.5 - 0.5 * std::cos(M_PI * i / c.fade)) *
                                                                       (0.5 - 0.5 * std::cos(M_PI * (c.n - 1 - i) / c.fade));
            const double ph = K * (std::exp((i / c.fs) * L / c.T) - 1);
            EXPECT_NEAR(s[i], A * expectedWeight * std::sin(ph), 1e-6) << c.fs << " " << c.T;
        }
    }
}

TEST(Ess, InvalidParameters)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SweepSpec cases[] = {
        sweepWith(48000, 20, 24000, 3),  // end at half the rate
        sweepWith(48000, 20, 20, 3),     // start equal to end
        sweepWith(48000, 0, 20000, 3),
        sweepWith(0, 20, 20000, 3),
        sweepWith(48000, 20, 20000, 0),
        sweepWith(48000, 20, 20000, nan),
        sweepWith(48000, 30000, 20000, 3),
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { generateEss(c); }), "Invalid ESS parameters");
    // A sweep no memory can hold fails as an allocation, without undefined conversions.
    EXPECT_THROW(generateEss(sweepWith(std::numeric_limits<double>::infinity(), 20, 20000, 3)), std::bad_alloc);
    EXPECT_THROW(generateEss(sweepWith(48000, 20, 20000, 1e300)), std::bad_alloc);
}

TEST(Ess, HarmonicDisplacements)
{
    EXPECT_EQ(Processor::harmonicDisplacementSamples(SweepSpec{}, 2), 14449);
    EXPECT_EQ(Processor::harmonicDisplacementSamples(SweepSpec{}, 3), 22902);
    EXPECT_NEAR(Processor::harmonicDisplacementSeconds(SweepSpec{}, 2), 3 * std::log(2.0) / std::log(1000.0), 1e-15);
    // The seconds form ignores the sample rate.
    EXPECT_NEAR(Processor::harmonicDisplacementSeconds(sweepWith(0, 20, 20000, 3), 3), 0.47712125, 1e-8);
    // Halves round away from zero: fs chosen so that the exact value is n + 0.5.
    SweepSpec e = sweepWith(1.0, 1.0, 2.0, 1.0);  // displacement = log2(k) seconds
    e.sample_rate = 2.5;
    EXPECT_EQ(Processor::harmonicDisplacementSamples(e, 2), 3);  // 2.5 -> 3

    struct Case { SweepSpec s; unsigned k; const char* message; };
    const Case cases[] = {
        {SweepSpec{}, 1, "Invalid ESS harmonic-timing parameters"},
        {SweepSpec{}, 0, "Invalid ESS harmonic-timing parameters"},
        {sweepWith(0, 20, 20000, 3), 1, "Invalid ESS sample rate"},
        {sweepWith(-1, 20, 20000, 3), 2, "Invalid ESS sample rate"},
        {sweepWith(48000, 20, 20, 3), 2, "Invalid ESS harmonic-timing parameters"},
        {sweepWith(48000, 0, 20000, 3), 2, "Invalid ESS harmonic-timing parameters"},
        {sweepWith(48000, 20, 20000, 0), 2, "Invalid ESS harmonic-timing parameters"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { Processor::harmonicDisplacementSamples(c.s, c.k); }), c.message) << c.k;
    EXPECT_EQ(errorOf([] { Processor::harmonicDisplacementSeconds(sweepWith(0, 20, 20000, 3), 1); }),
              "Invalid ESS harmonic-timing parameters");

    // Stored sweeps are read from files: a rate that is not a number is refused,
    // and a count beyond the signed range saturates at the largest count.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(errorOf([&] { Processor::harmonicDisplacementSamples(sweepWith(std::nan(""), 20, 20000, 3), 2); }),
              "Invalid ESS sample rate");
    EXPECT_EQ(errorOf([&] { Processor::harmonicDisplacementSamples(sweepWith(48000, 20, inf, inf), 2); }),
              "Invalid ESS harmonic-timing parameters");
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(Processor::harmonicDisplacementSamples(sweepWith(48000, 20, 20000, 1e300), 2), largest);
    EXPECT_EQ(Processor::harmonicDisplacementSamples(sweepWith(inf, 20, 20000, 3), 3), largest);

    // Processing such a stored capture places the harmonics that far before the
    // peak (no overflow) and, when checking, refuses the window.
    std::vector<float> recording(300, 0.0f);
    recording[150] = 0.5f;
    QCConfig checking;
    checking.enabled = true;
    const auto m = Processor(checking).process(recording, {1.0f}, sweepWith(48000, 20, 20000, 1e300), "L");
    EXPECT_EQ(m.ir_peak_index, 150u);
    EXPECT_EQ(m.harmonic2_position, 150 - largest);
    EXPECT_EQ(m.harmonic3_position, 150 - largest);
    EXPECT_TRUE(m.qc.harmonic_isolation_failed);
    EXPECT_TRUE(m.linear_ir.empty());
}
