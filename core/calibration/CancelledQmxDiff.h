#pragma once

#include <string>
#include <vector>

#include "core/calibration/CapsuleQc.h"
#include "core/calibration/PairMetrics.h"
#include "core/model/Measurement.h"

namespace velmora::core::qmx {

// A provisional left/right capsule difference with the fixture's path asymmetry
// cancelled by physically swapping the capsules. A learning figure: always
// "REVIEW / UNQUALIFIED".
struct CancelledQmxDiff {
    std::string formula =
        "Provisional: QMXs physically swapped only; IEM/jig stay on fixed path1/path2. "
        "delta_path1=L@path1-R@path1; delta_path2=L@path2-R@path2; delta_QMX=0.5*(delta_path1+delta_path2). "
        "Pending Orvik batch confirm.";
    std::string displaySmoothing =
        "delta_QMX display uses 1/6-octave magnitude smoothing; unsmoothed delta_QMX_db retained in export. LEARNING.";
    std::vector<double> frequenciesHz;
    std::vector<double> deltaPath1Db;
    std::vector<double> deltaPath2Db;
    std::vector<double> deltaQmxDb;
    std::vector<double> deltaQmxSmoothedDb;
    std::vector<double> normalSeatingResidualDb;    // L@path1 - R@path2
    std::vector<double> invertedSeatingResidualDb;  // L@path2 - R@path1
    PairMetrics metrics;                            // delta_QMX against a flat 0 dB
    Status status = Status::ReviewUnqualified;
};

// Arguments: product-L on path1 and product-R on path2 (normal seating), product-R
// on path1 and product-L on path2 (swapped seating). Throws the pair-metric errors.
CancelledQmxDiff calculateCancelledQmxDiff(const FrequencyResponse& leftOnPath1, const FrequencyResponse& rightOnPath2,
                                           const FrequencyResponse& rightOnPath1, const FrequencyResponse& leftOnPath2,
                                           const Policy& policy);

// "velmora-qmx-cancelled-qmx-lr-diff-v1".
std::string cancelledQmxDiffJson(const CancelledQmxDiff& diff);

// The text report with its table.
std::string cancelledQmxDiffTxt(const CancelledQmxDiff& diff);

}  // namespace velmora::core::qmx
