/*
 * Turns a microphone recording of an exponential sine sweep into an impulse response and a
 * frequency response, with quality flags for each thing that can go wrong. One pass correlates the
 * recording with the excitation to find the rough arrival, then searches the regularised
 * deconvolution around it for the exact peak. Sweep timing predicts where the harmonic responses
 * land before that peak, which decides where the linear window may start. The windowed part is
 * transformed again and resampled to the canonical log grid. Smoothing is a separate step that
 * works on a finished response.
 */
#include "core/dsp/Processor.h"

#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/Fft.h"
#include "core/dsp/ResponseResampling.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iomanip>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace velmora::core {

namespace {

using Complex = std::complex<double>;

// Returns the smallest power of two that is at least n, so 8 stays 8 and 9 becomes 16; 0 and 1
// both give 1.
std::size_t nextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

double squaredMagnitude(const Complex& z)
{
    // Checked first because infinity in one part and NaN in the other would otherwise add up to
    // NaN; an infinite bin has to count as infinite power.
    if (std::isinf(z.real()) || std::isinf(z.imag()))
        return std::numeric_limits<double>::infinity();
    return z.real() * z.real() + z.imag() * z.imag();
}

// Band weight of the deconvolution: 1 across the sweep, raised-cosine tapers
// over [f1/2, f1) and (f2, min(f2 + 1 kHz, fs/2)], 0 elsewhere.
double bandWeight(double nu, double f1, double f2, double fs)
{
    if (nu >= f1 && nu <= f2)
        return 1.0;
    // With f1 = 20 the rise runs from 10 to 20 Hz, and 15 Hz gets 0.5 - 0.5 * cos(pi / 2) = 0.5.
    const double lowEdge = f1 / 2.0;
    if (nu >= lowEdge && nu < f1)
        return 0.5 - 0.5 * std::cos(std::numbers::pi * (nu - lowEdge) / (f1 - lowEdge));
    // When f2 is at or above fs/2, h is not above f2, so the condition below cannot hold and the
    // division by h - f2 is never reached.
    const double h = std::min(f2 + 1000.0, fs / 2.0);
    if (nu > f2 && nu <= h)
        return 0.5 + 0.5 * std::cos(std::numbers::pi * (nu - f2) / (h - f2));
    return 0.0;
}

std::string fixed6(double value)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point and leaves out digit grouping whatever the global
    // locale is, so messages read the same everywhere.
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(6) << value;
    return out.str();
}

// Guarantees a positive log(k) and a frequency ratio above 1, so the displacement formulas do not
// divide by log(1) = 0. NaN fields fail the comparisons and are refused too.
bool validHarmonicTiming(const SweepSpec& sweep, unsigned k)
{
    return k >= 2 && sweep.duration_seconds > 0.0 && sweep.start_hz > 0.0 && sweep.start_hz < sweep.end_hz;
}

}  // namespace

// An exponential sweep reaches k times a frequency a fixed time after that frequency, so after
// deconvolution the k-th harmonic sits this many seconds ahead of the linear response. For a 10 s
// sweep from 20 to 20480 Hz the ratio is 1024, and k = 2 gives 10 * ln 2 / ln 1024 = 1 s.
double Processor::harmonicDisplacementSeconds(const SweepSpec& sweep, unsigned k)
{
    if (!validHarmonicTiming(sweep, k))
        throw std::invalid_argument("Invalid ESS harmonic-timing parameters");
    return sweep.duration_seconds * std::log(static_cast<double>(k)) / std::log(sweep.end_hz / sweep.start_hz);
}

