#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::live {

// One physical stereo playback destination as a backend offers it and the
// controller remembers it.
struct OutputRoute {
    std::string uid;   // persistent device UID; the key the listening panel remembers
    std::string name;  // shown to the user; never part of route identity
    std::uint32_t outputChannels = 0;
    std::uint32_t leftChannel = 0;   // 0-based
    std::uint32_t rightChannel = 1;  // 0-based
    double sampleRate = 0.0;
    std::uint64_t maxBlockFrames = 0;  // the largest I/O block the route will ever deliver
    bool usable = false;
};

// Route identity: every field but the name; the rate compares with ==, so a NaN
// rate never matches anything.
bool isSameRoute(const OutputRoute& a, const OutputRoute& b);

// Whether playback may be opened on the route at all: non-empty usable UID, 2 to
// 64 channels, two distinct channels inside the device, a finite rate of 8 to
// 192 kHz and a block size of 1 to 32768 frames.
bool isWellFormedForPlayback(const OutputRoute& route);

// The operating system's decision on capturing system audio.
enum class Permission : std::int32_t {
    NotDetermined = 0,
    Granted = 1,
    Denied = 2,       // refused or restricted
    Unsupported = 3,  // this backend cannot ask
};

// What a backend can do right now.
struct Capability {
    bool available = false;
    Permission permission = Permission::Unsupported;
    bool feedbackExclusionVerified = false;
    bool clockSynchronizationVerified = false;
    std::string message;  // why `available` is false; empty when available
};

// A proposal to move the system output away from the capture device.
struct OutputRestorePlan {
    std::string targetUid;
    std::string targetName;
    std::string levelDescription;
    bool rememberedPhysicalOutput = false;
};

// Shared by backend events and the controller's state. Code 5 has no name: it is
// reserved and treated like RouteChanged and NoAudioProgress.
enum class Fault : std::int32_t {
    None = 0,
    ProcessingFailed = 1,
    BlockFlagged = 2,
    NonFiniteAudio = 3,
    RouteChanged = 4,
    NoAudioProgress = 6,
    StartFailed = 7,
};

struct BackendEvent {
    std::uint64_t generation = 0;  // the opening the event concerns
    Fault code = Fault::None;      // None: no event
};

// The real-time receiver of captured audio; the backend's I/O thread calls it
// once per cycle. Implementations take no lock, allocate nothing and never throw.
class AudioConsumer {
public:
    virtual ~AudioConsumer() = default;

    // left/right hold `frames` captured samples; outputs holds `outputCount`
    // channel arrays (entries may be null) indexed like the route's channels.
    virtual void process(std::uint64_t generation, const float* left, const float* right, float* const* outputs,
                         std::size_t outputCount, std::size_t frames, bool flagged) noexcept = 0;
};

// Everything that touches the operating system. All control operations run on
// the message thread; only AudioConsumer::process runs on the I/O thread.
class SystemAudioBackend {
public:
    using PermissionCallback = std::function<void(Permission)>;

    virtual ~SystemAudioBackend() = default;

    virtual Capability capability() const = 0;
    virtual std::vector<OutputRoute> outputs() const = 0;
    virtual bool canRequestCapturePermission() const;
    // The callback is called exactly once, possibly later and on another thread.
    virtual void requestCapturePermission(PermissionCallback callback);
    virtual void prepare(const OutputRoute& route);
    virtual void open(const OutputRoute& route, std::uint64_t generation, AudioConsumer& consumer) = 0;
    virtual std::string routingGuidance() const;
    virtual bool receivingSystemOutput() const;
    virtual std::optional<OutputRestorePlan> outputRestorePlan() const;
    virtual std::string restoreOutput(const OutputRestorePlan& plan);
    virtual void beginStop();
    virtual bool readyToStop() const;
    // Safe in every state; after it returns the consumer is no longer called.
    virtual void stop() = 0;
    virtual BackendEvent takeEvent() = 0;
};

// A backend for systems without native capture. `systemSupported` tells whether
// the operating system itself would be recent enough.
std::unique_ptr<SystemAudioBackend> makeUnavailableBackend(bool systemSupported);

}  // namespace velmora::live
