/*
 * Renders calibration results as text: a plain file for one channel, the rounded 256-node customer
 * file, and a JSON provenance document. The functions only build and return strings, so saving
 * them is up to the caller, and a failed check throws before any partial text can escape. Number
 * output is kept apart from the process locale, and the customer file's fixed header length is
 * also relied on by the line count in the JSON.
 */
#include "core/calibration/QmxCalibrationText.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "core/calibration/QmxTextFormat.h"

namespace velmora::core::qmx {
namespace {

using detail::escape;
using detail::number;

std::string quoted(const std::string& text) {
    return "\"" + escape(text) + "\"";
}

// Fixed notation whatever the process locale says about decimal separators.
std::string fixed(double value, int decimals) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.setf(std::ios::fixed, std::ios::floatfield);
    stream.precision(decimals);
    stream << value;
    return stream.str();
}

// Half away from zero to a tenth; anything that rounds to zero is written as 0.
double roundToTenth(double value) {
    const double t = value * 10.0;
    // Adding just under 0.5 keeps a value slightly below a tie from being pushed up by the
    // addition itself. For 0.25, t is 2.5 and the result 0.3; for -0.25 it is -0.3. The last test
    // turns -0.04 into plain 0, which would otherwise print as "-0.0".
    const double rounded = std::trunc(t + std::copysign(0.49999999999999994, t)) / 10.0;
    return std::fabs(rounded) < 0.05 ? 0.0 : rounded;
}

// Any side other than Right is written as L.
const char* channelLetter(ChannelSide side) {
    return side == ChannelSide::Right ? "R" : "L";
}

std::string captureObject(const std::string& id, const std::string& reference) {
    return "{\"capture_id\": " + quoted(id) + ", \"raw_data_reference\": " + quoted(reference) + "}";
}

}  // namespace

// Frequencies and gains are matched by index. The header wording speaks of a pair average
// whichever vectors are passed, so it is the caller who must supply gains normalised that way.
std::string rewCalibrationText(const std::vector<double>& frequencies, const std::vector<double>& gains,
                               const std::string& productId, ChannelSide side) {
    if (frequencies.empty() || frequencies.size() != gains.size()) {
        throw std::runtime_error("cannot write empty or malformed calibration");
    }
    std::string out = "* Velmora QMX relative microphone calibration\n* Product ID: " + productId + "\n* Channel: " +
                      channelLetter(side) +
                      "\n* Pair-common normalization: L/R average is 0 dB at 1 kHz; no SPL calibration\n";
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const double f = frequencies[i];
        // Each point is checked just before it is appended; one bad point abandons the whole text.
        if (!std::isfinite(f) || !std::isfinite(gains[i]) || f <= 0.0 || (i > 0 && !(f > frequencies[i - 1]))) {
            throw std::runtime_error("calibration output must be finite with strictly increasing positive frequencies");
        }
        out += number(f, 12) + " " + number(gains[i], 12) + "\n";
    }
    return out;
}

