/*
 * Holds the state machine for live playback and the data it shares with the audio callback. The
 * message thread calls start, poll and the rest, and reads the result from one published state;
 * process() runs on the I/O thread. A new correction passes between them through two renderer
 * slots: the standby slot is prepared, its index is stored in handover_, and the answer is picked
 * up by poll(). Deadlines, retries and requested stops advance only in poll(), so it has to be
 * called regularly.
 */
#pragma once

#include "core/dsp/EqGainCompensation.h"
#include "core/dsp/RenderDsp.h"
#include "core/dsp/StereoPeakGuard.h"
#include "core/model/CalibrationProfile.h"
#include "live/SystemAudioBackend.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::live {

// A normal session goes from Stopped through Connecting to Running, and through Stopping when
// asked to end.
enum class LivePlaybackStatus : std::int32_t {
    Unavailable = 0,
    Stopped = 1,
    Connecting = 2,
    Running = 3,
    Stopping = 4,
    // The backend is closed but the session is still wanted; poll() keeps retrying.
    Waiting = 5,
    // Stays until a new start or requestStop(); availability checks do not lift it.
    Failed = 6,
};

// Which saved correction is playing; all empty without a correction.
struct Identity {
    std::string profileId;
    std::string runId;
    std::string revisionId;
    std::string targetId;
    std::string targetVersion;
    std::string correctionId;
    std::string renderId;
    std::string renderVersion;
};

// The published state, read by the interface after every call and tick.
struct LivePlaybackState {
    Identity identity;
    OutputRoute route;
    LivePlaybackStatus status = LivePlaybackStatus::Unavailable;
    Permission permission = Permission::Unsupported;
    // Grows with each start attempt, failed ones included, and tells events of different sessions
    // apart.
    std::uint64_t generation = 0;
    // Differs from routingEngaged: while Waiting the route is closed but still engaged, and while
    // Stopping it is open but no longer engaged.
    bool routeOpen = false;
    bool bypassed = false;
    bool correctionLoaded = false;
    bool routingEngaged = false;
    bool receivingSystemOutput = false;
    bool routeAvailable = false;
    // The value saved in the render, not the gain applied; that is playbackGainDb.
    double preampDb = 0.0;
    double headroomDb = 0.0;
    // Playback gain minus preamp: -3 dB played with a -6 dB preamp gives 3 dB.
    double gainOffsetDb = 0.0;
    float outputPeak = 0.0f;
    double playbackGainDb = 0.0;
    double peakReductionDb = 0.0;
    std::uint64_t peakGuardLatencyFrames = 0;
    Fault fault = Fault::None;
    std::string message;
};

// The state machine of live playback. Every operation except process() runs on
// the message thread; process() is the backend's real-time callback and shares
// only atomics and the prepared buffers with the rest.
class LivePlaybackController final : public AudioConsumer {
public:
    using Clock = std::chrono::steady_clock;

    // What a pause must remember to start again. An empty profile means resuming without
    // correction.
    struct AudioCheckResume {
        OutputRoute route;
        bool bypassed = false;
        std::optional<core::CalibrationProfile> profile;
    };

    // Takes ownership of the backend and throws std::invalid_argument if it is null.
    explicit LivePlaybackController(std::unique_ptr<SystemAudioBackend> backend);
    ~LivePlaybackController() override;

    // Not copyable: open() hands the backend a reference to this very object.
    LivePlaybackController(const LivePlaybackController&) = delete;
    LivePlaybackController& operator=(const LivePlaybackController&) = delete;

    // A live reference that later calls change; copy it to keep a snapshot.
    const LivePlaybackState& state() const { return state_; }
    bool isOpen() const { return opened_; }
    SystemAudioBackend& backend() { return *backend_; }
    const SystemAudioBackend& backend() const { return *backend_; }
    // Not cleared by stop(), so a value here does not prove that anything is playing.
    const std::optional<core::CalibrationProfile>& activeProfile() const { return activeProfile_; }
    const std::optional<core::CalibrationProfile>& queuedProfile() const { return queuedProfile_; }
    const core::RenderRecord& render() const { return render_; }
    std::uint64_t requestSerial() const { return requestSerial_.load(); }

    bool start(const core::CalibrationProfile& profile, const OutputRoute& route, bool measuringOrAuditioning);
    bool startUncorrected(const OutputRoute& route, bool measuringOrAuditioning);
    void stop();
    // Returns at once when open; poll() completes the stop.
    void requestStop();
    void setBypassed(bool bypassed);
    void pauseForAudioCheck();
    bool resumeAfterAudioCheck();
    void poll(Clock::time_point now);
    void refreshAvailability(const Capability& capability);
    void requestCapturePermission(SystemAudioBackend::PermissionCallback callback);
    std::string restoreOutput(const OutputRestorePlan& plan);

