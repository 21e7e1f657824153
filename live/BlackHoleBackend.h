#pragma once

#include "live/SystemAudioBackend.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::live {

// The system-wide playback backend over the BlackHole 2ch loopback device: the
// system plays into BlackHole, a private aggregate device captures it and
// plays the corrected signal on a physical output.
std::unique_ptr<SystemAudioBackend> makeBlackHoleBackend();

// What prepare learned about a route, in the order the user must act on it.
struct BlackHoleRouteFacts {
    bool blackHolePresent = false;
    bool accessGranted = false;
    bool outputPhysical = false;
    bool systemOutputIsBlackHole = false;
    bool clockVerified = false;
    bool channelOrderVerified = false;
    double blackHoleRate = 0.0;
    double outputRate = 0.0;
    std::uint32_t blackHoleInputChannels = 0;
    std::uint32_t blackHoleOutputChannels = 0;
};

// The first sentence the user must act on, empty when the route is acceptable.
// The clock and channel-order rule applies only once the aggregate exists.
std::string blackHoleRouteError(const BlackHoleRouteFacts& facts, bool afterAggregate);

// One interleaved float buffer as the I/O procedure sees it.
struct PcmBuffer {
    float* data = nullptr;  // may be null
    std::size_t channels = 0;
    std::size_t frames = 0;
};

// Splits BlackHole's capture into left and right, lets the consumer fill the
// route's channels, applies the 20 ms start/stop ramp and writes the result to
// the physical device's channels of the aggregate (which follow BlackHole's two).
// Everything is sized at construction; process() allocates nothing.
class BlackHoleBridge {
public:
    // Throws std::invalid_argument "Invalid bounded PCM route" for fewer than 2
    // or more than 64 channels, or a block size of 0 or above 32768 frames.
    explicit BlackHoleBridge(const OutputRoute& route);

    // False when the block cannot be used; the outputs are silent then.
    bool process(AudioConsumer& consumer, std::uint64_t generation, std::span<const PcmBuffer> inputs,
                 std::span<const PcmBuffer> outputs) noexcept;

    void beginStop() noexcept { stopping.store(true); }
    bool isReadyToStop() const noexcept { return readyToStop.load(); }

    OutputRoute route;
    std::atomic<bool> stopping{false};
    std::atomic<bool> readyToStop{false};
    double gain = 0.0;
    double step = 1.0;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> planarOutput;
    std::array<float*, 64> channelPointers{};
};

}  // namespace velmora::live