std::string customerCalibrationText(const QmxCustomerCalibrationResult& customer, const std::string& productId,
                                    ChannelSide side) {
    const bool right = side == ChannelSide::Right;
    // Tested before the sizes, because the empty right-hand vector would otherwise be reported
    // only as a wrong point count.
    if (right && customer.singleMicrophone) {
        throw std::runtime_error("single-microphone calibration has no Right channel to export");
    }
    const std::vector<double>& values = right ? customer.rightExportDb : customer.leftExportDb;
    if (customer.frequencyHz.size() != 256 || values.size() != 256) {
        throw std::runtime_error("customer calibration output requires exactly 256 points");
    }
    std::string out = "* Velmora QMX relative microphone calibration\n* Product ID: " + productId + "\n* Channel: " +
                      channelLetter(side) + "\n* Pair-common Gaussian smoothing: 1/12-octave FWHM";
    // Extends the fourth header line instead of adding one. The header has five lines in every
    // mode, and qmxCalibrationProvenanceJson() counts on that.
    if (customer.jigRippleCorrectionApplied) out += " + localized 2/3-octave jig correction at 400-700 Hz";
    if (customer.singleMicrophone) {
        out += "; single Left/Tip microphone\n* Single-channel normalization retained at 1 kHz; no SPL calibration\n";
    } else {
        out += "; L/R difference preserved\n* Pair-common normalization retained at 1 kHz; no SPL calibration\n";
    }
    for (std::size_t i = 0; i < 256; ++i) {
        // The order is checked on the unrounded frequencies, before two-decimal formatting.
        const double f = customer.frequencyHz[i];
        if (!std::isfinite(f) || !std::isfinite(values[i]) || f <= 0.0 ||
            (i > 0 && !(f > customer.frequencyHz[i - 1]))) {
            throw std::runtime_error(
                "customer calibration output must be finite with strictly increasing positive frequencies");
        }
        // Rounding is done before formatting, since the stream alone may print a tie such as 0.25
        // as 0.2. A node at 1000 Hz with -0.04 dB becomes "1000.00", a tab and "0.0".
        out += fixed(f, 2) + "\t" + fixed(roundToTenth(values[i]), 1) + "\n";
    }
    return out;
}

