#pragma once

#include <string>
#include <utility>
#include <vector>

// What the frequency-response graphs show on their axes: the logarithmic
// frequency grid, which grid frequencies get a label and how it reads, the dB
// range that fits a set of curves, and the spacing of dB ticks. Pure functions;
// unusable arguments throw std::invalid_argument with a fixed sentence.
namespace velmora::app::graphpresentation {

// A dB axis range: bottom, then top.
struct DbRange {
    double minDb = -20.0;
    double maxDb = 20.0;

    bool operator==(const DbRange&) const = default;
};

// One curve: (frequency in Hz, level in dB) pairs in any order.
using Curve = std::vector<std::pair<double, double>>;

// Every m x 10^d (m = 1..9) within [lowest, highest], with 1e-10 Hz of slack
// at both ends, ascending. Throws "Frequency limits must be finite, positive,
// and increasing".
std::vector<double> logGridFrequencies(double lowest, double highest);

// The frequencies whose labels fit side by side on a plot `width` pixels wide:
// the range ends first, then decades, then 2s and 5s, then (from 1200 px) the
// other multiples; lower frequencies win among equals. Throws "Plot width must
// be finite and positive" before checking the limits.
std::vector<double> labelFrequenciesForWidth(float width, double lowest, double highest);

// A frequency rounded to three significant digits: "20", "1.5 k", "12.3 k".
// Defined for every finite positive value. Throws "Frequency must be finite
// and positive".
std::string formatFrequency(double frequency);

// A value as an integer when it is within 1e-9 of one, else with at most two
// decimals and no trailing zeros ("2.5", "2.25"). Used by formatFrequency.
std::string compactNumber(double value);

// The range that fits the finite points of all curves inside [lowest, highest],
// ignoring isolated spikes, widened by `margin` and snapped outwards to `step`
// (no snapping for step 0). Always minDb < maxDb; {-20, +20} when no point
// counts. Throws "Invalid graph range parameters".
DbRange deriveDbRange(const std::vector<Curve>& curves, double lowest, double highest, double margin, double step);

// The preview variant: the top from [lowest, highest], the bottom only from
// [lowest, lowerBoundLimit] and never below `floorDb`. Always minDb < maxDb: a
// floor that is not below the top is not applied. Throws "Invalid preview
// lower-bound frequency limit".
DbRange derivePreviewDbRange(const std::vector<Curve>& curves, double lowest, double highest, double lowerBoundLimit,
                             double margin, double floorDb);

// A whole multiple of 3 dB, at least 3, so that ticks are at least `spacing`
// pixels apart over `height`. Throws "Invalid dB-axis tick parameters".
double chooseDbTickStep(DbRange range, float height, float spacing);

// The range widened outwards to whole steps. Throws "Invalid dB-axis range
// alignment parameters".
DbRange alignDbRangeToTickStep(DbRange range, double step);

}  // namespace velmora::app::graphpresentation
