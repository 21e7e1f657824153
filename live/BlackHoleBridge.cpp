/*
 * Turns a set of route facts into one user-facing message, and moves audio from the loopback
 * capture to the physical output. Each block passes through process: outputs are zeroed, buffer
 * shapes checked, left and right extracted, the consumer run into planar scratch, the gain ramp
 * applied, and the result interleaved behind the first two output channels. The gain carries over
 * between blocks, so a fade can span several of them. To stop, call beginStop, keep processing
 * blocks, and wait for isReadyToStop.
 */
#include "live/BlackHoleBackend.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmora::live {

// Checks run in order and the first failure wins, so later facts matter only once the earlier ones
// hold.
std::string blackHoleRouteError(const BlackHoleRouteFacts& facts, bool afterAggregate)
{
    if (!facts.blackHolePresent || facts.blackHoleInputChannels != 2 || facts.blackHoleOutputChannels != 2)
        return "Install the official BlackHole 2ch device for this internal listening build.";
    if (!facts.accessGranted)
        return "Allow Velmora microphone access in macOS Privacy settings for BlackHole capture. No physical "
               "microphone is used.";
    if (!facts.outputPhysical)
        return "Choose physical headphones or a DAC, not BlackHole or a multi-output/aggregate device.";
    if (!facts.systemOutputIsBlackHole)
        return "Set macOS Sound Output to BlackHole 2ch for the listening test. Do not use a multi-output mirror.";
    const bool supportedRate = facts.outputRate == 44100.0 || facts.outputRate == 48000.0 || facts.outputRate == 96000.0;
    // Rates are compared exactly, without tolerance: 48000 against 44100 fails, and so does a
    // matching pair of 88200.
    if (!std::isfinite(facts.blackHoleRate) || facts.blackHoleRate != facts.outputRate || !supportedRate)
        return "Set BlackHole and the selected headphones/DAC to the same 44.1, 48 or 96 kHz rate in Audio MIDI "
               "Setup.";
    if (afterAggregate && !(facts.clockVerified && facts.channelOrderVerified))
        return "The private playback route could not verify its clock or channel order.";
    return {};
}

BlackHoleBridge::BlackHoleBridge(const OutputRoute& r) : route(r)
{
    if (route.outputChannels < 2 || route.outputChannels > 64 || route.maxBlockFrames == 0
        || route.maxBlockFrames > 32768)
        throw std::invalid_argument("Invalid bounded PCM route");
    const auto frames = static_cast<std::size_t>(route.maxBlockFrames);
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    planarOutput.assign(frames * route.outputChannels, 0.0f);
    // Channels are spaced by the maximum block size, so these pointers stay valid for shorter
    // blocks.
    for (std::size_t c = 0; c < route.outputChannels; ++c)
        channelPointers[c] = planarOutput.data() + c * frames;
    // At 48000 Hz the ramp is 960 frames and step is 1/960; the floor of one frame prevents
    // division by zero.
    const long long rampFrames = std::llround(route.sampleRate * 0.02);
    step = 1.0 / static_cast<double>(std::max(rampFrames, 1LL));
}

bool BlackHoleBridge::process(AudioConsumer& consumer, std::uint64_t generation, std::span<const PcmBuffer> inputs,
                              std::span<const PcmBuffer> outputs) noexcept
{
    if (outputs.empty())
        return false;
    // Zeroing comes before the remaining checks so that any later early return leaves silence.
    for (const auto& buffer : outputs)
        if (buffer.data != nullptr)
            std::fill_n(buffer.data, buffer.channels * buffer.frames, 0.0f);
    if (inputs.empty())
        return false;

    const std::size_t frames = outputs.front().frames;
    if (frames == 0 || frames > route.maxBlockFrames)
        return false;
    std::size_t inputChannels = 0;
    for (const auto& buffer : inputs) {
        if (buffer.channels == 0 || buffer.frames != frames)
            return false;
        inputChannels += buffer.channels;
    }
    std::size_t outputChannels = 0;
    for (const auto& buffer : outputs) {
        if (buffer.channels == 0 || buffer.data == nullptr || buffer.frames != frames)
            return false;
        outputChannels += buffer.channels;
    }
    // The output must hold the route's channels plus the two leading ones, which keeps the
    // channelPointers index below in range.
    if (inputChannels < 2 || outputChannels != route.outputChannels + 2)
        return false;

    // Left: channel 0 of the first buffer; right: whichever buffer holds
    // overall input channel 1.
    const PcmBuffer& first = inputs.front();
    if (first.data == nullptr)
        return false;
    for (std::size_t k = 0; k < frames; ++k)
        left[k] = first.data[k * first.channels];
    std::size_t before = 0;
    const PcmBuffer* holder = nullptr;
    for (const auto& buffer : inputs) {
        // One stereo buffer matches at once with offset 1; with two mono buffers the second
        // matches, before is 1 and offset is 0.
        if (before + buffer.channels > 1) {
            holder = &buffer;
            break;
        }
        before += buffer.channels;
    }
    if (holder == nullptr || holder->data == nullptr)
        return false;
    const std::size_t offset = 1 - before;
    for (std::size_t k = 0; k < frames; ++k)
        right[k] = holder->data[k * holder->channels + offset];

    consumer.process(generation, left.data(), right.data(), channelPointers.data(), route.outputChannels, frames,
                     false);

    // Read once per block, so a stop requested midway takes effect in the next block.
    const double target = stopping.load() ? 0.0 : 1.0;
    for (std::size_t k = 0; k < frames; ++k) {
        // Clamping lands gain exactly on the target, which the comparison with 0.0 below relies
        // on.
        if (gain < target)
            gain = gain + step >= target ? target : gain + step;
        else if (gain > target)
            gain = gain - step <= target ? target : gain - step;
        for (std::size_t c = 0; c < route.outputChannels; ++c) {
            float& sample = channelPointers[c][k];
            sample = static_cast<float>(static_cast<double>(sample) * gain);
        }
    }
    // Becomes true only after a block whose last frame reached zero gain; early returns leave it
    // unchanged.
    readyToStop.exchange(gain == 0.0);

    // Route channel c goes to overall output channel c + 2; BlackHole's own two
    // output channels keep their zeros.
    std::size_t base = 0;
    // With a single four-channel buffer, local channels 2 and 3 receive route channels 0 and 1.
    for (const auto& buffer : outputs) {
        for (std::size_t local = 0; local < buffer.channels; ++local) {
            const std::size_t overall = base + local;
            if (overall < 2)
                continue;
            const float* source = channelPointers[overall - 2];
            for (std::size_t k = 0; k < frames; ++k)
                buffer.data[k * buffer.channels + local] = source[k];
        }
        base += buffer.channels;
    }
    return true;
}

}  // namespace velmora::live
