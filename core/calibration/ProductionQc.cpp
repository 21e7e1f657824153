/*
 * Judges production captures against policy limits. evaluateFixture measures how far repeated
 * captures stray from their own median, while evaluateFinished compares the two channels of a
 * product and checks each for a minimum level. Both use calculatePairMetrics, so they share the
 * band and weighting used for capsule pairs. Each stores its measurements first, returns
 * ReviewUnqualified if a limit it needs is unset, and only then decides between pass and fail.
 */
#include "core/calibration/ProductionQc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace velmora::core::qmx {

namespace detail {

double responseLevel(const FrequencyResponse& response, const AnalysisBand& band) {
    double weighted = 0.0;
    double weightSum = 0.0;
    const std::vector<double> analysis = frequencies(response, band);
    for (const double f : analysis) {
        const double w = policyWeight(band, f);
        weighted += w * interpolate(response, f);
        weightSum += w;
    }
    // Only frequencies of positive weight were kept, so it is an empty list that trips this check,
    // ahead of the division.
    if (analysis.empty() || !(weightSum > 0.0)) throw std::runtime_error("analysis mask has no positive weights");
    return weighted / weightSum;
}

}  // namespace detail

FixtureRepeatability evaluateFixture(RepeatClass repeatClass, const std::vector<Capture>& captures,
                                     const Policy& policy) {
    FixtureRepeatability r;
    r.repeatClass = repeatClass;
    // Holds pointers into captures, which must not change while they are in use. The repeat lists
    // below follow this order, so index k means the same capture throughout.
    std::vector<const Capture*> valid;
    for (const Capture& c : captures) {
        if (c.valid) {
            valid.push_back(&c);
        } else {
            ++r.invalidRepeats;
        }
    }
    r.validRepeats = valid.size();
    if (valid.empty()) {
        r.reasons.push_back("no valid repeats");
        return r;
    }

    // The first valid repeat sets the grid and the others are interpolated onto it, so the order
    // of the captures can matter.
    r.frequenciesHz = detail::frequencies(valid.front()->response, policy.band);
    const std::size_t n = r.frequenciesHz.size();
    // Starting from the infinities lets the first repeat set both bounds. Repeats at 1, 2 and 4 dB
    // have the median 2 dB, which gives an envelope from -1 to +2 dB.
    r.envelopeMinDb.assign(n, std::numeric_limits<double>::infinity());
    r.envelopeMaxDb.assign(n, -std::numeric_limits<double>::infinity());
    std::vector<double> values(valid.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < valid.size(); ++k) {
            values[k] = detail::interpolate(valid[k]->response, r.frequenciesHz[i]);
        }
        const double m = median(values);
        r.medianDb.push_back(m);
        for (const double v : values) {
            r.envelopeMinDb[i] = std::min(r.envelopeMinDb[i], v - m);
            r.envelopeMaxDb[i] = std::max(r.envelopeMaxDb[i], v - m);
        }
    }

    // Packs the median as an ordinary response so that calculatePairMetrics can take it as second;
    // a positive offset then means a repeat louder than the median.
    FrequencyResponse medianResponse;
    medianResponse.frequency_hz = r.frequenciesHz;
    medianResponse.magnitude_db = r.medianDb;
    for (const Capture* c : valid) {
        const PairMetrics m = calculatePairMetrics(c->response, medianResponse, policy);
        r.repeatOffsetDb.push_back(m.signedGainDb);
        r.repeatShapeRmsDb.push_back(m.shapeRmsDb);
        r.repeatUnweightedShapeRmsDb.push_back(m.unweightedShapeRmsDb);
        r.repeatShapeP95Db.push_back(m.shapeP95Db);
    }

    // Returning here keeps the median, envelope and repeat figures in the record, and makes the
    // dereferences below valid.
    if (!policy.repeatSensitivityLimitDb || !policy.repeatShapeRmsLimitDb || !policy.repeatShapeP95LimitDb ||
        !policy.minimumValidRepeats) {
        r.reasons.push_back("fixture policy has unset production limits or repeat count");
        return r;
    }
    r.status = Status::Pass;
    if (r.validRepeats < *policy.minimumValidRepeats) {
        r.status = Status::Fail;
        r.reasons.push_back("insufficient_valid_repeats");
    }
    for (std::size_t k = 0; k < valid.size(); ++k) {
        if (std::fabs(r.repeatOffsetDb[k]) > *policy.repeatSensitivityLimitDb ||
            r.repeatShapeRmsDb[k] > *policy.repeatShapeRmsLimitDb ||
            r.repeatShapeP95Db[k] > *policy.repeatShapeP95LimitDb) {
            r.status = Status::Fail;
        }
    }
    // One code stands for however many repeats exceed a limit. It is added only when
    // insufficient_valid_repeats is absent, so a failed fixture carries exactly one reason.
    if (r.status == Status::Fail && r.reasons.empty()) r.reasons.push_back("repeatability_limit_exceeded");
    return r;
}

