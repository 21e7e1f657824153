/*
 * Fits a correction curve greedily. Each pass of fit tries a fixed set of centres, types and Q
 * values against the residual left by the filters chosen so far, solves the gain by least squares
 * and keeps the one candidate that lowers the rms error most. The search runs on a coarse
 * logarithmic grid, while the reported errors and preamp are computed afterwards at the curve's
 * own frequencies. fitStereo runs this once per ear and then ties the two results together with a
 * common preamp.
 */
#include "core/dsp/Peq.h"

#include "core/dsp/PeqEvaluation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace velmora::core {

namespace {

constexpr std::size_t kGridPoints = 180;
constexpr std::size_t kCentres = 48;
constexpr std::array<double, 7> kQs{0.5, 0.707, 1.0, 1.4, 2.0, 3.0, 4.5};
constexpr std::array<FilterType, 3> kTypes{FilterType::Peaking, FilterType::LowShelf, FilterType::HighShelf};

bool supports(const DspCapabilityProfile& profile, FilterType type)
{
    return std::find(profile.supported_types.begin(), profile.supported_types.end(), type) !=
           profile.supported_types.end();
}

// Desired value at g: end values held, log-frequency interpolation inside.
double desiredAt(const std::vector<double>& f, const std::vector<double>& v, double g)
{
    if (g <= f.front())
        return v.front();
    if (g >= f.back())
        return v.back();
    // Needs ascending frequencies. As g lies strictly inside the range, upper_bound gives f[k-1]
    // <= g < f[k], so the division is never by zero. With 0 dB at 100 Hz and 6 dB at 400 Hz, g =
    // 200 gives 3 dB.
    const auto k = static_cast<std::size_t>(std::upper_bound(f.begin(), f.end(), g) - f.begin());
    return v[k - 1] + (v[k] - v[k - 1]) * (std::log(g) - std::log(f[k - 1])) / (std::log(f[k]) - std::log(f[k - 1]));
}

}  // namespace

double Peq::magnitudeDb(const PeqFilter& filter, double frequencyHz, double sampleRate) noexcept
{
    return detail::evaluateDb(detail::prepareFilter(filter, sampleRate),
                              detail::makeEvaluationPoint(frequencyHz, sampleRate));
}

double Peq::combinedMagnitudeDb(const std::vector<PeqFilter>& filters, double frequencyHz, double sampleRate) noexcept
{
    double sum = 0.0;
    for (const auto& filter : filters)
        sum += magnitudeDb(filter, frequencyHz, sampleRate);
    return sum;
}

