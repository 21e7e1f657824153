// Start-up playback: when the system already plays into the capture device,
// the remembered output is restored and played without EQ within the first
// seconds; and the audio-capture permission is asked for when undecided.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/project/FilePaths.h"
#include "core/files/FileReplacement.h"

namespace velmora::app
{

namespace
{

// With at least 1000 ms between them, the fifth and last try comes no sooner than four seconds
// after the first.
constexpr int maximumStartupTries = 5;
constexpr juce::uint32 startupRetryMs = 1000;

} // namespace

juce::File MainComponent::playbackOutputFile() const
{
    return recoveryRoot_.getSiblingFile("playback-output");
}

// Replaced whole, so a crash never leaves half a UID.
bool MainComponent::rememberPlaybackOutput(const std::string& uid)
{
    const juce::File file = playbackOutputFile();
    file.getParentDirectory().createDirectory();
    // The UID is written without any decoration. A false result does not undo the selection;
    // selectLiveOutput merely adds a sentence to the status.
    return core::replaceFileIfPossible(pathOf(file), uid);
}

void MainComponent::initialisePlaybackAccess()
{
    // The remembered output is restored first, so the request's own status text comes last and
    // stays visible.
    restorePlaybackPreference();
    if (!liveController_->isOpen() && liveController_->backend().canRequestCapturePermission())
    {
        permissionRequested_.startCorrectedAfterGrant = false;
        requestPlaybackPermission(true);
    }
}

void MainComponent::restorePlaybackPreference()
{
    // A missing file reads as an empty string, which sends pollStartupPlayback to its search for
    // an unambiguous output.
    rememberedOutputUid_ = playbackOutputFile().loadFileAsString().trim().toStdString();
    startupPlaybackAttempts_ = 0;
    startupPlaybackLastMs_ = 0;
    startupPlaybackPending_ = true;
    // An engaged route keeps its output; otherwise an old selection must not pass for the
    // remembered one.
    if (!liveController_->state().routingEngaged)
        liveRoute_.reset();
    pollStartupPlayback();
    refreshUi();
}

void MainComponent::pollStartupPlayback()
{
    // A measurement, test or capture pause only postpones the start: the pending flag stays set
    // and no try is used up.
    if (!startupPlaybackPending_ || measuringOrTesting() || livePausedForCapture_)
        return;
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    // The first try does not wait. Unsigned subtraction survives the counter's wrap: from
    // 4294967000 to 704 gives 1000, so the next try is due.
    if (startupPlaybackAttempts_ > 0 && now - startupPlaybackLastMs_ < startupRetryMs)
        return;
    auto& backend = liveController_->backend();
    if (liveController_->state().routingEngaged || !backend.receivingSystemOutput())
    {
        // The system does not play into the capture device: nothing to restore.
        startupPlaybackPending_ = false;
        return;
    }
    ++startupPlaybackAttempts_;
    startupPlaybackLastMs_ = now;

    const auto routes = backend.outputs();
    // A remembered UID is matched exactly, with no substitute if that device is absent, so sound
    // does not start on an unexpected output.
    if (!rememberedOutputUid_.empty())
    {
        for (const auto& route : routes)
            if (route.uid == rememberedOutputUid_)
            {
                liveRoute_ = route;
                break;
            }
    }
    else
    {
        std::vector<live::OutputRoute> candidates;
        for (const auto& route : routes)
            if (route.usable && !route.uid.empty() && route.outputChannels > 1 && route.leftChannel != route.rightChannel)
                candidates.push_back(route);
        const auto capabilities = audioCapabilities_();
        std::vector<live::OutputRoute> nameMatches;
        if (capabilities.open)
            for (const auto& route : candidates)
                if (route.name == capabilities.outputDevice)
                    nameMatches.push_back(route);
        // One output whose name equals the open device's output is preferred, then a sole
        // candidate. Two usable outputs without a single name match leave the choice to the user.
        if (nameMatches.size() == 1)
            liveRoute_ = nameMatches.front();
        else if (candidates.size() == 1)
            liveRoute_ = candidates.front();
        // Kept in memory for the remaining tries; the preference file is not written here.
        if (liveRoute_)
            rememberedOutputUid_ = liveRoute_->uid;
    }

    const auto capability = backend.capability();
    const bool triesLeft = startupPlaybackAttempts_ < maximumStartupTries;
    if (capability.available)
    {
        // The UID comparison keeps an output left over from earlier from being started in place of
        // the remembered one.
        if (liveRoute_ && liveRoute_->uid == rememberedOutputUid_ && liveController_->startUncorrected(*liveRoute_, false))
        {
            startupPlaybackPending_ = false;
            liveStatusText_.clear();
            return;
        }
        liveStatusText_ = liveRoute_ ? liveController_->state().message
                                     : std::string("Choose a playback output in Audio. No unambiguous output is "
                                                   "available yet.");
        startupPlaybackPending_ = triesLeft;
    }
    else
    {
        liveStatusText_ = capability.message;
        // Retrying helps only if access is already granted. Otherwise polling ends, and a granted
        // automatic request begins again through restorePlaybackPreference.
        startupPlaybackPending_ = capability.permission == live::Permission::Granted && triesLeft;
    }
}

void MainComponent::requestPlaybackPermission(bool automatic)
{
    // Set before the in-flight check, so the latest caller decides how the answer is handled, even
    // when it joins a request already running.
    permissionRequested_.automatic = automatic;
    if (permissionRequested_.inFlight)
    {
        // The answer to the running request serves this action too.
        permissionRequested_.actionPending = true;
        return;
    }
    if (liveController_->isOpen() || !liveController_->backend().canRequestCapturePermission())
        return;
    permissionRequested_.inFlight = true;
    permissionRequested_.actionPending = true;
    liveStatusText_ = "Allow audio access in the macOS permission dialog to enable Tavuno playback.";
    refreshUi();
    // The answer is handed to the message loop before it touches the interface, and the
    // SafePointer covers a window closed while the system dialog was open.
    liveController_->requestCapturePermission(
        [window = juce::Component::SafePointer<MainComponent>(this)](live::Permission permission) {
            juce::MessageManager::callAsync([window, permission] {
                if (window != nullptr)
                    window->answerPermission(permission);
            });
        });
}

void MainComponent::answerPermission(live::Permission permission)
{
    permissionRequested_.inFlight = false;
    // The cached capability dates from before the answer, so it is dropped before the interface is
    // refreshed.
    liveCapabilityCache_.reset();
    const bool granted = permission == live::Permission::Granted;
    liveStatusText_ = granted ? "Audio access allowed."
                              : "Audio access was not allowed. Open Apple menu > System Settings > Privacy & "
                                "Security > Microphone and enable Velmora.";
    // A grant alone starts nothing: if the user has since stopped or restored the output,
    // actionPending is false.
    if (granted && permissionRequested_.actionPending)
    {
        // During a measurement or test even a manual request takes the start-up path, which waits
        // instead of playing into it.
        if (permissionRequested_.automatic || measuringOrTesting())
            restorePlaybackPreference();
        else if (liveRoute_)
        {
            if (permissionRequested_.startCorrectedAfterGrant)
                toggleLivePlayback();
            else
                liveController_->startUncorrected(*liveRoute_, false);
        }
    }
    permissionRequested_.actionPending = false;
    refreshUi();
}

} // namespace velmora::app
