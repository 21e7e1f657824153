/*
 * Limits a stereo signal by delaying it and lowering one shared gain before a peak leaves the
 * delay, which keeps the balance between the ears. prepare() sizes the buffers, builds four
 * interpolation kernels and restarts the state. Each process() call then stores one frame,
 * estimates the peak between samples, updates a queue of recent peaks, moves the gain and returns
 * the frame from `delaySamples` calls earlier.
 */
#include "core/dsp/StereoPeakGuard.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace velmora::core {

namespace {

// Two doubles, left and right; each lane does exactly the scalar arithmetic.
typedef double Lanes __attribute__((vector_size(16)));

}  // namespace

void StereoPeakGuard::prepare(double sampleRate)
{
    if (!(sampleRate >= 8000.0 && sampleRate <= 192000.0))
        throw std::invalid_argument("Invalid peak-guard sample rate");

    // At 44100 Hz, 220.5 rounds up to 221, giving a delay of 253 frames, a ring of 318 and a peak
    // queue of 381.
    const auto lookAhead = static_cast<std::uint64_t>(std::ceil(0.005 * sampleRate));
    // Size everything first so a failed allocation leaves the old state intact.
    std::vector<std::pair<float, float>> newDelay(lookAhead + 97, {0.0f, 0.0f});
    // Live peaks span at most lookAhead + 1 sample times, so `tail` cannot run round into `head`,
    // and equal indices mean empty.
    std::vector<Peak> newPeaks(lookAhead + 32 + 128, Peak{0, 0.0});

    delaySamples = lookAhead + 32;
    delayLine = std::move(newDelay);
    peaks = std::move(newPeaks);
    head = tail = sampleCount = 0;
    gain = 1.0;
    // While releasing, the distance to the target shrinks by a factor e every 0.15 seconds.
    releaseCoefficient = std::exp(-1.0 / (0.15 * sampleRate));

    for (int p = 0; p < 4; ++p) {
        // Phase p reads the signal p quarters of a sample after tap 31; phase 0 is the sample
        // itself.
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
        // Unit sum makes a constant signal read as its own level in each phase.
        for (int i = 0; i < 64; ++i)
            kernels[p][i] /= sum;
    }
    for (int i = 0; i < 64; ++i)
        for (int p = 0; p < 4; ++p)
            kernelsByTap_[i][p] = TapPair{kernels[p][i], kernels[p][i]};
}

void StereoPeakGuard::process(float& left, float& right) noexcept
{
    // Before prepare() the output is silence, as this function cannot throw.
    if (delayLine.empty()) {
        left = 0.0f;
        right = 0.0f;
        return;
    }

    const std::uint64_t n = delayLine.size();
    const std::uint64_t pos = sampleCount % n;
    delayLine[pos] = {left, right};

    // The 64 most recent pairs, oldest first: ring entries first ... first + 63
    // (mod n, n >= 97), read as at most two contiguous runs. Eight running sums
    // (four phases, two ears), each accumulated from tap 0 upwards; the two ears
    // of one phase share one paired multiply-add.
    const std::uint64_t first = pos >= 63 ? pos - 63 : pos + n - 63;
    // With n = 318 and pos = 10, first is 265: the first run has 53 frames and the second the
    // remaining 11.
    const std::uint64_t run = std::min<std::uint64_t>(64, n - first);
    Lanes sums[4] = {Lanes{0.0, 0.0}, Lanes{0.0, 0.0}, Lanes{0.0, 0.0}, Lanes{0.0, 0.0}};
    const auto accumulate = [&](const std::pair<float, float>* pairs, std::uint64_t tap, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const Lanes x{static_cast<double>(pairs[i].first), static_cast<double>(pairs[i].second)};
            const auto& taps = kernelsByTap_[tap + i];
            for (int p = 0; p < 4; ++p)
                sums[p] += x * Lanes{taps[p].left, taps[p].right};
        }
    };
    accumulate(delayLine.data() + first, 0, run);
    accumulate(delayLine.data(), run, 64 - run);
    double v = 0.0;
    for (int p = 0; p < 4; ++p)
        v = std::max(v, std::max(std::abs(sums[p][0]), std::abs(sums[p][1])));

    const std::uint64_t m = peaks.size();
    const std::int64_t t0 = static_cast<std::int64_t>(sampleCount) - static_cast<std::int64_t>(delaySamples);
    const auto next = [m](std::uint64_t i) { return i + 1 == m ? 0 : i + 1; };
    const auto previous = [m](std::uint64_t i) { return i == 0 ? m - 1 : i - 1; };
    while (head != tail && peaks[head].time < t0)
        head = next(head);
    // Dropping smaller or equal values from the back leaves the queue falling from head to tail,
    // so the head is the window's maximum. Adding 0.5 to 0.9, 0.5, 0.3 leaves 0.9, 0.5.
    while (head != tail && v >= peaks[previous(tail)].value)
        tail = previous(tail);
    // Tap 63 is the newest frame, so tap 31, which the kernels centre on, lies 32 frames back.
    peaks[tail] = Peak{static_cast<std::int64_t>(sampleCount) - 32, v};
    tail = next(tail);

    const double peak = head != tail ? peaks[head].value : 0.0;
    const double target = peak > kCeiling ? kCeiling / peak : 1.0;
    // A fall is immediate and comes ahead of the peak; a rise is gradual and approaches the target
    // from below.
    if (gain > target)
        gain = target;
    else
        gain = target + (gain - target) * releaseCoefficient;

    double outLeft = 0.0;
    double outRight = 0.0;
    if (t0 >= 0) {
        // t0 = sampleCount - delaySamples and delaySamples < n.
        const std::uint64_t at = pos >= delaySamples ? pos - delaySamples : pos + n - delaySamples;
        const auto& pair = delayLine[at];
        outLeft = pair.first;
        outRight = pair.second;
    }
    // Checks the outgoing samples directly, in case the interpolated peak came out slightly lower.
    // The reduced gain is kept, so release continues from it.
    const double loudest = std::max(std::abs(outLeft), std::abs(outRight));
    if (loudest > kCeiling)
        gain = std::min(gain, kCeiling / loudest);

    left = static_cast<float>(outLeft * gain);
    right = static_cast<float>(outRight * gain);
    ++sampleCount;
}

}  // namespace velmora::core
