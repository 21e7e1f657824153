/*
 * Runs a playback session from the message thread: a start checks the backend and route, resolves
 * the correction, prepares everything the audio callback reads and only then opens the backend.
 * After that poll() drives all progress, publishing finished hand-overs, turning backend events
 * and faults into a failure or a wait, watching for stalled callbacks and completing a requested
 * stop. An interrupted session keeps routingEngaged set and waits, and poll() then rebuilds it
 * through the same start path. Since every start begins with stop(), which clears queued and
 * paused work, callers move such work aside first and put it back afterwards.
 */
#include "live/LivePlaybackController.h"

#include "live/CorrectionResolution.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace velmora::live {

namespace {

// Longest time without callback progress before a session is suspended; poll() moves the deadline
// on whenever the callback count changes.
constexpr auto kWatchdog = std::chrono::seconds(2);
constexpr auto kRetryInterval = std::chrono::seconds(1);
// Upper limit for a requested stop, so a backend that never reports ready cannot hold the session
// in Stopping.
constexpr auto kStopGrace = std::chrono::milliseconds(250);

// Frames of a duration at a rate, rounded half away from zero, at least one.
std::uint64_t framesFor(double seconds, double sampleRate)
{
    // For example 0.008 s at 44100 Hz is 352.8 and gives 353 frames. The floor of one keeps the
    // bypass step, 1 / frames, finite.
    const long long rounded = std::llround(seconds * sampleRate);
    return rounded < 1 ? 1u : static_cast<std::uint64_t>(rounded);
}

}  // namespace

LivePlaybackController::LivePlaybackController(std::unique_ptr<SystemAudioBackend> backend)
    : backend_(std::move(backend))
{
    // Tests the member, because the parameter has already been moved from.
    if (!backend_)
        throw std::invalid_argument("A playback backend is required");
    const Capability capability = backend_->capability();
    state_.status = capability.available ? LivePlaybackStatus::Stopped : LivePlaybackStatus::Unavailable;
    state_.permission = capability.permission;
    state_.message = capability.available ? "Playback routing is stopped." : capability.message;
}

LivePlaybackController::~LivePlaybackController()
{
    // Must run before the members go. They are destroyed in reverse order of declaration, so
    // backend_ would outlive the slots and buffers that the callback uses.
    stop();
}

bool LivePlaybackController::start(const core::CalibrationProfile& profile, const OutputRoute& route,
                                   bool measuringOrAuditioning)
{
    return startImpl(&profile, route, measuringOrAuditioning);
}

bool LivePlaybackController::startUncorrected(const OutputRoute& route, bool measuringOrAuditioning)
{
    return startImpl(nullptr, route, measuringOrAuditioning);
}

