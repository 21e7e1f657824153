#pragma once

// The one rule that decides whether a capture can be used. The status line of
// a finished capture, the workflow's acceptance of the ear, the "accepted" flag
// stored with the take and whether an EQ may be built from it all follow it.

#include "core/model/Measurement.h"

namespace velmora::core {

// A QC flag is set: the capture failed (clipped, no signal, cut short, no
// linear response found, or the audio device reported an error).
bool captureFailed(const QCResult& qc) noexcept;

// The response is a valid grid (at least two points, as many magnitudes as
// frequencies, finite frequencies rising from above 0, finite magnitudes) and
// carries response data: some point lies above the transform's -300 dB floor.
// A capture of digital silence (a muted input) yields a finite curve lying at
// that floor everywhere; it holds no response.
bool carriesResponse(const FrequencyResponse& response) noexcept;

// A capture is usable when its response carries data and no QC flag marks it failed.
bool isUsableMeasurement(const ChannelMeasurement& measurement) noexcept;

}  // namespace velmora::core
