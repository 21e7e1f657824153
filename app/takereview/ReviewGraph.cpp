/*
 * Builds the graph for the selected view: its curves, the level range and the axis title. One of
 * three builders makes the curves, the range is taken from them unsmoothed, and smoothing is
 * applied afterwards. The caller's SmoothingCache survives between calls and keeps, per series id,
 * the source points and their smoothed form, along with the last range. Within a call remember
 * must run before smooth, because smooth works from the cached source points.
 */
#include "app/takereview/ReviewGraph.h"

#include "app/presentation/GraphPresentation.h"
#include "app/takereview/TakeIndex.h"
#include "core/dsp/Processor.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace velmora::app::takereview {

namespace {

using graphinteraction::Series;
using Points = std::vector<std::pair<double, double>>;

// Keeps take ids apart from those of the other curves, so takeIdOfSeries can tell a take from an
// average.
constexpr const char* takePrefix = "take:";
// Serves as id and label; smooth recognises the target by this label and leaves it alone.
constexpr const char* savedTargetLabel = "Saved target";
constexpr std::uint32_t leftStatisticColour = 0xffffffff;
constexpr std::uint32_t rightStatisticColour = 0xffe32636;

// Pairs x[i] with y[i] + offset for every index both lists have.
Points pairUp(const std::vector<double>& x, const std::vector<double>& y, double offset = 0.0) {
    // The shorter list decides: three frequencies with two levels give two points.
    const std::size_t n = std::min(x.size(), y.size());
    Points points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        points.emplace_back(x[i], y[i] + offset);
    return points;
}

Series series(std::string id, std::string label, Points points, std::uint32_t colour, float width, bool legend) {
    return {std::move(id), std::move(label), std::move(points), colour, width, legend};
}

// The opacity of a take that is not emphasised while another one is: 65 %,
// rounded to a byte as the painter's colour type rounds it.
std::uint32_t dimmed(std::uint32_t argb) {
    // 0.65 * 255 + 0.5 is 166.25, cut to 166 (0xa6). The colour's own opacity is replaced, not
    // multiplied.
    constexpr auto alpha = static_cast<std::uint32_t>(0.65f * 255.0f + 0.5f);
    return (argb & 0x00ffffffu) | (alpha << 24);
}

// One range covers all curves together. It depends on their points alone, which is why remember
// may keep it when only colour, width or order changed.
graphpresentation::DbRange rangeOf(const std::vector<Series>& all) {
    std::vector<graphpresentation::Curve> curves;
    curves.reserve(all.size());
    for (const auto& s : all)
        curves.push_back(s.points);
    return graphpresentation::deriveDbRange(curves, 20.0, 20000.0, 3.0, 0.0);
}

struct Built {
    std::vector<Series> series;
    bool anyRaw = false;
};

// Without a roster every take counts as shown; with one, deletion overrides the shown flag.
bool shownAndListed(const ReviewGraphInput& in, const std::string& id) {
    return in.roster == nullptr || (!in.roster->isDeleted(id) && in.roster->isShown(id));
}

// A capture cut off by its device or left incomplete stays in the roster as
// evidence, but what it recorded is no response of the headphones: drawn, it
// would only stretch the level axis over the real takes.
bool drawable(const core::CaptureRecord& take) {
    return !take.qc.device_error && !take.qc.incomplete;
}

bool isAlias(const ReviewGraphInput& in, const std::string& id) {
    return in.roster != nullptr && in.roster->aliasIds().contains(id);
}

// Null when there is no map or no entry for the take; the take then gets a series without points.
const core::FrequencyResponse* rawResponse(const ReviewGraphInput& in, const std::string& id) {
    if (in.rawResponses == nullptr)
        return nullptr;
    const auto found = in.rawResponses->find(id);
    return found != in.rawResponses->end() ? &found->second : nullptr;
}

// Works in two passes, because raw and calibrated levels cannot share one axis: the first finds
// out whether a drawn take lacks a calibrated curve, the second builds all takes on the same kind
// of level.
Built takesAndAverage(const ReviewGraphInput& in) {
    Built built;
    // One take without a calibrated curve puts every take on raw levels.
    for (int i = 0; i < static_cast<int>(in.takes.size()); ++i)
        if (shownAndListed(in, at(in.takes, i).capture_id) && drawable(at(in.takes, i)) &&
            (!inRange(in.resolutions, i) || at(in.resolutions, i).calibratedResponse.magnitude_db.empty()))
            built.anyRaw = true;
    // Only the level kind is still reported, which the axis title needs; no curves are drawn.
    if (in.projectChanged)
        return built;

    // The average is made of calibrated levels, so it is left out as soon as the takes are on raw
    // ones, and the offset is then zero.
    const bool averaged = in.average != nullptr && !built.anyRaw;
    const double offset = averaged ? in.average->normalization.common_offset_db : 0.0;
    const bool selected = inRange(in.takes, in.selectedTake);
    // A hovered take goes before the selected one.
    const std::string emphasised =
        !in.hoveredTakeId.empty() ? in.hoveredTakeId : selected ? at(in.takes, in.selectedTake).capture_id : "";
    const bool dim = selected || !in.hoveredTakeId.empty();

    for (int i = 0; i < static_cast<int>(in.takes.size()); ++i) {
        const auto& id = at(in.takes, i).capture_id;
        if (isAlias(in, id) || !shownAndListed(in, id) || !drawable(at(in.takes, i)))
            continue;
        // Indexing the resolutions is valid in the calibrated case: a shown, drawable take without
        // a resolution would have set anyRaw in the first pass, so both passes must keep the same
        // tests.
        const core::FrequencyResponse* response =
            built.anyRaw ? rawResponse(in, id) : &at(in.resolutions, i).calibratedResponse;
        Points points = response != nullptr ? pairUp(response->frequency_hz, response->magnitude_db, offset) : Points{};
        const bool emphasis = !emphasised.empty() && id == emphasised;
        const std::uint32_t colour = in.roster != nullptr ? in.roster->takeColour(in.takes, i) : 0xffffffffu;
        built.series.push_back(series(takeSeriesId(id),
                                      in.roster != nullptr ? in.roster->displayName(in.takes, i) : id,
                                      std::move(points), emphasis || !dim ? colour : dimmed(colour),
                                      emphasis ? 4.0f : 1.0f, false));
    }
    // Added after the takes and therefore drawn over them. Their width of 3.4 stays below the 4.0
    // that marks the emphasised take in the partition below, so that take still ends up on top.
    if (averaged) {
        const auto& a = *in.average;
        built.series.push_back(series("left-average", "Left average", pairUp(a.frequencies_hz, a.left.mean_db, offset),
                                      0xffb7c9d9, 3.4f, true));
        built.series.push_back(series("right-average", "Right average",
                                      pairUp(a.frequencies_hz, a.right.mean_db, offset), 0xffd98585, 3.4f, true));
    }
    // The emphasised take is drawn last, on top of everything.
    std::stable_partition(built.series.begin(), built.series.end(), [](const Series& s) { return s.width < 4.0f; });
    return built;
}

// One curve per ear, left first; without an average there are none.
Built averageStatistics(const ReviewGraphInput& in) {
    Built built;
    if (const auto* a = in.average) {
        for (const bool right : {false, true}) {
            const auto& ear = right ? a->right : a->left;
            const auto n = ear.sources.size();
            // Range and deviation need at least two captures, while the average view also shows a
            // single one.
            if (in.view != calibratedAverageView && n < 2)
                continue;
            Points points;
            std::string what;
            if (in.view == calibratedAverageView) {
                // Only the mean is shifted by the common offset. Range and deviation are
                // differences between levels, in which a common shift cancels out.
                points = pairUp(a->frequencies_hz, ear.mean_db, a->normalization.common_offset_db);
                what = n == 1 ? "single capture" : "mean";
            } else if (in.view == observedRangeView) {
                points = pairUp(a->frequencies_hz, ear.range_db);
                what = "range";
            } else {
                if (ear.sample_standard_deviation_db)
                    points = pairUp(a->frequencies_hz, *ear.sample_standard_deviation_db);
                what = "sample SD";
            }
            const std::string side = right ? "Right " : "Left ";
            // These are the ids the takes view gives its averages. The mean has the same points in
            // both views, so its smoothed form can be reused when switching between them.
            built.series.push_back(series(right ? "right-average" : "left-average",
                                          side + what + " (N=" + std::to_string(n) + ")", std::move(points),
                                          right ? rightStatisticColour : leftStatisticColour, 2.0f, true));
        }
    }
    return built;
}

Built testEq(const ReviewGraphInput& in) {
    Built built;
    const auto* t = in.testPreview;
    if (t == nullptr)
        return built;
    const char* suffix = in.view == testDesiredView  ? " TEST desired"
                         : in.view == testFittedView ? " TEST fitted"
                                                     : " TEST predicted";
    for (const bool right : {false, true}) {
        const auto& curve = right ? t->correction.right : t->correction.left;
        // The view picks the values; each choice is paired with the frequencies of that ear's
        // correction.
        const auto& values = in.view == testDesiredView  ? curve.desired_correction_db
                             : in.view == testFittedView ? (right ? t->fit.right : t->fit.left).fitted_db
                                                         : (right ? t->fit.predicted_right_db : t->fit.predicted_left_db);
        const std::string name = std::string(right ? "Right" : "Left") + suffix;
        built.series.push_back(series(name, name, pairUp(curve.frequency_hz, values),
                                      right ? rightStatisticColour : leftStatisticColour, 2.0f, true));
    }
    // The target is drawn beside the prediction only, where the two can be compared.
    if (in.view == testPredictedView)
        built.series.push_back(series(savedTargetLabel, savedTargetLabel, pairUp(t->target.hz, t->target.db),
                                      0xff56c8ff, 2.0f, true));
    return built;
}

// Range, deviation, desired correction and fitted filters are shown as computed; they use neither
// the smoothing nor the cache.
bool smoothedView(int view) {
    return view == calibratedAverageView || view == testPredictedView || view == takesAndAverageView;
}

std::vector<std::string> sortedIds(const std::vector<Series>& all) {
    std::vector<std::string> ids;
    ids.reserve(all.size());
    for (const auto& s : all)
        ids.push_back(s.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Brings the cache's curves up to date; true when the same curves (in any
// order: the emphasised one moves to the end) are exactly as cached, so the
// last range still holds.
bool remember(const std::vector<Series>& all, int view, SmoothingCache& cache) {
    // The ids are compared as a sorted list, so moving the emphasised take to the end does not
    // count as a change.
    bool unchanged = cache.rangeView == view && cache.rangeIds == sortedIds(all);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The loop goes on after a difference is found, because smooth relies on each entry
        // holding the current points. A new id gets its entry here.
        auto& entry = cache.entries[all[i].id];
        if (entry.source == all[i].points)
            continue;
        unchanged = false;
        entry.source = all[i].points;
        // The smoothed form belonged to the old points and must be computed again.
        entry.smoothedValid = false;
    }
    return unchanged;
}

// Each level replaced by its 1/N-octave mean, as the processor smooths a
// response; the "Saved target" keeps its points.
void smooth(std::vector<Series>& all, int n, SmoothingCache& cache) {
    // The smoothed levels are computed once per source and copied into the series afterwards, so
    // hovering over takes does not repeat the work.
    for (auto& s : all) {
        if (s.label == savedTargetLabel)
            continue;
        auto& entry = cache.entries[s.id];
        if (!entry.smoothedValid) {
            core::FrequencyResponse response;
            response.frequency_hz.reserve(entry.source.size());
            response.magnitude_db.reserve(entry.source.size());
            for (const auto& [f, db] : entry.source) {
                response.frequency_hz.push_back(f);
                response.magnitude_db.push_back(db);
            }
            const auto levels = core::Processor::smoothMagnitude(response, static_cast<double>(n));
            entry.smoothed = entry.source;
            // Only levels are replaced and frequencies stay. If fewer levels come back than there
            // are points, the rest keep their unsmoothed values.
            for (std::size_t i = 0; i < entry.smoothed.size() && i < levels.size(); ++i)
                entry.smoothed[i].second = levels[i];
            entry.smoothedValid = true;
        }
        s.points = entry.smoothed;
    }
}

// Simulated data overrides the view. In the takes view raw levels are named first, since an
// average may exist without being drawn.
std::string axisTitle(const ReviewGraphInput& in, const Built& built) {
    if (in.simulated)
        return "Simulated response [dB]";
    switch (in.view) {
    case takesAndAverageView:
        return built.anyRaw ? "Raw transfer level [dB]"
               : in.average != nullptr ? "Relative level [dB]"
                                       : "Calibrated level [dB]";
    case calibratedAverageView: return "Calibrated relative level [dB]";
    case observedRangeView: return "Observed range [dB]";
    case sampleDeviationView: return "Sample SD [dB]";
    case testDesiredView:
    case testFittedView: return "TEST EQ gain [dB]";
    case testPredictedView: return "Predicted relative level [dB]";
    default: return {};
    }
}

}  // namespace

std::string takeSeriesId(const std::string& captureId) {
    return takePrefix + captureId;
}

// Reverses takeSeriesId: take:abc gives abc, while left-average gives an empty text.
std::string takeIdOfSeries(const std::string& seriesId) {
    const std::string_view prefix(takePrefix);
    return seriesId.size() >= prefix.size() && seriesId.starts_with(prefix) ? seriesId.substr(prefix.size())
                                                                             : std::string{};
}

ReviewGraph buildReviewGraph(const ReviewGraphInput& in, SmoothingCache& cache) {
    Built built;
    // The comparisons below treat the views of each group as consecutive numbers; a view outside
    // all groups yields no curves.
    if (in.view == takesAndAverageView)
        built = takesAndAverage(in);
    else if (in.view >= calibratedAverageView && in.view <= sampleDeviationView)
        built = averageStatistics(in);
    else if (in.view >= testDesiredView && in.view <= testPredictedView)
        built = testEq(in);

    // The range comes from the curves as built, before any smoothing.
    std::optional<graphpresentation::DbRange> range;
    const bool statistics = in.view >= calibratedAverageView && in.view <= sampleDeviationView;
    if (smoothedView(in.view)) {
        // The entries hold one smoothing width only, so another width empties them. Switching off
        // leaves them in place: going from 6 to 0 and back to 6 reuses the curves.
        if (in.smoothing != 0 && cache.smoothing != in.smoothing) {
            cache.entries.clear();
            cache.smoothing = in.smoothing;
        }
        // remember stands first in the condition because it must run in each case; behind the
        // other tests it could be skipped and leave old points for smooth.
        if (!remember(built.series, in.view, cache) && (!built.series.empty() || statistics)) {
            cache.range = rangeOf(built.series);
            cache.rangeView = in.view;
            cache.rangeIds = sortedIds(built.series);
        }
        // Statistics get a range even without curves. Other views without curves get none, and the
        // frame keeps its default level limits.
        if (!built.series.empty() || statistics)
            range = cache.range;
    } else if (!built.series.empty() || statistics) {
        range = rangeOf(built.series);
    }
    // Range and deviation start at zero. The top is kept at least 1 dB above the bottom, so curves
    // that are zero throughout give an axis from 0 to 1 instead of one without height.
    if (range && statistics) {
        if (in.view != calibratedAverageView)
            range->minDb = 0.0;
        range->maxDb = std::max(range->maxDb, range->minDb + 1.0);
    }
    // Done after the range was taken, so changing the smoothing does not move the level axis.
    if (smoothedView(in.view) && in.smoothing != 0)
        smooth(built.series, in.smoothing, cache);

    ReviewGraph graph;
    graph.axisTitle = axisTitle(in, built);
    graph.anyRaw = built.anyRaw;
    auto& frame = graph.frame;
    // The horizontal limits are logarithms, about 1.301 and 4.301, while the series keep their
    // frequencies in hertz.
    frame.home.xMin = std::log10(20.0);
    frame.home.xMax = std::log10(20000.0);
    if (range) {
        frame.home.yMin = range->minDb;
        frame.home.yMax = range->maxDb;
    }
    // The curves are moved out here, so whatever reads them has to come earlier.
    frame.series = std::move(built.series);
    frame.hash = in.token;
    frame.mode = in.view;
    frame.variant = 0;
    frame.relative = false;
    frame.targetShown = false;
    return graph;
}

}  // namespace velmora::app::takereview
