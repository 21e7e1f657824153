#pragma once

#include "app/presentation/GraphInteraction.h"
#include "app/presentation/GraphPresentation.h"
#include "app/takereview/TakeRoster.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/Review.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmora::app::takereview {

// The review graph's views, as the graph view combo numbers them.
enum ReviewView : int {
    calibratedAverageView = 1,
    observedRangeView = 2,
    sampleDeviationView = 3,
    testDesiredView = 4,
    testFittedView = 5,
    testPredictedView = 6,
    takesAndAverageView = 7,
};

// What one frame of the review graph is built from. Pointers may be null.
struct ReviewGraphInput {
    int view = takesAndAverageView;
    std::span<const core::CaptureRecord> takes;
    std::span<const core::CaptureResolution> resolutions;        // calibrated responses, one per take
    const std::map<std::string, core::FrequencyResponse>* rawResponses = nullptr;  // by capture id
    const TakeRoster* roster = nullptr;                           // hidden, deleted, aliases, names, colours
    int selectedTake = -1;
    std::string hoveredTakeId;
    const core::CaptureAggregate* average = nullptr;              // the average shown
    const core::AggregateCorrectionPreview* testPreview = nullptr;
    bool projectChanged = false;
    bool simulated = false;
    int smoothing = 12;  // N of 1/N octave, 0 off
    std::uint64_t token = 0;
};

// The curves of the smoothed views (1, 6 and 7) kept per series id, with their
// smoothed points and the level range last derived from them: while a series'
// points are exactly what they were and N is unchanged, nothing is smoothed or
// derived again, so a hover only restyles the curves.
struct SmoothingCache {
    struct Entry {
        std::vector<std::pair<double, double>> source;
        std::vector<std::pair<double, double>> smoothed;
        bool smoothedValid = false;
    };
    int smoothing = -1;  // the N the entries were made with; -1 before the first
    std::map<std::string, Entry> entries;
    // The range of the last frame of a smoothed view, and its series ids, sorted.
    int rangeView = 0;
    std::vector<std::string> rangeIds;
    graphpresentation::DbRange range;
};

struct ReviewGraph {
    graphinteraction::Frame frame;
    std::string axisTitle;
    bool anyRaw = false;  // view 7 fell back to raw transfer levels
};

// The frame of the selected view: takes with the average, the average's
// statistics or the offline TEST EQ; smoothed in views 1, 6 and 7.
ReviewGraph buildReviewGraph(const ReviewGraphInput& input, SmoothingCache& cache);

// "take:" + capture id: the series id of a take, and the take id of a series id.
std::string takeSeriesId(const std::string& captureId);
std::string takeIdOfSeries(const std::string& seriesId);

}  // namespace velmora::app::takereview
