/*
 * Runs one audio job at a time on a shared JUCE device: a sweep capture, a setup tone or a file
 * audition. A capture or tone start claims the engine through running and stopping, fills the
 * shared capture state and clears stopping last, which is what lets the audio callback use that
 * state. The callback records and plays sample by sample, then sets stopping and posts a message.
 * On the message thread finish processes the recording and calls the completion. The generation
 * counter drops messages posted for an earlier run.
 */
#include "audio/AcquisitionEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "audio/InternalFileAudition.h"
#include "core/calibration/CalibrationRouting.h"
#include "core/dsp/EqGainCompensation.h"
#include "core/dsp/Ess.h"
#include "core/dsp/Processor.h"
#include "core/dsp/RelativeLevelNormalizer.h"
#include "platform/MachineDeviceType.h"

namespace velmora::audio {
namespace {

// These sentences reach the caller unchanged, as a completion's error or a return value, so the
// refusals of different entry points read alike.
constexpr const char* kAlreadyMeasuring = "A measurement is already running.";
constexpr const char* kAudioRunning = "Audio is already running.";
constexpr const char* kStoppedDuringAcquisition = "Audio device stopped during acquisition";
constexpr const char* kTestStopped = "Test stopped. Select the test again when ready.";
constexpr const char* kUnroutedDevice =
    "Select a device configuration with 1 input, 2 outputs, and exactly 48 kHz. Use a macOS Aggregate Device when "
    "input and output are separate hardware.";
constexpr const char* kRateNot48k = "Set the interface to exactly 48 kHz.";  // the preflight's own sentence
constexpr const char* kApplicationVersion = "1.0.0";
constexpr double kToneLevel = 0.12589254117941673;  // -18 dBFS

// gmtime_r fills a local struct, so concurrent callers do not share a static buffer. The text has
// the form YYYY-MM-DDTHH:MM:SSZ, 20 characters, which fits the 32-byte array with its terminator.
std::string utcNow() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%FT%TZ", &utc);
    return text;
}

// One configuration serves routed and unrouted sweeps alike, so results from the different entry
// points are judged by the same limits. The setup tone does not pass through it.
core::QCConfig captureQcConfig() {
    core::QCConfig config;
    config.enabled = false;
    config.clip_threshold = 0.999;
    config.minimum_peak = 1e-4;
    config.minimum_rms = 1e-5;
    config.minimum_linear_ir_peak = 1e-6;
    config.ir_length = 16384;
    config.ir_fade = 256;
    config.peak_search_radius = 256;
    config.artifact_exclusion = 512;
    config.harmonic_guard = 512;
    config.guard_margin = 64;
    config.minimum_confidence_db = 8.0;
    config.regularization = 1e-18;
    return config;
}

// Number of samples in one pass, any fraction cut off. With 0.5 s before, 2 s of sweep and 0.5 s
// after at 48000 Hz it is 3.0 * 48000 = 144000. The sweep starts reserve this much recording space
// and renderSweepBlock ends a pass at exactly this count.
std::uint64_t runLength(const core::SweepSpec& sweep) {
    return static_cast<std::uint64_t>((sweep.pre_roll_seconds + sweep.duration_seconds + sweep.post_roll_seconds)
                                      * sweep.sample_rate);
}

// Bits 0 and 2 give the list {0, 2}. With no bit set getHighestBit returns -1, so the loop does
// not run and the list is empty.
std::vector<int> setBits(const juce::BigInteger& bits) {
    std::vector<int> positions;
    for (int i = 0; i <= bits.getHighestBit(); ++i)
        if (bits[i]) positions.push_back(i);
    return positions;
}

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Half a hertz of slack accepts a device that reports 47999.7 for 48000, while 44100 still counts
// as another rate.
bool sameRate(double a, double b) { return std::abs(a - b) <= 0.5; }

// A whole rate is shown without decimals, so 44100.0 reads "44100" while 44100.5 keeps its one
// decimal.
juce::String hertz(double rate) {
    return rate == std::round(rate) ? juce::String(static_cast<juce::int64>(rate)) : juce::String(rate, 1);
}

// The sweep is generated at its own rate and played sample for sample, so on a
// device at another rate every frequency would land elsewhere and the capture
// would look good while being wrong. Empty when the sweep may play; a closed
// device is left to each entry point's own device check.
juce::String sweepRateRefusal(double sweepRate, const core::AudioDeviceCapabilities& caps) {
    // The device's rate is judged before the sweep's. A 96000 Hz sweep on a 44100 Hz device gets
    // the 48 kHz sentence, while a 44100 Hz sweep on a 48000 Hz device gets the one that names
    // both rates.
    if (!caps.open || sameRate(caps.sampleRate, sweepRate)) return {};
    if (!sameRate(caps.sampleRate, 48000.0)) return kRateNot48k;
    return "The sweep's sample rate (" + hertz(sweepRate) + " Hz) does not match the interface ("
         + hertz(caps.sampleRate) + " Hz).";
}

// Returns a reference into the given session, so it is valid only as long as that session stays
// where it is. The recording pointer used by the audio callback is taken from such a reference.
core::ChannelMeasurement& sideOf(core::MeasurementSession& m, core::ChannelSide side) {
    return side == core::ChannelSide::Left ? m.left : m.right;
}

}  // namespace

// The shared pointer holds the engine's address for posted messages. They keep only a weak copy of
// it, so they can tell whether the engine still exists when they run.
AcquisitionEngine::AcquisitionEngine() : liveness(std::make_shared<AcquisitionEngine*>(this)) {
    // The measurement devices are the platform audio layer's, named as its own
    // device list names them; this must precede any device query.
    platform::installMachineDeviceType(deviceManager);
    // Without registered formats createReaderFor would recognise no file and every audition would
    // be refused as unreadable.
    formatManager.registerBasicFormats();
    // Refused as std::thread refuses a start, so the program's start-up says so.
    if (!readAheadThread.startThread())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "The audition read-ahead thread could not start");
}

AcquisitionEngine::~AcquisitionEngine() {
    // A test still running must not report to an owner that is going away.
    pathCheckCompletion = nullptr;
    // The audition goes first because its transport reads ahead on the thread stopped below.
    // cancel then ends a capture or tone; for a tone it goes through finish, which finds the
    // completion already cleared and calls nobody.
    endAudition();
    cancel();
    if (callbackRegistered) deviceManager.removeAudioCallback(this);
    // Wake the read-ahead thread from its idle wait so that it ends at once.
    readAheadThread.signalThreadShouldExit();
    readAheadThread.notify();
    readAheadThread.stopThread(2000);
    // A completion message still in the queue now finds an expired weak pointer and returns
    // without touching the engine.
    liveness.reset();
}

