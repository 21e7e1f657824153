#include "platform/sim/CapsuleCalibration.h"

#include <charconv>
#include <cmath>

namespace velmora::sim {

namespace {

// Locale-free fixed notation, so the bytes never depend on the environment.
std::string fixed(double value, int decimals)
{
    const double unit = std::pow(10.0, -decimals);
    if (std::abs(value) < unit / 2.0)
        value = 0.0;  // never "-0.000"
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

} // namespace

CapsuleCalibrationFile capsuleCalibrationFile(const RigConfig& rig, Ear ear)
{
    const bool left = ear == Ear::left;
    const auto& mic = (left || rig.singleMicrophone) ? rig.leftMic : rig.rightMic;
    const char channel = left ? 'L' : 'R';

    CapsuleCalibrationFile file;
    file.fileName = "QMX-" + mic.productId + "_" + channel + ".txt";
    auto& t = file.text;
    t += "* Simulated in-ear microphone, calibration of its capsule\n";
    t += "* Product ID: " + mic.productId + "\n";
    t += std::string("* Channel: ") + channel + "\n";
    t += "* Written from the simulated rig's definition by velmora_sample_calibrations; do not edit by hand.\n";
    t += "* Hz\tdB\n";
    const double nyquist = capsuleCalibrationRate / 2.0;
    for (int step = 0;; ++step)
    {
        // The response is taken at the frequency as written, not at the exact step.
        const double hz = std::round(1000.0 * std::pow(2.0, step / 24.0)) / 100.0;
        if (hz >= nyquist)
            break;
        t += fixed(hz, 2) + "\t" + fixed(capsuleMagnitudeDb(rig, ear, hz, capsuleCalibrationRate), 3) + "\n";
    }
    return file;
}

} // namespace velmora::sim