std::int64_t Processor::harmonicDisplacementSamples(const SweepSpec& sweep, unsigned k)
{
    // A NaN rate is no rate at all: refused like a non-positive one.
    if (!(sweep.sample_rate > 0.0))
        throw std::invalid_argument("Invalid ESS sample rate");
    if (!validHarmonicTiming(sweep, k))
        throw std::invalid_argument("Invalid ESS harmonic-timing parameters");
    const double samples =
        sweep.sample_rate *
        (std::log(static_cast<double>(k)) * sweep.duration_seconds / std::log(sweep.end_hz / sweep.start_hz));
    // Stored sweeps are outside input. The count is never negative; one beyond
    // the signed range saturates (a direct rounding would leave it undefined and
    // the harmonic positions would overflow), and a NaN (infinite duration over
    // an infinite frequency ratio) has no count.
    if (std::isnan(samples))
        throw std::invalid_argument("Invalid ESS harmonic-timing parameters");
    // The constant is 2^63, one above the largest signed value, so every double that gets past
    // this test can be rounded into the return type.
    if (samples >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    return std::llround(samples);
}

ChannelMeasurement Processor::process(const std::vector<float>& recording, const std::vector<float>& excitation,
                                      const SweepSpec& sweep, std::string label) const
{
    const QCConfig& c = config_;
    ChannelMeasurement out;
    out.label = std::move(label);
    out.raw_recording = recording;

    const std::size_t R = recording.size();
    const std::size_t E = excitation.size();
    // Leaves before R + E - 1 and the division by R are evaluated. The incomplete flag is set here
    // even when the quality checks are disabled.
    if (R == 0 || E == 0) {
        out.qc.incomplete = true;
        out.qc.message = "Empty acquisition";
        return out;
    }

    const double fs = sweep.sample_rate;
    const double f1 = sweep.start_hz;
    const double f2 = sweep.end_hz;

    if (c.enabled) {
        // Truncated to an unsigned count; a negative or non-finite figure (which a
        // direct conversion would leave undefined) counts as no requirement at all
        // below zero and as the largest count above the range.
        const double required = ((sweep.pre_roll_seconds + sweep.duration_seconds) + sweep.post_roll_seconds) * fs;
        const std::uint64_t expected =
            !(required > 0.0) ? 0
            : required >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(required);
        // The + 1 tolerates one missing sample: with 48000 expected, 47999 passes and 47998 is
        // flagged.
        out.qc.incomplete = static_cast<std::uint64_t>(R) + 1 < expected;
    }

    float peak = 0.0f;
    double sumSquares = 0.0;
    for (float sample : recording) {
        const float a = std::abs(sample);
        if (a > peak)
            peak = a;
        sumSquares += static_cast<double>(sample) * static_cast<double>(sample);
    }
    out.raw_peak = peak;
    out.raw_rms = std::sqrt(sumSquares / static_cast<double>(R));
    // A peak of 0.5 leaves about 6 dB. The 1e-30 floor turns digital silence into 600 dB instead
    // of infinity.
    out.headroom_db = -20.0 * std::log10(std::max(1e-30, out.raw_peak));
    if (c.enabled) {
        out.qc.clipped = peak >= c.clip_threshold;
        out.qc.signal_too_low = peak < c.minimum_peak || out.raw_rms < c.minimum_rms;
    }

    // R + E - 1 points hold every lag of the correlation without wrap-around. With R = 5 and E =
    // 4, N is 8: lags 0 to 4 take indices 0 to 4, and lags -3 to -1 take indices 5 to 7.
    const std::size_t N = nextPowerOfTwo(R + E - 1);
    // N >= 2 here; the real-input transform wants at least 4 points.
    const std::size_t Nt = std::max<std::size_t>(N, 4);
    std::vector<Complex> X;
    std::vector<Complex> S;
    // Both branches must leave N bins in X and S, because the loop over k below reads the mirrored
    // upper half as well.
    if (Nt == N) {
        X = detail::realFft(recording, N);
        S = detail::realFft(excitation, N);
    } else {
        X.assign(N, Complex{});
        S.assign(N, Complex{});
        for (std::size_t i = 0; i < R; ++i)
            X[i] = recording[i];
        for (std::size_t i = 0; i < E; ++i)
            S[i] = excitation[i];
        detail::fft(X, false);
        detail::fft(S, false);
    }

    double largestPower = 0.0;
    for (const auto& s : S) {
        const double p = squaredMagnitude(s);
        if (!std::isnan(p) && p > largestPower)
            largestPower = p;
    }
    // Scaling by the strongest excitation bin makes the regularisation independent of the
    // excitation level. It keeps bins where the sweep has little energy from being blown up by the
    // division.
    const double epsilon = largestPower * c.regularization;

    // The correlation and the deconvolution are both spectra of real signals;
    // one inverse transform of (correlation + i * deconvolution) yields the
    // correlation in the real part and the deconvolution in the imaginary part.
    // The residual imaginary part of the correlation is rounding noise only.
    std::vector<Complex>& combined = X;
    for (std::size_t k = 0; k < N; ++k) {
        // Bins above N/2 stand for negative frequencies, so with N = 8 bin 6 takes the weight of
        // bin 2. This symmetry keeps the deconvolution real, which packing it into the imaginary
        // part depends on.
        const std::size_t folded = std::min(k, N - k);
        const double nu = static_cast<double>(folded) * fs / static_cast<double>(N);
        const Complex cross = X[k] * std::conj(S[k]);
        const Complex deconvolved = (bandWeight(nu, f1, f2, fs) * X[k]) * std::conj(S[k]) / (squaredMagnitude(S[k]) + epsilon);
        // combined is X under another name, so this store must come after both products have read
        // X[k].
        combined[k] = cross + Complex(0.0, 1.0) * deconvolved;
    }
    std::vector<Complex>().swap(S);
    detail::fft(combined, true);

    std::vector<double> correlation(N);
    out.complete_deconvolution.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
        correlation[i] = combined[i].real();
        out.complete_deconvolution[i] = combined[i].imag();
    }
    // Frees the large buffer that combined also refers to; combined must not be read after this.
    std::vector<Complex>().swap(X);
    const std::vector<double>& d = out.complete_deconvolution;

    // Limits the searches to non-negative lags, where the response can start inside the recording;
    // the negative lags at the end of the buffer are left out.
    const std::size_t L = std::min(N, R);
    std::size_t p = 0;
    if (L >= 2) {
        double best = std::abs(correlation[0]);
        for (std::size_t i = 1; i < L; ++i) {
            const double v = std::abs(correlation[i]);
            // The strict comparison keeps the earliest index when two peaks are equally high.
            if (v > best) {
                best = v;
                p = i;
            }
        }
    }
    out.correlation_peak_index = p;
    // Samples up to and including artifact_exclusion away count as part of the peak itself. The
    // larger index is always the one subtracted from, since an unsigned difference would wrap.
    const auto outside = [&](std::size_t i, std::size_t centre) {
        const std::size_t distance = i > centre ? i - centre : centre - i;
        return distance > c.artifact_exclusion;
    };
    double restSum = 0.0;
    std::size_t restCount = 0;
    for (std::size_t i = 0; i < L; ++i) {
        if (outside(i, p)) {
            const double v = correlation[i];
            restSum += std::isinf(v) ? std::numeric_limits<double>::infinity() : v * v;
            ++restCount;
        }
    }
    // RMS of the correlation away from its peak. The count is raised to at least 1 so that a
    // recording lying wholly within the exclusion zone gives 0, not NaN.
    const double restLevel = std::sqrt(restSum / static_cast<double>(std::max<std::size_t>(restCount, 1)));
    out.correlation_confidence_db =
        20.0 * std::log10(std::max(1e-30, std::abs(correlation[p])) / std::max(1e-30, restLevel));

    // The correlation peak is only a coarse position; the impulse peak is the largest deconvolved
    // sample within the radius on either side. With p = 100 and a radius of 50 the search covers
    // 50 to 150, cut off at the ends of the valid range.
    const std::size_t lo = p >= c.peak_search_radius ? p - c.peak_search_radius : 0;
    const std::size_t hi = std::min<std::size_t>(p + c.peak_search_radius + 1, L);
    std::size_t q = lo;
    for (std::size_t i = lo + 1; i < hi; ++i)
        if (std::abs(d[i]) > std::abs(d[q]))
            q = i;
    out.ir_peak_index = q;
    const double irPeak = std::abs(d[q]);
    if (c.enabled)
        out.qc.deconvolution_failed = static_cast<double>(c.minimum_linear_ir_peak) > irPeak;

    // Unlike the correlation figure, this one compares against the single largest sample outside
    // the exclusion zone, so one strong artifact is enough to lower it. A peak of 1 against an
    // artifact of 0.1 gives 20 dB.
    double largestAway = 0.0;
    for (std::size_t i = 0; i < L; ++i)
        if (outside(i, q) && std::abs(d[i]) > largestAway)
            largestAway = std::abs(d[i]);
    out.linear_response_confidence_db = 20.0 * std::log10(std::max(1e-30, irPeak) / std::max(1e-30, largestAway));
    if (c.enabled)
        out.qc.ambiguous_linear_response = out.linear_response_confidence_db < c.minimum_confidence_db;

    // Throws std::invalid_argument for an unusable sweep, whether or not the quality checks are
    // enabled.
    const std::int64_t d2 = harmonicDisplacementSamples(sweep, 2);
    const std::int64_t d3 = harmonicDisplacementSamples(sweep, 3);
    const auto qSigned = static_cast<std::int64_t>(q);
    // Harmonics precede the linear peak, so these positions can be negative. With displacements of
    // 48000 and 76078 samples and q = 60000 they are 12000 and -16078, and the second makes
    // isolation fail below.
    out.harmonic2_position = qSigned - d2;
    out.harmonic3_position = qSigned - d3;

    const auto guard = static_cast<std::int64_t>(c.harmonic_guard);
    const auto guardAndMargin = static_cast<std::int64_t>(c.harmonic_guard + c.guard_margin);
    const std::int64_t clearOfHarmonic = d2 > guardAndMargin ? d2 - guard : 0;
    // The window starts before the peak by the smallest of three distances: up to the guard after
    // the second harmonic, a quarter of the window, and the samples available before q. With d2 =
    // 48000, guard = 512, ir_length = 16384 and q = 60000, back is 4096 and the window is 55904 to
    // 72288, end excluded.
    const std::int64_t back =
        std::min({clearOfHarmonic, static_cast<std::int64_t>(c.ir_length / 4), qSigned});
    out.linear_ir_start = static_cast<std::uint64_t>(qSigned - back);
    out.linear_ir_end = out.linear_ir_start + c.ir_length;

    if (c.enabled) {
        const auto start = static_cast<std::int64_t>(out.linear_ir_start);
        out.qc.harmonic_isolation_failed = d2 <= guardAndMargin || out.harmonic2_position < 0 ||
                                           out.harmonic3_position < 0 || out.linear_ir_end > R ||
                                           start < out.harmonic2_position + guard ||
                                           start < out.harmonic3_position + guard;
    }

    // With the checks disabled the block above does not set the flag, and the bound on N is what
    // keeps the copy inside d. If the condition fails, no impulse response is extracted and no
    // frequency response is computed.
    if (!out.qc.harmonic_isolation_failed && out.linear_ir_end <= N) {
        out.linear_ir.assign(d.begin() + static_cast<std::ptrdiff_t>(out.linear_ir_start),
                             d.begin() + static_cast<std::ptrdiff_t>(out.linear_ir_end));
        const std::size_t M = out.linear_ir.size();
        // Zero-padding to at least 32768 points gives a bin spacing of about 1.46 Hz or finer at
        // 48 kHz, for the resampling to work from.
        const std::size_t Nf = nextPowerOfTwo(std::max<std::size_t>(M, 32768));
        std::vector<Complex> Y(Nf);
        for (std::size_t j = 0; j < M; ++j)
            Y[j] = out.linear_ir[j];
        // Capped at half the window so the two fades cannot overlap. Only the copy in Y is faded;
        // linear_ir keeps the unfaded samples.
        const std::size_t fade = std::min<std::size_t>(M / 2, c.ir_fade);
        for (std::size_t j = 0; j < fade; ++j) {
            const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(j) / static_cast<double>(fade));
            Y[j] *= g;
            Y[M - 1 - j] *= g;
        }
        detail::fft(Y, false);

        FrequencyResponse raw;
        // Bins 0 to Nf/2 inclusive, from DC to half the sample rate; the rest mirror them because
        // the input is real.
        const std::size_t K = Nf / 2 + 1;
        raw.frequency_hz.resize(K);
        raw.complex_response.resize(K);
        raw.magnitude_db.resize(K);
        for (std::size_t k = 0; k < K; ++k) {
            raw.frequency_hz[k] = static_cast<double>(k) * fs / static_cast<double>(Nf);
            raw.complex_response[k] = Y[k];
            raw.magnitude_db[k] = 20.0 * std::log10(std::max(1e-15, std::abs(Y[k])));
        }
        out.response = resampleToCanonicalLogGrid(raw, kCanonicalGridPoints, kCanonicalGridLowHz, kCanonicalGridHighHz);
    }

    // Flags are independent, so several sentences can be joined, each ending in a space; with no
    // flag set the message is empty.
    std::string message;
    if (out.qc.clipped)
        message += "Microphone recording clipped. ";
    if (out.qc.signal_too_low)
        message += "Microphone signal absent or too low. ";
    if (out.qc.incomplete)
        message += "Acquisition was incomplete. ";
    if (out.qc.deconvolution_failed)
        message += "No meaningful linear response found. ";
    if (out.qc.ambiguous_linear_response)
        message += "Linear-response confidence is " + fixed6(out.linear_response_confidence_db) + " dB; at least " +
                   fixed6(c.minimum_confidence_db) +
                   " dB is required over separated deconvolution artifacts. ";
    if (out.qc.harmonic_isolation_failed)
        message += "Linear IR cannot be isolated from analytically predicted ESS harmonics with the configured guard "
                   "and available recording bounds. ";
    out.qc.message = std::move(message);
    return out;
}

