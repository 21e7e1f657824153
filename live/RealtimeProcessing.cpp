// The I/O-thread half of the controller. Nothing here locks, allocates or lets
// an exception escape: every buffer was sized by the start, and anything that
// cannot be trusted is answered with silence and a fault for the message thread.
#include "live/LivePlaybackController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::live {

// The null checks cover both the array and its entries, because process() also calls this for
// blocks it has just rejected for holding nulls.
void LivePlaybackController::silence(float* const* outputs, std::size_t outputCount, std::size_t frames) noexcept
{
    if (outputs == nullptr || outputCount == 0 || frames == 0)
        return;
    for (std::size_t channel = 0; channel < outputCount; ++channel)
        if (outputs[channel] != nullptr)
            std::memset(outputs[channel], 0, frames * sizeof(float));
}

void LivePlaybackController::raiseFault(Fault fault) noexcept
{
    fault_.exchange(static_cast<std::int32_t>(fault));
}

// Runs before a block is processed, so the slots and the fade direction stay fixed while its
// samples are mixed. Differing serials mean the staged slot no longer answers the latest request:
// a running fade then turns round where it stands, and a finished swap is undone by a fade back.
void LivePlaybackController::handoverBeforeBlock() noexcept
{
    const bool fading = fadeSlot_.load() >= 0;
    const bool superseded = stagedSerial_.load() != requestSerial_.load();
    if (superseded) {
        bool setUp = false;
        if (!fading && handover_.load() == kHandoverSwapped) {
            // Fade back from the new slot to the old one.
            const int newSlot = activeSlot_.load();
            // The slots trade roles: the old one becomes active and the new one fades from full
            // weight. With a fadeLength_ of 480 the next sample still gives the new slot 479/480,
            // so the level does not jump.
            fadeSlot_.store(newSlot);
            activeSlot_.store(1 - newSlot);
            fadePosition_ = fadeLength_;
            setUp = true;
        }
        if (fading || setUp)
            fadeReversing_ = true;
    }
    // A staged slot waits while a fade is running in either direction. Once none is, it fades in
    // if its serial is still current and is cancelled unheard otherwise.
    if (fadeSlot_.load() < 0) {
        const int ready = handover_.load();
        if (ready == 0 || ready == 1) {
            if (stagedSerial_.load() == requestSerial_.load()) {
                fadeSlot_.store(ready);
                fadePosition_ = 0;
                fadeReversing_ = false;
            } else {
                handover_.store(kHandoverCancelled);
            }
        }
    }
}

// A forward fade ends with the new slot active, a reversed one with the active slot unchanged, and
// handover_ tells which. Until then nothing is stored, so a long fade carries on into the next
// block.
void LivePlaybackController::handoverAfterFade() noexcept
{
    if (!fadeReversing_ && fadePosition_ >= fadeLength_) {
        activeSlot_.store(fadeSlot_.load());
        fadeSlot_.store(-1);
        handover_.store(kHandoverSwapped);
    } else if (fadeReversing_ && fadePosition_ == 0) {
        fadeSlot_.store(-1);
        fadeReversing_ = false;
        handover_.store(kHandoverCancelled);
    }
}

