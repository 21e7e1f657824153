/*
 * Works out the axes of a frequency-response plot: grid and label frequencies, their text, and the
 * dB range and tick step. Labels start from the logarithmic grid, get an estimated width from
 * their formatted text, and are then placed by priority until no more fit. The dB range comes from
 * the curve points inside a frequency band, leaving out isolated spikes, and the preview variant
 * combines two such ranges. Nothing is kept between calls, and functions that are given unusable
 * limits, sizes or steps throw invalid_argument.
 */
#include "app/presentation/GraphPresentation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora::app::graphpresentation {
namespace {

constexpr double relativeTolerance = 1e-10;

bool nearlyEqual(double a, double b, double scale)
{
    // The tolerance grows with the largest value but never drops below 1e-10, because the scale is
    // at least 1.
    return std::abs(a - b) <= std::max({scale, std::abs(a), std::abs(b), 1.0}) * relativeTolerance;
}

void requireFrequencyLimits(double lowest, double highest)
{
    // The negated comparisons also catch NaN, for which every ordering test is false.
    if (!std::isfinite(lowest) || !(lowest > 0.0) || !std::isfinite(highest) || !(lowest < highest))
        throw std::invalid_argument("Frequency limits must be finite, positive, and increasing");
}

double decadeOf(double frequency)
{
    return std::pow(10.0, std::floor(std::log10(frequency)));
}

bool mantissaIs(double frequency, double k)
{
    // Dividing by the decade leaves a value from 1 up to 10, so 250 Hz gives 2.5. The tolerance
    // absorbs the rounding of log10 and pow.
    const double r = frequency / decadeOf(frequency);
    return std::abs(r - k) <= std::max({k, std::abs(r), 1.0}) * relativeTolerance;
}

bool mantissaIsOneTwoOrFive(double frequency)
{
    return mantissaIs(frequency, 1.0) || mantissaIs(frequency, 2.0) || mantissaIs(frequency, 5.0);
}

// x times 10^power without the power itself overflowing or underflowing.
double timesPowerOfTen(double x, int power)
{
    // For 1e-308 Hz formatFrequency asks for a power of 310, and 10^310 is already infinite.
    // Multiplying by 1e300 and then by 1e10 stays in range.
    while (power > 300) {
        x *= 1e300;
        power -= 300;
    }
    while (power < -300) {
        x *= 1e-300;
        power += 300;
    }
    return x * std::pow(10.0, power);
}

double dividedByPowerOfTen(double x, int power)
{
    // Calling timesPowerOfTen with the opposite sign would not be equivalent: 10^-1 has no exact
    // binary form, while dividing by 10 rounds only once.
    while (power > 300) {
        x /= 1e300;
        power -= 300;
    }
    while (power < -300) {
        x /= 1e-300;
        power += 300;
    }
    return x / std::pow(10.0, power);
}

std::string fixed(double value, int decimals)
{
    // Enough for every finite double in fixed notation.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      decimals);
    return std::string(buffer.data(), result.ptr);
}

// The horizontal room one label takes, in the unit of the plot width. A lower priority number is
// placed earlier.
struct LabelExtent {
    double frequency = 0.0;
    double left = 0.0;
    double right = 0.0;
    std::int32_t priority = 3;
};

std::int32_t labelPriority(double f, double lowest, double highest)
{
    // The order of the tests matters, as a limit may also be a decade. For 20 Hz to 20 kHz, 20
    // gets 0, 100 gets 1, 200 gets 2 and 300 gets 3.
    if (nearlyEqual(f, lowest, lowest) || nearlyEqual(f, highest, highest))
        return 0;
    const double decade = decadeOf(f);
    if (nearlyEqual(f, decade, decade))
        return 1;
    if (mantissaIs(f, 2.0) || mantissaIs(f, 5.0))
        return 2;
    return 3;
}

std::vector<double> labelCandidates(float width, double lowest, double highest)
{
    std::vector<double> candidates{lowest, highest};
    for (double f : logGridFrequencies(lowest, highest)) {
        // Plots narrower than 1200 offer only the 1, 2 and 5 of each decade; wider ones offer
        // every grid frequency.
        if (width >= 1200.0f || mantissaIsOneTwoOrFive(f))
            candidates.push_back(f);
    }
    std::sort(candidates.begin(), candidates.end());
    std::vector<double> unique;
    for (double f : candidates) {
        // A limit that is also a grid frequency, such as 20 Hz, appears twice. After sorting the
        // copies are adjacent, so comparing with the last one kept is enough.
        if (unique.empty() || !nearlyEqual(unique.back(), f, 0.0))
            unique.push_back(f);
    }
    return unique;
}

bool collides(const LabelExtent& accepted, const LabelExtent& candidate)
{
    constexpr double gap = 8.0;
    // Two labels need at least 8 units between them: after one that ends at 14, the next may start
    // at 22 but not at 21.
    return accepted.right + gap > candidate.left && candidate.right + gap > accepted.left;
}

double median(std::array<double, 4> values)
{
    std::sort(values.begin(), values.end());
    // With four values the median is the mean of the middle two.
    return (values[1] + values[2]) / 2.0;
}

// An unsupported point is an outlier when it lies far from the median of its
// four nearest neighbours by index, measured against their spread.
bool isOutlier(const std::vector<std::pair<double, double>>& points, std::size_t i)
{
    // Needs at least five points, or the unfilled entries would count as 0 dB; deriveDbRange asks
    // only from seven on. The loop steps outwards on both sides, and near an end it takes the rest
    // from the other side.
    std::array<double, 4> levels{};
    std::size_t count = 0;
    for (std::size_t k = 1; count < levels.size() && (k <= i || i + k < points.size()); ++k) {
        if (k <= i)
            levels[count++] = points[i - k].second;
        if (count < levels.size() && i + k < points.size())
            levels[count++] = points[i + k].second;
    }
    const double m = median(levels);
    std::array<double, 4> deviations{};
    for (std::size_t j = 0; j < levels.size(); ++j)
        deviations[j] = std::abs(levels[j] - m);
    const double d = median(deviations);
    // The 18 dB minimum keeps a very even neighbourhood from rejecting modest peaks. Neighbours of
    // 0, 1, 1 and 2 dB give m = 1 and d = 0.5, so only levels above 19 or below -17 dB are
    // outliers.
    return std::abs(points[i].second - m) > std::max(8.0 * d, 18.0);
}

bool isSupported(const std::vector<std::pair<double, double>>& points, std::size_t i)
{
    const double level = points[i].second;
    // One adjacent point within 3 dB is enough, so a narrow peak with two similar points is kept
    // as part of the curve.
    if (i > 0 && std::abs(level - points[i - 1].second) <= 3.0)
        return true;
    return i + 1 < points.size() && std::abs(level - points[i + 1].second) <= 3.0;
}

}  // namespace

