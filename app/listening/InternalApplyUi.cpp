// In-app audition: a local stereo file heard through the saved final render,
// played by the measurement engine on the chosen outputs.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/project/ProjectLocations.h"
#include "core/profile/ProfileDomain.h"

#include <stdexcept>

namespace velmora::app
{

namespace
{

// The chosen output channel, or the n-th active one of the open device when
// none is chosen.
core::AudioChannelMapping outputChoice(const core::AudioChannelMapping& chosen,
                                       const core::AudioDeviceCapabilities& capabilities, size_t activeIndex)
{
    // An index of zero or more counts as a choice and is returned unchanged, even if that channel
    // is not among the active ones.
    if (chosen.index >= 0)
        return chosen;
    core::AudioChannelMapping fallback;
    // With active outputs 2 and 3 and an activeIndex of 1, the fallback index becomes 3. With a
    // single active output, activeIndex 1 finds nothing and the default-constructed mapping is
    // returned.
    if (capabilities.activeOutputs.size() > activeIndex)
        fallback.index = capabilities.activeOutputs[activeIndex];
    // The name list is indexed by device channel, not by position among the active ones, so it
    // needs its own bounds check. If it is too short, the index is still returned and the name
    // keeps its default.
    if (fallback.index >= 0 && static_cast<size_t>(fallback.index) < capabilities.outputChannelNames.size())
        fallback.name = capabilities.outputChannelNames[static_cast<size_t>(fallback.index)];
    return fallback;
}

} // namespace

void MainComponent::recordListening(bool needsAttention, const juce::String& message)
{
    actionResults_.record(guidepresentation::GuideOperation::localListening, needsAttention, message.toStdString());
}

void MainComponent::toggleInternalApply()
{
    // System-wide live playback and an audition never run together.
    if (liveController_ != nullptr)
        liveController_->stop();

    // One button both starts and stops, so the engine's own flag, not the button text, decides
    // what this click means.
    if (engine_.auditionActive.load())
    {
        engine_.stopInternalZidadEroza();
        internalApplyButton_.setButtonText("Play");
        listeningStopped_ = false;
        recordListening(false, "Playback stopped. Select Play to choose a local stereo file.");
        showOutcome(guidepresentation::GuideOperation::internalApply, false,
                    "Internal zidad Eroza stopped. The saved calibration is unchanged.");
        refreshGuide();
        return;
    }
    // Both conditions are checked before the engine's audio is initialised or a file dialog opens.
    if (!profile_ || !projectSaved_)
    {
        recordListening(true, "Save or reopen a completed profile before selecting Play.");
        showOutcome(guidepresentation::GuideOperation::internalApply, true,
                    "Save or reopen the completed calibration profile before internal Apply.");
        refreshGuide();
        return;
    }
    try
    {
        // The mapping choices and capabilities read below depend on the playback device, so audio
        // is set up first. Error strings from the engine become exceptions, which brings them all
        // to the one catch block.
        if (const auto error = engine_.initialisePlaybackAudio(); error.isNotEmpty())
            throw std::runtime_error(error.toStdString());
        refreshMappingChoices(true);
        // Resolved before the file dialog, so a profile that cannot be resolved is reported
        // without first asking for a file.
        const auto current = core::ProfileDomain::resolveCurrentAccepted(*profile_);
        const auto capabilities = engine_.capabilities();
        const auto mapping = selectedMapping();
        const auto left = outputChoice(mapping.leftOutput, capabilities, 0);
        const auto right = outputChoice(mapping.rightOutput, capabilities, 1);
        const juce::String device = fromUtf8(capabilities.outputDevice);

        const auto chosen = chooseFiles_({ "Choose stereo audio for internal Apply",
                                           existingFolderOrHome(juce::File::getSpecialLocation(
                                               juce::File::userMusicDirectory)),
                                           "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a",
                                           juce::FileBrowserComponent::openMode
                                               | juce::FileBrowserComponent::canSelectFiles });
        // Cancelling the dialog is not a failure: nothing is recorded and the button keeps its
        // text.
        if (chosen.isEmpty())
            return;
        const juce::File file = chosen.getReference(0);
        if (const auto error = engine_.startInternalZidadEroza(current.render, file.getFullPathName(), device, left, right);
            error.isNotEmpty())
            throw std::runtime_error(error.toStdString());

        // The panel changes only after the engine has accepted the file, so a failed start never
        // shows "Stop".
        listeningStopped_ = false;
        recordListening(false, "Local-file playback started. Use Bypass to compare, or Stop to finish.");
        // A new audition begins with Bypass shown as off; without a notification the toggle's
        // click handler does not run.
        bypassToggle_.setToggleState(false, juce::dontSendNotification);
        internalApplyButton_.setButtonText("Stop");
        showOutcome(guidepresentation::GuideOperation::internalApply, false,
                    ("INTERNAL audition: " + file.getFileName() + juce::String::fromUTF8(" \xe2\x86\x92 ") + device
                     + " through the saved final Render. Bypass compares unprocessed file playback.")
                        .toStdString());
        refreshGuide();
    }
    catch (const std::exception& error)
    {
        // Engine errors were converted with toStdString, which yields UTF-8, so they must be
        // decoded as UTF-8 to keep non-ASCII names readable.
        const juce::String reason = juce::String::fromUTF8(error.what());
        recordListening(true, "Playback unavailable: " + reason);
        showOutcome(guidepresentation::GuideOperation::internalApply, true,
                    ("Internal Apply unavailable: " + reason).toStdString());
        refreshGuide();
    }
}

} // namespace velmora::app