// ---------------------------------------------------------------------------
// Devices

juce::String AcquisitionEngine::initialiseCalibrationAudio() { return initialiseAudio(Calibration); }

juce::String AcquisitionEngine::initialisePlaybackAudio() { return initialiseAudio(Playback); }

// Opens the default devices for playback alone or for measurement, or keeps what is already open
// when that is enough. An empty string means success. The stored mode is 0 when no usable device
// is open, so a device that has closed since the last call is opened again instead of being taken
// as ready.
juce::String AcquisitionEngine::initialiseAudio(std::int32_t mode) {
    if (mode != Playback && mode != Calibration) return "Invalid audio initialisation mode.";
    if (running.load() || auditionActive.load()) return kAudioRunning;

    auto current = audioMode.load();
    auto* device = deviceManager.getCurrentAudioDevice();
    if (current != 0 && (device == nullptr || !device->isOpen())) {
        current = 0;
        audioMode.store(0);
    }
    // A calibration device serves playback too.
    if (current == Calibration || current == mode) return {};
    if (current == 0 && devicePair.aggregateDevice != 0) {
        // The private aggregate is no longer the open device and the defaults
        // opened below replace it: reporting its names and identities for them
        // would be false, so it goes, after the device that used it is closed.
        deviceManager.closeAudioDevice();
        devicePair.clear();
    }

    // Going from playback to measurement keeps the output the user already has and adds the
    // default input. Without this setup the output could jump to the system default.
    juce::AudioDeviceManager::AudioDeviceSetup preferred;
    const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetup = nullptr;
    if (current == Playback) {
        preferred = deviceManager.getAudioDeviceSetup();
        preferred.inputDeviceName = {};
        preferred.inputChannels.clear();
        preferred.useDefaultInputChannels = true;
        preferredSetup = &preferred;
    }
    // Playback asks for no input channel and measurement for one; both ask for two outputs. The
    // true lets JUCE fall back to a default device when the preferred one cannot be opened.
    const auto error =
        deviceManager.initialise(mode == Calibration ? 1 : 0, 2, nullptr, true, juce::String(), preferredSetup);

    // The callback is registered even if opening failed, and the flag keeps a later call from
    // adding it a second time. capabilities reports a device as open only when this flag is set.
    if (!callbackRegistered) {
        deviceManager.addAudioCallback(this);
        callbackRegistered = true;
    }
    device = deviceManager.getCurrentAudioDevice();
    if (error.isEmpty() && device != nullptr && device->isOpen()) {
        audioMode.store(mode);
        return {};
    }
    audioMode.store(0);
    return error.isNotEmpty() ? error : juce::String("No usable audio device could be opened.");
}

// Switches to the named devices at 48 kHz; an empty name means that side is not used. Names are
// checked before the current device is closed, so a refusal by these checks leaves the present
// setup running.
juce::String AcquisitionEngine::selectDevices(const juce::String& inputDevice, const juce::String& outputDevice) {
    if (running.load() || auditionActive.load()) return "Stop audio before changing devices.";
    // A name that names no device (gone, renamed or duplicated) is said to be
    // unidentified rather than passed off as software audio.
    if ((inputDevice.isNotEmpty() && !MacDevicePair::resolves(inputDevice, true))
        || (outputDevice.isNotEmpty() && !MacDevicePair::resolves(outputDevice, false)))
        return "Could not uniquely identify the selected microphone and headphone devices.";
    if ((inputDevice.isNotEmpty() && !MacDevicePair::isPhysical(inputDevice, true))
        || (outputDevice.isNotEmpty() && !MacDevicePair::isPhysical(outputDevice, false)))
        return "Choose physical audio hardware; virtual and loopback devices cannot be used for measurement.";

    // The setup is read while the old device is still open. That device is closed before the pair
    // is cleared, because it may be the very aggregate that clearing removes.
    auto setup = deviceManager.getAudioDeviceSetup();
    deviceManager.closeAudioDevice();
    devicePair.clear();
    setup.inputDeviceName = inputDevice;
    setup.outputDeviceName = outputDevice;

    // JUCE is given one device here, so two separate pieces of hardware are first joined in a
    // private aggregate. When both names belong to the same native device they are used directly.
    if (inputDevice.isNotEmpty() && outputDevice.isNotEmpty()
        && !MacDevicePair::sameNativeDevice(inputDevice, outputDevice)) {
        const auto error = devicePair.create(inputDevice, outputDevice);
        if (error.isNotEmpty()) return error;
        // The new aggregate is listed only after a rescan.
        for (auto* type : deviceManager.getAvailableDeviceTypes()) type->scanForDevices();
        setup.inputDeviceName = devicePair.aggregateName;
        setup.outputDeviceName = devicePair.aggregateName;
    }

    // A buffer size of 0 asks JUCE for the device's default. The default-channel flags must be
    // off, otherwise the channel bits set below would be ignored.
    setup.sampleRate = 48000.0;
    setup.bufferSize = 0;
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.clear();
    setup.outputChannels.clear();
    // For a single device the channels start at 0. In an aggregate the outputs of the chosen
    // headphone device start at an offset: with an offset of 4, bits 4 and 5 are set and the
    // outputs before them stay off. At most two inputs are switched on.
    int inputs = 2;
    int outputOffset = 0;
    if (devicePair.aggregateDevice != 0) {
        inputs = devicePair.inputChannelCount;
        outputOffset = devicePair.outputChannelOffset;
    }
    if (inputDevice.isNotEmpty())
        for (int i = 0; i < std::min(inputs, 2); ++i) setup.inputChannels.setBit(i);
    if (outputDevice.isNotEmpty()) {
        setup.outputChannels.setBit(outputOffset);
        setup.outputChannels.setBit(outputOffset + 1);
    }

    const auto error = deviceManager.setAudioDeviceSetup(setup, true);
    // On failure the device is closed before the aggregate goes, as above, and the mode returns to
    // 0 so that a later initialisation opens a device afresh.
    if (error.isNotEmpty()) {
        deviceManager.closeAudioDevice();
        devicePair.clear();
        audioMode.store(0);
        return error;
    }
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device != nullptr && device->isOpen()) {
        if (!callbackRegistered) {
            deviceManager.addAudioCallback(this);
            callbackRegistered = true;
        }
        // Choosing an output alone gives playback mode; a later request for measurement then
        // reopens with an input.
        audioMode.store(inputDevice.isNotEmpty() ? Calibration : Playback);
    }
    return {};
}