std::vector<double> logGridFrequencies(double lowest, double highest)
{
    requireFrequencyLimits(lowest, highest);
    // The decades may begin below the lowest frequency; the test in the loop removes the excess.
    // For 20 Hz to 20 kHz the decades start at 10 Hz, and the grid runs from 20 to 20000.
    const int first = static_cast<int>(std::floor(std::log10(lowest)));
    const int last = static_cast<int>(std::floor(std::log10(highest)));
    std::vector<double> grid;
    for (int d = first; d <= last; ++d) {
        const double decade = std::pow(10.0, d);
        for (int m = 1; m <= 9; ++m) {
            const double candidate = m * decade;
            // The small allowance keeps a limit that rounding has put just beside its grid
            // frequency.
            if (lowest <= candidate + 1e-10 && candidate - 1e-10 <= highest)
                grid.push_back(candidate);
        }
    }
    return grid;
}

std::vector<double> labelFrequenciesForWidth(float width, double lowest, double highest)
{
    if (!std::isfinite(width) || !(width > 0.0f))
        throw std::invalid_argument("Plot width must be finite and positive");
    requireFrequencyLimits(lowest, highest);

    std::vector<LabelExtent> extents;
    const double logSpan = std::log(highest / lowest);
    for (double f : labelCandidates(width, lowest, highest)) {
        const auto characters = static_cast<double>(formatFrequency(f).size());
        // The width is an estimate of 7 per character and at least 14, so no font is needed: "200"
        // takes 21.
        const double w = std::max(7.0 * characters, 14.0);
        const double x = width * std::log(f / lowest) / logSpan;
        // Clamping to the plot cuts the extent of a label at the edge. "20" at x = 0 takes 0 to 7
        // instead of -7 to 7.
        extents.push_back({f, std::max(x - w / 2.0, 0.0), std::min(x + w / 2.0, static_cast<double>(width)),
                           labelPriority(f, lowest, highest)});
    }

    std::vector<LabelExtent> accepted;
    // Labels are never removed once accepted, so the limits go first, then decades, twos and
    // fives, and the rest. Within a pass the lower frequency wins, because the extents are in
    // ascending order.
    for (std::int32_t pass = 0; pass <= 3; ++pass) {
        for (const auto& candidate : extents) {
            if (candidate.priority != pass)
                continue;
            const bool free = std::none_of(accepted.begin(), accepted.end(),
                                           [&](const LabelExtent& a) { return collides(a, candidate); });
            if (free)
                accepted.push_back(candidate);
        }
    }
    std::vector<double> frequencies;
    for (const auto& label : accepted)
        frequencies.push_back(label.frequency);
    // The labels were accepted in order of priority, so they have to be sorted back by frequency.
    std::sort(frequencies.begin(), frequencies.end());
    return frequencies;
}

