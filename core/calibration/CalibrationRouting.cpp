/*
 * Picks the physical channels the calibration-file rig records from and plays to, and judges
 * whether a finished capture holds a usable response. The channel checks first require an open
 * device, then test their own condition, and report failure through the return value and the error
 * text instead of throwing. The activation list is built from the inputs the device exposes,
 * whereas the input and output lookups need their channel to be active already, so activation has
 * to come first. No state is kept between calls.
 */
#include "core/calibration/CalibrationRouting.h"

#include <algorithm>
#include <cmath>

namespace velmora::core::qmx {
namespace {

const char* const kNoDevice = "No audio device is open.";

// A caller that needs just the return value passes null for the error text.
void report(std::string* error, const char* message) {
    if (error != nullptr) *error = message;
}

void clear(std::string* error) {
    if (error != nullptr) error->clear();
}

bool contains(const std::vector<std::int32_t>& list, std::int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::vector<std::int32_t> calibrationInputActivationIndices(const AudioDeviceCapabilities& capabilities,
                                                            std::string* error) {
    if (!capabilities.open) {
        report(error, kNoDevice);
        return {};
    }
    // Counts the inputs the device exposes, not the active ones, because the result is the list to
    // activate.
    if (capabilities.inputChannelNames.size() < 2) {
        report(error,
               "Calibration-file mode requires a two-channel input exposing physical Tip/index 0 and Ring/index 1.");
        return {};
    }
    clear(error);
    return {0, 1};
}

int calibrationInputIndex(ChannelSide side, const AudioDeviceCapabilities& capabilities, std::string* error) {
    if (!capabilities.open) {
        report(error, kNoDevice);
        return -1;
    }
    const std::int32_t wanted = side == ChannelSide::Right ? 1 : 0;
    // The result is the physical index, not the position within activeInputs: with activeInputs
    // {1}, Right gives 1, not 0.
    if (contains(capabilities.activeInputs, wanted)) {
        clear(error);
        return wanted;
    }
    report(error, wanted == 0
                      ? "Enable BOYA physical input 1 (index 0 / Tip) for Dayton and QMX Left calibration captures."
                      : "Enable BOYA physical input 2 (index 1 / Ring) for QMX Right calibration captures.");
    return -1;
}

int calibrationStimulusOutputIndex(const AudioDeviceCapabilities& capabilities, std::string* error) {
    if (!capabilities.open) {
        report(error, kNoDevice);
        return -1;
    }
    if (capabilities.outputDevice != "KT USB Audio") {
        report(error, "Select KT USB Audio as the calibration output device; no substitute output is permitted.");
        return -1;
    }
    if (!contains(capabilities.activeOutputs, 0)) {
        report(error, "Enable KT USB Audio Left (physical output 1) for calibration-file mode.");
        return -1;
    }
    clear(error);
    return 0;
}

bool calibrationCaptureTechnicallyUsable(const ChannelMeasurement& measurement, const std::string& deviceError) {
    if (!deviceError.empty() || measurement.qc.device_error) return false;
    const auto& f = measurement.response.frequency_hz;
    const auto& m = measurement.response.magnitude_db;
    if (f.size() < 2 || m.size() != f.size()) return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (!std::isfinite(f[i]) || f[i] <= 0.0 || !std::isfinite(m[i])) return false;
        // A repeated frequency fails too: 20 followed by 20 is refused.
        if (i > 0 && !(f[i] > f[i - 1])) return false;
    }
    return true;
}

}  // namespace velmora::core::qmx
