#include "app/workflow/TargetEditing.h"

#include "app/workflow/TargetEncoding.h"
#include "core/profile/TargetLoader.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::app::targetediting
{
namespace
{

constexpr double coincident = 1e-12; // |ln(a / b)| below this is the same frequency

// The frequencies of the edited curve: the target's own, plus the grid points
// and the drag frequency strictly inside its range that are not already there.
std::vector<double> editedFrequencies(const std::vector<double>& f, double hz)
{
    std::vector<double> result = f;
    const auto consider = [&](double x) {
        if (!(f.front() < x && x < f.back()))
            return;
        const auto above = std::lower_bound(f.begin(), f.end(), x);
        if (above != f.end() && std::abs(std::log(x / *above)) < coincident)
            return;
        if (above != f.begin() && std::abs(std::log(x / *std::prev(above))) < coincident)
            return;
        result.push_back(x);
    };
    for (int i = 0; i <= 480; ++i)
        consider(20.0 * std::pow(1000.0, i / 480.0));
    consider(hz);

    std::sort(result.begin(), result.end());
    std::vector<double> unique;
    unique.reserve(result.size());
    for (const double x : result)
        if (unique.empty() || !(std::abs(std::log(x / unique.back())) < coincident))
            unique.push_back(x);
    return unique;
}

} // namespace

bool sameLevels(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

core::TargetDefinition dragged(const core::TargetDefinition& target, double hz, double dB)
{
    if (dB == 0.0)
        return target;

    core::TargetDefinition result = target;
    result.hz = editedFrequencies(target.hz, hz);

    const double k = 1.0 - std::exp(-std::abs(dB) / 3.0);
    const double lo = std::log2(target.hz.front());
    const double hi = std::log2(target.hz.back());

    // The 49 taps of the local mean, 1/48 octave apart, and their weights.
    double taps[49];
    double tapSum = 0.0;
    for (int j = -24; j <= 24; ++j)
    {
        taps[j + 24] = (std::cos(j * std::numbers::pi / 25.0) + 1.0) / 2.0;
        tapSum += taps[j + 24];
    }

    result.db.clear();
    result.db.reserve(result.hz.size());
    for (const double f : result.hz)
    {
        const double base = core::interpolateTargetDb(target, f);
        const double g = std::log2(f / hz);
        const double w = std::abs(g) >= 2.0 ? 0.0 : (std::cos(g * std::numbers::pi / 2.0) + 1.0) / 2.0;
        if (w == 0.0)
        {
            result.db.push_back(base);
            continue;
        }
        double weighted = 0.0;
        for (int j = -24; j <= 24; ++j)
        {
            double u = std::log2(f) + j / 48.0;
            if (u < lo)
                u = 2.0 * lo - u;
            if (u > hi)
                u = 2.0 * hi - u;
            u = std::clamp(u, lo, hi);
            weighted += taps[j + 24] * core::interpolateTargetDb(target, std::exp2(u));
        }
        const double mean = weighted / tapSum;
        // A drag stops at the levels a target may have, so an edited target
        // always loads again.
        const double limit = core::TargetLoader::maximumLevelDb;
        result.db.push_back(std::clamp(base + k * w * (mean - base) + w * dB, -limit, limit));
    }
    return result;
}

void pushUndo(std::vector<core::TargetDefinition>& undo, core::TargetDefinition step)
{
    undo.push_back(std::move(step));
    // The newest step stays; older ones as long as they fit, counted from the newest back.
    auto first = std::prev(undo.end());
    std::size_t bytes = packedTargetBytes(*first);
    while (first != undo.begin())
    {
        const std::size_t older = packedTargetBytes(*std::prev(first));
        if (bytes + older > undoBudgetBytes)
            break;
        bytes += older;
        --first;
    }
    undo.erase(undo.begin(), first);
}

} // namespace velmora::app::targetediting
