#pragma once

#include "core/model/CalibrationProfile.h"

namespace velmora::core {

// Power weight of the ITU-R BS.1770 K-weighting (pre-filter and RLB high-pass,
// 48 kHz coefficients whatever the playback rate) at a frequency: |H1 H2|^2,
// +infinity when the product has an infinite part.
double eqReferencePowerWeight(double frequencyHz);

// Gain in dB that cancels the K-weighted average loudness change of the
// render's filters over 20 Hz - 20 kHz, averaged over both ears. The render's
// own common_preamp_db takes no part. Throws std::invalid_argument
// "EQ gain compensation requires at least 44.1 kHz playback" unless
// 44100 <= fs <= 192000, "Invalid gain-compensation filter" for a filter that is
// not finite or not usable at fs, and "Unrepresentable EQ reference energy".
double calculateEqGainCompensation(const RenderRecord& render, double sampleRate);

}  // namespace velmora::core
