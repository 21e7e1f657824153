#pragma once

#include <utility>

#include <juce_audio_devices/juce_audio_devices.h>

#include "core/dsp/RenderDsp.h"
#include "core/dsp/StereoPeakGuard.h"
#include "core/model/AcquisitionMapping.h"
#include "core/model/CalibrationProfile.h"

namespace velmora::audio {

// Callback positions of the chosen Left and Right playback outputs on the open
// device. Throws std::invalid_argument with the sentence for the user.
std::pair<int, int> resolveInternalFileOutputRoute(const core::AudioDeviceCapabilities& caps,
                                                   const juce::String& playbackDevice,
                                                   const core::AudioChannelMapping& left,
                                                   const core::AudioChannelMapping& right);

// Empty when an audition of this render can start on these outputs, else the reason.
juce::String internalFileAuditionEligibility(const core::RenderRecord& render,
                                             const core::AudioDeviceCapabilities& caps,
                                             const juce::String& playbackDevice,
                                             const core::AudioChannelMapping& left,
                                             const core::AudioChannelMapping& right, bool captureRunning);

// Fills the two buffers from the transport, filters them through the EQ and
// passes every frame through the peak guard when one is given.
void renderInternalFileAuditionBlock(juce::AudioTransportSource& transport, core::RenderDsp& dsp, float* left,
                                     float* right, int frames, core::StereoPeakGuard* guard);

}  // namespace velmora::audio