std::string formatFrequency(double frequency)
{
    if (!std::isfinite(frequency) || !(frequency > 0.0))
        throw std::invalid_argument("Frequency must be finite and positive");
    // This power brings the frequency to three digits before the point. For 1234 Hz it is -1, the
    // mantissa becomes 123 and the result is "1.23 k".
    const int power = 2 - static_cast<int>(std::floor(std::log10(frequency)));
    // Halves round away from zero, as std::round does.
    const double mantissa = std::round(timesPowerOfTen(frequency, power));
    const double rounded = dividedByPowerOfTen(mantissa, power);
    // The rounded value decides the unit, so 999.6 Hz becomes "1 k" and not "1000".
    if (rounded >= 1000.0) {
        // Near the top of the double range the rounded value itself overflows;
        // its thousandth does not.
        const double thousands = std::isfinite(rounded) ? rounded / 1000.0 : dividedByPowerOfTen(mantissa, power + 3);
        return compactNumber(thousands) + " k";
    }
    return compactNumber(rounded);
}

std::string compactNumber(double value)
{
    const double n = std::round(value);
    // Near-whole values are printed without decimals, and the test for zero turns a negative zero
    // into a plain "0".
    if (std::abs(value - n) < 1e-9)
        return fixed(n == 0.0 ? 0.0 : n, 0);
    std::string text = fixed(value, 2);
    // Trailing zeros go first and then a point left bare: 1.50 becomes "1.5", and 1.001 goes from
    // "1.00" to "1".
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

DbRange deriveDbRange(const std::vector<Curve>& curves, double lowest, double highest, double margin, double step)
{
    if (!std::isfinite(lowest) || !(lowest > 0.0) || !std::isfinite(highest) || !(lowest < highest) ||
        !std::isfinite(margin) || margin < 0.0 || !std::isfinite(step) || step < 0.0)
        throw std::invalid_argument("Invalid graph range parameters");

    // The infinities stand for "no level seen yet" and are still there if no point is kept.
    double bottom = std::numeric_limits<double>::infinity();
    double top = -std::numeric_limits<double>::infinity();
    auto widen = [&](double level) {
        bottom = std::min(bottom, level);
        top = std::max(top, level);
    };

    std::vector<std::pair<double, double>> kept;
    for (const auto& curve : curves) {
        kept.clear();
        for (const auto& [f, level] : curve) {
            if (std::isfinite(f) && std::isfinite(level) && f >= lowest && f <= highest)
                kept.emplace_back(f, level);
        }
        // Support and outliers are judged by neighbours, so the points must be in frequency order.
        // The stable sort keeps points of equal frequency in their given order.
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Too few points to tell a spike from the curve itself.
        const bool judged = kept.size() >= 7;
        // A point is ignored only if it has no support and is an outlier as well: a single 40 dB
        // point on a flat 0 dB curve does not stretch the range.
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!judged || isSupported(kept, i) || !isOutlier(kept, i))
                widen(kept[i].second);
        }
    }

    // Without a usable point the result is a fixed range, to which neither margin nor step
    // applies.
    if (!std::isfinite(bottom) || !std::isfinite(top))
        return {-20.0, 20.0};
    bottom -= margin;
    top += margin;
    if (step > 0.0) {
        // Snapping goes outwards so that no level is cut off. Levels of -7 to 4 dB with margin 3
        // and step 5 give -10 to 7, then -10 to 10.
        const double snappedBottom = std::floor(bottom / step) * step;
        const double snappedTop = std::ceil(top / step) * step;
        if (snappedBottom < snappedTop)
            return {snappedBottom, snappedTop};
        // A flat curve without margin that lies on a step would give an empty range, so one step
        // is added on each side.
        return {snappedBottom - step, snappedTop + step};
    }
    if (bottom < top)
        return {bottom, top};
    return {bottom - 1.0, top + 1.0};
}

