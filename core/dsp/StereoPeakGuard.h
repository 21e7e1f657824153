#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::core {

// Look-ahead limiter that follows the EQ render on every frame: it keeps the
// 4x-interpolated peak of both channels at or below -1 dBFS at the cost of a
// fixed delay of ceil(0.005 fs) + 32 pairs. process() runs on the audio thread:
// it allocates nothing, locks nothing and throws nothing; all storage is sized
// in prepare().
class StereoPeakGuard {
public:
    struct Peak {
        std::int64_t time = 0;  // sample index the estimate belongs to
        double value = 0.0;     // largest absolute interpolated level of both channels there
    };

    static constexpr double kCeiling = 0.8912509381337456;  // 10^(-1/20)

    // Resets and sizes the guard. Throws std::invalid_argument
    // "Invalid peak-guard sample rate" unless 8000 <= fs <= 192000.
    void prepare(double sampleRate);

    // Replaces the pair by the delayed, limited pair. Never prepared: (0, 0).
    void process(float& left, float& right) noexcept;

    std::array<std::array<double, 64>, 4> kernels{};
    std::vector<std::pair<float, float>> delayLine;
    std::vector<Peak> peaks;
    std::uint64_t delaySamples = 0;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint64_t sampleCount = 0;
    double releaseCoefficient = 0.0;
    double gain = 1.0;

private:
    // The same kernels ordered tap first, each value twice (once per ear), so
    // one stereo pair meets its four phase taps in four paired multiplies;
    // filled by prepare() together with `kernels`.
    struct alignas(16) TapPair {
        double left;
        double right;
    };
    std::array<std::array<TapPair, 4>, 64> kernelsByTap_{};
};

}  // namespace velmora::core