// Averages linear amplitudes, not decibels, over a window one octaveFraction-th of an octave wide:
// levels of 0 and -20 dB average to 0.55, or about -5.2 dB. Frequencies must be in ascending
// order, because the window edges are found by binary search.
std::vector<double> Processor::smoothMagnitude(const FrequencyResponse& response, double octaveFraction)
{
    if (!(octaveFraction > 0.0))
        throw std::invalid_argument("Octave fraction must be positive");
    const auto& f = response.frequency_hz;
    const auto& m = response.magnitude_db;
    // Half the window width as a frequency factor. For octaveFraction = 3 it is 2^(1/6), about
    // 1.122, so the window around 1000 Hz runs from about 891 to 1122 Hz.
    const double ratio = std::pow(2.0, 0.5 / octaveFraction);
    // Only points that have both a frequency and a level take part in a window.
    const std::size_t usable = std::min(f.size(), m.size());
    const auto fEnd = f.begin() + static_cast<std::ptrdiff_t>(usable);

    std::vector<double> out(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
        // Points without a frequency, and those at or below 0 Hz where an octave window has no
        // meaning, keep their level unsmoothed.
        if (i >= usable || f[i] <= 0.0) {
            out[i] = m[i];
            continue;
        }
        const auto first = static_cast<std::size_t>(std::lower_bound(f.begin(), fEnd, f[i] / ratio) - f.begin());
        const auto last = static_cast<std::size_t>(std::upper_bound(f.begin(), fEnd, ratio * f[i]) - f.begin());
        // Prevents a division by zero for an empty window; -300 dB is the same level that the
        // 1e-15 floor below produces.
        if (first >= last) {
            out[i] = -300.0;
            continue;
        }
        double sum = 0.0;
        for (std::size_t j = first; j < last; ++j)
            sum += std::pow(10.0, m[j] / 20.0);
        out[i] = 20.0 * std::log10(std::max(1e-15, sum / static_cast<double>(last - first)));
    }
    return out;
}

}  // namespace velmora::core
