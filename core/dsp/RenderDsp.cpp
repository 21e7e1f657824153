#include "core/dsp/RenderDsp.h"

#include "core/dsp/Biquad.h"

#include <cmath>
#include <stdexcept>

namespace velmora::core {

namespace {

inline double runStages(double x, RenderDsp::Stage* s, RenderDsp::Stage* const end) noexcept
{
    for (; s != end; ++s) {
        const double y = s->b0 * x + s->z1;
        s->z1 = s->b1 * x - s->a1 * y + s->z2;
        s->z2 = s->b2 * x - s->a2 * y;
        x = y;
    }
    return x;
}

// The two cascades share nothing, so each frame runs its left and its right
// sample together: the same arithmetic as one channel after the other, with two
// independent dependency chains for the processor to overlap.
void runCascades(float* left, float* right, std::size_t frames, std::vector<RenderDsp::Stage>& leftStages,
                 std::vector<RenderDsp::Stage>& rightStages, double preampGain) noexcept
{
    RenderDsp::Stage* const leftBegin = leftStages.data();
    RenderDsp::Stage* const leftEnd = leftBegin + leftStages.size();
    RenderDsp::Stage* const rightBegin = rightStages.data();
    RenderDsp::Stage* const rightEnd = rightBegin + rightStages.size();
    for (std::size_t n = 0; n < frames; ++n) {
        const double l = runStages(static_cast<double>(left[n]) * preampGain, leftBegin, leftEnd);
        const double r = runStages(static_cast<double>(right[n]) * preampGain, rightBegin, rightEnd);
        left[n] = static_cast<float>(l);
        right[n] = static_cast<float>(r);
    }
}

}  // namespace

std::vector<RenderDsp::Stage> RenderDsp::makeStages(const std::vector<PeqFilter>& filters, double sampleRate)
{
    std::vector<Stage> stages;
    stages.reserve(filters.size());
    for (const auto& filter : filters) {
        if (!(filter.frequency_hz > 0.0 && filter.frequency_hz < 0.5 * sampleRate && filter.q > 0.0))
            throw std::invalid_argument("Render filter is invalid at the selected sample rate");
        const auto k = detail::cookbookCoefficients(static_cast<int>(filter.type), filter.frequency_hz,
                                                    filter.gain_db, filter.q, sampleRate);
        stages.push_back(Stage{k.b0 / k.a0, k.b1 / k.a0, k.b2 / k.a0, k.a1 / k.a0, k.a2 / k.a0, 0.0, 0.0});
    }
    return stages;
}

void RenderDsp::prepare(const RenderRecord& render, double sampleRate)
{
    if (render.render_id.empty())
        throw std::invalid_argument("Zidad Eroza requires an identified final Render");
    // Both cascades are built before either is installed, so a bad right filter
    // can never leave new left filters playing with old right ones.
    auto newLeft = makeStages(render.materialized.left.filters, sampleRate);
    auto newRight = makeStages(render.materialized.right.filters, sampleRate);
    leftStages = std::move(newLeft);
    rightStages = std::move(newRight);
    preampGain = std::pow(10.0, render.common_preamp_db / 20.0);
    prepared = true;
    reset();
}

void RenderDsp::process(float* left, float* right, std::size_t frames)
{
    if (!prepared)
        throw std::logic_error("Render DSP is not prepared");
    if (left == nullptr || right == nullptr)
        throw std::invalid_argument("Render DSP requires stereo buffers");
    if (bypassed.load() || frames == 0)
        return;
    runCascades(left, right, frames, leftStages, rightStages, preampGain);
}

void RenderDsp::reset() noexcept
{
    for (auto& s : leftStages)
        s.z1 = s.z2 = 0.0;
    for (auto& s : rightStages)
        s.z1 = s.z2 = 0.0;
}

}  // namespace velmora::core
