/*
 * Decides whether a route can be played on and supplies the answers of a backend that has nothing
 * special to do: the base class replies to permission, routing and stop queries with neutral
 * results that let the caller carry on. The concrete backend at the end serves systems where
 * capture cannot run; it reports itself unavailable with a reason, lists no outputs and refuses to
 * open.
 */
#include "live/SystemAudioBackend.h"

#include <cmath>
#include <stdexcept>

namespace velmora::live {

bool isSameRoute(const OutputRoute& a, const OutputRoute& b)
{
    return a.uid == b.uid && a.usable == b.usable && a.outputChannels == b.outputChannels
           && a.leftChannel == b.leftChannel && a.rightChannel == b.rightChannel && a.sampleRate == b.sampleRate
           && a.maxBlockFrames == b.maxBlockFrames;
}

bool isWellFormedForPlayback(const OutputRoute& route)
{
    // The channel indices are 0-based, so on a 2-channel device the pair 0 and 2 fails because 2 <
    // 2 is false.
    return !route.uid.empty() && route.usable && route.outputChannels >= 2 && route.outputChannels <= 64
           && route.leftChannel < route.outputChannels && route.rightChannel < route.outputChannels
           && route.leftChannel != route.rightChannel && std::isfinite(route.sampleRate)
           && route.sampleRate >= 8000.0 && route.sampleRate <= 192000.0 && route.maxBlockFrames >= 1
           && route.maxBlockFrames <= 32768;
}

bool SystemAudioBackend::canRequestCapturePermission() const
{
    return false;
}

void SystemAudioBackend::requestCapturePermission(PermissionCallback callback)
{
    if (!callback)
        throw std::bad_function_call();
    // The answer comes on the calling thread before this function returns, so the caller must be
    // ready for it at once.
    callback(Permission::Unsupported);
}

void SystemAudioBackend::prepare(const OutputRoute&) {}

std::string SystemAudioBackend::routingGuidance() const
{
    return {};
}

bool SystemAudioBackend::receivingSystemOutput() const
{
    return true;
}

std::optional<OutputRestorePlan> SystemAudioBackend::outputRestorePlan() const
{
    return std::nullopt;
}

std::string SystemAudioBackend::restoreOutput(const OutputRestorePlan&)
{
    return "No external output routing to restore.";
}

void SystemAudioBackend::beginStop() {}

bool SystemAudioBackend::readyToStop() const
{
    // There is nothing to wind down by default, so stop() may follow beginStop() directly.
    return true;
}

namespace {

class UnavailableBackend final : public SystemAudioBackend {
public:
    explicit UnavailableBackend(bool systemSupported) : systemSupported_(systemSupported) {}

    Capability capability() const override
    {
        Capability result;
        result.available = false;
        // Both branches leave available false; they differ in the permission and in the reason
        // shown.
        if (systemSupported_) {
            result.permission = Permission::NotDetermined;
            result.message =
                "Live EQ native capture is not available in this build. Calibration and export are still available.";
        } else {
            result.permission = Permission::Unsupported;
            result.message = "Live EQ requires macOS 14.2 or later. Calibration and export are still available.";
        }
        return result;
    }

    std::vector<OutputRoute> outputs() const override { return {}; }

    void open(const OutputRoute&, std::uint64_t, AudioConsumer&) override
    {
        throw std::logic_error("Native system-audio capture is not linked in this build");
    }

    void stop() override {}

    // A default event has the code None, which means no event.
    BackendEvent takeEvent() override { return {}; }

private:
    bool systemSupported_;
};

}  // namespace

std::unique_ptr<SystemAudioBackend> makeUnavailableBackend(bool systemSupported)
{
    return std::make_unique<UnavailableBackend>(systemSupported);
}

}  // namespace velmora::live