// Shared by first starts, retries and resumes; a null profile means playback without correction.
// True means the backend was opened, not that audio flows yet: poll() moves Connecting to Running.
// An unavailable backend yields Unavailable, and any exception yields Failed.
bool LivePlaybackController::startImpl(const core::CalibrationProfile* profile, const OutputRoute& route,
                                       bool measuringOrAuditioning)
{
    // The profile may live inside this controller (a retry or resume passes its
    // own copy), and stop() forgets those copies: keep one of our own.
    std::optional<core::CalibrationProfile> profileCopy;
    if (profile != nullptr)
        profileCopy = *profile;
    // Copied for the same reason: a caller may pass state().route, which the reset below clears.
    const OutputRoute routeCopy = route;

    stop();
    // The generation outlives the state reset and grows by one per attempt, so an event left from
    // an earlier session no longer matches in poll().
    const std::uint64_t generation = state_.generation + 1;
    state_ = LivePlaybackState{};
    state_.generation = generation;

    const Capability capability = backend_->capability();
    state_.permission = capability.permission;
    if (!capability.available) {
        // Set directly rather than through fail(), because refreshAvailability() can later lift
        // Unavailable but leaves Failed alone.
        state_.status = LivePlaybackStatus::Unavailable;
        state_.message = capability.message;
        return false;
    }

    try {
        if (measuringOrAuditioning)
            throw std::runtime_error("Stop measurement or local-file audition before starting Live EQ.");
        if (state_.permission != Permission::Granted)
            throw std::runtime_error("System audio permission has not been granted.");
        if (!isWellFormedForPlayback(routeCopy))
            throw std::runtime_error("Choose a usable physical stereo playback output.");
        // The route must still match a listed output, as the choice may date from before a device
        // or channel change.
        bool listed = false;
        for (const auto& candidate : backend_->outputs())
            listed = listed || isSameRoute(candidate, routeCopy);
        if (!listed)
            throw std::runtime_error("The selected output route changed. Select it again.");

        backend_->prepare(routeCopy);

        // Asked again after prepare(), since the exclusion and clock checks concern the prepared
        // route and permission may have changed meanwhile.
        const Capability prepared = backend_->capability();
        if (!prepared.available || prepared.permission != Permission::Granted || !prepared.feedbackExclusionVerified
            || !prepared.clockSynchronizationVerified)
            throw std::runtime_error(
                "The playback route has not verified feedback exclusion and clock synchronization.");

        // Cleared first so that an uncorrected start does not publish the preamp and headroom of
        // the previous render.
        render_ = core::RenderRecord{};
        state_.correctionLoaded = profileCopy.has_value();
        if (profileCopy) {
            ResolvedCorrection resolved = resolveForStart(*profileCopy);
            render_ = std::move(resolved.render);
            state_.identity = std::move(resolved.identity);
        }

        // Commit.
        state_.route = routeCopy;
        state_.preampDb = render_.common_preamp_db;
        state_.headroomDb = render_.headroom_db;
        // The gain really played, which can differ from the saved preamp. A preamp of -6 dB with a
        // playback gain of -4 dB gives an offset of 2 dB.
        state_.playbackGainDb =
            state_.correctionLoaded ? core::calculateEqGainCompensation(render_, routeCopy.sampleRate) : 0.0;
        state_.gainOffsetDb = state_.playbackGainDb - state_.preampDb;
        // Needs the route, generation and playback gain set above, and must finish before open()
        // lets the callback use the buffers.
        prepareRealtime(state_.correctionLoaded);
        bypass_.store(!state_.correctionLoaded);
        state_.bypassed = !state_.correctionLoaded;
        state_.status = LivePlaybackStatus::Connecting;
        state_.routeOpen = true;
        state_.routingEngaged = true;
        state_.routeAvailable = true;
        state_.receivingSystemOutput = backend_->receivingSystemOutput();
        state_.message = "Starting Live EQ.";
        watchdogDeadline_ = Clock::now() + kWatchdog;
        activeProfile_ = std::move(profileCopy);
        // Set before open() so the controller already counts as open during that call. If it
        // throws, fail() runs stop(), which clears the flag again.
        opened_ = true;
        backend_->open(routeCopy, generation, *this);
        return true;
    } catch (const std::exception& error) {
        fail(Fault::StartFailed, error.what());
    } catch (...) {
        fail(Fault::StartFailed, "Live EQ could not start.");
    }
    return false;
}

// Resets all that the callback shares with this thread. Many of these members are not atomic, so
// the backend must be stopped; startImpl() calls this between stop() and open().
void LivePlaybackController::prepareRealtime(bool withCorrection)
{
    const OutputRoute& route = state_.route;
    // Sized once for the largest block of the route.
    const auto frames = static_cast<std::size_t>(route.maxBlockFrames);
    for (auto* buffer : {&dryLeft_, &dryRight_, &wetLeft_, &wetRight_, &scratchLeft_, &scratchRight_})
        buffer->assign(frames, 0.0f);
    peakGuard_.prepare(route.sampleRate);
    // The published figure is the guard's look-ahead alone, not its whole delay.
    state_.peakGuardLatencyFrames = static_cast<std::uint64_t>(std::ceil(0.005 * route.sampleRate));
    bypassMix_ = 0.0;
    // At 48000 Hz the 20 ms ramp is 960 frames, so the step is 1/960; the 8 ms hand-over fade
    // below is 384 frames.
    bypassStep_ = 1.0 / static_cast<double>(framesFor(0.02, route.sampleRate));
    fadeLength_ = framesFor(0.008, route.sampleRate);
    resetHandover();
    // A start always uses slot 0, so the first correction staged later goes to slot 1.
    activeSlot_.store(0);
    slotLoaded_[0].store(false);
    slotLoaded_[1].store(false);
    if (withCorrection) {
        // Only the slot's copy carries the playback gain as its preamp; render_ keeps the saved
        // value, which is what the state publishes.
        core::RenderRecord playing = render_;
        playing.common_preamp_db = state_.playbackGainDb;
        slots_[0].prepare(playing, route.sampleRate);
        slots_[0].bypassed.store(false);
        slotLoaded_[0].store(true);
    }
    audioSeen_.store(false);
    dryReached_.store(false);
    fault_.store(static_cast<std::int32_t>(Fault::None));
    outputPeak_.store(0.0f);
    peakReductionDb_.store(0.0f);
    callbackCount_.store(0);
    // Zeroed together with callbackCount_, so the first callback of the new session counts as
    // progress.
    lastCallbackCount_ = 0;
    rtGeneration_ = state_.generation;
    rtRoute_ = route;
}

