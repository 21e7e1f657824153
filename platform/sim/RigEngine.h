#pragma once
// Signal processing of the machine: per-device output history on a shared
// frame timeline, loopback, and the acoustic rig's microphone signals.

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/Rig.h"

namespace velmora::sim {

// Frame-indexed history; a slot is valid only for the frame that wrote it.
class FrameRing
{
public:
    static constexpr std::int64_t capacity = 1 << 17;
    FrameRing() : values_(capacity, 0.0f), stamps_(capacity, -1) {}
    void add(std::int64_t frame, float v)
    {
        auto i = std::size_t(frame & (capacity - 1));
        if (stamps_[i] == frame)
            values_[i] += v;
        else
        {
            values_[i] = v;
            stamps_[i] = frame;
        }
    }
    void set(std::int64_t frame, float v)
    {
        auto i = std::size_t(frame & (capacity - 1));
        values_[i] = v;
        stamps_[i] = frame;
    }
    float read(std::int64_t frame) const
    {
        if (frame < 0)
            return 0.0f;
        auto i = std::size_t(frame & (capacity - 1));
        return stamps_[i] == frame ? values_[i] : 0.0f;
    }
    bool has(std::int64_t frame) const { return frame >= 0 && stamps_[std::size_t(frame & (capacity - 1))] == frame; }

private:
    std::vector<float> values_;
    std::vector<std::int64_t> stamps_;
};

struct BiquadState
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double process(double x)
    {
        double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

BiquadState designBiquad(const BiquadSpec& spec, double sampleRate);

class RigEngine
{
public:
    void configure(const RigConfig& config, double sampleRate);
    void clear() { *this = RigEngine(); }
    bool enabled() const { return enabled_; }
    const RigConfig& config() const { return config_; }
    void setSampleRate(double rate);
    void moveMicrophone(Ear ear) { config_.microphonePosition = ear; }

    // Microphone signal at input channel `channel` of `uid` for frames
    // [frame0, frame0 + frames); false when the rig does not feed that channel.
    bool microphone(const std::string& uid, int channel, std::int64_t frame0, std::uint32_t frames, float* out,
                    std::size_t stride, const std::map<int, FrameRing>* outputs,
                    float inputGain);

private:
    struct MicPath
    {
        std::vector<BiquadState> ear, capsule;
        std::vector<double> firHistory;
        std::size_t firPos = 0;
        std::mt19937 rng;
        std::normal_distribution<double> normal{0.0, 1.0};
        double pink[3] = {0, 0, 0};
        double pinkScale = 1.0;
        std::int64_t computedUpTo = -1;
        FrameRing history;
    };
    void computeUpTo(int mic, std::int64_t end, const std::map<int, FrameRing>* outputs);
    double driver(const std::map<int, FrameRing>* outputs, int channel, std::int64_t frame) const;

    bool enabled_ = false;
    RigConfig config_;
    double rate_ = 48000.0;
    std::vector<std::unique_ptr<MicPath>> mics_;
};

} // namespace velmora::sim
