/*
 * Compares what playback does to sound with what its filters should do, both in dB. The measuring
 * half loops a sum of sines through the simulated machine's system audio, records two DAC channels
 * and finds each tone's amplitude by projection. The predicting half rebuilds each filter's biquad
 * coefficients, evaluates them at one frequency and adds up the chain. The two halves share only
 * the sample rate, so a caller can hold one against the other after adding any playback gain.
 */
#include "tests/app_e2e/LiveMeasurement.h"

#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmora::app::e2e
{

namespace
{

constexpr double rate = 48000.0;
constexpr double toneAmplitude = 0.01; // -40 dBFS each
// Thirteen tones of 0.01 can add up to 0.13 at most, far below full scale. A new tone must be a
// whole number of Hz, or the one-second loop and the projection no longer fit it.
const std::vector<double> toneFrequencies { 63, 125, 250, 500, 1000, 2000, 3000, 4000, 5000, 6500, 8000, 11000, 15000 };

// The amplitude of the `hz` component over whole seconds of x, by projection.
double amplitudeAt(const std::vector<float>& x, std::size_t begin, std::size_t count, double hz)
{
    // Over whole cycles the other tones cancel and the phase drops out, so the window may begin
    // anywhere. A tone of 0.01 over 48000 samples gives a hypot of 240, and 2 * 240 / 48000 is
    // 0.01 again.
    double s = 0.0, c = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
        s += x[begin + i] * std::sin(phase);
        c += x[begin + i] * std::cos(phase);
    }
    return 2.0 * std::hypot(s, c) / static_cast<double>(count);
}

double sectionMagnitudeDb(const core::PeqFilter& f, double hz)
{
    // This is the square root of the linear gain, because a section's full gain is a squared. For
    // 6 dB a is about 1.413, and its square of about 1.995 is 6 dB.
    const double a = std::pow(10.0, f.gain_db / 40.0);
    const double w0 = 2.0 * M_PI * f.frequency_hz / rate;
    const double cw = std::cos(w0), sw = std::sin(w0);
    double b0, b1, b2, a0, a1, a2;
    if (f.type == core::FilterType::Peaking)
    {
        const double alpha = sw / (2.0 * f.q);
        b0 = 1 + alpha * a, b1 = -2 * cw, b2 = 1 - alpha * a;
        a0 = 1 + alpha / a, a1 = -2 * cw, a2 = 1 - alpha / a;
    }
    else
    {
        // For shelves the q field holds a slope, clamped to the same range as in the exported
        // file's check.
        const double slope = std::clamp(f.q, 0.1, 2.0);
        const double alpha = sw / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
        const double k = 2.0 * std::sqrt(a) * alpha;
        if (f.type == core::FilterType::LowShelf)
        {
            b0 = a * ((a + 1) - (a - 1) * cw + k), b1 = 2 * a * ((a - 1) - (a + 1) * cw), b2 = a * ((a + 1) - (a - 1) * cw - k);
            a0 = (a + 1) + (a - 1) * cw + k, a1 = -2 * ((a - 1) + (a + 1) * cw), a2 = (a + 1) + (a - 1) * cw - k;
        }
        else
        {
            b0 = a * ((a + 1) + (a - 1) * cw + k), b1 = -2 * a * ((a - 1) + (a + 1) * cw), b2 = a * ((a + 1) + (a - 1) * cw - k);
            a0 = (a + 1) - (a - 1) * cw + k, a1 = 2 * ((a - 1) - (a + 1) * cw), a2 = (a + 1) - (a - 1) * cw - k;
        }
    }
    // This is one sample of delay, hence the negative angle. The coefficients need no division by
    // a0, as it would cancel in the ratio.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / rate);
    const auto h = (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
    return 20.0 * std::log10(std::abs(h));
}

} // namespace

double expectedGainDb(const std::vector<core::PeqFilter>& filters, double frequencyHz)
{
    // Sections in series multiply, so their decibels add. An empty chain gives 0 dB.
    double db = 0.0;
    for (const auto& f : filters)
        db += sectionMagnitudeDb(f, frequencyHz);
    return db;
}

std::vector<HeardTone> measureLivePlayback(const std::function<void(int milliseconds)>& keepRunning)
{
    // One second that loops seamlessly: every tone is a whole number of cycles.
    std::vector<float> music(static_cast<std::size_t>(rate));
    // The 0.7 radian step per tone keeps the sines from all starting at zero together.
    for (std::size_t k = 0; k < toneFrequencies.size(); ++k)
        for (std::size_t i = 0; i < music.size(); ++i)
            music[i] += static_cast<float>(
                toneAmplitude * std::sin(2.0 * M_PI * toneFrequencies[k] * static_cast<double>(i) / rate + 0.7 * double(k)));
    auto& machine = sim::machine();
    sim::SystemAudio audio;
    audio.kind = sim::SystemAudio::Kind::samples;
    audio.samples = music;
    machine.setSystemAudio(audio);
    keepRunning(500); // past the route's delay and the filters' settling
    // Taps start only after the settling time, so the recording holds no start-up sound. The 1.5
    // seconds that follow leave half a second to spare over the one that is measured.
    machine.clearTaps();
    machine.tapOutput(sim::defaultDacUid, 0);
    machine.tapOutput(sim::defaultDacUid, 1);
    keepRunning(1500);
    const auto left = machine.outputTap(sim::defaultDacUid, 0);
    const auto right = machine.outputTap(sim::defaultDacUid, 1);
    machine.setSystemAudio({});
    machine.clearTaps();

    std::vector<HeardTone> heard;
    const auto count = static_cast<std::size_t>(rate);
    // Too short a recording returns an empty list, which the caller must treat as a failure. It
    // also keeps the subtraction of count below from wrapping around.
    if (left.size() < count || right.size() < count)
        return heard;
    for (double hz : toneFrequencies)
        heard.push_back({ hz, 20.0 * std::log10(amplitudeAt(left, left.size() - count, count, hz) / toneAmplitude),
                          20.0 * std::log10(amplitudeAt(right, right.size() - count, count, hz) / toneAmplitude) });
    return heard;
}

} // namespace velmora::app::e2e