// The fade position and direction are plain members of the audio side, so call this only after the
// backend has been stopped. The active slot is left as it is.
void LivePlaybackController::resetHandover()
{
    handover_.store(kHandoverIdle);
    fadeSlot_.store(-1);
    fadePosition_ = 0;
    fadeReversing_ = false;
}

// Immediate stop, harmless to repeat. The backend is stopped before the hand-over is reset. The
// active profile and loaded render are kept; queued, staged and paused work is dropped.
void LivePlaybackController::stop()
{
    audioCheckResume_.reset();
    backend_->stop();
    opened_ = false;
    resetHandover();
    state_.routingEngaged = false;
    pendingProfile_.reset();
    queuedProfile_.reset();
    state_.routeOpen = false;
    state_.bypassed = false;
    // Unavailable and Failed keep their status and message, so a cleanup stop does not wipe out
    // the reason the user should see.
    if (state_.status != LivePlaybackStatus::Unavailable && state_.status != LivePlaybackStatus::Failed) {
        state_.status = LivePlaybackStatus::Stopped;
        state_.message.clear();
    }
}

// Gentle stop: bypass is switched on and the backend told to wind down, while poll() calls stop()
// once the dry signal is reached and the backend is ready, or after the grace period. Clearing
// routingEngaged at once also blocks retries and bypass changes in the meantime.
void LivePlaybackController::requestStop()
{
    audioCheckResume_.reset();
    state_.routingEngaged = false;
    queuedProfile_.reset();
    pendingProfile_.reset();
    if (opened_) {
        bypass_.store(true);
        backend_->beginStop();
        state_.status = LivePlaybackStatus::Stopping;
        stopDeadline_ = Clock::now() + kStopGrace;
        return;
    }
    stop();
    // Set outright because stop() leaves Failed and Unavailable standing, and an explicit request
    // should clear them.
    state_.status = LivePlaybackStatus::Stopped;
    state_.message = "Playback routing is stopped.";
}

void LivePlaybackController::fail(Fault fault, const std::string& text)
{
    // Comes first, since stop() may set Stopped and clear the message that are written next. It
    // also clears routingEngaged, so a failure is not retried.
    stop();
    state_.status = LivePlaybackStatus::Failed;
    state_.fault = fault;
    state_.message = text;
}

// Closes the backend but leaves routingEngaged, the active profile and the bypass choice in place,
// which is what lets retry() rebuild the session.
void LivePlaybackController::suspend(Fault fault, const std::string& text, Clock::time_point now)
{
    backend_->stop();
    // A staged correction not yet committed returns to the queue, unless a newer one is queued or
    // it was superseded: staged at serial 3 with the request serial now 4, it is dropped.
    if (!queuedProfile_ && pendingProfile_ && stagedSerial_.load() == requestSerial_.load()) {
        queuedProfile_ = std::move(pendingProfile_);
        // Staging may already have switched bypass off, so the current value is the choice to
        // carry over.
        queuedKeepBypass_ = bypass_.load();
    }
    pendingProfile_.reset();
    opened_ = false;
    resetHandover();
    state_.routeOpen = false;
    state_.status = LivePlaybackStatus::Waiting;
    state_.fault = fault;
    state_.routeAvailable = false;
    state_.message = text;
    retryAt_ = now + kRetryInterval;
}