std::string qmxCalibrationProvenanceJson(const QmxCalibrationResult& result, const QmxCalibrationProvenance& provenance,
                                         const QmxCustomerCalibrationResult* customer) {
    // Either flag is enough to select single mode. The right gains must then be empty, so a pair
    // result combined with a single-microphone provenance is refused, as is a single result that
    // carries right gains.
    const bool single = result.singleMicrophone || provenance.singleMicrophone;
    const std::size_t n = result.frequencyHz.size();
    const bool rightOk = single ? result.rightGainDb.empty() : result.rightGainDb.size() == n;
    if (n == 0 || result.leftGainDb.size() != n || !rightOk) {
        throw std::runtime_error("calibration result is incomplete");
    }
    const auto& p = provenance;
    std::ostringstream s;
    // Matters for the integers streamed directly: a locale with digit grouping could write the
    // point count as 4,096 and break the JSON.
    s.imbue(std::locale::classic());
    s << "{\n";
    s << "  \"schema\": \"velmora-qmx-microphone-calibration-v1\",\n";
    s << "  \"product_id\": " << quoted(p.productId) << ",\n";
    s << "  \"created_utc\": " << quoted(p.createdUtc) << ",\n";
    s << "  \"operator_id\": " << quoted(p.operatorId) << ",\n";
    s << "  \"session_id\": " << quoted(p.sessionId) << ",\n";
    s << "  \"fixture_id\": " << quoted(p.fixtureId) << ",\n";
    s << "  \"source_id\": " << quoted(p.sourceId) << ",\n";
    s << "  \"processing_version\": " << quoted(p.processingVersion) << ",\n";
    s << "  \"sample_rate_hz\": " << number(p.sampleRateHz, 12) << ",\n";
    s << "  \"audio\": {\"input_device\": " << quoted(p.inputDevice) << ", \"output_device\": " << quoted(p.outputDevice)
      << ", \"stimulus_output\": " << quoted(p.stimulusOutput) << "},\n";
    // A sensitivity that was not supplied is written as null, which keeps it distinct from a
    // measured 0 dB.
    s << "  \"reference_microphone\": {\"id\": " << quoted(p.referenceMicrophoneId)
      << ", \"calibration_path\": " << quoted(p.calibrationPath) << ", \"calibration_name\": " << quoted(p.calibrationName)
      << ", \"calibration_sha256\": " << quoted(p.calibrationSha256)
      << ", \"sensitivity_header\": " << quoted(p.sensitivityHeader) << ", \"sensitivity_1khz_db\": "
      << (p.sensitivity1kHzDb ? number(*p.sensitivity1kHzDb, 12) : std::string("null")) << "},\n";
    s << "  \"channel_mode\": \"" << (single ? "left-tip-only" : "stereo-pair") << "\",\n";
    // The right key stays present in single mode with the value null, so the set of keys does not
    // depend on the mode. The physical mapping below does the same.
    s << "  \"captures\": {\"dayton\": " << captureObject(p.daytonCaptureId, p.daytonRawDataReference)
      << ", \"left\": " << captureObject(p.leftCaptureId, p.leftRawDataReference) << ", \"right\": "
      << (single ? std::string("null") : captureObject(p.rightCaptureId, p.rightRawDataReference)) << "},\n";
    s << "  \"physical_mapping\": {\"dayton\": \"BOYA BY-K4 Tip -> signal, Sleeve -> ground, Ring -> NC; input 1\", "
         "\"qmx_left\": \"QMX Tip; input 1\", \"qmx_right\": "
      << (single ? "null" : "\"QMX Ring; input 2\"")
      << ", \"stimulus\": \"KT USB Audio Left; physical output index 0\"},\n";
    s << "  \"input_transfer_correction_applied\": false,\n";
    s << "  \"relative_frequency_response_only\": true,\n";
    s << "  \"spl_calibrated\": false,\n";
    s << "  \"derivation\": {\"reference_transfer\": \"R(f)=M_D(f)-G_D(f)\", \"qmx_gain\": \"G_Q(f)=M_Q(f)-M_D(f)+G_D(f)\", "
         "\"normalization\": "
      << (single ? "\"Left/Tip channel at 1000 Hz is 0 dB\"" : "\"one common offset; pair-average at 1000 Hz is 0 dB\"")
      << ", \"common_offset_db\": " << number(result.commonOffsetDb, 12) << "},\n";
    // The limits are literals matching the span used by derive(); only the point count is taken
    // from the result.
    s << "  \"grid\": {\"scale\": \"log\", \"minimum_hz\": 20, \"maximum_hz\": 20000, \"point_count\": " << n << "},\n";
    // Without a customer result the whole section is left out. Its text ends with its own comma,
    // so the document is well formed either way.
    if (customer != nullptr) {
        const std::size_t nodes = customer->frequencyHz.size();
        // The five added lines are the header of customerCalibrationText(), giving 261 for 256
        // nodes.
        s << "  \"customer_export\": {\"format\": \"original-dayton-nodes-v1\", \"point_count\": " << nodes
          << ", \"physical_line_count\": " << nodes + 5 << ", \"gain_precision_db\": 0.1, "
          << "\"smoothing\": \"pair-common Gaussian 1/12-octave FWHM, local-linear edge handling\", "
          << "\"jig_ripple_correction_applied\": " << (customer->jigRippleCorrectionApplied ? "true" : "false")
          << ", \"jig_ripple_correction\": \"localized pair-common 2/3-octave FWHM over 400-700 Hz with cosine blends "
             "over 350-400 and 700-800 Hz\", \"left_right_difference_preserved\": "
          << (single ? "false" : "true") << ", \"smoothing_normalization_adjustment_db\": "
          << number(customer->smoothingNormalizationAdjustmentDb, 12) << "},\n";
    }
    // The arrays share one index, so the gain at position i belongs to the frequency at position
    // i. No comma follows the last array, which closes the object.
    s << "  \"frequency_hz\": ";
    detail::jsonArray(s, result.frequencyHz);
    s << ",\n  \"raw_left_gain_db\": ";
    detail::jsonArray(s, result.rawLeftGainDb);
    s << ",\n  \"raw_right_gain_db\": ";
    detail::jsonArray(s, result.rawRightGainDb);
    s << ",\n  \"left_gain_db\": ";
    detail::jsonArray(s, result.leftGainDb);
    s << ",\n  \"right_gain_db\": ";
    detail::jsonArray(s, result.rightGainDb);
    s << "\n}\n";
    return s.str();
}

}  // namespace velmora::core::qmx
