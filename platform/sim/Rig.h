#pragma once
// The acoustic path of the simulated machine: headphone drivers on an output
// device, through an ear and headphone response per ear, to in-ear
// microphones on an input device.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::sim {

enum class Ear { left, right };

struct BiquadSpec
{
    enum class Type { peaking, lowShelf, highShelf, lowPass, highPass };
    Type type = Type::peaking;
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 0.7071;
};

// Response of one ear to one headphone driver.
struct EarPath
{
    double gainDb = 0.0;                 // broadband gain
    std::vector<BiquadSpec> response;    // cascade, applied in order
    std::vector<double> fir;             // optional short FIR after the biquads (empty = none)
    std::uint32_t extraDelayFrames = 0;  // added to the rig latency for this ear
    double crosstalkDb = -200.0;         // the other driver reaching this ear (at or below -200: none)
    std::uint32_t crosstalkDelayFrames = 0;
};

enum class NoiseKind { white, pink };

struct MicrophoneSpec
{
    std::string productId;        // decimal digits named by its calibration file (empty: none)
    std::vector<BiquadSpec> capsule;
    double gainDb = 0.0;          // sensitivity and preamplifier gain
    double noiseDbfs = -200.0;    // RMS of the added noise (at or below -200: none)
    NoiseKind noise = NoiseKind::white;
    std::uint32_t seed = 1;
    double secondHarmonic = 0.0;  // y += a2 x^2 + a3 x^3 before the ADC clip
    double thirdHarmonic = 0.0;
};

struct RigConfig
{
    std::string outputUid;              // the headphone's device
    int leftDriverChannel = 0;          // zero-based output channels of that device
    int rightDriverChannel = 1;
    std::string inputUid;               // the microphones' device
    int leftMicChannel = 0;             // zero-based input channels of that device
    int rightMicChannel = 1;
    bool singleMicrophone = false;      // one microphone on leftMicChannel, moved between ears
    Ear microphonePosition = Ear::left;
    EarPath left, right;
    MicrophoneSpec leftMic, rightMic;   // a single microphone uses leftMic
    // Frames from a sample written by an I/O procedure to the same frame
    // position read back on the microphone input. Should be at least one
    // buffer of the devices involved: the output of the cycle that is
    // reading cannot arrive in that same cycle.
    std::uint32_t latencyFrames = 1024;
};

// Magnitude in dB of a biquad cascade (as the rig realises it) at one frequency.
double cascadeMagnitudeDb(const std::vector<BiquadSpec>& cascade, double frequencyHz, double sampleRate);

// The ear and headphone response alone: ear gain + ear response + FIR. This is
// what a measurement shows once the microphone's calibration is removed.
double earMagnitudeDb(const RigConfig& rig, Ear ear, double frequencyHz, double sampleRate);

// The response of the capsule that hears `ear` (a single microphone uses leftMic).
double capsuleMagnitudeDb(const RigConfig& rig, Ear ear, double frequencyHz, double sampleRate);

// The rig's configured magnitude from one driver to its own ear's microphone:
// ear + capsule + microphone gain (no device controls).
double rigMagnitudeDb(const RigConfig& rig, Ear ear, double frequencyHz, double sampleRate);

} // namespace velmora::sim
