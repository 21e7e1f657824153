/*
 * Checks how calibration picks its input and output channels from one fixed pair of devices, and
 * when a capture counts as technically usable. The lookups receive the working rig or a copy with
 * one thing changed: success returns indices and empties the error text, while failure returns -1
 * or an empty list and writes a sentence. Usability depends on the device error text, the device
 * error flag and the shape of the response.
 */
#include "core/calibration/CalibrationRouting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace velmora::core;
using namespace velmora::core::qmx;

namespace {

// Sample rate, physical and synchronised flags keep their defaults, so the lookups must succeed
// without them being set.
AudioDeviceCapabilities rig() {
    AudioDeviceCapabilities caps;
    caps.open = true;
    caps.inputDevice = "BOYA BY-K4";
    caps.outputDevice = "KT USB Audio";
    caps.inputChannelNames = {"Tip", "Ring"};
    caps.outputChannelNames = {"Left", "Right"};
    caps.activeInputs = {0, 1};
    caps.activeOutputs = {0, 1};
    return caps;
}

const std::string kNoDevice = "No audio device is open.";

}  // namespace

TEST(CalibrationRouting, TheFixedRigPassesAndStaleErrorsAreCleared) {
    // Old text is put in first to prove that a successful lookup clears it.
    std::string error = "stale";
    EXPECT_EQ(calibrationInputActivationIndices(rig(), &error), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(error, "");
    error = "stale";
    EXPECT_EQ(calibrationInputIndex(ChannelSide::Left, rig(), &error), 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(calibrationInputIndex(ChannelSide::Right, rig(), &error), 1);
    // An unknown side falls back to index 0, the same as Left.
    EXPECT_EQ(calibrationInputIndex(static_cast<ChannelSide>(7), rig(), nullptr), 0);
    error = "stale";
    EXPECT_EQ(calibrationStimulusOutputIndex(rig(), &error), 0);
    EXPECT_EQ(error, "");

    auto three = rig();
    // A third input is tolerated, but only the first two are activated.
    three.inputChannelNames.push_back("3");
    EXPECT_EQ(calibrationInputActivationIndices(three, nullptr).size(), 2u);
}

TEST(CalibrationRouting, EachWrongRigGivesItsSentence) {
    std::string error;
    const AudioDeviceCapabilities closed;
    EXPECT_TRUE(calibrationInputActivationIndices(closed, &error).empty());
    EXPECT_EQ(error, kNoDevice);
    error.clear();
    EXPECT_EQ(calibrationInputIndex(ChannelSide::Left, closed, &error), -1);
    EXPECT_EQ(error, kNoDevice);
    error.clear();
    EXPECT_EQ(calibrationStimulusOutputIndex(closed, &error), -1);
    EXPECT_EQ(error, kNoDevice);
    // The error pointer is optional; without it the failure shows in the return value alone.
    EXPECT_EQ(calibrationStimulusOutputIndex(closed, nullptr), -1);

    auto mono = rig();
    // The active list still holds 0 and 1, so it is the number of channel names that fails here.
    mono.inputChannelNames = {"Mono"};
    EXPECT_TRUE(calibrationInputActivationIndices(mono, &error).empty());
    EXPECT_EQ(error, "Calibration-file mode requires a two-channel input exposing physical Tip/index 0 and Ring/index 1.");

    auto tipOnly = rig();
    // Each side needs its own channel active: index 0 alone fails Right, index 1 alone fails Left.
    tipOnly.activeInputs = {0};
    EXPECT_EQ(calibrationInputIndex(ChannelSide::Right, tipOnly, &error), -1);
    EXPECT_EQ(error, "Enable BOYA physical input 2 (index 1 / Ring) for QMX Right calibration captures.");
    tipOnly.activeInputs = {1};
    EXPECT_EQ(calibrationInputIndex(ChannelSide::Left, tipOnly, &error), -1);
    EXPECT_EQ(error, "Enable BOYA physical input 1 (index 0 / Tip) for Dayton and QMX Left calibration captures.");

    auto rightOnly = rig();
    rightOnly.activeOutputs = {1};
    EXPECT_EQ(calibrationStimulusOutputIndex(rightOnly, &error), -1);
    EXPECT_EQ(error, "Enable KT USB Audio Left (physical output 1) for calibration-file mode.");
    // The name must match exactly; different case, a trailing space or an added number is refused.
    for (const std::string name : {"kt usb audio", "KT USB Audio ", "KT USB Audio 2", "Built-in Output"}) {
        auto other = rig();
        other.outputDevice = name;
        EXPECT_EQ(calibrationStimulusOutputIndex(other, &error), -1) << name;
        EXPECT_EQ(error, "Select KT USB Audio as the calibration output device; no substitute output is permitted.");
    }
}

TEST(CalibrationRouting, UsableCaptureNeedsNoDeviceErrorAndASoundResponse) {
    ChannelMeasurement m;
    m.response.frequency_hz = {20.0, 1000.0, 20000.0};
    m.response.magnitude_db = {0.0, 1.0, 2.0};
    m.qc.clipped = true;  // other QC flags are not consulted
    EXPECT_TRUE(calibrationCaptureTechnicallyUsable(m, ""));
    EXPECT_FALSE(calibrationCaptureTechnicallyUsable(m, "Device stopped."));

    auto deviceFlag = m;
    deviceFlag.qc.device_error = true;
    EXPECT_FALSE(calibrationCaptureTechnicallyUsable(deviceFlag, ""));

    // Each pair breaks one rule: a lone point, unequal lengths, a frequency that does not rise, a
    // zero frequency, a NaN frequency, an infinite level.
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> broken = {
        {{20.0}, {0.0}},
        {{20.0, 30.0}, {0.0}},
        {{20.0, 20.0}, {0.0, 0.0}},
        {{0.0, 20.0}, {0.0, 0.0}},
        {{20.0, NAN}, {0.0, 0.0}},
        {{20.0, 30.0}, {0.0, INFINITY}},
    };
    for (const auto& [f, db] : broken) {
        auto bad = m;
        bad.response.frequency_hz = f;
        bad.response.magnitude_db = db;
        EXPECT_FALSE(calibrationCaptureTechnicallyUsable(bad, ""));
    }
}