PeqFitChannel Peq::fit(const CorrectionCurve& curve, const DspCapabilityProfile& profile, double sampleRate,
                       const Progress& progress)
{
    const auto& freqs = curve.frequency_hz;
    const auto& desired = curve.desired_correction_db;
    if (freqs.empty() || freqs.size() != desired.size())
        throw std::invalid_argument("Invalid correction curve");
    // Returns before the range check, so a profile without filters never throws for lack of
    // overlap; the channel's curves are left at their defaults.
    if (profile.maximum_filters == 0)
        return PeqFitChannel{};

    const double lo = std::max(freqs.front(), profile.minimum_frequency_hz);
    // 0.49 of the rate keeps each centre and grid point below the Nyquist limit, where filters
    // stop being evaluated; at 48 kHz that is 23520 Hz.
    const double hi = std::min({0.49 * sampleRate, freqs.back(), profile.maximum_frequency_hz});
    if (!(lo < hi))
        throw std::invalid_argument("DSP profile does not overlap correction");

    std::array<detail::EvaluationPoint, kGridPoints> grid;
    std::array<double, kGridPoints> d;
    std::array<double, kGridPoints> response{};
    std::array<double, kGridPoints> residual;
    std::array<double, kGridPoints> unit;
    for (std::size_t i = 0; i < kGridPoints; ++i) {
        // Both ends are included. Geometric spacing gives each octave the same weight in the
        // error; from 20 Hz to 20 kHz neighbours differ by about 3.9 %.
        const double g = lo * std::pow(hi / lo, static_cast<double>(i) / (kGridPoints - 1));
        grid[i] = detail::makeEvaluationPoint(g, sampleRate);
        d[i] = desiredAt(freqs, desired, g);
    }
    std::array<double, kCentres> centres;
    for (std::size_t j = 0; j < kCentres; ++j)
        centres[j] = lo * std::pow(hi / lo, static_cast<double>(j) / (kCentres - 1));

    std::vector<PeqFilter> chosen;
    for (std::int32_t pass = 0; pass < profile.maximum_filters; ++pass) {
        if (progress)
            progress();

        double sumSquares = 0.0;
        for (std::size_t i = 0; i < kGridPoints; ++i) {
            residual[i] = d[i] - response[i];
            sumSquares += residual[i] * residual[i];
        }
        const double e0 = std::sqrt(sumSquares / kGridPoints);
        // Starting from the present error means a candidate must improve on adding nothing.
        double bestScore = e0;
        bool haveBest = false;
        PeqFilter best{};

        for (double centre : centres) {
            // Skips centres within 1/24 octave, about 2.9 %, of a chosen filter. Over 20 Hz to 20
            // kHz the centres lie about 0.21 octave apart, so this only stops the reuse of a
            // centre; over a narrow range it blocks neighbours too.
            const bool crowded = std::any_of(chosen.begin(), chosen.end(), [&](const PeqFilter& f) {
                return std::abs(std::log2(f.frequency_hz / centre)) < 1.0 / 24.0;
            });
            if (crowded)
                continue;
            for (FilterType type : kTypes) {
                if (!supports(profile, type))
                    continue;
                if (type == FilterType::LowShelf && centre > 500.0)
                    continue;
                if (type == FilterType::HighShelf && centre < 2000.0)
                    continue;
                // Shelves are tried at a single Q, so the exact value 0.707 must stay in kQs, and
                // within the profile's Q limits, for any shelf to be considered.
                for (double q : kQs) {
                    if (type != FilterType::Peaking && q != 0.707)
                        continue;
                    if (q < profile.minimum_q || q > profile.maximum_q)
                        continue;
                    // The response at 1 dB serves as a basis shape: treating dB response as
                    // proportional to gain, the least-squares gain is sue / suu.
                    const auto unitFilter = detail::prepareFilter(PeqFilter{type, centre, 1.0, q}, sampleRate);
                    double suu = 0.0;
                    double sue = 0.0;
                    for (std::size_t i = 0; i < kGridPoints; ++i) {
                        unit[i] = detail::evaluateDb(unitFilter, grid[i]);
                        suu += unit[i] * unit[i];
                        sue += unit[i] * residual[i];
                    }
                    // A filter with almost no response on the grid would make that quotient
                    // meaningless.
                    if (suu < 1e-12)
                        continue;
                    const double gain = std::clamp(sue / suu, profile.minimum_gain_db, profile.maximum_gain_db);
                    if (std::abs(gain) < 0.15)
                        continue;
                    // Response shape changes with gain, so the score comes from the real filter at
                    // the clamped gain, not from the scaled 1 dB shape.
                    const auto candidate = detail::prepareFilter(PeqFilter{type, centre, gain, q}, sampleRate);
                    double left = 0.0;
                    for (std::size_t i = 0; i < kGridPoints; ++i) {
                        const double r = residual[i] - detail::evaluateDb(candidate, grid[i]);
                        left += r * r;
                    }
                    const double score = std::sqrt(left / kGridPoints);
                    // The strict comparison keeps the earlier candidate on a tie.
                    if (score < bestScore) {
                        bestScore = score;
                        best = PeqFilter{type, centre, gain, q};
                        haveBest = true;
                    }
                }
            }
        }

        // A best candidate that gains less than 0.01 dB rms is dropped, not added, and ends the
        // fit early.
        if (!haveBest || e0 - bestScore < 0.01)
            break;
        chosen.push_back(best);
        const auto prepared = detail::prepareFilter(best, sampleRate);
        // Chosen filters are not revisited; later passes only see what this response leaves over.
        for (std::size_t i = 0; i < kGridPoints; ++i)
            response[i] += detail::evaluateDb(prepared, grid[i]);
    }

    PeqFitChannel channel;
    channel.filters = std::move(chosen);
    channel.frequency_hz = freqs;
    channel.desired_db = desired;
    const std::size_t n = freqs.size();
    channel.fitted_db.resize(n);
    channel.residual_db.resize(n);
    double sumSquares = 0.0;
    double largestError = 0.0;
    double largestFitted = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Covers every curve frequency, including those outside lo to hi that the search ignored,
        // so the rms here can differ from the search's score.
        const double fitted = combinedMagnitudeDb(channel.filters, freqs[i], sampleRate);
        channel.fitted_db[i] = fitted;
        channel.residual_db[i] = desired[i] - fitted;
        sumSquares += channel.residual_db[i] * channel.residual_db[i];
        largestError = std::max(largestError, std::abs(channel.residual_db[i]));
        if (i == 0 || fitted > largestFitted)
            largestFitted = fitted;
    }
    channel.rms_error_db = std::sqrt(sumSquares / static_cast<double>(n));
    channel.maximum_absolute_error_db = largestError;
    // Only boost needs room: a fitted peak of +4.5 dB gives -4.5, while a curve that stays below 0
    // dB gives no attenuation.
    channel.recommended_preamp_db = profile.supports_preamp ? -std::max(0.0, largestFitted) : 0.0;
    return channel;
}

PeqFitResult Peq::fitStereo(const ContinuousCorrection& correction, const DspCapabilityProfile& profile,
                            double sampleRate, const Progress& progress)
{
    PeqFitResult result;
    result.capability_profile = profile;
    result.left = fit(correction.left, profile, sampleRate, progress);
    result.right = fit(correction.right, profile, sampleRate, progress);
    // Must follow both fits, as it reads both preamps. With -4.5 and -2 dB, both ears end at -4.5,
    // which keeps their balance.
    detail::applyCommonPreampAndPredictions(result, correction);
    return result;
}

}  // namespace velmora::core
