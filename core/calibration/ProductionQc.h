#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/calibration/CapsuleQc.h"
#include "core/calibration/PairMetrics.h"
#include "core/model/CaptureRecord.h"

namespace velmora::core::qmx {

// A run of repeated fixture captures reduced to its median and envelope, each
// repeat judged against the median.
struct FixtureRepeatability {
    RepeatClass repeatClass = RepeatClass::FixedSeat;
    std::uint64_t validRepeats = 0;
    std::uint64_t invalidRepeats = 0;
    std::vector<double> frequenciesHz;
    std::vector<double> medianDb;
    std::vector<double> envelopeMinDb;  // lowest deviation of a repeat from the median
    std::vector<double> envelopeMaxDb;  // highest deviation of a repeat from the median
    std::vector<double> repeatOffsetDb;
    std::vector<double> repeatShapeRmsDb;
    std::vector<double> repeatUnweightedShapeRmsDb;
    std::vector<double> repeatShapeP95Db;
    Status status = Status::ReviewUnqualified;
    std::vector<std::string> reasons;
};

// The QC verdict on the two channels of a finished product.
struct FinishedRecord {
    std::string productSerial;
    std::string productLeftCapsuleId;
    std::string productRightCapsuleId;
    std::string productLeftCaptureId;
    std::string productRightCaptureId;
    std::string channelMapping;
    Orientation orientation = Orientation::Normal;
    ChannelSide output1ProductSide = ChannelSide::Left;
    ChannelSide output2ProductSide = ChannelSide::Right;
    std::string output1CaptureId;
    std::string output2CaptureId;
    MeasurementContext context;  // of the product-L capture, with the record's orientation
    PairMetrics metrics;         // product-L against product-R; zero when either capture is invalid
    std::string policyVersion;
    Status status = Status::ReviewUnqualified;
    std::vector<std::string> reasons;
};

// Throws the runtime errors of the pair metrics ("analysis mask has no positive
// weights", "invalid frequency response", "frequency weights have different sizes").
FixtureRepeatability evaluateFixture(RepeatClass repeatClass, const std::vector<Capture>& captures,
                                     const Policy& policy);

FinishedRecord evaluateFinished(std::string productSerial, std::string productLeftCapsuleId,
                                std::string productRightCapsuleId, const Capture& productLeft,
                                const Capture& productRight, const std::string& channelMapping, const Policy& policy,
                                Orientation orientation, const std::string& output1CaptureId,
                                const std::string& output2CaptureId);

namespace detail {

// Weighted mean dB level of the response over the band's analysis frequencies.
double responseLevel(const FrequencyResponse& response, const AnalysisBand& band);

}  // namespace detail
}  // namespace velmora::core::qmx
