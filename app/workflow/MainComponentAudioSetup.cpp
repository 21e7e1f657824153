// The Audio sheet's routes and measurement mapping, and the setup check that
// binds a passed test tone per ear to the identity of the open setup.
#include "app/window/MainComponent.h"

#include "app/workflow/ChannelPresentation.h"
#include "app/workflow/SetupIdentity.h"
#include "core/acquisition/AcquisitionPreflight.h"

#include <stdexcept>

namespace velmora::app
{

namespace
{

using guidepresentation::GuideOperation;
using channelpresentation::LogicalSide;
using channelpresentation::RouteKind;

// Time one side may run before checkAudioTestTimeout cancels it. runAudioTestSide restarts it per
// side, so Left followed by Right may take up to 16 seconds.
constexpr double stallDeadlineMs = 8000.0;

// Item ids are the device channel index plus one, because 0 means no selection in a combo box. Id
// 3 gives index 2 and the third name; no selection gives index -1 and leaves the name unset. An
// index beyond the names is kept without a name.
core::AudioChannelMapping channelFrom(const juce::ComboBox& choice, const std::vector<std::string>& names)
{
    core::AudioChannelMapping channel;
    channel.index = choice.getSelectedId() - 1;
    if (channel.index >= 0 && static_cast<std::size_t>(channel.index) < names.size())
        channel.name = names[static_cast<std::size_t>(channel.index)];
    return channel;
}

juce::String trimmed(const juce::String& text)
{
    return text.trim();
}

const char* sideWord(core::ChannelSide side)
{
    return side == core::ChannelSide::Left ? "Left" : "Right";
}

} // namespace

// ---- Routes and mapping ------------------------------------------------------

core::ProductionAcquisitionMapping MainComponent::selectedMapping() const
{
    if (!audioCapabilities_)
        throw std::logic_error("No audio capability hook is installed");
    const auto capabilities = audioCapabilities_();
    const int setup = qmxSetupCombo_.getSelectedId();

    core::ProductionAcquisitionMapping mapping;
    mapping.interfaceName = capabilities.inputDevice;
    mapping.sampleRate = capabilities.sampleRate;
    mapping.leftInput = channelFrom(leftInputCombo_, capabilities.inputChannelNames);
    // Setup 3 has one input for both ears, so the right input choice is ignored.
    mapping.rightInput = setup == 3 ? mapping.leftInput : channelFrom(rightInputCombo_, capabilities.inputChannelNames);
    mapping.leftOutput = channelFrom(leftOutputCombo_, capabilities.outputChannelNames);
    mapping.rightOutput = channelFrom(rightOutputCombo_, capabilities.outputChannelNames);
    // Decided by the indices, not by the setup id: picking the same input twice in another setup
    // also counts as MonoParallel. Two unselected inputs are equal at -1, which is why the index
    // must also be at least 0.
    mapping.topology = mapping.rightInput.index == mapping.leftInput.index && mapping.leftInput.index >= 0
                           ? core::ProductionInputTopology::MonoParallel
                           : core::ProductionInputTopology::IndependentStereo;
    mapping.leftQmxId = trimmed(productIdTile_.getText()).toStdString();
    // The separate right id is read for setup 2; otherwise both ears carry the id from the first
    // tile.
    mapping.rightQmxId = (setup == 2 ? trimmed(rightQmxTile_.getText()) : trimmed(productIdTile_.getText())).toStdString();
    mapping.qmxIdentityVerified = qmxVerifiedToggle_.getToggleState();
    // Needs both the passed check and the ticked toggle, so clearing either one withdraws the
    // confirmation.
    mapping.leftPlaybackConfirmed = leftPathConfirmed_ && leftHeardToggle_.getToggleState();
    mapping.rightPlaybackConfirmed = rightPathConfirmed_ && rightHeardToggle_.getToggleState();
    mapping.oneClockConfirmed = oneClockToggle_.getToggleState();
    const int power = powerCombo_.getSelectedId();
    // The item id is cast straight to the enum, so ids 1 to 3 must stay in step with the enum's
    // values.
    mapping.powering = power >= 1 && power <= 3 ? static_cast<core::QmxPoweringMode>(power)
                                                : core::QmxPoweringMode::Unspecified;
    return mapping;
}

void MainComponent::refreshMappingChoices(bool keepSelection)
{
    // Done ahead of the early return, so the tiles are refreshed even when the channel lists have
    // not changed.
    refreshAudioSummaryTiles();
    // Read before the signature is stored below, after which a first fill could no longer be told
    // from a later one.
    const bool firstFill = mappingSignature_.empty();
    const auto capabilities = audioCapabilities_();
    const auto signature = channelpresentation::capabilitySignature(capabilities);
    if (signature == mappingSignature_)
        return;

    juce::ComboBox* choices[] = { &leftInputCombo_, &rightInputCombo_, &leftOutputCombo_, &rightOutputCombo_ };
    int kept[4] = { 0, 0, 0, 0 };
    // An id is a position on one device: id 3 on another interface would be a different channel.
    // The choices therefore carry over when both devices are the same, and otherwise start empty.
    if (keepSelection && capabilities.inputDevice == mappingInputDevice_
        && capabilities.outputDevice == mappingOutputDevice_)
        for (int i = 0; i < 4; ++i)
            kept[i] = choices[i]->getSelectedId();

    mappingSignature_ = signature;
    mappingInputDevice_ = capabilities.inputDevice;
    mappingOutputDevice_ = capabilities.outputDevice;
    for (auto* choice : choices)
        choice->clear(juce::dontSendNotification);

    // Unnamed channels are left out of the list but still counted, so an id stays the true channel
    // index plus one. With the second of three names empty, the items are 1 and 3.
    for (std::size_t i = 0; i < capabilities.inputChannelNames.size(); ++i)
        if (!capabilities.inputChannelNames[i].empty())
        {
            leftInputCombo_.addItem(channelpresentation::routeLabel(LogicalSide::Left, RouteKind::Input, i), static_cast<int>(i) + 1);
            rightInputCombo_.addItem(channelpresentation::routeLabel(LogicalSide::Right, RouteKind::Input, i), static_cast<int>(i) + 1);
        }
    for (std::size_t i = 0; i < capabilities.outputChannelNames.size(); ++i)
        if (!capabilities.outputChannelNames[i].empty())
        {
            leftOutputCombo_.addItem(channelpresentation::routeLabel(LogicalSide::Left, RouteKind::Output, i), static_cast<int>(i) + 1);
            rightOutputCombo_.addItem(channelpresentation::routeLabel(LogicalSide::Right, RouteKind::Output, i), static_cast<int>(i) + 1);
        }

    // A kept id whose channel is no longer listed reads back as 0, so the active channels below
    // can fill it.
    for (int i = 0; i < 4; ++i)
        if (kept[i] > 0)
            choices[i]->setSelectedId(kept[i], juce::dontSendNotification);

    const auto& inputs = capabilities.activeInputs;
    const auto& outputs = capabilities.activeOutputs;
    // Fills a choice that is still empty and leaves a kept selection alone.
    const auto fill = [](juce::ComboBox& choice, int id) {
        if (choice.getSelectedId() == 0)
            choice.setSelectedId(id, juce::dontSendNotification);
    };
    if (!inputs.empty())
    {
        fill(leftInputCombo_, inputs[0] + 1);
        // A single active input serves both ears: active input 2 selects id 3 on both sides, while
        // inputs 0 and 1 select ids 1 and 2. Outputs differ: with one active, the right output is
        // not filled.
        fill(rightInputCombo_, (inputs.size() >= 2 ? inputs[1] : inputs[0]) + 1);
    }
    if (!outputs.empty())
        fill(leftOutputCombo_, outputs[0] + 1);
    if (outputs.size() >= 2)
        fill(rightOutputCombo_, outputs[1] + 1);

    // Runs once the selections have settled, because the identity is built from the selected
    // mapping; run earlier, it would see half-filled choices.
    synchronizeSetupCheck();
    if (firstFill)
        setupStatusLabel_.setText("Choose your devices, then select Check setup.", juce::dontSendNotification);
}

void MainComponent::changeSelectedRoute(bool input)
{
    // Passes for the old route are dropped, and a running test cancelled, before the device is
    // reconfigured.
    synchronizeSetupCheck();
    const auto error = applySelectedRouteActivation(input);
    if (error.isNotEmpty())
        showOutcome(GuideOperation::audioSetup, true, error.toStdString());
    else
        showOutcome(GuideOperation::audioSetup, false, "Audio route selected. Check the Left and Right test sounds.");
    refreshUi();
}

// Makes the selected left and right channels the device's active ones for that direction. Returns
// an empty string on success, otherwise the text to show.
juce::String MainComponent::applySelectedRouteActivation(bool inputs)
{
    auto* device = engine_.deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return "Choose an audio device before selecting a route.";
    const auto& left = inputs ? leftInputCombo_ : leftOutputCombo_;
    const auto& right = inputs ? rightInputCombo_ : rightOutputCombo_;
    const auto names = inputs ? device->getInputChannelNames() : device->getOutputChannelNames();
    const auto indices = channelpresentation::selectedRouteIndices(left.getSelectedId(), right.getSelectedId(),
                                                                   static_cast<std::size_t>(names.size()));
    if (indices.empty())
        return "Choose a usable audio channel.";

    // Starts from the current setup, so the devices, sample rate, buffer size and the other
    // direction's channels are requested unchanged.
    auto setup = engine_.deviceManager.getAudioDeviceSetup();
    // The selected channels replace the active set instead of adding to it. The default-channels
    // flag below must be off, or JUCE ignores this set and opens the device's defaults.
    auto& channels = inputs ? setup.inputChannels : setup.outputChannels;
    channels.clear();
    for (const int index : indices)
        channels.setBit(index);
    (inputs ? setup.useDefaultInputChannels : setup.useDefaultOutputChannels) = false;
    const auto error = engine_.deviceManager.setAudioDeviceSetup(setup, true);

    // Refreshed even after a failed activation, so the choices and tiles follow the state the
    // device was left in.
    refreshMappingChoices(true);
    refreshChannelPresentationOverlays();
    refreshAudioSummaryTiles();
    if (error.isEmpty())
        return {};
    return "Could not activate the selected audio route: " + error;
}

void MainComponent::refreshAudioSummaryTiles()
{
    const auto capabilities = audioCapabilities_();
    const auto setup = engine_.deviceManager.getAudioDeviceSetup();
    // The output tile names the live route, while the input tile names the measurement input, and
    // the rate and buffer come from the device manager's setup.
    outputButton_.setValueText(liveRoute_ ? juce::String::fromUTF8(liveRoute_->name.c_str()) : juce::String("Choose"));
    inputButton_.setValueText(capabilities.open && !capabilities.inputDevice.empty()
                                  ? juce::String::fromUTF8(capabilities.inputDevice.c_str())
                                  : juce::String("Choose"));
    sampleRateButton_.setValueText(setup.sampleRate > 0.0 ? juce::String(channelpresentation::formatSampleRate(setup.sampleRate))
                                                          : juce::String("Choose"));
    bufferButton_.setValueText(setup.bufferSize >= 1 ? juce::String(setup.bufferSize) + " samples" : juce::String("Choose"));
}

// ---- Setup check ---------------------------------------------------------------

void MainComponent::beginAudioTest(bool pathCheck)
{
    // If the setup changed during a test, this cancels that test, and the press then goes on to
    // start a new one instead of being taken as a cancel.
    synchronizeSetupCheck();
    if (audioTestRunning_)
    {
        cancelAudioTest("Test cancelled. Select the test again to retry.");
        return;
    }
    // A busy engine makes the press do nothing; tested before live playback is paused, so there is
    // nothing to resume.
    if (engine_.running.load())
        return;
    // Playback stays paused until failed or finishAudioTestSide resumes it, so an early return
    // added below has to resume it as well.
    if (liveController_ != nullptr)
        liveController_->pauseForAudioCheck();
    const auto failed = [this](const juce::String& text) {
        if (liveController_ != nullptr)
            liveController_->resumeAfterAudioCheck();
        actionResults_.record(GuideOperation::audioSetup, true, text.toStdString());
        refreshUi();
    };

    if (!audioCapabilities_().open)
    {
        const auto error = openMeasurementAudio_ ? openMeasurementAudio_() : engine_.initialiseCalibrationAudio();
        if (error.isNotEmpty())
        {
            failed("Audio could not open: " + error);
            return;
        }
        // Opening can change the channel lists, and the choices must match them before
        // selectedMapping reads the routes.
        refreshMappingChoices(true);
    }
    // Set by checkAudioTestTimeout when a test ended without a single sample.
    if (reselectDevicesBeforeTest_)
    {
        const auto capabilities = audioCapabilities_();
        const auto error = reopenMeasurementDevices_
                               ? reopenMeasurementDevices_(capabilities)
                               : engine_.selectDevices(capabilities.inputDevice, capabilities.outputDevice);
        // Called directly because a reopened device can have the same identity, in which case
        // synchronizeSetupCheck would keep the earlier passes.
        invalidatePathChecks();
        if (error.isNotEmpty())
        {
            failed("Could not reopen the selected audio path: " + error);
            return;
        }
        // Reached after a successful reopen; a failed one leaves the flag set, so the next press
        // tries again.
        reselectDevicesBeforeTest_ = false;
    }

    measurementAborted_ = false;
    measurementMessage_.clear();
    // The listening test confirms no path and leaves earlier passes as they are.
    if (!pathCheck)
    {
        runAudioTestSide(false, core::ChannelSide::Left);
        return;
    }
    // With setup 3 the ears are checked on separate presses: the first tests Left, the next tests
    // Right if Left has passed. A press after both have passed falls through and starts again from
    // Left.
    if (qmxSetupCombo_.getSelectedId() == 3 && leftPathConfirmed_ && !rightPathConfirmed_)
    {
        runAudioTestSide(true, core::ChannelSide::Right);
        return;
    }
    invalidatePathChecks();
    runAudioTestSide(true, core::ChannelSide::Left);
}

void MainComponent::testPlaybackPath(core::ChannelSide side)
{
    // Goes straight to the tone, without beginAudioTest's cancelling, pausing or opening. A Left
    // pass still continues to Right unless the setup is 3.
    runAudioTestSide(true, side);
}

void MainComponent::runAudioTestSide(bool pathCheck, core::ChannelSide side)
{
    // Must come before the test is marked as running, or a change found here would cancel the test
    // that is about to start.
    synchronizeSetupCheck();
    audioTestRunning_ = true;
    audioTestIsPathCheck_ = pathCheck;
    audioTestSide_ = static_cast<int>(side);
    // Identifies this launch. Cancelling or starting another side raises the counter, so a late
    // completion no longer matches and is dropped.
    const int generation = ++audioTestGeneration_;
    audioTestDeadlineMs_ = juce::Time::getMillisecondCounterHiRes() + stallDeadlineMs;

    auto& tile = pathCheck ? microphonePathTile_ : playbackPathTile_;
    tile.setValueText(sideWord(side));
    tile.setTileSelected(false);
    actionResults_.record(GuideOperation::audioSetup, false,
                          pathCheck ? "Checking headphone playback and microphone capture..."
                                    : "Playing Left, then Right. This listening test is optional.");

    // Taken after the synchronisation above, so it stands for the setup this tone is played on.
    // The generation tells launches apart, the epoch tells setups apart.
    const int epoch = pathCheckGeneration_;
    const auto mapping = selectedMapping();
    // The completion can arrive after the window has closed; the safe pointer is then null.
    const juce::Component::SafePointer<MainComponent> window(this);
    launchPathCheck_(side, mapping,
                     [window, pathCheck, side, epoch, generation](juce::String error) {
                         auto* self = window.getComponent();
                         if (self == nullptr || !self->audioTestRunning_ || generation != self->audioTestGeneration_)
                             return;
                         // Checks for a setup change before comparing epochs. A change found here
                         // cancels the test and moves the epoch, so a tone that passed on the old
                         // setup does not confirm the new one.
                         self->synchronizeSetupCheck();
                         if (self->pathCheckGeneration_ == epoch)
                             self->finishAudioTestSide(pathCheck, side, error);
                         else
                             self->refreshUi();
                     },
                     pathCheck);
    refreshUi();
}

void MainComponent::finishAudioTestSide(bool pathCheck, core::ChannelSide side, const juce::String& error)
{
    audioTestRunning_ = false;
    auto& tile = pathCheck ? microphonePathTile_ : playbackPathTile_;
    tile.meterLevel = -1.0f;
    tile.repaint();
    // Not called when Left leads straight on to Right, so live playback does not restart between
    // the two tones.
    const auto resumePlayback = [this] {
        if (liveController_ != nullptr)
            liveController_->resumeAfterAudioCheck();
    };

    // Cancellations arrive here too, with their text as the error. The passes are not touched:
    // after a failed Right in setup 3, Left stays confirmed and the next press repeats Right
    // alone, provided the setup is unchanged.
    if (error.isNotEmpty())
    {
        resumePlayback();
        tile.setValueText("Try again");
        actionResults_.record(GuideOperation::audioSetup, true, error.toStdString());
        refreshUi();
        return;
    }

    const bool left = side == core::ChannelSide::Left;
    if (pathCheck && left)
    {
        // Both the flag and the toggle are set, since selectedMapping requires the two together.
        leftPathConfirmed_ = true;
        leftHeardToggle_.setToggleState(true, juce::dontSendNotification);
        if (qmxSetupCombo_.getSelectedId() != 3)
        {
            runAudioTestSide(true, core::ChannelSide::Right);
            return;
        }
        // Playback resumes here because the test now waits for the microphone to be moved and
        // Check setup to be pressed again.
        resumePlayback();
        microphonePathTile_.setValueText("Left OK");
        actionResults_.record(GuideOperation::audioSetup, false,
                              "Left passed. Move your QMX to the right ear, then select Check setup again.");
        refreshUi();
        return;
    }
    if (!pathCheck && left)
    {
        runAudioTestSide(false, core::ChannelSide::Right);
        return;
    }

    if (pathCheck)
    {
        rightPathConfirmed_ = true;
        rightHeardToggle_.setToggleState(true, juce::dontSendNotification);
        // Validated after the right confirmation is set, as the mapping includes it. Two good
        // tones are not enough for readiness: the first remaining issue is shown instead, so a
        // result that is not ready must hold at least one.
        const auto result = core::AcquisitionPreflight::validate(selectedMapping(), audioCapabilities_());
        microphonePathTile_.setValueText(result.ready ? "Ready" : "Signal OK");
        microphonePathTile_.setTileSelected(result.ready);
        actionResults_.record(GuideOperation::audioSetup, false,
                              result.ready ? std::string("Setup checked. You can now measure.")
                                           : "Both signal paths passed. " + result.issues.front());
    }
    else
    {
        playbackPathTile_.setValueText("Played");
        playbackPathTile_.setTileSelected(true);
        actionResults_.record(GuideOperation::audioSetup, false,
                              "Left and Right played. When you are ready, insert the QMXs and select Check setup.");
    }
    resumePlayback();
    refreshUi();

    // Validated again, because the refresh above may have changed the state since the first
    // result.
    if (pathCheck && measureAfterSetupCheck_
        && core::AcquisitionPreflight::validate(selectedMapping(), audioCapabilities_()).ready)
    {
        const juce::Component::SafePointer<MainComponent> window(this);
        // Deferred so that the sheet closes after this completion has returned. The window and the
        // request are tested again, since either may be gone by then.
        juce::MessageManager::callAsync([window] {
            auto* self = window.getComponent();
            if (self == nullptr || !self->measureAfterSetupCheck_)
                return;
            self->closeToolSheet();
            self->openMeasurements(false);
        });
    }
}

void MainComponent::checkAudioTestTimeout()
{
    // The deadline was set at launch: a side started at 10000 ms is left alone until 18000 ms.
    if (!audioTestRunning_ || juce::Time::getMillisecondCounterHiRes() < audioTestDeadlineMs_)
        return;
    std::uint64_t samples = 0;
    {
        // Held so that the audio callback is not running while the position is read.
        const juce::ScopedLock lock(engine_.deviceManager.getAudioCallbackLock());
        samples = engine_.position;
    }
    // No samples at all means the stream never ran, so the next press reopens the devices. A stall
    // after some samples is simply retried.
    reselectDevicesBeforeTest_ = samples == 0;
    cancelAudioTest(samples > 0 ? "Audio test stalled after " + juce::String(static_cast<juce::uint64>(samples))
                                      + " samples. Select the test again to retry."
                                : juce::String("The selected audio stream delivered no samples. Select the test "
                                               "again to reopen this input/output path."));
}

void MainComponent::cancelAudioTest(const juce::String& text)
{
    if (!audioTestRunning_)
        return;
    // Raised before the engine is cancelled, so a completion caused by the cancel is ignored and
    // does not finish the test a second time.
    ++audioTestGeneration_;
    audioTestRunning_ = false;
    engine_.cancel();
    // Ends the test through the error path, which resumes playback and shows the text.
    finishAudioTestSide(audioTestIsPathCheck_, static_cast<core::ChannelSide>(audioTestSide_), text);
}

std::string MainComponent::setupCheckIdentity() const
{
    return app::setupCheckIdentity(audioCapabilities_(), selectedMapping(), qmxSetupCombo_.getSelectedId(),
                                   qmxCalibrationLeft_, qmxCalibrationRight_);
}

// Called before earlier passes are relied on. When the identity differs from the stored one, the
// passes are dropped; the first call finds an empty identity and just stores the current one.
void MainComponent::synchronizeSetupCheck()
{
    const auto identity = setupCheckIdentity();
    if (!setupCheckIdentity_.empty() && identity != setupCheckIdentity_)
        invalidatePathChecks();
    setupCheckIdentity_ = identity;
}

void MainComponent::invalidatePathChecks()
{
    // Cancelled first, because finishing the test writes its own tile text and result, which the
    // resets below then replace.
    if (audioTestRunning_)
        cancelAudioTest("Audio setup changed. Select the test again.");
    if (captureSetup_ != nullptr)
    {
        captureSetup_->setEnabled(false);
        captureSetup_->setLatestStatus("Audio setup changed. Return to Audio and select Check setup.");
    }
    // A pair whose Left capture still runs is ended by that capture's completion,
    // which finds the epoch moved and says why Right was not measured; ended here,
    // the Left result would read as a lone capture and Right would go unmentioned.
    const bool leftOfPairRunning = linkedPairActive_ && engine_.running.load()
                                   && workflow_.stage() == core::WorkflowStage::MeasuringLeft;
    if (!leftOfPairRunning)
        cancelLinkedMeasurement();
    // Completions still under way compare their epoch with this one and no longer match.
    ++pathCheckGeneration_;
    sessionId_ = juce::Uuid().toString().toStdString();
    pendingCaptureIntent_.reset();
    microphonePathTile_.setValueText("Pending");
    microphonePathTile_.setTileSelected(false);
    leftPathConfirmed_ = false;
    rightPathConfirmed_ = false;
    for (auto* toggle : { &leftHeardToggle_, &rightHeardToggle_ })
    {
        // Cleared without notification, so the toggles' listeners do not run in the middle of the
        // reset.
        toggle->setToggleState(false, juce::dontSendNotification);
        toggle->setEnabled(false);
    }
    invalidatePreflight();
}

void MainComponent::invalidatePreflight()
{
    // Drops the readiness result and its messages but not the passes of each ear, which
    // invalidatePathChecks clears before calling this.
    actionResults_.setupChanged();
    linkedPairMessage_.clear();
    listeningStopped_ = false;
    preflightPassed_ = false;
    setupStatusLabel_.setText("Choose your devices, then select Check setup.", juce::dontSendNotification);
}

void MainComponent::runPreflight()
{
    // First, because it may withdraw confirmations that the mapping below includes.
    synchronizeSetupCheck();
    if (presentationPreview_)
    {
        presentationPreview_ = false;
        previewResponse_.reset();
        previewTarget_.reset();
    }
    // The same mapping is validated and then bound, so the session gets exactly the one that was
    // found ready.
    const auto mapping = selectedMapping();
    const auto result = core::AcquisitionPreflight::validate(mapping, audioCapabilities_());
    preflightPassed_ = result.ready;
    setupStatusLabel_.setText(juce::String::fromUTF8(result.message().c_str()), juce::dontSendNotification);
    actionResults_.record(GuideOperation::audioSetup, !result.ready, result.message());
    // A mapping that is not ready is not bound, so a failed preflight leaves the session's mapping
    // alone.
    if (result.ready)
        bindMappingToSession(mapping);
    refreshUi();
}

} // namespace velmora::app
