/*
 * Compares a repeated take with the one it replaces, builds ids for series and take lists, and
 * converts the sweep level to and from text. The functions share no state and can be called in any
 * order. repeatComparison reads both curves through magnitudeAt. Formatting a level rounds it to
 * one decimal, so a value that goes through formatSweepLevel and parseSweepLevel can come back
 * changed.
 */
#include "app/workflow/MeasurementTexts.h"

#include "core/model/CaptureUsability.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace velmora::app::measurementtexts
{

// Linear interpolation over Hz, held at the end values outside the range; frequencies must ascend.
// With 0 dB at 100 Hz and 6 dB at 200 Hz, 150 Hz gives t = 0.5 and 3 dB. An empty curve gives NaN.
double magnitudeAt(const core::FrequencyResponse& response, double hz)
{
    const auto& f = response.frequency_hz;
    const auto& m = response.magnitude_db;
    if (f.empty() || m.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0;
    while (i < f.size() && f[i] < hz)
        ++i;
    if (i == 0)
        return m.front();
    if (i >= f.size() || i >= m.size())
        return m.back();
    // The scan leaves f[i - 1] < hz <= f[i], so the divisor cannot be zero.
    const double t = (hz - f[i - 1]) / (f[i] - f[i - 1]);
    return m[i - 1] + t * (m[i] - m[i - 1]);
}

std::string repeatComparison(const core::CalibrationSession& session)
{
    if (session.captures.empty())
        return {};
    const auto& newest = session.captures.back();
    // A first take, or a repeat that names no predecessor, gets no text.
    if (newest.repeat == 0 || newest.replaces.empty())
        return {};
    const core::CaptureEvidence* replaced = nullptr;
    for (const auto& take : session.captures)
        if (take.id == newest.replaces)
        {
            replaced = &take;
            break;
        }
    // A take the workflow cannot use (a device stopped, a recording cut short,
    // silence) replaced nothing, and a comparison with its curve would only mislead.
    if (replaced == nullptr || !core::isUsableMeasurement(newest.measurement))
        return " Prior accepted capture was retained.";

    std::string text = " Repeat minus prior accepted capture: ";
    const double frequencies[] = { 100.0, 1000.0, 10000.0 };
    for (int i = 0; i < 3; ++i)
    {
        const double f = frequencies[i];
        const double difference = magnitudeAt(newest.measurement.response, f)
                                  - magnitudeAt(replaced->measurement.response, f);
        char value[64];
        const auto written = std::to_chars(value, value + sizeof value, difference, std::chars_format::fixed, 1);
        text += f < 1000.0 ? std::to_string(static_cast<int>(f)) + " Hz" : std::to_string(static_cast<int>(f / 1000.0)) + " kHz";
        text += " " + std::string(value, written.ptr) + " dB";
        text += i < 2 ? ", " : ".";
    }
    return text + " Descriptive only; no pass threshold applied.";
}

std::string sessionIdFromTimestamp(const std::string& timestampUtc)
{
    std::string id = "velmora_" + timestampUtc;
    // Turns "10:20:30" into "velmora_10_20_30", since a colon is not allowed in Windows file
    // names.
    for (auto& c : id)
        if (c == ':' || c == '-')
            c = '_';
    return id;
}

std::string measurementIdentity(const std::string& seriesId, std::uint32_t captureGeneration,
                                const core::CalibrationSession& session)
{
    // Changes when a take is added, removed or reordered: series "s", generation 2 and takes a and
    // b give "s:2|a|b".
    std::string identity = seriesId + ":" + std::to_string(captureGeneration);
    for (const auto& take : session.captures)
        identity += "|" + take.id;
    return identity;
}

std::optional<double> parseSweepLevel(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (begin < end && space(text[begin]))
        ++begin;
    while (end > begin && space(text[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;
    double value = 0.0;
    const auto parsed = std::from_chars(text.data() + begin, text.data() + end, value);
    // The number must fill the trimmed text, so "-20 dB" is refused.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + end)
        return std::nullopt;
    // from_chars accepts "nan", which would pass both range comparisons, hence the isfinite test.
    // Both -60 and 0 are allowed.
    if (!std::isfinite(value) || value < -60.0 || value > 0.0)
        return std::nullopt;
    return value;
}

std::string formatSweepLevel(double dbfs)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, dbfs, std::chars_format::fixed, 1);
    return std::string(text, written.ptr);
}

} // namespace velmora::app::measurementtexts
