#pragma once
// The background half of "Update EQ": a continuous correction and a quick
// parametric-EQ fit, computed from copies on a thread of its own.

#include "core/model/CaptureAggregate.h"
#include "core/model/Correction.h"
#include "core/model/Measurement.h"
#include "core/model/PeqRecords.h"
#include "core/model/Target.h"

#include <memory>
#include <string>

namespace velmora::app
{

// Everything the job reads, copied when it starts.
struct PreviewRequest
{
    core::MeasurementSession measurement;
    core::TargetDefinition target;
    std::shared_ptr<const core::CaptureAggregate> average;
    std::string referencePlane;
    std::string sensorMode;
    int revision = 0;
    bool rollingDisc = true;
    bool prepareOnly = false;
};

// What the job hands back; `error` is empty on success. The fields filled
// before a failure keep their values.
struct PreviewResult
{
    bool prepareOnly = false;
    core::ContinuousCorrection correction;
    core::PeqFitResult fit;
    int revision = 0;
    std::string error;
};

// The playback capability of every preview fit: the generic constrained
// profile widened to 32 filters under its own id.
core::DspCapabilityProfile previewCapability();

// The job body: validates the average (when there is one), builds the
// correction under the rolling-disc TEST policy (notch TEST when the flag is
// clear) and fits it. Never throws a standard exception: a failure ends the job
// with its message in `error`.
PreviewResult runCorrectionPreview(const PreviewRequest& request);

} // namespace velmora::app