// Takes a fresh snapshot of the open device on every call. With no device the defaults come back.
// The channel lists hold device channel numbers, not positions in the callback's arrays, so they
// must be converted before rendering.
core::AudioDeviceCapabilities AcquisitionEngine::capabilities() const {
    core::AudioDeviceCapabilities caps;
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr) return caps;

    caps.open = device->isOpen() && callbackRegistered;
    caps.sampleRate = device->getCurrentSampleRate();
    const bool aggregate = devicePair.aggregateDevice != 0;
    juce::String input, output;
    if (aggregate) {
        // The user's physical devices, never the aggregate's own name.
        input = devicePair.inputDevice;
        output = devicePair.outputDevice;
    } else {
        const auto setup = deviceManager.getAudioDeviceSetup();
        input = setup.inputDeviceName;
        output = setup.outputDeviceName;
    }
    caps.inputDevice = input.toStdString();
    caps.outputDevice = output.toStdString();
    caps.physical = MacDevicePair::isPhysical(input, true) && MacDevicePair::isPhysical(output, false);
    // The two sides count as synchronised when they are joined in the aggregate or belong to one
    // native device.
    caps.synchronised = aggregate || MacDevicePair::sameNativeDevice(input, output);

    const auto inputNames = device->getInputChannelNames();
    const auto outputNames = device->getOutputChannelNames();
    // An aggregate lists the channels of both devices. Names outside the chosen input or output
    // are blanked but keep their place, so an index still means the same channel. With offset 2
    // and count 2 in a list of six outputs, only positions 2 and 3 keep their names.
    const int o = devicePair.outputChannelOffset;
    const int m = devicePair.outputChannelCount;
    for (int i = 0; i < inputNames.size(); ++i) {
        const bool foreign = aggregate && i >= devicePair.inputChannelCount;
        caps.inputChannelNames.push_back(foreign ? std::string() : inputNames[i].toStdString());
    }
    for (int i = 0; i < outputNames.size(); ++i) {
        const bool foreign = aggregate && (i < o || i >= o + m);
        caps.outputChannelNames.push_back(foreign ? std::string() : outputNames[i].toStdString());
    }
    for (const int i : setBits(device->getActiveInputChannels())) caps.activeInputs.push_back(i);
    for (const int i : setBits(device->getActiveOutputChannels())) caps.activeOutputs.push_back(i);
    return caps;
}

// The identifiers are looked up only while the same two device names are open as in the expected
// capabilities. If either changed, both texts are empty, so a capture is not tied to hardware that
// was not used for it.
std::pair<std::string, std::string> AcquisitionEngine::captureDeviceUids(
    const core::AudioDeviceCapabilities& expected) const {
    const auto current = capabilities();
    if (current.open && current.physical && expected.open && current.inputDevice == expected.inputDevice
        && current.outputDevice == expected.outputDevice)
        return {MacDevicePair::nativeUid(juce::String(current.inputDevice), true).toStdString(),
                MacDevicePair::nativeUid(juce::String(current.outputDevice), false).toStdString()};
    return {};
}

// Gains are read only from the devices named in the capture's provenance; otherwise both results
// are left at their defaults.
std::pair<core::GainEvidence, core::GainEvidence> AcquisitionEngine::captureGains(
    const core::CaptureProvenance& provenance) const {
    const auto current = capabilities();
    if (!current.open || current.inputDevice != provenance.inputDevice
        || current.outputDevice != provenance.outputDevice)
        return {};
    // The aggregate's output position becomes the channel of the physical output device.
    const int offset = devicePair.aggregateDevice != 0 ? devicePair.outputChannelOffset : 0;
    return {MacDevicePair::observedGain(juce::String(current.inputDevice), true, provenance.inputIndex,
                                        juce::String(provenance.nativeInputUid), juce::String(provenance.startedUtc)),
            MacDevicePair::observedGain(juce::String(current.outputDevice), false, provenance.outputIndex - offset,
                                        juce::String(provenance.nativeOutputUid),
                                        juce::String(provenance.startedUtc))};
}

// ---------------------------------------------------------------------------
// Run control

void AcquisitionEngine::cancel() {
    bool finishTest = false;
    {
        // JUCE holds this lock while it runs a block, so none is in progress here and the next one
        // sees stopping and stays silent. The new generation makes an already posted completion
        // message stale.
        const juce::ScopedLock lock(deviceManager.getAudioCallbackLock());
        ++generation;
        stopping.exchange(true);
        if (pathCheck && running.load())
            finishTest = true;
        else
            running.exchange(false);
    }
    // finish runs outside the callback lock because it calls the owner's completion, which may
    // take time or start another test. running was left true above, since finish returns at once
    // when it is false.
    if (finishTest) {
        setDeviceError(kTestStopped);
        finish();
    }
}

// The message is written from device callbacks and read on the message thread, so both sides go
// through the mutex and the reader takes a copy.
void AcquisitionEngine::setDeviceError(const juce::String& message) {
    const std::lock_guard<std::mutex> lock(deviceErrorMutex);
    deviceError = message;
}

juce::String AcquisitionEngine::deviceErrorCopy() {
    const std::lock_guard<std::mutex> lock(deviceErrorMutex);
    return deviceError;
}

// Moves the end of a run from the audio callback to the message thread, where processing may take
// its time. The message remembers the generation it was posted in: if a run of generation 7 is
// cancelled, the counter becomes 8 and the message for 7 does nothing.
void AcquisitionEngine::postCompletionCheck() {
    std::weak_ptr<AcquisitionEngine*> weak = liveness;
    const auto expected = generation.load();
    juce::MessageManager::callAsync([weak, expected] {
        const auto alive = weak.lock();
        if (alive == nullptr) return;
        auto* engine = *alive;
        if (engine->generation.load() == expected) engine->finish();
    });
}

// Order matters here: the audition is marked inactive first, then the lock waits out a block in
// progress, and only then is the source detached and freed. The transport holds a plain pointer to
// readerSource, so freeing it before setSource(nullptr) would leave that pointer dangling.
void AcquisitionEngine::endAudition() {
    auditionActive.exchange(false);
    auditionState.exchange(0);
    {
        // A block that saw the audition active may still be reading the transport
        // and its source: wait for it before either is torn down.
        const juce::ScopedLock lock(deviceManager.getAudioCallbackLock());
    }
    // No audio block renders the transport any more, so its stop() would wait a
    // second for a block that never comes; detaching first stops it at once.
    transport.setSource(nullptr);
    transport.stop();
    readerSource.reset();
}

