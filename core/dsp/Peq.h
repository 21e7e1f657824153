#pragma once

#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"

#include <functional>
#include <vector>

namespace velmora::core {

// Predicts what the program's parametric filters do and fits a correction curve
// with a short list of peaking and shelving filters that a playback EQ can realise.
//
// Long operations take a progress callback (may be empty). Throwing from it is
// how a caller abandons obsolete work: the exception leaves the operation at once
// and nothing the caller holds has changed.
class Peq {
public:
    using Progress = std::function<void()>;

    // Response in dB of one filter at one frequency (Audio EQ Cookbook; shelf
    // slope clamped to 0.1 ... 2). 0 dB whenever the frequency or the filter
    // cannot be evaluated at this sample rate. Never throws.
    static double magnitudeDb(const PeqFilter& filter, double frequencyHz, double sampleRate) noexcept;

    // Sum of magnitudeDb over the list, in list order; 0 for an empty list.
    static double combinedMagnitudeDb(const std::vector<PeqFilter>& filters, double frequencyHz,
                                      double sampleRate) noexcept;

    // Greedy constrained fit of one curve's desired correction. Throws
    // std::invalid_argument "Invalid correction curve" or
    // "DSP profile does not overlap correction".
    static PeqFitChannel fit(const CorrectionCurve& curve, const DspCapabilityProfile& profile, double sampleRate,
                             const Progress& progress);

    // Both ears (left first) with their common preamp; version "constrained-peq-fit-v1".
    static PeqFitResult fitStereo(const ContinuousCorrection& correction, const DspCapabilityProfile& profile,
                                  double sampleRate, const Progress& progress);
};

}  // namespace velmora::core
