#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "audio/MacDevicePair.h"
#include "core/acquisition/AcquisitionPreflight.h"
#include "core/model/AcquisitionMapping.h"
#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureProvenance.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Measurement.h"
#include "core/dsp/RenderDsp.h"
#include "core/dsp/StereoPeakGuard.h"

namespace velmora::audio {

// The measurement audio engine: opens the measurement device, plays and records
// one thing at a time (a sweep capture of one ear, a setup test tone, or an
// audition of a local file through the EQ) and hands finished captures back on
// the message thread. Failures come back as sentences, never as exceptions.
class AcquisitionEngine : private juce::AudioIODeviceCallback {
public:
    using Completion = std::function<void(core::MeasurementSession, juce::String)>;
    using PathCheckCompletion = std::function<void(juce::String)>;

    AcquisitionEngine();
    ~AcquisitionEngine() override;
    AcquisitionEngine(const AcquisitionEngine&) = delete;
    AcquisitionEngine& operator=(const AcquisitionEngine&) = delete;

    juce::String initialiseCalibrationAudio();
    juce::String initialisePlaybackAudio();
    juce::String selectDevices(const juce::String& inputDevice, const juce::String& outputDevice);

    core::AudioDeviceCapabilities capabilities() const;
    std::pair<std::string, std::string> captureDeviceUids(const core::AudioDeviceCapabilities& expected) const;
    std::pair<core::GainEvidence, core::GainEvidence> captureGains(const core::CaptureProvenance& provenance) const;

    void cancel();

    // One ear through the rig's mapping: the only capture the application starts.
    void startChannel(core::ChannelSide side, core::SweepSpec sweep, const core::ProductionAcquisitionMapping& mapping,
                      Completion completion);
    void startPlaybackPathCheck(core::ChannelSide side, const core::ProductionAcquisitionMapping& mapping,
                                PathCheckCompletion completion, bool recordInput);

    // Capture modes no flow of the application starts.
    void start(core::SweepSpec sweep, Completion completion);
    void startChannel(core::ChannelSide side, core::SweepSpec sweep, Completion completion);
    void startRoutedChannel(core::ChannelSide side, core::SweepSpec sweep, int inputChannel, int outputChannel,
                            Completion completion);
    juce::String prepareCalibrationInputRouting();

    // In-app audition of a local file through the final render.
    juce::String startInternalZidadEroza(const core::RenderRecord& render, const juce::String& filePath,
                                         const juce::String& playbackDevice, const core::AudioChannelMapping& left,
                                         const core::AudioChannelMapping& right);
    void stopInternalZidadEroza();

private:
    enum AudioInitialisationMode : std::int32_t { Playback = 1, Calibration = 2 };

    juce::String initialiseAudio(std::int32_t mode);
    void finish();
    void finishPathCheck();
    void endAudition();
    void postCompletionCheck();
    void setDeviceError(const juce::String& message);
    juce::String deviceErrorCopy();
    bool unroutedDeviceCheck(const core::SweepSpec& sweep) const;
    // Takes the engine for a new capture; when another holds it, reports that and returns false.
    bool claimCapture(const Completion& completion);
    // After a claim: checks the open device for an unrouted capture and begins it with the
    // device names and ear labels, or releases the claim and returns false.
    bool beginUnroutedCapture(const core::SweepSpec& sweep);
    void beginCapture(const core::SweepSpec& sweep, bool routedCalibration);
    void failCapture(core::ChannelSide side, const core::SweepSpec& sweep, const juce::String& sentence,
                     const Completion& completion, bool labelSide);

    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError(const juce::String& message) override;

    void renderSweepBlock(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                          int numSamples);
    void renderToneBlock(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                         int numSamples);
    void renderAuditionBlock(float* const* outputs, int numOutputs, int numSamples);

    MacDevicePair devicePair;

public:
    juce::AudioDeviceManager deviceManager;
    std::atomic<std::int32_t> audioMode{0};

private:
    bool callbackRegistered = false;
    core::MeasurementSession currentMeasurement;
    Completion completion;
    PathCheckCompletion pathCheckCompletion;
    std::vector<float>* recordingTarget = nullptr;
    std::atomic<std::int32_t> generation{0};

public:
    std::atomic<bool> running{false};

private:
    std::atomic<bool> stopping{false};

public:
    std::uint64_t position = 0;

private:
    std::uint64_t totalSamples = 0;
    std::int32_t currentChannel = 0;
    bool routed = false;
    bool pathCheck = false;
    bool pathCheckRecordsInput = true;

public:
    std::atomic<float> inputPeak{0.0f};

private:
    std::vector<float> toneRecording;
    bool calibrationRoute = false;
    core::ChannelSide side = core::ChannelSide::Left;
    core::ProductionAcquisitionMapping mapping;
    std::int32_t inputCallbackIndex = 0;
    std::int32_t outputCallbackIndex = 0;
    std::int32_t auditionLeftIndex = -1;
    std::int32_t auditionRightIndex = -1;
    juce::String deviceError;
    std::mutex deviceErrorMutex;

public:
    core::RenderDsp auditionDsp;

private:
    core::StereoPeakGuard auditionGuard;
    std::uint64_t auditionTail = 0;
    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readAheadThread{"Velmora audition file read-ahead"};
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::AudioTransportSource transport;

public:
    std::atomic<bool> auditionActive{false};
    std::atomic<std::int32_t> auditionState{0};

private:
    // Posted completions hold only a weak reference, so one that arrives after
    // the engine is gone does nothing.
    std::shared_ptr<AcquisitionEngine*> liveness;
};

}  // namespace velmora::audio
