/*
 * Decides whether a local file can be auditioned on two chosen outputs, then renders that audition
 * one block at a time. The eligibility check resolves the output route and tries the filter setup
 * on a throwaway processor, so failures turn into text before playback starts. Rendering works
 * directly on the caller's two buffers, and its transport, filter and guard keep their state with
 * the caller between blocks.
 */
#include "audio/InternalFileAudition.h"

#include <exception>
#include <stdexcept>

#include "core/acquisition/AcquisitionPreflight.h"
#include "core/dsp/EqGainCompensation.h"

namespace velmora::audio {
namespace {

// Both index and name must match the open device, so a choice stored before the outputs changed is
// refused. With two output names, index 2 fails the range test; the negative test comes first
// because the cast would turn -1 into a huge index.
bool channelListed(const core::AudioChannelMapping& channel, const core::AudioDeviceCapabilities& caps) {
    if (channel.index < 0 || static_cast<std::size_t>(channel.index) >= caps.outputChannelNames.size()) return false;
    return !channel.name.empty() && channel.name == caps.outputChannelNames[static_cast<std::size_t>(channel.index)];
}

}  // namespace

std::pair<int, int> resolveInternalFileOutputRoute(const core::AudioDeviceCapabilities& caps,
                                                   const juce::String& playbackDevice,
                                                   const core::AudioChannelMapping& left,
                                                   const core::AudioChannelMapping& right) {
    if (!caps.open || caps.activeOutputs.size() < 2)
        throw std::invalid_argument("Internal Apply requires an available stereo playback output.");
    if (playbackDevice.isEmpty() || playbackDevice.toStdString() != caps.outputDevice)
        throw std::invalid_argument("The selected playback device changed. Select Left and Right outputs again.");
    if (!channelListed(left, caps) || !channelListed(right, caps) || left.index == right.index)
        throw std::invalid_argument("Select distinct, available Left and Right playback outputs.");
    // Being listed does not make a channel active, so this lookup can still fail; its exception is
    // replaced by a sentence fit for the user.
    try {
        return {core::activeCallbackIndex(left.index, caps.activeOutputs),
                core::activeCallbackIndex(right.index, caps.activeOutputs)};
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("Selected Left or Right playback output is not active.");
    }
}

juce::String internalFileAuditionEligibility(const core::RenderRecord& render,
                                             const core::AudioDeviceCapabilities& caps,
                                             const juce::String& playbackDevice,
                                             const core::AudioChannelMapping& left,
                                             const core::AudioChannelMapping& right, bool captureRunning) {
    if (captureRunning) return "Stop acquisition before internal Apply.";
    try {
        resolveInternalFileOutputRoute(caps, playbackDevice, left, right);
        // The results are discarded: these two calls matter here for the exceptions they raise
        // when the render cannot be used at this sample rate.
        core::RenderDsp scratch;
        scratch.prepare(render, caps.sampleRate);
        core::calculateEqGainCompensation(render, caps.sampleRate);
    } catch (const std::exception& e) {
        return juce::String(e.what());
    }
    return {};
}

void renderInternalFileAuditionBlock(juce::AudioTransportSource& transport, core::RenderDsp& dsp, float* left,
                                     float* right, int frames, core::StereoPeakGuard* guard) {
    // Checked before the view is built, since the view uses these pointers and this length as they
    // are.
    if (left == nullptr || right == nullptr || frames < 0)
        throw std::invalid_argument("Internal Apply requires two playback buffers");
    float* channels[2] = {left, right};
    // A view over the device's buffers: nothing is allocated on the audio thread.
    juce::AudioBuffer<float> view(channels, 2, frames);
    // The order matters: the transport overwrites both buffers, the EQ filters them in place, and
    // the guard comes last so that it sees the levels the EQ produced.
    transport.getNextAudioBlock(juce::AudioSourceChannelInfo(&view, 0, frames));
    dsp.process(left, right, static_cast<std::size_t>(frames));
    if (guard != nullptr)
        for (int i = 0; i < frames; ++i) guard->process(left[i], right[i]);
}

}  // namespace velmora::audio
