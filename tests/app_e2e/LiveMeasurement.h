#pragma once
// Live playback heard at the rig's headphone DAC: a sum of steady tones played
// as the computer's own audio, and each tone's gain per ear where it leaves the
// DAC, against the gain the playing filters predict.

#include "core/model/PeqRecords.h"
#include "live/LivePlaybackController.h"

#include <functional>
#include <vector>

namespace velmora::app::e2e
{

struct HeardTone
{
    double frequencyHz = 0.0;
    double leftDb = 0.0;  // DAC output over system audio, per tone
    double rightDb = 0.0;
};

// Plays the tones as system audio while `keepRunning` runs the application's
// message loop, and measures one second of the DAC's outputs.
std::vector<HeardTone> measureLivePlayback(const std::function<void(int milliseconds)>& keepRunning);

// The magnitude of a chain of Audio EQ Cookbook sections at 48 kHz, in dB:
// peaking with its quality factor, shelves with their slope (0.1 to 2).
double expectedGainDb(const std::vector<core::PeqFilter>& filters, double frequencyHz);

} // namespace velmora::app::e2e
