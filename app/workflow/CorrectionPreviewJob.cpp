/*
 * Computes a correction and fits filters to it in one pass, from either an average of takes or a
 * single measurement. The request's flag picks the policy on both routes, and the fit follows
 * whichever correction came out. A standard exception at any of these steps becomes text in the
 * result.
 */
#include "app/workflow/CorrectionPreviewJob.h"

#include "core/dsp/CorrectionGenerator.h"
#include "core/dsp/Peq.h"
#include "core/evidence/CaptureAggregation.h"

#include <exception>

namespace velmora::app
{

core::DspCapabilityProfile previewCapability()
{
    core::DspCapabilityProfile capability;
    capability.id = "tavuno-adaptive-32-v1";
    capability.maximum_filters = 32;
    return capability;
}

PreviewResult runCorrectionPreview(const PreviewRequest& request)
{
    PreviewResult result;
    // Set before the try block, so a failed result can still be matched to its request.
    result.prepareOnly = request.prepareOnly;
    result.revision = request.revision;
    try
    {
        if (request.average)
        {
            core::CaptureAggregation::validate(*request.average);
            result.correction = request.rollingDisc
                                    ? core::CorrectionGenerator::generateAggregateRollingDiscTest(*request.average, request.target)
                                    : core::CorrectionGenerator::generateAggregateTest(*request.average, request.target);
        }
        else
        {
            const auto settings = request.rollingDisc ? core::CorrectionSettings::rollingDiscTest()
                                                      : core::CorrectionSettings::notchTest();
            result.correction = core::CorrectionGenerator::generate(request.measurement, request.target,
                                                                    request.referencePlane, request.sensorMode, settings);
        }
        // The sample rate comes from the measurement even when the correction was built from an
        // average.
        result.fit = core::Peq::fitStereo(result.correction, previewCapability(), request.measurement.sweep.sample_rate, {});
        // This label marks the fit as provisional: eqStage and heldRun do not take it for a final
        // one.
        result.fit.version = "tavuno-quick-v1";
    }
    catch (const std::exception& failure)
    {
        result.error = failure.what();
    }
    return result;
}

} // namespace velmora::app
