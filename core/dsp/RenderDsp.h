#pragma once

#include "core/model/CalibrationProfile.h"
#include "core/model/PeqRecords.h"

#include <atomic>
#include <cstddef>
#include <vector>

namespace velmora::core {

// Plays a profile's final render through two biquad cascades (transposed direct
// form II, double state) on an audio thread. prepare() runs on the message
// thread on an idle instance and does all allocation; process() allocates
// nothing, locks nothing and only throws on misuse, before touching a sample.
class RenderDsp {
public:
    struct Stage {
        double b0 = 1.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
        double z1 = 0.0;
        double z2 = 0.0;
    };

    // One normalised stage per filter, in list order. Throws std::invalid_argument
    // "Render filter is invalid at the selected sample rate" unless
    // 0 < frequency < fs / 2 and q > 0.
    static std::vector<Stage> makeStages(const std::vector<PeqFilter>& filters, double sampleRate);

    // Builds both cascades and the preamp gain from the render's own
    // common_preamp_db, zeroes the state and marks the object prepared; the
    // bypass flag is left as it was. Throws std::invalid_argument
    // "Zidad Eroza requires an identified final Render" for an empty render_id, or
    // the filter error of makeStages; on any failure nothing changes.
    void prepare(const RenderRecord& render, double sampleRate);

    // Filters `frames` samples of each buffer in place. Throws std::logic_error
    // "Render DSP is not prepared", then std::invalid_argument
    // "Render DSP requires stereo buffers". While bypassed nothing is touched.
    void process(float* left, float* right, std::size_t frames);

    // Clears the state of every stage.
    void reset() noexcept;

    std::vector<Stage> leftStages;
    std::vector<Stage> rightStages;
    double preampGain = 1.0;
    std::atomic<bool> bypassed{true};
    bool prepared = false;

private:
    // Working copy of the stages both ears have, left and right side by side so
    // one instruction serves both ears. Sized by prepare(); process() copies the
    // stages in, runs, and writes the state back, so `leftStages` and
    // `rightStages` always hold the current state between calls.
    struct PairedStage {
        alignas(16) double b0[2];
        alignas(16) double b1[2];
        alignas(16) double b2[2];
        alignas(16) double a1[2];
        alignas(16) double a2[2];
        alignas(16) double z1[2];
        alignas(16) double z2[2];
    };
    std::vector<PairedStage> paired_;
};

}  // namespace velmora::core