void LivePlaybackController::retry(Clock::time_point now)
{
    if (!state_.routingEngaged || now < retryAt_)
        return;
    // Moved on before the checks, so each early return below also waits a full second.
    retryAt_ = now + kRetryInterval;

    state_.receivingSystemOutput = backend_->receivingSystemOutput();
    if (!state_.receivingSystemOutput) {
        state_.message = "macOS is using another output. Tavuno will resume when you return.";
        return;
    }
    bool listed = false;
    for (const auto& candidate : backend_->outputs())
        listed = listed || isSameRoute(candidate, state_.route);
    if (!listed) {
        state_.routeAvailable = false;
        state_.message = "Waiting for the selected headphone output and channel settings to return.";
        return;
    }
    state_.routeAvailable = true;
    const Capability capability = backend_->capability();
    state_.permission = capability.permission;
    if (!capability.available || capability.permission != Permission::Granted) {
        state_.message = capability.message;
        return;
    }

    // startImpl() resets state_ and its stop() empties the queue, so state, profile and queued
    // correction are all taken out first.
    const LivePlaybackState saved = state_;
    const std::optional<core::CalibrationProfile> profile = activeProfile_;
    std::optional<core::CalibrationProfile> queued = std::move(queuedProfile_);
    queuedProfile_.reset();
    const bool queuedKeepBypass = queuedKeepBypass_;

    const bool started = startImpl(profile ? &*profile : nullptr, saved.route, false);
    if (started) {
        // A corrected start switches bypass off, so the user's choice is put back. This comes
        // before the queue is restored, or setBypassed() would overwrite the queued bypass choice.
        setBypassed(saved.bypassed);
        queuedProfile_ = std::move(queued);
        queuedKeepBypass_ = queuedKeepBypass;
    } else {
        const std::string reason = state_.message;
        // The old state returns, with routingEngaged still set for the next attempt, but the new
        // generation stays so that numbers are not reused.
        const std::uint64_t generation = state_.generation;
        state_ = saved;
        state_.generation = generation;
        state_.status = LivePlaybackStatus::Waiting;
        state_.routeOpen = false;
        state_.message = "Waiting for playback to recover: " + reason;
        queuedProfile_ = std::move(queued);
        queuedKeepBypass_ = queuedKeepBypass;
        // The failed start forgot what was playing; the next attempt needs it.
        activeProfile_ = profile;
    }
    retryAt_ = now + kRetryInterval;
}

// One tick of the session; the order matters. Hand-over answers come first, then events and
// faults, then the watchdog, then stopping, and queued corrections last.
void LivePlaybackController::poll(Clock::time_point now)
{
    // The staged correction was called off, so its profile is dropped and the hand-over is free
    // for the next one.
    if (handover_.load() == kHandoverCancelled) {
        pendingProfile_.reset();
        handover_.store(kHandoverIdle);
    }
    if (state_.status == LivePlaybackStatus::Waiting) {
        retry(now);
        return;
    }
    // Done before the fault checks, so a correction already swapped in is published as active even
    // if this tick ends the session.
    commitHandover();

    const BackendEvent event = backend_->takeEvent();
    if (!opened_)
        return;

    // An event from an earlier generation is ignored.
    if (event.generation == state_.generation && event.code != Fault::None) {
        const auto code = static_cast<std::int32_t>(event.code);
        // These three codes wait and retry; other codes end the session. While stopping,
        // routingEngaged is already false, so these end it too.
        if (state_.routingEngaged && (code == 4 || code == 5 || code == 6))
            suspend(event.code, "Playback interrupted. Waiting for the selected route to return.", now);
        else
            fail(event.code, "Live EQ stopped because the audio route changed or failed.");
        return;
    }

    const std::int32_t realtimeFault = fault_.load();
    if (realtimeFault != 0) {
        fail(static_cast<Fault>(realtimeFault), "Live EQ stopped because captured audio was unsafe or unavailable.");
        return;
    }

    state_.receivingSystemOutput = backend_->receivingSystemOutput();
    // With the system output elsewhere a lack of audio is expected, so the watchdog is held off.
    if (!state_.receivingSystemOutput)
        watchdogDeadline_ = now + kWatchdog;

    if (state_.status == LivePlaybackStatus::Connecting && !audioSeen_.load() && now >= watchdogDeadline_) {
        suspend(Fault::NoAudioProgress, "Waiting for system audio to return.", now);
        return;
    }

    const std::uint64_t callbacks = callbackCount_.load();
    // Any change in the count is progress. A stall suspends only a Running session here; Stopping
    // has its own deadline.
    if (callbacks == lastCallbackCount_) {
        if (state_.status == LivePlaybackStatus::Running && now >= watchdogDeadline_) {
            suspend(Fault::NoAudioProgress, "Waiting for system audio to return.", now);
            return;
        }
    } else {
        lastCallbackCount_ = callbacks;
        watchdogDeadline_ = now + kWatchdog;
    }

    state_.outputPeak = outputPeak_.load();
    state_.peakReductionDb = peakReductionDb_.load();

    if (state_.status == LivePlaybackStatus::Stopping) {
        if ((dryReached_.load() && backend_->readyToStop()) || now >= stopDeadline_) {
            stop();
            state_.message = "Playback routing is stopped.";
        }
        return;
    }

    // Until audio is seen the session stays Connecting, and the queued correction below is not
    // tried.
    if (!audioSeen_.load())
        return;

    state_.status = LivePlaybackStatus::Running;
    if (!state_.receivingSystemOutput) {
        state_.message = "macOS is using another output. Tavuno resumes when you return to BlackHole.";
    } else {
        if (!state_.correctionLoaded)
            state_.message = "Playing without EQ. No correction loaded.";
        else if (state_.bypassed)
            state_.message = "EQ is off. Unprocessed audio continues through Velmora.";
        else
            state_.message = "Live EQ is on. Each ear uses its saved correction.";
        if (state_.peakReductionDb > 0.1) {
            // Large enough for the greatest float, which prints as 39 digits, a point and six
            // decimals.
            char number[64];
            std::snprintf(number, sizeof number, "%f", state_.peakReductionDb);
            state_.message += " Peak protection is reducing level by ";
            state_.message += number;
            state_.message += " dB; the EQ filters are unchanged.";
        }
    }

    // Comes last because applyCorrection() stages only when the status is Running, and its message
    // should replace the one just written.
    applyQueuedIfIdle();
}