// Turns a finished run into its result. The exchange lets exactly one caller through per run, so a
// cancel and a posted message cannot both report it. It also makes the engine free before the
// completion is called, which is why a completion may start the next run.
void AcquisitionEngine::finish() {
    if (!running.exchange(false)) return;
    if (pathCheck) {
        finishPathCheck();
        return;
    }

    const core::Processor processor(captureQcConfig());
    auto& m = currentMeasurement;
    // A routed run recorded one ear, so only that side is processed and the other stays as it was
    // set up. An empty channel name, as in the modes without a mapping, falls back to "left" or
    // "right".
    if (routed) {
        if (side == core::ChannelSide::Left) {
            const std::string label = mapping.leftOutput.name.empty() ? "left" : mapping.leftOutput.name;
            m.left = processor.process(m.left.raw_recording, m.excitation, m.sweep, label);
        } else {
            const std::string label = mapping.rightOutput.name.empty() ? "right" : mapping.rightOutput.name;
            m.right = processor.process(m.right.raw_recording, m.excitation, m.sweep, label);
        }
    } else {
        // Both ears came from one run, so their relative level can be derived here. It needs both
        // responses and therefore follows both process calls.
        m.left = processor.process(m.left.raw_recording, m.excitation, m.sweep, "left");
        m.right = processor.process(m.right.raw_recording, m.excitation, m.sweep, "right");
        m.normalization = core::RelativeLevelNormalizer::derive(m.left.response, m.right.response,
                                                                core::RelativeLevelConfig{800.0, 1250.0});
    }

    // The error flag is set after processing because process returns a whole new channel
    // measurement, which would overwrite a flag set earlier. The recording is processed even when
    // the device failed partway.
    const auto error = deviceErrorCopy();
    if (error.isNotEmpty()) {
        if (routed) {
            sideOf(m, side).qc.device_error = true;
        } else {
            m.left.qc.device_error = true;
            m.right.qc.device_error = true;
        }
        m.device_error_message = error.toStdString();
    }
    if (completion) {
        // A copy, so that a completion that starts the next capture may replace the stored one.
        auto done = completion;
        auto result = std::move(currentMeasurement);
        currentMeasurement = core::MeasurementSession{};
        // The pointer led into the session that has just been moved out, so it is cleared with it.
        recordingTarget = nullptr;
        done(std::move(result), error);
    }
}

// ---------------------------------------------------------------------------
// Sweep capture

void AcquisitionEngine::startChannel(core::ChannelSide requestedSide, core::SweepSpec sweep,
                                     const core::ProductionAcquisitionMapping& requestedMapping,
                                     Completion done) {
    // A refusal calls the completion before this method returns, with an error and, where a side
    // is known, a session that marks that side. Callers must therefore be ready for the completion
    // during the call. An audition is ended first even if the capture is then refused.
    endAudition();
    if (running.load()) {
        done(core::MeasurementSession{}, kAlreadyMeasuring);
        return;
    }
    const auto caps = capabilities();
    // The mapping check comes before the rate check, so a device that fails both is reported with
    // the mapping's sentence.
    const auto check = core::AcquisitionPreflight::validate(requestedMapping, caps);
    const auto refusal = check.ready ? sweepRateRefusal(sweep.sample_rate, caps) : juce::String(check.message());
    if (refusal.isNotEmpty()) {
        core::MeasurementSession refused;
        refused.sweep = sweep;
        auto& ear = sideOf(refused, requestedSide);
        ear.qc.device_error = true;
        ear.qc.message = refusal.toStdString();
        done(std::move(refused), refusal);
        return;
    }

    // stopping is raised before running, so the audio callback stays out while the fields below
    // are replaced. If running turns out to be set already, another run owns the engine; its
    // stopping flag is released again and nothing else of it is changed.
    ++generation;
    stopping.exchange(true);
    pathCheck = false;
    calibrationRoute = false;
    if (running.exchange(true)) {
        stopping.exchange(false);
        done(core::MeasurementSession{}, kAlreadyMeasuring);
        return;
    }

    currentMeasurement = core::MeasurementSession{};
    auto& m = currentMeasurement;
    m.sweep = sweep;
    try {
        m.excitation = core::generateEss(sweep);
    } catch (...) {
        // A bad sweep must not leave the engine refusing every later measurement.
        running.exchange(false);
        stopping.exchange(false);
        throw;
    }
    m.input_device = caps.inputDevice;
    m.output_device = caps.outputDevice;
    m.timestamp_utc = utcNow();
    // Names and identities are stored now, from the capabilities checked above, so the record
    // describes the device as it was at the start even if the setup changes before the run ends.
    m.application_version = kApplicationVersion;
    m.left.label = requestedMapping.leftOutput.name;
    m.right.label = requestedMapping.rightOutput.name;
    m.left_input_channel_id = requestedMapping.leftInput.name;
    m.right_input_channel_id = requestedMapping.rightInput.name;
    m.left_output_channel_id = requestedMapping.leftOutput.name;
    m.right_output_channel_id = requestedMapping.rightOutput.name;
    m.left_qmx_id = requestedMapping.leftQmxId;
    m.right_qmx_id = requestedMapping.rightQmxId;
    m.acquisition_mapping = core::describe(requestedMapping);

    mapping = requestedMapping;
    completion = std::move(done);
    side = requestedSide;
    routed = true;
    currentChannel = requestedSide == core::ChannelSide::Left ? 0 : 1;
    position = 0;
    setDeviceError({});

    const bool left = requestedSide == core::ChannelSide::Left;
    // JUCE passes the callback only the active channels, packed together. With outputs 2 and 3
    // active, device channel 3 arrives as position 1, so the mapping's device index cannot be used
    // directly.
    inputCallbackIndex =
        core::activeCallbackIndex((left ? mapping.leftInput : mapping.rightInput).index, caps.activeInputs);
    outputCallbackIndex =
        core::activeCallbackIndex((left ? mapping.leftOutput : mapping.rightOutput).index, caps.activeOutputs);
    totalSamples = runLength(sweep);
    // Space for the whole pass is reserved here, so push_back in the audio callback does not have
    // to allocate. The pointer refers to a vector inside currentMeasurement, which must not be
    // replaced while the run lasts.
    auto& recording = sideOf(m, requestedSide).raw_recording;
    recording.reserve(totalSamples);
    recordingTarget = &recording;
    // Clearing stopping comes last, because from here on the next audio block may use everything
    // set above.
    stopping.exchange(false);
}

