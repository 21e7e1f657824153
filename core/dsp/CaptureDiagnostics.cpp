/*
 * Turns a finished measurement into text for the user: a level diagnostic and a short status with
 * a code. The level text comes from one pass over the raw samples, with the sweep timing deciding
 * which region a loud sample belongs to. The status does not use that text; it depends on whether
 * the measurement is usable and on its QC message.
 */
#include "core/dsp/CaptureDiagnostics.h"

#include "core/model/CaptureUsability.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>

namespace velmora::core {

namespace {

// max(0, x) truncated to a count; values beyond the range (which a direct
// conversion would leave undefined) saturate.
std::uint64_t sampleCount(double x)
{
    if (!(x > 0.0))
        return 0;
    // As a double this constant rounds to 2^64, one past the largest count, so whatever reaches
    // the cast fits. NaN already returned 0 above.
    if (x >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(x);
}

}  // namespace

std::string recordingLevelDetails(const ChannelMeasurement& measurement, const SweepSpec& sweep)
{
    const auto& samples = measurement.raw_recording;
    if (samples.empty())
        return "Raw sample level unavailable.";

    // The boundaries are sample indexes: 0.5 s of pre-roll at 48000 Hz makes 0 to 23999 pre-roll
    // and starts the sweep window at 24000.
    const std::uint64_t preRollEnd = sampleCount(sweep.pre_roll_seconds * sweep.sample_rate);
    const std::uint64_t sweepLength = sampleCount(sweep.sample_rate * sweep.duration_seconds);
    // Compares with the room left before adding, since an overflowing unsigned sum would wrap to a
    // small index and count sweep samples as post-roll.
    const std::uint64_t sweepEnd = sweepLength > UINT64_MAX - preRollEnd ? UINT64_MAX : preRollEnd + sweepLength;

    constexpr float kNearFullScale = 0.999f;
    float peak = 0.0f;
    std::uint64_t run = 0, longest = 0, pre = 0, window = 0, post = 0, nonFinite = 0;
    for (std::uint64_t i = 0; i < samples.size(); ++i) {
        const float a = std::abs(samples[i]);
        // A non-finite sample is counted apart and ends the current run, and skipping it keeps an
        // infinity out of the peak.
        if (!std::isfinite(a)) {
            ++nonFinite;
            run = 0;
            continue;
        }
        peak = std::max(peak, a);
        if (a >= kNearFullScale) {
            ++run;
            longest = std::max(longest, run);
            if (i < preRollEnd)
                ++pre;
            else if (i < sweepEnd)
                ++window;
            else
                ++post;
        } else {
            run = 0;
        }
    }

    // The floor keeps log10 away from zero, so an all-zero recording reports a peak of -600.00
    // dBFS.
    const double peakDb = 20.0 * std::log10(std::max(1e-30, static_cast<double>(peak)));
    const double headroomDb = 0.0 - peakDb;  // 0.0 - x keeps a full-scale headroom from printing as "-0.00"
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Precision rises to three digits for the threshold, because 0.999 would otherwise print as
    // 1.00.
    out << std::fixed << std::setprecision(2) << "Raw peak: " << peakDb << " dBFS; headroom: " << headroomDb
        << " dB.\n"
        << "Near-full-scale samples (abs >= " << std::setprecision(3) << kNearFullScale
        << "): " << (pre + window + post) << "; longest run: " << longest << " samples. Pre-roll: " << pre
        << "; sweep window: " << window << "; post-roll: " << post << ".\n"
        << "Stored clipping flag: " << (measurement.qc.clipped ? "yes" : "no") << "; non-finite samples: " << nonFinite
        << ". A single near-full-scale sample may be a transient; counts do not prove sustained ADC saturation.";
    return out.str();
}

QcStatus userFacingQcStatus(const ChannelMeasurement& measurement, const std::string& label)
{
    const std::string prefix = label.empty() ? std::string() : label + ": ";
    if (isUsableMeasurement(measurement))
        return QcStatus{0, prefix + "Measurement recorded."};
    // A failed capture says why in its own words when it has them.
    std::string reason = measurement.qc.message;
    // Stripping trailing spaces makes a message of spaces alone count as empty, so it falls
    // through to the general text.
    while (!reason.empty() && reason.back() == ' ')
        reason.pop_back();
    if (captureFailed(measurement.qc) && !reason.empty())
        return QcStatus{4, prefix + reason};
    return QcStatus{4, prefix + "No response data was recorded. Check the audio connection and try again."};
}

QcStatus userFacingQcStatus(const MeasurementSession& session)
{
    // When both ears are unusable, only the left one is reported.
    if (!isUsableMeasurement(session.left))
        return userFacingQcStatus(session.left, "Left");
    if (!isUsableMeasurement(session.right))
        return userFacingQcStatus(session.right, "Right");
    return QcStatus{0, "Measurements recorded."};
}

}  // namespace velmora::core
