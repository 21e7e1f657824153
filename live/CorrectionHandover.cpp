// The message-thread side of the correction hand-over: staging a new render in
// the standby slot, committing or cleaning up after the I/O thread's answer,
// and the single-entry queue for corrections that arrive while not running.
#include "live/CorrectionResolution.h"
#include "live/LivePlaybackController.h"

#include <stdexcept>
#include <utility>

namespace velmora::live {

bool LivePlaybackController::applyCorrection(const core::CalibrationProfile& profile, bool keepBypass)
{
    if (!state_.routingEngaged || state_.status == LivePlaybackStatus::Stopping) {
        state_.message = "Start playback before applying EQ.";
        return false;
    }
    try {
        ResolvedCorrection resolved = resolveForApply(profile);
        if (!(opened_ && state_.status == LivePlaybackStatus::Running && handover_.load() == kHandoverIdle)) {
            queuedProfile_ = profile;
            queuedKeepBypass_ = keepBypass;
            state_.message = "EQ is ready and will apply when playback is available.";
            return true;
        }
        stageCorrection(profile, resolved.identity, resolved.render, keepBypass);
        state_.message = "Applying EQ while music continues.";
        return true;
    } catch (const std::exception& error) {
        state_.message = std::string("EQ unchanged: ") + error.what();
        return false;
    }
}

void LivePlaybackController::stageCorrection(const core::CalibrationProfile& profile, const Identity& identity,
                                             const core::RenderRecord& render, bool keepBypass)
{
    const double gainDb = core::calculateEqGainCompensation(render, state_.route.sampleRate);

    // Nothing the I/O thread reads is touched until the slot is fully prepared:
    // the standby slot is neither active nor faded to while the hand-over is idle.
    const int standby = 1 - activeSlot_.load();
    const auto slot = static_cast<std::size_t>(standby);
    core::RenderRecord playing = render;
    playing.common_preamp_db = gainDb;
    slots_[slot].prepare(playing, state_.route.sampleRate);
    slots_[slot].bypassed.store(false);
    slotLoaded_[slot].store(true);

    stagedIdentity_ = identity;
    stagedRender_ = render;
    stagedGainDb_ = gainDb;
    pendingProfile_ = profile;
    queuedProfile_.reset();

    if (!keepBypass) {
        bypass_.store(false);
        state_.bypassed = false;
    }
    stagedSerial_.store(requestSerial_.load());
    handover_.store(standby);
}

void LivePlaybackController::supersedePendingCorrection()
{
    requestSerial_.fetch_add(1);
    queuedProfile_.reset();
}

void LivePlaybackController::commitHandover()
{
    if (!opened_ || handover_.load() != kHandoverSwapped || stagedSerial_.load() != requestSerial_.load())
        return;
    state_.identity = stagedIdentity_;
    render_ = stagedRender_;
    state_.correctionLoaded = true;
    activeProfile_ = std::move(pendingProfile_);
    pendingProfile_.reset();
    state_.preampDb = render_.common_preamp_db;
    state_.headroomDb = render_.headroom_db;
    state_.playbackGainDb = stagedGainDb_;
    state_.gainOffsetDb = state_.playbackGainDb - state_.preampDb;
    state_.bypassed = bypass_.load();
    handover_.store(kHandoverIdle);
}

void LivePlaybackController::applyQueuedIfIdle()
{
    if (!queuedProfile_ || handover_.load() != kHandoverIdle)
        return;
    core::CalibrationProfile queued = std::move(*queuedProfile_);
    queuedProfile_.reset();
    applyCorrection(queued, queuedKeepBypass_);
}

}  // namespace velmora::live