// Records one input and plays the sweep in the same loop, one sample each per step, so a recording
// index and a playback position count from the same start. The output was already zeroed by the
// caller, so only sweep samples are written and the pre-roll and post-roll are silent.
void AcquisitionEngine::renderSweepBlock(const float* const* inputs, int numInputs, float* const* outputs,
                                         int numOutputs, int numSamples) {
    const auto& sweep = currentMeasurement.sweep;
    const auto& excitation = currentMeasurement.excitation;
    const auto pre = static_cast<std::uint64_t>(sweep.pre_roll_seconds * sweep.sample_rate);

    for (int j = 0; j < numSamples; ++j) {
        // Both indices are positions among the active channels. An unrouted run records from the
        // first input for both ears and changes only the output.
        const int in = routed ? inputCallbackIndex : 0;
        const bool inputPresent = in >= 0 && in < numInputs && inputs != nullptr && inputs[in] != nullptr;
        // A calibration run stops with an error when its input is missing. The other modes record
        // zeros instead, which keeps the recording as long as the playback.
        if (calibrationRoute && !inputPresent) {
            audioDeviceError("Calibration input callback route unavailable: requested callback input index "
                             + juce::String(in) + ", JUCE delivered " + juce::String(numInputs)
                             + " input channel(s).");
            return;
        }
        recordingTarget->push_back(inputPresent ? inputs[in][j] : 0.0f);

        const int out = routed ? outputCallbackIndex : currentChannel;
        // With a pre-roll of 0.5 s at 48000 Hz, pre is 24000: position 24000 plays excitation[0].
        // Testing position >= pre first matters because both are unsigned and the subtraction
        // would otherwise wrap to a huge index.
        if (position >= pre && position - pre < excitation.size() && out >= 0 && out < numOutputs
            && outputs[out] != nullptr)
            outputs[out][j] = excitation[position - pre];

        ++position;
        if (position >= totalSamples) {
            // The switch can fall inside a block. If Left ends at sample 99 of a 512-sample block,
            // sample 100 is already the first of Right, and continue keeps filling the rest.
            if (!routed && currentChannel == 0) {
                // The Right pass follows the Left pass without a gap.
                currentChannel = 1;
                position = 0;
                recordingTarget = &currentMeasurement.right.raw_recording;
                continue;
            }
            // The exchange makes sure that one run posts one completion message, even if a device
            // error arrives at about the same time.
            if (!stopping.exchange(true)) postCompletionCheck();
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Setup test tones

void AcquisitionEngine::startPlaybackPathCheck(core::ChannelSide requestedSide,
                                               const core::ProductionAcquisitionMapping& requestedMapping,
                                               PathCheckCompletion done, bool recordInput) {
    if (running.load()) {
        done(kAudioRunning);
        return;
    }
    const auto caps = capabilities();
    if (recordInput) {
        const auto check = core::AcquisitionPreflight::validatePlaybackPath(requestedMapping, caps);
        if (!check.ready) {
            done(juce::String(check.message()));
            return;
        }
    } else {
        // Without recording the microphone does not matter, so only the outputs are checked: two
        // different channels, both active on an open device.
        const int l = requestedMapping.leftOutput.index;
        const int r = requestedMapping.rightOutput.index;
        if (!caps.open || caps.activeOutputs.size() < 2 || l == r || !contains(caps.activeOutputs, l)
            || !contains(caps.activeOutputs, r)) {
            done("Choose a stereo headphone output in Audio.");
            return;
        }
    }

    ++generation;
    pathCheckRecordsInput = recordInput;
    inputPeak.store(0.0f);
    endAudition();
    stopping.exchange(true);
    calibrationRoute = false;
    if (running.exchange(true)) {
        stopping.exchange(false);
        done(kAudioRunning);
        return;
    }

    const bool left = requestedSide == core::ChannelSide::Left;
    mapping = requestedMapping;
    side = requestedSide;
    outputCallbackIndex =
        core::activeCallbackIndex((left ? mapping.leftOutput : mapping.rightOutput).index, caps.activeOutputs);
    if (recordInput) {
        // A microphone that cannot be found among the active inputs is reported as a sentence.
        // Both flags must be released first, or the engine would refuse every later start as
        // already running.
        try {
            inputCallbackIndex =
                core::activeCallbackIndex((left ? mapping.leftInput : mapping.rightInput).index, caps.activeInputs);
        } catch (const std::invalid_argument&) {
            running.exchange(false);
            stopping.exchange(false);
            done("Choose a usable microphone input before testing.");
            return;
        }
    }

    // The run takes 0.9 s at the device's own rate, 43200 samples at 48000 Hz. The recording space
    // is reserved ahead so the audio callback need not allocate.
    const double fs = caps.sampleRate;
    toneRecording.clear();
    toneRecording.reserve(static_cast<std::size_t>(fs * 0.9) + 1);
    pathCheckCompletion = std::move(done);
    routed = false;
    pathCheck = true;
    position = 0;
    totalSamples = static_cast<std::uint64_t>(fs * 0.9);
    // The tone has no sweep; the session is reset only to carry the device's rate to
    // renderToneBlock.
    currentMeasurement = core::MeasurementSession{};
    currentMeasurement.sweep.sample_rate = fs;
    setDeviceError({});
    stopping.exchange(false);
}

// Channels are checked once per block before anything is written, so a missing one ends the test
// with an error and no partial tone from that block. A missing microphone matters only when the
// test records.
void AcquisitionEngine::renderToneBlock(const float* const* inputs, int numInputs, float* const* outputs,
                                        int numOutputs, int numSamples) {
    const int out = outputCallbackIndex;
    if (out < 0 || out >= numOutputs || outputs[out] == nullptr) {
        audioDeviceError("Selected headphone output is unavailable.");
        return;
    }
    const int in = inputCallbackIndex;
    if (pathCheckRecordsInput && (in < 0 || in >= numInputs || inputs == nullptr || inputs[in] == nullptr)) {
        audioDeviceError("Selected microphone input is unavailable.");
        return;
    }

    const double fs = currentMeasurement.sweep.sample_rate;
    // The two ears get different pitches, so the listener can tell which side is being tested.
    const double frequency = side == core::ChannelSide::Left ? 700.0 : 1000.0;
    for (int j = 0; j < numSamples; ++j) {
        if (pathCheckRecordsInput) toneRecording.push_back(inputs[in][j]);

        // Time is counted from the tone's start, 0.15 s into the run. At 48000 Hz samples 0 to
        // 7199 are silent, the tone lasts 0.6 s or 28800 samples, and the last 0.15 s are silent
        // again.
        const double t = static_cast<double>(position) / fs - 0.15;
        float value = 0.0f;
        if (t >= 0.0 && t < 0.6) {
            // Ramps of 20 ms at both ends avoid clicks. At t = 0.01 the first ramp gives 0.01 /
            // 0.02 = 0.5, in the middle the clamp holds 1, and at t = 0.59 the second ramp is back
            // at 0.5.
            const double envelope = std::clamp(std::min(t / 0.02, (0.6 - t) / 0.02), 0.0, 1.0);
            value = static_cast<float>(std::sin(t * 2.0 * juce::MathConstants<double>::pi * frequency) * envelope
                                       * kToneLevel);
        }
        const float metered = pathCheckRecordsInput ? std::abs(inputs[in][j]) : std::abs(value);
        // A peak meter that jumps up at once and falls by 0.1 percent per sample, which halves it
        // in about 693 samples, or 14 ms at 48000 Hz. Without recording it shows the tone itself.
        inputPeak.store(std::max(metered, inputPeak.load() * 0.999f));
        outputs[out][j] = value;

        ++position;
        if (position >= totalSamples) {
            if (!stopping.exchange(true)) postCompletionCheck();
            return;
        }
    }
}

void AcquisitionEngine::finishPathCheck() {
    pathCheck = false;
    auto error = deviceErrorCopy();
    if (error.isEmpty() && pathCheckRecordsInput && toneRecording.empty()) error = "No audio samples were captured.";
    // The stored completion is emptied before the call, because the completion may start the next
    // test and store its own. It is empty already when the engine is being destroyed.
    auto done = std::move(pathCheckCompletion);
    pathCheckCompletion = nullptr;
    if (done) done(error);
}

// ---------------------------------------------------------------------------
// Device notifications and the audio callback

void AcquisitionEngine::audioDeviceAboutToStart(juce::AudioIODevice*) {
    // A device that starts or restarts may have another rate or channel layout than the audition
    // was prepared for, so the audition ends. The state is 3 after a device change or error, 2
    // after a rendering failure, 1 when the file has played out and 0 otherwise.
    if (auditionActive.exchange(false)) auditionState.exchange(3);
}

void AcquisitionEngine::audioDeviceStopped() {
    if (auditionActive.exchange(false)) auditionState.exchange(3);
    // Stopping the device would leave a capture waiting for blocks that no longer come, so it is
    // ended here with an error.
    if (running.load()) audioDeviceError(kStoppedDuringAcquisition);
}

// The message is stored before the completion is posted, so finish finds it. If the run is already
// stopping, the text is still recorded but no second message is posted.
void AcquisitionEngine::audioDeviceError(const juce::String& message) {
    if (auditionActive.exchange(false)) auditionState.exchange(3);
    setDeviceError(message);
    if (running.load() && !stopping.exchange(true)) postCompletionCheck();
}

// Decides what one audio block does. Outputs are zeroed first because JUCE may hand over buffers
// with old content and the renderers leave silent samples unwritten. An audition plays only while
// no run is active, and a run that is stopping renders nothing more.
void AcquisitionEngine::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                         float* const* outputs, int numOutputs, int numSamples,
                                                         const juce::AudioIODeviceCallbackContext&) {
    if (numOutputs > 0 && numSamples > 0)
        for (int i = 0; i < numOutputs; ++i)
            if (outputs[i] != nullptr) std::fill(outputs[i], outputs[i] + numSamples, 0.0f);

    if (auditionActive.load() && !running.load())
        renderAuditionBlock(outputs, numOutputs, numSamples);
    else if (running.load() && !stopping.load()) {
        if (pathCheck)
            renderToneBlock(inputs, numInputs, outputs, numOutputs, numSamples);
        else
            renderSweepBlock(inputs, numInputs, outputs, numOutputs, numSamples);
    }
}

// ---------------------------------------------------------------------------
// Capture modes without a mapping

bool AcquisitionEngine::unroutedDeviceCheck(const core::SweepSpec& sweep) const {
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr) return false;
    if (!(std::abs(device->getCurrentSampleRate() - sweep.sample_rate) <= 0.5)) return false;
    return device->getActiveInputChannels().countNumberOfSetBits() >= 1
        && device->getActiveOutputChannels().countNumberOfSetBits() >= 2;
}

// Sets up the part of a run that the modes without a mapping have in common. The caller still has
// to set the channel indices and the recording pointer before it clears stopping. If the sweep
// cannot be generated, the claim is released and the exception passes on.
void AcquisitionEngine::beginCapture(const core::SweepSpec& sweep, bool routedCalibration) {
    // Called with `running` and `stopping` set.
    currentMeasurement = core::MeasurementSession{};
    currentMeasurement.sweep = sweep;
    try {
        currentMeasurement.excitation = core::generateEss(sweep);
    } catch (...) {
        running.exchange(false);
        stopping.exchange(false);
        throw;
    }
    currentMeasurement.timestamp_utc = utcNow();
    currentMeasurement.application_version = kApplicationVersion;
    calibrationRoute = routedCalibration;
    setDeviceError({});
    position = 0;
    totalSamples = runLength(sweep);
}

// Reports a refusal for one ear in the same shape as a finished measurement, so the owner needs no
// separate path for it. It leaves the running flags alone; whoever claimed the engine must have
// released it.
void AcquisitionEngine::failCapture(core::ChannelSide failedSide, const core::SweepSpec& sweep,
                                    const juce::String& sentence, const Completion& done, bool labelSide) {
    core::MeasurementSession refused;
    refused.sweep = sweep;
    refused.device_error_message = sentence.toStdString();
    auto& ear = sideOf(refused, failedSide);
    if (labelSide) ear.label = failedSide == core::ChannelSide::Left ? "left" : "right";
    ear.qc.device_error = true;
    ear.qc.message = sentence.toStdString();
    done(std::move(refused), sentence);
}

// Takes the engine for a new run. On true, running and stopping are both set and the caller must
// either clear stopping to begin or release both. On false, the completion has already been called
// and must not be called again.
bool AcquisitionEngine::claimCapture(const Completion& done) {
    ++generation;
    stopping.exchange(true);
    pathCheck = false;
    if (running.exchange(true)) {
        stopping.exchange(false);
        done(core::MeasurementSession{}, kAlreadyMeasuring);
        return false;
    }
    return true;
}

// The device is checked after the claim, so no other start can slip in between. On false the claim
// has been released, and the caller only has to report the refusal.
bool AcquisitionEngine::beginUnroutedCapture(const core::SweepSpec& sweep) {
    if (!unroutedDeviceCheck(sweep)) {
        running.exchange(false);
        stopping.exchange(false);
        return false;
    }
    beginCapture(sweep, false);
    const auto setup = deviceManager.getAudioDeviceSetup();
    currentMeasurement.input_device = setup.inputDeviceName.toStdString();
    currentMeasurement.output_device = setup.outputDeviceName.toStdString();
    currentMeasurement.left.label = "left";
    currentMeasurement.right.label = "right";
    return true;
}

// Measures both ears in one run, Left first and then Right, using the first active input. This is
// the only sweep mode in which finish also derives the relative level of the two sides.
void AcquisitionEngine::start(core::SweepSpec sweep, Completion done) {
    endAudition();
    if (running.load()) {
        done(core::MeasurementSession{}, kAlreadyMeasuring);
        return;
    }
    if (const auto refusal = sweepRateRefusal(sweep.sample_rate, capabilities()); refusal.isNotEmpty()) {
        done(core::MeasurementSession{}, refusal);
        return;
    }
    if (!claimCapture(done)) return;
    if (!beginUnroutedCapture(sweep)) {
        done(core::MeasurementSession{}, kUnroutedDevice);
        return;
    }
    routed = false;
    currentChannel = 0;
    mapping = core::ProductionAcquisitionMapping{};
    inputCallbackIndex = 0;
    outputCallbackIndex = 0;
    completion = std::move(done);
    // Both recordings get their space now, because the change to the Right pass happens inside the
    // audio callback, where an allocation could cause a dropout.
    currentMeasurement.left.raw_recording.reserve(totalSamples);
    currentMeasurement.right.raw_recording.reserve(totalSamples);
    recordingTarget = &currentMeasurement.left.raw_recording;
    stopping.exchange(false);
}

// Measures one ear without a mapping. It counts as routed so that the pass ends after one side,
// but its positions are fixed: the first active input, and the first or second active output for
// Left or Right.
void AcquisitionEngine::startChannel(core::ChannelSide requestedSide, core::SweepSpec sweep, Completion done) {
    endAudition();
    if (running.load()) {
        done(core::MeasurementSession{}, kAlreadyMeasuring);
        return;
    }
    if (const auto refusal = sweepRateRefusal(sweep.sample_rate, capabilities()); refusal.isNotEmpty()) {
        failCapture(requestedSide, sweep, refusal, done, true);
        return;
    }
    if (!claimCapture(done)) return;
    if (!beginUnroutedCapture(sweep)) {
        failCapture(requestedSide, sweep, kUnroutedDevice, done, true);
        return;
    }
    mapping = core::ProductionAcquisitionMapping{};
    routed = true;
    inputCallbackIndex = 0;
    currentChannel = requestedSide == core::ChannelSide::Left ? 0 : 1;
    outputCallbackIndex = currentChannel;
    side = requestedSide;
    completion = std::move(done);
    auto& recording = sideOf(currentMeasurement, requestedSide).raw_recording;
    recording.reserve(totalSamples);
    recordingTarget = &recording;
    stopping.exchange(false);
}

// Measures one ear over channels named by device number, for calibration. Each refusal has its own
// sentence, and all of them are decided before the engine is claimed. Unlike the other modes, a
// missing input during the run ends it with an error.
void AcquisitionEngine::startRoutedChannel(core::ChannelSide requestedSide, core::SweepSpec sweep, int inputChannel,
                                           int outputChannel, Completion done) {
    endAudition();
    if (running.load()) {
        done(core::MeasurementSession{}, kAlreadyMeasuring);
        return;
    }
    const auto caps = capabilities();
    if (const auto refusal = sweepRateRefusal(sweep.sample_rate, caps); refusal.isNotEmpty()) {
        failCapture(requestedSide, sweep, refusal, done, false);
        return;
    }
    // The refusal above lets a closed device through, so it is caught here.
    if (!caps.open || !sameRate(caps.sampleRate, sweep.sample_rate)) {
        failCapture(requestedSide, sweep,
                    "Calibration-file mode requires the selected USB input device and KT USB Audio output device to be "
                    "open together at 48 kHz. Restore that tested Audio Setup combination; Aggregate Device routing "
                    "is not supported.",
                    done, false);
        return;
    }
    if (!contains(caps.activeInputs, inputChannel)) {
        failCapture(requestedSide, sweep, "The required calibration input channel is not active.", done, false);
        return;
    }
    if (!contains(caps.activeOutputs, outputChannel)) {
        failCapture(requestedSide, sweep, "The selected calibration stimulus output is not active.", done, false);
        return;
    }

    if (!claimCapture(done)) return;
    beginCapture(sweep, true);
    auto& m = currentMeasurement;
    m.input_device = caps.inputDevice;
    m.output_device = caps.outputDevice;
    // When the device gives no name for this position the label counts from one, so channel 0
    // becomes "input 1".
    const std::string inputLabel =
        inputChannel >= 0 && static_cast<std::size_t>(inputChannel) < caps.inputChannelNames.size()
            ? caps.inputChannelNames[static_cast<std::size_t>(inputChannel)]
            : "input " + std::to_string(inputChannel + 1);
    const std::string outputLabel =
        outputChannel >= 0 && static_cast<std::size_t>(outputChannel) < caps.outputChannelNames.size()
            ? caps.outputChannelNames[static_cast<std::size_t>(outputChannel)]
            : "output " + std::to_string(outputChannel + 1);
    m.left.label = outputLabel;
    m.right.label = outputLabel;
    if (requestedSide == core::ChannelSide::Left) {
        m.left_input_channel_id = inputLabel;
        m.left_output_channel_id = outputLabel;
    } else {
        m.right_input_channel_id = inputLabel;
        m.right_output_channel_id = outputLabel;
    }
    mapping = core::ProductionAcquisitionMapping{};
    // Both channels were found among the active ones above, so the conversion to callback
    // positions has something to find. The cleared mapping makes finish use its default labels.
    inputCallbackIndex = core::activeCallbackIndex(inputChannel, caps.activeInputs);
    outputCallbackIndex = core::activeCallbackIndex(outputChannel, caps.activeOutputs);
    routed = true;
    currentChannel = requestedSide == core::ChannelSide::Left ? 0 : 1;
    side = requestedSide;
    completion = std::move(done);
    auto& recording = sideOf(m, requestedSide).raw_recording;
    recording.reserve(totalSamples);
    recordingTarget = &recording;
    stopping.exchange(false);
}

// Switches on the inputs calibration needs while keeping the ones already active. An empty string
// means success. The driver may change other things when it reopens, so the result is compared
// with the state before, and a difference brings the old setup back.
juce::String AcquisitionEngine::prepareCalibrationInputRouting() {
    if (running.load()) return kAudioRunning;
    std::string indexError;
    const auto indices = core::qmx::calibrationInputActivationIndices(capabilities(), &indexError);
    if (indices.empty()) return juce::String(indexError);
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr) return "No audio device is open.";

    // Setup, rate and outputs are noted before the change, since the device pointer may no longer
    // be valid once the setup has been applied.
    const auto remembered = deviceManager.getAudioDeviceSetup();
    const double rate = device->getCurrentSampleRate();
    const auto outputs = device->getActiveOutputChannels();

    auto setup = remembered;
    setup.useDefaultInputChannels = false;
    // The needed bits are added to the active ones. With input 0 active and indices 0 and 1
    // required, inputs 0 and 1 end up on.
    setup.inputChannels = device->getActiveInputChannels();
    for (const auto index : indices) setup.inputChannels.setBit(index);
    const auto error = deviceManager.setAudioDeviceSetup(setup, true);
    if (error.isNotEmpty()) return "Could not activate both calibration input channels: " + error;

    // Puts back the remembered setup and hands the sentence on, so each check below can return in
    // one step.
    auto restore = [&](const char* sentence) {
        deviceManager.setAudioDeviceSetup(remembered, true);
        return juce::String(sentence);
    };
    auto* now = deviceManager.getCurrentAudioDevice();
    if (now == nullptr || !now->isOpen())
        return restore("The calibration audio device did not remain open after activating both inputs.");
    const auto current = deviceManager.getAudioDeviceSetup();
    if (current.inputDeviceName != remembered.inputDeviceName
        || current.outputDeviceName != remembered.outputDeviceName)
        return restore("Activating both calibration inputs changed the selected input or output device.");
    if (!(std::abs(now->getCurrentSampleRate() - rate) <= 0.5))
        return restore("Activating both calibration inputs changed the sample rate.");
    if (now->getActiveOutputChannels() != outputs)
        return restore("Activating both calibration inputs changed the selected output route.");
    const auto active = now->getActiveInputChannels();
    for (const auto index : indices)
        if (!active[index]) return restore("The audio device did not activate both physical calibration input channels.");
    return {};
}