void LivePlaybackController::pauseForAudioCheck()
{
    // A second pause keeps the first snapshot rather than taking one of a stopped session.
    if (audioCheckResume_ || !state_.routingEngaged || state_.status == LivePlaybackStatus::Stopping)
        return;
    AudioCheckResume resume;
    resume.route = state_.route;
    resume.bypassed = state_.bypassed;
    if (state_.correctionLoaded && activeProfile_)
        resume.profile = activeProfile_;
    stop();
    // Stored after stop(), which would otherwise clear it.
    audioCheckResume_ = std::move(resume);
}

bool LivePlaybackController::resumeAfterAudioCheck()
{
    // Nothing was paused, which counts as success.
    if (!audioCheckResume_)
        return true;
    AudioCheckResume resume = std::move(*audioCheckResume_);
    // Used once: if the resume fails, the snapshot is gone and the user has to start again.
    audioCheckResume_.reset();
    if (!backend_->receivingSystemOutput()) {
        state_.message = "Playback not resumed because the system output changed.";
        return false;
    }
    const bool started = startImpl(resume.profile ? &*resume.profile : nullptr, resume.route, false);
    if (started && state_.routingEngaged && state_.status != LivePlaybackStatus::Stopping) {
        // Applied after the start, which switches bypass off for any corrected session.
        const bool bypassed = resume.bypassed || !state_.correctionLoaded;
        bypass_.store(bypassed);
        state_.bypassed = bypassed;
        if (queuedProfile_)
            queuedKeepBypass_ = resume.bypassed;
    }
    return started;
}

void LivePlaybackController::setBypassed(bool bypassed)
{
    if (!state_.routingEngaged || state_.status == LivePlaybackStatus::Stopping)
        return;
    // Without a correction bypass stays on whatever is asked. The queue below keeps the raw wish,
    // so asking for false now lets a queued correction be heard once it is applied.
    const bool value = bypassed || !state_.correctionLoaded;
    bypass_.store(value);
    state_.bypassed = value;
    if (queuedProfile_)
        queuedKeepBypass_ = bypassed;
}

void LivePlaybackController::refreshAvailability(const Capability& capability)
{
    // An open, waiting or failed session owns its status and message; a routine availability check
    // must not replace them.
    if (opened_ || state_.status == LivePlaybackStatus::Waiting || state_.status == LivePlaybackStatus::Failed)
        return;
    state_.permission = capability.permission;
    state_.status = capability.available ? LivePlaybackStatus::Stopped : LivePlaybackStatus::Unavailable;
    state_.message = capability.available ? "Playback routing is stopped." : capability.message;
}

void LivePlaybackController::requestCapturePermission(SystemAudioBackend::PermissionCallback callback)
{
    // While open, or when the backend cannot ask, this returns without passing the callback on.
    if (!opened_ && backend_->canRequestCapturePermission())
        backend_->requestCapturePermission(std::move(callback));
}

std::string LivePlaybackController::restoreOutput(const OutputRestorePlan& plan)
{
    if (opened_)
        return "Stop routing before restoring output.";
    const auto fresh = backend_->outputRestorePlan();
    // The plan is carried out only if a fresh one names the same target, since the destination may
    // have changed after the user saw it.
    if (fresh && fresh->targetUid == plan.targetUid)
        return backend_->restoreOutput(plan);
    return "Playback destination changed. Review Restore output again.";
}

}  // namespace velmora::live