FinishedRecord evaluateFinished(std::string productSerial, std::string productLeftCapsuleId,
                                std::string productRightCapsuleId, const Capture& productLeft,
                                const Capture& productRight, const std::string& channelMapping, const Policy& policy,
                                Orientation orientation, const std::string& output1CaptureId,
                                const std::string& output2CaptureId) {
    FinishedRecord r;
    r.productSerial = std::move(productSerial);
    r.productLeftCapsuleId = std::move(productLeftCapsuleId);
    r.productRightCapsuleId = std::move(productRightCapsuleId);
    r.productLeftCaptureId = productLeft.captureId;
    r.productRightCaptureId = productRight.captureId;
    r.channelMapping = channelMapping.empty() ? describePathProductMapping(orientation) : channelMapping;
    r.orientation = orientation;
    const bool normal = orientation == Orientation::Normal;
    // Output 1 feeds the left side in the normal orientation and the right side otherwise; output
    // 2 takes the other side.
    r.output1ProductSide = normal ? ChannelSide::Left : ChannelSide::Right;
    r.output2ProductSide = normal ? ChannelSide::Right : ChannelSide::Left;
    // An id given by the caller wins. Otherwise the output takes the capture of the side it feeds,
    // so an inverted product puts productRight's id on output 1.
    r.output1CaptureId = !output1CaptureId.empty() ? output1CaptureId
                                                   : (normal ? productLeft.captureId : productRight.captureId);
    r.output2CaptureId = !output2CaptureId.empty() ? output2CaptureId
                                                   : (normal ? productRight.captureId : productLeft.captureId);
    r.context = productLeft.context;
    // The argument replaces the orientation stored in the capture's context, so the record cannot
    // contradict itself.
    r.context.orientation = orientation;
    r.policyVersion = policy.version;

    // These reasons are gathered before the limits are looked at, so they appear even in a record
    // that ends unqualified.
    if (!productLeft.valid) r.reasons.push_back("left_capture_invalid");
    if (!productRight.valid) r.reasons.push_back("right_capture_invalid");
    if (!contextsCompatible(productLeft.context, productRight.context, policy, nullptr)) {
        r.reasons.push_back("incompatible_measurement_context");
    }
    // Incompatible contexts do not stop the calculation; the figures are recorded beside the
    // reason.
    if (productLeft.valid && productRight.valid) {
        r.metrics = calculatePairMetrics(productLeft.response, productRight.response, policy);
    }
    if (!policy.minimumChannelLevelDb || !policy.channelMismatchLimitDb || !policy.finishedShapeRmsLimitDb ||
        !policy.finishedShapeP95LimitDb) {
        r.reasons.push_back("finished_qc_limits_unset");
        return r;
    }

    // Any reason collected so far already means failure; the checks below can add codes but never
    // restore a pass.
    r.status = r.reasons.empty() ? Status::Pass : Status::Fail;
    auto fail = [&r](const char* code) {
        r.status = Status::Fail;
        r.reasons.push_back(code);
    };
    // Two equally weak channels would show no mismatch, so each level is checked by itself. This
    // also names a weak channel when the other capture is invalid.
    if (productLeft.valid && detail::responseLevel(productLeft.response, policy.band) < *policy.minimumChannelLevelDb) {
        fail("left_channel_weak_or_dead");
    }
    if (productRight.valid &&
        detail::responseLevel(productRight.response, policy.band) < *policy.minimumChannelLevelDb) {
        fail("right_channel_weak_or_dead");
    }
    // The mismatch is an absolute value, so it does not matter which channel is louder, and a
    // value equal to the limit passes.
    if (r.metrics.sensitivityMismatchDb > *policy.channelMismatchLimitDb) fail("channel_mismatch");
    if (r.metrics.shapeRmsDb > *policy.finishedShapeRmsLimitDb) fail("abnormal_shape_rms");
    if (r.metrics.shapeP95Db > *policy.finishedShapeP95LimitDb) fail("abnormal_shape_p95");
    return r;
}

}  // namespace velmora::core::qmx