// ---------------------------------------------------------------------------
// In-app audition

juce::String AcquisitionEngine::startInternalZidadEroza(const core::RenderRecord& render, const juce::String& filePath,
                                                        const juce::String& playbackDevice,
                                                        const core::AudioChannelMapping& left,
                                                        const core::AudioChannelMapping& right) {
    const auto caps = capabilities();
    const auto reason = internalFileAuditionEligibility(render, caps, playbackDevice, left, right, running.load());
    if (reason.isNotEmpty()) return reason;
    const auto route = resolveInternalFileOutputRoute(caps, playbackDevice, left, right);

    std::unique_ptr<juce::AudioFormatReader> reader(formatManager.createReaderFor(juce::File(filePath)));
    if (reader == nullptr) return "Choose a readable local audio file.";
    if (reader->numChannels < 2) return "Internal Apply requires a stereo audio file.";

    endAudition();

    try {
        auto* device = deviceManager.getCurrentAudioDevice();
        const double fs = device != nullptr ? device->getCurrentSampleRate() : caps.sampleRate;
        const int blockSize = device != nullptr ? device->getCurrentBufferSizeSamples() : 512;

        // Works on a copy: the preamp is replaced by the gain compensation computed for this
        // device's rate, while the caller's record stays as it was.
        auto matched = render;
        matched.common_preamp_db = core::calculateEqGainCompensation(render, fs);
        auditionDsp.prepare(matched, fs);
        auditionDsp.bypassed.store(false);
        auditionGuard.prepare(fs);
        // The guard delays the signal by this many samples, so that much is still inside it when
        // the file ends. renderAuditionBlock counts it down before it declares the audition
        // finished.
        auditionTail = static_cast<std::uint64_t>(auditionGuard.delaySamples);
        auditionLeftIndex = route.first;
        auditionRightIndex = route.second;

        // The rate is read before release, which leaves reader empty. The source then owns the
        // reader and deletes it.
        const double fileRate = reader->sampleRate;
        readerSource = std::make_unique<juce::AudioFormatReaderSource>(reader.release(), true);
        transport.prepareToPlay(blockSize, fs);
        // The transport reads ahead 32768 samples on the background thread, so the audio callback
        // does not wait for the disk. The file's rate lets it resample to the device's.
        transport.setSource(readerSource.get(), 32768, &readAheadThread, fileRate, 2);
        transport.setPosition(0.0);
        transport.start();
        auditionState.exchange(0);
        // Activating comes last, since the next audio block may start rendering as soon as this is
        // set.
        auditionActive.exchange(true);
    } catch (const std::exception& e) {
        // Undoes a half-finished preparation, so no source stays attached after a failure.
        stopInternalZidadEroza();
        return e.what();
    }
    return {};
}

