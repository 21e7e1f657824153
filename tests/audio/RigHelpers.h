/*
 * Gives the audio tests an ear to measure, a mapping to measure it with and a verdict in dB.
 * makeRig describes the acoustic path and mappingFor turns channel positions into the engine's
 * mapping; measure and pathCheck start the engine's work and run the machine until the completion
 * arrives or a time limit passes; largestDeviationDb then compares a response with an expected
 * curve. Running out of time raises no error by itself: callers see zero calls, or the text "<no
 * completion>".
 */
#pragma once
// A measurement rig on the machine: devices, an ear and headphone response
// that is far from flat, and helpers that run captures and tests to their end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/audio/EngineFixture.h"

namespace velmora::audio::testing {

// The two ears get different filters, so a recording credited to the wrong ear does not fit the
// curve expected for it.
inline sim::RigConfig makeRig(const std::string& outputUid, int leftDriver, int rightDriver,
                              const std::string& inputUid, int leftMic, int rightMic) {
    using T = sim::BiquadSpec::Type;
    sim::RigConfig rig;
    rig.outputUid = outputUid;
    rig.leftDriverChannel = leftDriver;
    rig.rightDriverChannel = rightDriver;
    rig.inputUid = inputUid;
    rig.leftMicChannel = leftMic;
    rig.rightMicChannel = rightMic;
    rig.left.gainDb = -6.0;
    rig.left.response = {{T::peaking, 2500.0, 8.0, 1.5}, {T::highShelf, 9000.0, -6.0, 0.7}, {T::peaking, 200.0, -3.0, 0.8}};
    rig.right.gainDb = -4.0;
    rig.right.response = {{T::peaking, 3200.0, 6.0, 2.0}, {T::lowShelf, 150.0, 4.0, 0.7}, {T::peaking, 6000.0, -5.0, 3.0}};
    rig.latencyFrames = 1024;
    return rig;
}

inline core::ProductionAcquisitionMapping mappingFor(const core::AudioDeviceCapabilities& caps, int leftIn, int rightIn,
                                                     int leftOut, int rightOut) {
    core::ProductionAcquisitionMapping m;
    m.interfaceName = caps.inputDevice;
    m.sampleRate = 48000.0;
    // A position outside the list, such as -1 or 4 among four names, gives an empty name instead
    // of reading past the end. The position itself goes into the mapping unchanged.
    auto at = [](const std::vector<std::string>& names, int i) {
        return i >= 0 && static_cast<std::size_t>(i) < names.size() ? names[static_cast<std::size_t>(i)] : std::string();
    };
    m.leftInput = {leftIn, at(caps.inputChannelNames, leftIn)};
    m.rightInput = {rightIn, at(caps.inputChannelNames, rightIn)};
    m.leftOutput = {leftOut, at(caps.outputChannelNames, leftOut)};
    m.rightOutput = {rightOut, at(caps.outputChannelNames, rightOut)};
    m.leftQmxId = "QMX-L";
    m.rightQmxId = "QMX-R";
    m.powering = core::QmxPoweringMode::NativePlugInPower;
    return m;
}

struct Captured {
    int calls = 0;
    core::MeasurementSession session;
    juce::String error;
    // The returned callback keeps a pointer to this object, so the object must outlive the capture
    // and stay where it is. Counting the calls lets a test notice a second completion.
    AcquisitionEngine::Completion sink() {
        return [this](core::MeasurementSession s, juce::String e) {
            ++calls;
            session = std::move(s);
            error = e;
        };
    }
};

inline Captured measure(AcquisitionEngine& engine, core::ChannelSide side,
                        const core::ProductionAcquisitionMapping& mapping) {
    Captured c;
    engine.startChannel(side, core::SweepSpec{}, mapping, c.sink());
    runMachine(6.0, [&] { return c.calls > 0; }, 0.1);
    return c;
}

inline juce::String pathCheck(AcquisitionEngine& engine, core::ChannelSide side,
                              const core::ProductionAcquisitionMapping& mapping, bool recordInput,
                              float* peak = nullptr) {
    std::optional<juce::String> result;
    engine.startPlaybackPathCheck(side, mapping, [&](juce::String s) { result = s; }, recordInput);
    float highest = 0.0f;
    runMachine(2.0, [&] {
        // The peak is gathered here because the condition runs repeatedly while the machine
        // advances; a single reading at the end could miss the loudest moment.
        highest = std::max(highest, engine.inputPeak.load());
        return result.has_value();
    }, 0.02);
    if (peak != nullptr) *peak = highest;
    return result.value_or("<no completion>");
}

// A measured response against an expected magnitude, after aligning the level
// over 800 to 1250 Hz; the largest deviation from 100 Hz to 10 kHz.
inline double largestDeviationDb(const core::FrequencyResponse& r, const std::function<double(double)>& expectedDb) {
    // A response of another size is answered with a deviation so large that it fails whatever
    // limit the caller sets.
    if (r.frequency_hz.size() != 4096 || r.magnitude_db.size() != 4096) return 1e9;
    std::vector<double> diff(4096), band;
    for (std::size_t i = 0; i < 4096; ++i) {
        diff[i] = r.magnitude_db[i] - expectedDb(r.frequency_hz[i]);
        if (r.frequency_hz[i] >= 800.0 && r.frequency_hz[i] <= 1250.0) band.push_back(diff[i]);
    }
    std::sort(band.begin(), band.end());
    // The median of the band is the level offset, so one stray bin does not shift it. A response 6
    // dB too low throughout has differences of -6, an offset of -6 and a deviation of 0.
    const double offset = band.empty() ? 0.0 : band[band.size() / 2];
    double worst = 0.0;
    for (std::size_t i = 0; i < 4096; ++i)
        if (r.frequency_hz[i] >= 100.0 && r.frequency_hz[i] <= 10000.0)
            worst = std::max(worst, std::abs(diff[i] - offset));
    return worst;
}

// The measured ear against the rig's whole configured path, microphone included.
inline double largestDeviationDb(const core::ChannelMeasurement& ear, const sim::RigConfig& rig, sim::Ear which) {
    return largestDeviationDb(ear.response, [&](double f) { return sim::rigMagnitudeDb(rig, which, f, 48000.0); });
}

}  // namespace velmora::audio::testing