DbRange derivePreviewDbRange(const std::vector<Curve>& curves, double lowest, double highest, double lowerBoundLimit,
                             double margin, double floorDb)
{
    if (!std::isfinite(lowerBoundLimit) || lowerBoundLimit > highest || lowerBoundLimit < lowest ||
        !std::isfinite(floorDb))
        throw std::invalid_argument("Invalid preview lower-bound frequency limit");

    // The top looks at the whole band but the bottom only up to lowerBoundLimit, so a steep fall
    // above that frequency does not pull the axis down.
    const double top = deriveDbRange(curves, lowest, highest, margin, 0.0).maxDb;
    const double bottom = deriveDbRange(curves, lowest, lowerBoundLimit, margin, 0.0).minDb;
    // The floor applies only while it stays below the top. Curves at -30 dB with margin 3 reach up
    // to -27, so a floor of -15 is dropped and the range is -33 to -27.
    if (std::max(floorDb, bottom) < top)
        return {std::max(floorDb, bottom), top};
    // A floor at or above the top would invert the axis: leave it out.
    if (bottom < top)
        return {bottom, top};
    // The two ranges come from different points and may not overlap.
    return {std::min(bottom, top) - 1.0, std::max(bottom, top) + 1.0};
}

double chooseDbTickStep(DbRange range, float height, float spacing)
{
    if (!std::isfinite(range.minDb) || !std::isfinite(range.maxDb) || !(range.minDb < range.maxDb) ||
        !std::isfinite(height) || !(height > 0.0f) || !std::isfinite(spacing) || !(spacing > 0.0f))
        throw std::invalid_argument("Invalid dB-axis tick parameters");
    // At least one tick is assumed, so a plot lower than the spacing does not lead to a division
    // by zero.
    const float ticks = std::max(std::floor(height / spacing), 1.0f);
    // The step is a multiple of 3 dB, rounded up so that ticks are not closer than the spacing. A
    // span of 40 dB at height 400 and spacing 40 means 4 dB per tick, which becomes 6.
    return std::max(std::ceil((range.maxDb - range.minDb) / static_cast<double>(ticks) / 3.0), 1.0) * 3.0;
}

DbRange alignDbRangeToTickStep(DbRange range, double step)
{
    if (!std::isfinite(range.minDb) || !std::isfinite(range.maxDb) || !(range.minDb < range.maxDb) ||
        !std::isfinite(step) || !(step > 0.0))
        throw std::invalid_argument("Invalid dB-axis range alignment parameters");
    // Both ends move outwards to a multiple of the step, so the range can grow but not lose
    // levels: -20 to 20 with a step of 6 becomes -24 to 24.
    return {std::floor(range.minDb / step) * step, std::ceil(range.maxDb / step) * step};
}

}  // namespace velmora::app::graphpresentation