void AcquisitionEngine::stopInternalZidadEroza() { endAudition(); }

// Runs on the audio thread. The output positions are checked in every block, because the device
// may deliver fewer channels than when the audition started; an unusable one ends playback with
// state 2.
void AcquisitionEngine::renderAuditionBlock(float* const* outputs, int numOutputs, int numSamples) {
    const int l = auditionLeftIndex;
    const int r = auditionRightIndex;
    if (l < 0 || l >= numOutputs || r < 0 || r >= numOutputs || l == r || outputs[l] == nullptr
        || outputs[r] == nullptr) {
        auditionState.exchange(2);
        auditionActive.exchange(false);
        return;
    }
    try {
        renderInternalFileAuditionBlock(transport, auditionDsp, outputs[l], outputs[r], numSamples, &auditionGuard);
    } catch (const std::exception&) {
        // Never let an exception leave the audio thread; the audition cannot go on.
        auditionState.exchange(2);
        auditionActive.exchange(false);
        return;
    }
    if (transport.hasStreamFinished()) {
        const auto block = static_cast<std::uint64_t>(std::max(numSamples, 0));
        // With a tail of 480 and blocks of 256, the block that finds the file finished leaves 224,
        // the next leaves 0, and the one after that sets state 1. The subtraction is guarded
        // because the counter is unsigned.
        if (auditionTail > 0) {
            auditionTail = auditionTail > block ? auditionTail - block : 0;
        } else {
            auditionState.exchange(1);
            auditionActive.exchange(false);
        }
    }
}

}  // namespace velmora::audio