void LivePlaybackController::process(std::uint64_t generation, const float* left, const float* right,
                                     float* const* outputs, std::size_t outputCount, std::size_t frames,
                                     bool flagged) noexcept
{
    // A call from another opening is silenced without a fault, since it says nothing about the
    // current one.
    if (generation != rtGeneration_) {
        silence(outputs, outputCount, frames);
        return;
    }
    if (fault_.load() != 0) {
        silence(outputs, outputCount, frames);
        return;
    }
    if (flagged) {
        raiseFault(Fault::BlockFlagged);
        silence(outputs, outputCount, frames);
        return;
    }
    const OutputRoute& route = rtRoute_;
    // The channel count is compared before outputs is indexed with the route's channels. Left and
    // right need separate arrays, or one side would overwrite the other.
    if (left == nullptr || right == nullptr || outputs == nullptr || frames > route.maxBlockFrames
        || outputCount != route.outputChannels || outputs[route.leftChannel] == nullptr
        || outputs[route.rightChannel] == nullptr || outputs[route.leftChannel] == outputs[route.rightChannel]) {
        raiseFault(Fault::ProcessingFailed);
        silence(outputs, outputCount, frames);
        return;
    }
    if (frames == 0)
        return;

    try {
        for (std::size_t i = 0; i < frames; ++i) {
            const float l = left[i];
            const float r = right[i];
            if (!std::isfinite(l) || !std::isfinite(r)) {
                raiseFault(Fault::NonFiniteAudio);
                silence(outputs, outputCount, frames);
                return;
            }
            dryLeft_[i] = wetLeft_[i] = l;
            dryRight_[i] = wetRight_[i] = r;
        }
        // The input is copied by now, so clearing loses nothing even if an output array is also an
        // input array. It leaves the channels outside the stereo pair silent.
        silence(outputs, outputCount, frames);

        handoverBeforeBlock();

        const auto active = static_cast<std::size_t>(activeSlot_.load());
        // Without a loaded slot wet stays equal to dry, so the input passes through.
        if (slotLoaded_[active].load())
            slots_[active].process(wetLeft_.data(), wetRight_.data(), frames);

        const int fading = fadeSlot_.load();
        if (fading >= 0) {
            std::copy_n(dryLeft_.data(), frames, scratchLeft_.data());
            std::copy_n(dryRight_.data(), frames, scratchRight_.data());
            slots_[static_cast<std::size_t>(fading)].process(scratchLeft_.data(), scratchRight_.data(), frames);
            const double length = static_cast<double>(fadeLength_);
            for (std::size_t i = 0; i < frames; ++i) {
                // The position moves before it is used: a length of 4 gives g = 0.25, 0.5, 0.75, 1
                // going in and 0.75, 0.5, 0.25, 0 coming back. If the block outlasts the fade, g
                // is held at 1.
                if (!fadeReversing_)
                    ++fadePosition_;
                else if (fadePosition_ > 0)
                    --fadePosition_;
                const double g = std::min(static_cast<double>(fadePosition_) / length, 1.0);
                wetLeft_[i] = static_cast<float>(wetLeft_[i] * (1.0 - g) + scratchLeft_[i] * g);
                wetRight_[i] = static_cast<float>(wetRight_[i] * (1.0 - g) + scratchRight_[i] * g);
            }
            handoverAfterFade();
        }

        // The whole block is checked before the first sample is written, even in bypass, so a bad
        // value silences it from the start.
        for (std::size_t i = 0; i < frames; ++i) {
            if (!std::isfinite(wetLeft_[i]) || !std::isfinite(wetRight_[i])) {
                raiseFault(Fault::NonFiniteAudio);
                silence(outputs, outputCount, frames);
                return;
            }
        }

        float* outLeft = outputs[route.leftChannel];
        float* outRight = outputs[route.rightChannel];
        float peak = outputPeak_.load();
        const double target = bypass_.load() ? 0.0 : 1.0;
        for (std::size_t i = 0; i < frames; ++i) {
            // Clamping makes the mix land on exactly 0.0 or 1.0, which the equality tests below
            // rely on: steps of 0.3 give 0.3, 0.6, 0.9, 1.0.
            if (bypassMix_ < target)
                bypassMix_ = std::min(bypassMix_ + bypassStep_, target);
            else if (bypassMix_ > target)
                bypassMix_ = std::max(bypassMix_ - bypassStep_, target);
            float l, r;
            if (bypassMix_ == 1.0) {
                l = wetLeft_[i];
                r = wetRight_[i];
            } else if (bypassMix_ == 0.0) {
                l = dryLeft_[i];
                r = dryRight_[i];
            } else {
                l = static_cast<float>(dryLeft_[i] * (1.0 - bypassMix_) + wetLeft_[i] * bypassMix_);
                r = static_cast<float>(dryRight_[i] * (1.0 - bypassMix_) + wetRight_[i] * bypassMix_);
            }
            peakGuard_.process(l, r);
            outLeft[i] = l;
            outRight[i] = r;
            peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
        }

        // Reduction in dB, never "-0.00" when the guard leaves the gain at one.
        peakReductionDb_.store(static_cast<float>(20.0 * std::log10(1.0 / std::max(peakGuard_.gain, 1e-30))));
        outputPeak_.store(peak);
        // A ramp still under way at the end of the block gives false.
        dryReached_.store(bypassMix_ == 0.0);
        audioSeen_.store(true);
        callbackCount_.fetch_add(1);
    } catch (...) {
        raiseFault(Fault::ProcessingFailed);
        silence(outputs, outputCount, frames);
    }
}

}  // namespace velmora::live
