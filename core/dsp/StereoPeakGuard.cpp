#include "core/dsp/StereoPeakGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace velmora::core {

void StereoPeakGuard::prepare(double sampleRate)
{
    if (!(sampleRate >= 8000.0 && sampleRate <= 192000.0))
        throw std::invalid_argument("Invalid peak-guard sample rate");

    const auto lookAhead = static_cast<std::uint64_t>(std::ceil(0.005 * sampleRate));
    // Size everything first so a failed allocation leaves the old state intact.
    std::vector<std::pair<float, float>> newDelay(lookAhead + 97, {0.0f, 0.0f});
    std::vector<Peak> newPeaks(lookAhead + 32 + 128, Peak{0, 0.0});

    delaySamples = lookAhead + 32;
    delayLine = std::move(newDelay);
    peaks = std::move(newPeaks);
    head = tail = sampleCount = 0;
    gain = 1.0;
    releaseCoefficient = std::exp(-1.0 / (0.15 * sampleRate));

    for (int p = 0; p < 4; ++p) {
        const double t = 31.0 + p / 4.0;
        double sum = 0.0;
        for (int i = 0; i < 64; ++i) {
            const double x = t - i;
            const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double blackman = 0.42 + 0.5 * std::cos(std::numbers::pi * x / 32.0) +
                                    0.08 * std::cos(2.0 * std::numbers::pi * x / 32.0);
            kernels[p][i] = sinc * blackman;
            sum += kernels[p][i];
        }
        for (int i = 0; i < 64; ++i)
            kernels[p][i] /= sum;
    }
}

void StereoPeakGuard::process(float& left, float& right) noexcept
{
    if (delayLine.empty()) {
        left = 0.0f;
        right = 0.0f;
        return;
    }

    const std::uint64_t n = delayLine.size();
    const std::uint64_t pos = sampleCount % n;
    delayLine[pos] = {left, right};

    // The 64 most recent pairs, oldest first (n >= 97, so the start never wraps
    // below 0). Gathered once so the eight dot products run without index wrapping.
    const std::uint64_t first = (pos + n - 63) % n;
    double windowLeft[64];
    double windowRight[64];
    for (std::uint64_t i = 0, j = first; i < 64; ++i) {
        windowLeft[i] = delayLine[j].first;
        windowRight[i] = delayLine[j].second;
        if (++j == n)
            j = 0;
    }
    // Eight accumulators, each summed from tap 0 upwards.
    double sumLeft[4] = {0.0, 0.0, 0.0, 0.0};
    double sumRight[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 64; ++i) {
        for (int p = 0; p < 4; ++p) {
            sumLeft[p] += windowLeft[i] * kernels[p][i];
            sumRight[p] += windowRight[i] * kernels[p][i];
        }
    }
    double v = 0.0;
    for (int p = 0; p < 4; ++p)
        v = std::max(v, std::max(std::abs(sumLeft[p]), std::abs(sumRight[p])));

    const std::uint64_t m = peaks.size();
    const std::int64_t t0 = static_cast<std::int64_t>(sampleCount) - static_cast<std::int64_t>(delaySamples);
    while (head != tail && peaks[head].time < t0)
        head = (head + 1) % m;
    while (head != tail && v >= peaks[(tail + m - 1) % m].value)
        tail = (tail + m - 1) % m;
    peaks[tail] = Peak{static_cast<std::int64_t>(sampleCount) - 32, v};
    tail = (tail + 1) % m;

    const double peak = head != tail ? peaks[head].value : 0.0;
    const double target = peak > kCeiling ? kCeiling / peak : 1.0;
    if (gain > target)
        gain = target;
    else
        gain = target + (gain - target) * releaseCoefficient;

    double outLeft = 0.0;
    double outRight = 0.0;
    if (t0 >= 0) {
        const auto& pair = delayLine[static_cast<std::uint64_t>(t0) % n];
        outLeft = pair.first;
        outRight = pair.second;
    }
    const double loudest = std::max(std::abs(outLeft), std::abs(outRight));
    if (loudest > kCeiling)
        gain = std::min(gain, kCeiling / loudest);

    left = static_cast<float>(outLeft * gain);
    right = static_cast<float>(outRight * gain);
    ++sampleCount;
}

}  // namespace velmora::core