    // Hands a new profile revision to playback: crossfaded while running,
    // queued otherwise. False (with the reason in the message) leaves the
    // playing correction untouched.
    bool applyCorrection(const core::CalibrationProfile& profile, bool keepBypass);
    // Makes sure neither a queued nor a staged older correction is ever heard.
    void supersedePendingCorrection();

    void process(std::uint64_t generation, const float* left, const float* right, float* const* outputs,
                 std::size_t outputCount, std::size_t frames, bool flagged) noexcept override;

private:
    // Hand-over values shared with the I/O thread.
    static constexpr int kHandoverIdle = -1;
    // Negative like the idle value, because 0 and 1 in the same variable name the slot to fade to.
    // commitHandover() acts on this one.
    static constexpr int kHandoverSwapped = -2;
    // poll() answers this by dropping the pending profile and going back to idle.
    static constexpr int kHandoverCancelled = -3;

    bool startImpl(const core::CalibrationProfile* profile, const OutputRoute& route, bool measuringOrAuditioning);
    void suspend(Fault fault, const std::string& text, Clock::time_point now);
    void retry(Clock::time_point now);
    void fail(Fault fault, const std::string& text);
    void resetHandover();
    void prepareRealtime(bool withCorrection);
    void stageCorrection(const core::CalibrationProfile& profile, const Identity& identity,
                         const core::RenderRecord& render, bool keepBypass);
    void commitHandover();
    void applyQueuedIfIdle();

    // Real-time helpers; I/O thread only.
    void silence(float* const* outputs, std::size_t outputCount, std::size_t frames) noexcept;
    void raiseFault(Fault fault) noexcept;
    void handoverBeforeBlock() noexcept;
    void handoverAfterFade() noexcept;

    std::unique_ptr<SystemAudioBackend> backend_;
    LivePlaybackState state_;
    std::optional<core::CalibrationProfile> activeProfile_;
    std::optional<AudioCheckResume> audioCheckResume_;
    // True from just before the backend is opened until stop() or suspend().
    bool opened_ = false;
    Clock::time_point retryAt_{};
    Clock::time_point stopDeadline_{};
    Clock::time_point watchdogDeadline_{};
    core::RenderRecord render_;

    // Correction hand-over.
    std::array<core::RenderDsp, 2> slots_;
    std::array<std::atomic<bool>, 2> slotLoaded_{};
    // The standby slot is 1 minus this, and it is the one that staging writes.
    std::atomic<int> activeSlot_{0};
    std::atomic<int> fadeSlot_{-1};
    bool fadeReversing_ = false;
    std::uint64_t fadeLength_ = 1;
    std::uint64_t fadePosition_ = 0;
    // Staging stores this last, so the slot, its loaded flag and the serial are in place before
    // the other thread sees the request.
    std::atomic<std::int32_t> handover_{kHandoverIdle};
    // Superseding adds one. A staged correction is committed only while its own serial still
    // equals this.
    std::atomic<std::uint64_t> requestSerial_{0};
    std::atomic<std::uint64_t> stagedSerial_{0};
    // The staged values wait here and reach the published state only on commit, so the state keeps
    // describing the earlier correction until then.
    Identity stagedIdentity_;
    core::RenderRecord stagedRender_;
    double stagedGainDb_ = 0.0;
    std::optional<core::CalibrationProfile> pendingProfile_;
    // Holds one entry: a newer correction replaces an older one.
    std::optional<core::CalibrationProfile> queuedProfile_;
    // Has meaning only while queuedProfile_ holds a value.
    bool queuedKeepBypass_ = false;

    // Real-time members, prepared by a start while no I/O runs.
    std::uint64_t rtGeneration_ = 0;
    // The callback's own copy, so it need not read state_, which the message thread changes.
    OutputRoute rtRoute_;
    std::vector<float> dryLeft_, dryRight_, wetLeft_, wetRight_, scratchLeft_, scratchRight_;
    core::StereoPeakGuard peakGuard_;
    double bypassMix_ = 0.0;
    double bypassStep_ = 1.0;
    // Starts on, as there is no correction to hear before a start.
    std::atomic<bool> bypass_{true};
    std::atomic<bool> audioSeen_{false};
    std::atomic<bool> dryReached_{false};
    std::atomic<std::int32_t> fault_{0};
    std::atomic<float> outputPeak_{0.0f};
    std::atomic<float> peakReductionDb_{0.0f};
    std::atomic<std::uint64_t> callbackCount_{0};
    // Used by the message thread alone, to see whether callbacks advanced since the last poll.
    std::uint64_t lastCallbackCount_ = 0;
};

}  // namespace velmora::live
