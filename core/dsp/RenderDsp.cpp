/*
 * Turns a render's filter lists into normalised biquad stages and runs two channels through them
 * in place. makeStages() does the validation and coefficient work, prepare() installs the result,
 * and process() then applies the preamp gain and the stages block by block. Filter state lives in
 * the stage vectors and carries over from one block to the next until reset() or another prepare()
 * clears it. Stages present on both sides are computed in pairs, and the surplus of the longer
 * side runs as plain scalar code.
 */
#include "core/dsp/RenderDsp.h"

#include "core/dsp/Biquad.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmora::core {

namespace {

// Sends one sample through the stages from `s` up to `end` and updates their state; an empty range
// returns the input unchanged.
inline double runStages(double x, RenderDsp::Stage* s, RenderDsp::Stage* const end) noexcept
{
    for (; s != end; ++s) {
        const double y = s->b0 * x + s->z1;
        // z1 takes the old z2, so it has to be updated before z2 is overwritten.
        s->z1 = s->b1 * x - s->a1 * y + s->z2;
        s->z2 = s->b2 * x - s->a2 * y;
        x = y;
    }
    return x;
}

// Two doubles, one per ear. Each lane does exactly the scalar arithmetic of its
// own cascade, in the same order, so the output is bit-identical.
typedef double Lanes __attribute__((vector_size(16)));

inline Lanes load(const double (&v)[2])
{
    return Lanes{v[0], v[1]};
}

inline void store(double (&v)[2], Lanes x)
{
    v[0] = x[0];
    v[1] = x[1];
}

}  // namespace

std::vector<RenderDsp::Stage> RenderDsp::makeStages(const std::vector<PeqFilter>& filters, double sampleRate)
{
    std::vector<Stage> stages;
    stages.reserve(filters.size());
    for (const auto& filter : filters) {
        // Written as a negated conjunction so that NaN in the frequency or q is refused too.
        if (!(filter.frequency_hz > 0.0 && filter.frequency_hz < 0.5 * sampleRate && filter.q > 0.0))
            throw std::invalid_argument("Render filter is invalid at the selected sample rate");
        const auto k = detail::cookbookCoefficients(static_cast<int>(filter.type), filter.frequency_hz,
                                                    filter.gain_db, filter.q, sampleRate);
        // Dividing by a0 here lets the sample loops leave a0 out; both state values start at zero.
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
    std::vector<PairedStage> newPaired(std::min(newLeft.size(), newRight.size()));
    // Everything that can throw has already happened, so from here on the old set is replaced as a
    // whole.
    paired_ = std::move(newPaired);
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
    // Tested once per block and after the misuse checks, so an unprepared object throws even while
    // bypassed. Filter state is left alone and resumes from its old values when bypass ends.
    if (bypassed.load() || frames == 0)
        return;

    Stage* const leftBegin = leftStages.data();
    Stage* const leftEnd = leftBegin + leftStages.size();
    Stage* const rightBegin = rightStages.data();
    Stage* const rightEnd = rightBegin + rightStages.size();
    const std::size_t common = std::min(leftStages.size(), rightStages.size());

    if (paired_.size() != common) {
        // Stages replaced since prepare(): no working copy of that size, and no
        // allocation here. Run the ears one after the other.
        for (std::size_t n = 0; n < frames; ++n)
            left[n] = static_cast<float>(runStages(static_cast<double>(left[n]) * preampGain, leftBegin, leftEnd));
        for (std::size_t n = 0; n < frames; ++n)
            right[n] = static_cast<float>(runStages(static_cast<double>(right[n]) * preampGain, rightBegin, rightEnd));
        return;
    }

    // Coefficients and state are copied in on each call, because the stage vectors are public and
    // may have been edited or reset since the last block.
    for (std::size_t i = 0; i < common; ++i) {
        const Stage& l = leftStages[i];
        const Stage& r = rightStages[i];
        paired_[i] = PairedStage{{l.b0, r.b0}, {l.b1, r.b1}, {l.b2, r.b2}, {l.a1, r.a1},
                                 {l.a2, r.a2}, {l.z1, r.z1}, {l.z2, r.z2}};
    }
    PairedStage* const pairedBegin = paired_.data();
    PairedStage* const pairedEnd = pairedBegin + common;
    const Lanes gain{preampGain, preampGain};
    for (std::size_t n = 0; n < frames; ++n) {
        Lanes x = Lanes{static_cast<double>(left[n]), static_cast<double>(right[n])} * gain;
        for (PairedStage* s = pairedBegin; s != pairedEnd; ++s) {
            const Lanes y = load(s->b0) * x + load(s->z1);
            store(s->z1, load(s->b1) * x - load(s->a1) * y + load(s->z2));
            store(s->z2, load(s->b2) * x - load(s->a2) * y);
            x = y;
        }
        // The surplus stages follow the shared ones, which keeps list order. With 5 left and 3
        // right filters, 3 run in pairs, the left sample then passes 2 more, and the right range
        // is empty.
        left[n] = static_cast<float>(runStages(x[0], leftBegin + common, leftEnd));
        right[n] = static_cast<float>(runStages(x[1], rightBegin + common, rightEnd));
    }
    // Only the shared stages need copying back; runStages() has updated the surplus ones in place.
    for (std::size_t i = 0; i < common; ++i) {
        leftStages[i].z1 = paired_[i].z1[0];
        leftStages[i].z2 = paired_[i].z2[0];
        rightStages[i].z1 = paired_[i].z1[1];
        rightStages[i].z2 = paired_[i].z2[1];
    }
}

void RenderDsp::reset() noexcept
{
    for (auto& s : leftStages)
        s.z1 = s.z2 = 0.0;
    for (auto& s : rightStages)
        s.z1 = s.z2 = 0.0;
}

}  // namespace velmora::core
