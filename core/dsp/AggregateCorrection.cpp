/*
 * Builds test corrections from an averaged capture rather than from a single measurement session.
 * Both generators first validate the average and check the target against a capture context
 * derived from it, and only then fill the left and right curves. The notch variant needs just each
 * ear's mean response, while the rolling-disc variant also prepares one source per averaged take.
 */
#include "core/dsp/CorrectionGenerator.h"
#include "core/dsp/CorrectionInternals.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/profile/TargetLoader.h"

#include <stdexcept>

namespace velmora::core {

namespace {

// The capture context of an average: taken from the first take of each ear,
// which the aggregate check guarantees to exist.
TargetCaptureContext aggregateContext(const CaptureAggregate& aggregate)
{
    const CaptureRecord& p = aggregate.left.sources.front().capture;
    const CaptureRecord& q = aggregate.right.sources.front().capture;
    TargetCaptureContext context;
    // Reference plane and sensor mode come from the left ear alone; the right ear contributes only
    // its channel and chain identifiers.
    context.referencePlane = p.reference_plane;
    context.sensorMode = p.sensor_mode;
    context.leftMicrophoneChannelId = p.qmx_id + ":" + p.input_channel_id;
    context.rightMicrophoneChannelId = q.qmx_id + ":" + q.input_channel_id;
    context.leftMeasurementChainId = p.input_device + ":" + p.input_channel_id;
    context.rightMeasurementChainId = q.input_device + ":" + q.input_channel_id;
    return context;
}

void checkAverageAndTarget(const CaptureAggregate& aggregate, const TargetDefinition& target)
{
    // Has to run before the context is built, because aggregateContext calls front() on each ear's
    // sources, which is undefined for an empty list.
    CaptureAggregation::validate(aggregate);
    const auto compatibility = TargetLoader::validateForContext(target, aggregateContext(aggregate));
    if (!compatibility.compatible)
        throw std::invalid_argument(compatibility.message);
}

}  // namespace

ContinuousCorrection CorrectionGenerator::generateAggregateTest(const CaptureAggregate& aggregate,
                                                                const TargetDefinition& target)
{
    checkAverageAndTarget(aggregate, target);
    ContinuousCorrection result;
    result.settings = CorrectionSettings::notchTest();
    result.version = "qmx-notch-excess-k1-edge-hold-test-v2";
    // One offset shifts both ears equally, so the level difference between left and right carries
    // through into the corrections.
    const double offset = aggregate.normalization.common_offset_db;
    result.left = detail::makeNotchCurve(aggregate.frequencies_hz, aggregate.left.mean_db, target, offset);
    result.right = detail::makeNotchCurve(aggregate.frequencies_hz, aggregate.right.mean_db, target, offset);
    return result;
}

ContinuousCorrection CorrectionGenerator::generateAggregateRollingDiscTest(const CaptureAggregate& aggregate,
                                                                           const TargetDefinition& target)
{
    checkAverageAndTarget(aggregate, target);
    ContinuousCorrection result;
    result.settings = CorrectionSettings::rollingDiscTest();
    result.version = "qmx-rolling-disc-envelope-radius6-test-v3";
    const double offset = aggregate.normalization.common_offset_db;
    // Pairs each ear with the curve it fills, so one loop body writes straight into the result.
    for (auto [ear, curve] : {std::pair{&aggregate.left, &result.left}, std::pair{&aggregate.right, &result.right}}) {
        std::vector<RollingDiscSource> sources;
        sources.reserve(ear->sources.size());
        for (const AggregateSource& source : ear->sources) {
            // The source is prepared with the same 6.0 that rollingDiscCurve receives below. The
            // capture id is added afterwards because rollingDiscSource is given only dB values and
            // cannot know it.
            sources.push_back(rollingDiscSource(source.calibrated_db, 6.0));
            sources.back().capture_id = source.capture.capture_id;
        }
        *curve = rollingDiscCurve(ear->mean_db, offset, target, sources, 6.0, false);
    }
    return result;
}

}  // namespace velmora::core
