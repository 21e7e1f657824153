#include "core/dsp/RenderDsp.h"

#include "core/dsp/Biquad.h"

#include <cmath>
#include <stdexcept>

namespace velmora::core {

namespace {

void runCascade(float* samples, std::size_t frames, std::vector<RenderDsp::Stage>& stages, double preampGain) noexcept
{
    RenderDsp::Stage* const begin = stages.data();
    RenderDsp::Stage* const end = begin + stages.size();
    for (std::size_t n = 0; n < frames; ++n) {
        double x = static_cast<double>(samples[n]) * preampGain;
        for (RenderDsp::Stage* s = begin; s != end; ++s) {
            const double y = s->b0 * x + s->z1;
            s->z1 = s->b1 * x - s->a1 * y + s->z2;
            s->z2 = s->b2 * x - s->a2 * y;
            x = y;
        }
        samples[n] = static_cast<float>(x);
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
    runCascade(left, frames, leftStages, preampGain);
    runCascade(right, frames, rightStages, preampGain);
}

void RenderDsp::reset() noexcept
{
    for (auto& s : leftStages)
        s.z1 = s.z2 = 0.0;
    for (auto& s : rightStages)
        s.z1 = s.z2 = 0.0;
}

}  // namespace velmora::core
