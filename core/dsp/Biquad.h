#pragma once

namespace velmora::core::detail {

// Unnormalised biquad coefficients of the Audio EQ Cookbook. The fit's magnitude
// prediction and the real-time renderer both build their sections here, so what
// is played is exactly what is predicted.
struct BiquadCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a0 = 1.0, a1 = 0.0, a2 = 0.0;
};

// type 0 is peaking (q = quality factor), 1 a low shelf, every other value a high
// shelf (q = shelf slope, clamped to 0.1 ... 2). Callers check that frequency, q
// and sample rate are usable; no validation happens here.
BiquadCoefficients cookbookCoefficients(int type, double frequencyHz, double gainDb, double q, double sampleRate);

}  // namespace velmora::core::detail
