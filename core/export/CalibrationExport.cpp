/*
 * Writes a finished calibration as a JSON document and as a short filter list for people. Both
 * start by passing the fit through the readiness check, then assemble their text from small
 * formatters that return finished pieces. For JSON, nested objects are built on one line each and
 * then placed one per line in the outer object. Saving builds both texts first and only then
 * creates the two files.
 */
#include "core/export/CalibrationExport.h"

#include "core/export/ReadyFit.h"
#include "core/files/CheckedFile.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace velmora::core {
namespace {

// A new stream takes the global locale, which could bring a decimal comma or digit grouping;
// either would break the JSON numbers, so the classic locale is set explicitly.
std::ostringstream makeStream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

std::string quoted(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative: they would pass the test for
        // control bytes below. As unsigned values they reach the last branch, so UTF-8 text is
        // copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string number(double value) {
    // JSON has no notation for NaN or infinity, so the whole export stops here instead of
    // producing a document that parsers reject.
    if (!std::isfinite(value)) throw std::runtime_error("Cannot write a non-finite number to a document");
    std::ostringstream out = makeStream();
    // Without a fixed format the stream drops trailing zeros and may use an exponent: 20.0 gives
    // 20, 1.0 / 24.0 gives 0.04166666667 and 1e10 gives 1e+10, all valid JSON.
    out << std::setprecision(10) << value;
    return out.str();
}

std::string numbers(const std::vector<double>& values) {
    std::string out = "[";
    // The comma goes before every value but the first, so an empty list gives "[]".
    for (std::size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "" : ",") + number(values[i]);
    return out + "]";
}

std::string range(double minimum, double maximum) { return "[" + number(minimum) + "," + number(maximum) + "]"; }

// {"key":value,...} built member by member, values already in their text.
class InlineObject {
public:
    // The value is inserted as it stands: strings must already have gone through quoted(), and
    // nested objects through str(). The key is not escaped either, so it must be a plain name.
    InlineObject& member(const char* key, const std::string& valueText) {
        // A length of 1 means the text holds just the opening brace, so this is the first member
        // and takes no comma.
        text_ += (text_.size() == 1 ? "\"" : ",\"") + std::string(key) + "\":" + valueText;
        return *this;
    }
    // The closing brace goes on a copy, so the object can still take members afterwards.
    std::string str() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

// The correction's version decides which keys appear after the common three, so a reader of the
// JSON must look at "version" before expecting the others. A version that matches neither special
// case gets the regularization, boost, cut and high-frequency settings.
std::string correctionObject(const ContinuousCorrection& correction) {
    const CorrectionSettings& s = correction.settings;
    InlineObject o;
    o.member("version", quoted(correction.version));
    o.member("minimum_hz", number(s.minimum_hz)).member("maximum_hz", number(s.maximum_hz));
    if (isRollingDiscPolicy(correction.version)) {
        // The rolling-disc values are fixed by the policy itself, not by the settings.
        const bool oneSided = correction.version == "qmx-rolling-disc-one-sided-test-v1";
        // Written as 0.04166666667 after rounding to 10 significant digits.
        o.member("analysis_fwhm_octaves", number(1.0 / 24.0));
        o.member("disc_diameter_octaves", number(0.35));
        o.member("disc_diameter_db", oneSided ? "3" : "12");
        o.member("edge_policy", quoted("analysis-endpoint-replicate-2R"));
    } else if (correction.version == "qmx-notch-excess-k1-edge-hold-test-v2") {
        o.member("notch_strength", number(s.notch_strength));
        o.member("edge_policy", quoted(s.edge_policy));
    } else {
        o.member("regularization_octave_fraction", number(s.regularization_octave_fraction));
        o.member("maximum_boost_db", number(s.maximum_boost_db));
        o.member("maximum_cut_db", number(s.maximum_cut_db));
        o.member("hf_conservatism_start_hz", number(s.hf_start_hz));
        o.member("hf_conservatism_end_hz", number(s.hf_end_hz));
        o.member("hf_correction_fraction", number(s.hf_fraction));
    }
    return o.str();
}

std::string dspProfileObject(const DspCapabilityProfile& p) {
    InlineObject o;
    o.member("id", quoted(p.id));
    o.member("maximum_filters", std::to_string(p.maximum_filters));
    o.member("frequency_hz", range(p.minimum_frequency_hz, p.maximum_frequency_hz));
    o.member("gain_db", range(p.minimum_gain_db, p.maximum_gain_db));
    o.member("q", range(p.minimum_q, p.maximum_q));
    return o.str();
}

// The filter array is completed before the enclosing object, because member() needs finished text.
// An ear without filters still has the key, with "[]".
std::string earObject(const PeqFitChannel& ear) {
    std::string filters = "[";
    for (std::size_t i = 0; i < ear.filters.size(); ++i) {
        const PeqFilter& f = ear.filters[i];
        InlineObject o;
        o.member("type", quoted(toString(f.type)));
        o.member("frequency_hz", number(f.frequency_hz)).member("gain_db", number(f.gain_db)).member("q", number(f.q));
        filters += (i == 0 ? "" : ",") + o.str();
    }
    filters += "]";
    InlineObject o;
    o.member("recommended_preamp_db", number(ear.recommended_preamp_db));
    o.member("rms_residual_db", number(ear.rms_error_db));
    o.member("filters", filters);
    return o.str();
}

std::string fixed2(double value) {
    std::ostringstream out = makeStream();
    out << std::fixed << std::setprecision(2) << value;
    return out.str();
}

void writeBlock(std::ostringstream& out, const char* ear, const PeqFitChannel& channel) {
    out << ear << " filters (preamp " << fixed2(channel.recommended_preamp_db) << " dB; RMS residual "
        << fixed2(channel.rms_error_db) << " dB)\n";
    std::size_t n = 0;
    for (const PeqFilter& f : channel.filters) {
        // A cut that rounds to zero is still a cut; a negative zero is not.
        const double gain = f.gain_db + 0.0;
        // Positive numbers get no sign from the stream, so the plus is added here: 3 prints as
        // +3.00. Adding 0.0 turned a negative zero into a positive one, which prints +0.00, while
        // -0.004 stays negative and prints -0.00.
        out << ++n << ". " << toString(f.type) << "  " << fixed2(f.frequency_hz) << " Hz  "
            << (gain >= 0.0 ? "+" : "") << fixed2(gain) << " dB  Q " << fixed2(f.q) << "\n";
    }
    out << "\n";
}

}  // namespace

std::string CalibrationExport::json(const CalibrationSession& session, const TargetDefinition& target,
                                    const ContinuousCorrection& correction, const PeqFitResult& fit) {
    requireReadyFit(fit);
    const CalibrationProvenance& p = session.provenance;
    InlineObject targetObject;
    targetObject.member("id", quoted(target.id)).member("version", quoted(target.version));
    targetObject.member("provenance", quoted(target.provenance)).member("normalization", quoted(target.normalization));
    InlineObject curves;
    // One frequency list, the left ear's, serves both curves: entry i of left_db and of right_db
    // is read against entry i here, so both ears must be on the same grid.
    curves.member("frequency_hz", numbers(correction.left.frequency_hz));
    curves.member("left_db", numbers(correction.left.desired_correction_db));
    curves.member("right_db", numbers(correction.right.desired_correction_db));

    // The order of this array is the order of the keys in the document. Every value is formatted
    // while the array is built, so a refused number throws before any output is put together.
    const std::pair<const char*, std::string> lines[] = {
        {"schema", quoted("velmora-calibration-export-v1")},
        {"session_id", quoted(p.session_id)},
        {"created_utc", quoted(p.created_utc)},
        {"exported_utc", quoted(session.exportedUtc)},
        {"application_version", quoted(session.measurement.application_version)},
        {"processing_version", quoted(session.measurement.processing_version)},
        {"measurement_topology", quoted(toString(p.measurement_topology))},
        {"sensor_mode", quoted(toString(p.sensor_mode))},
        {"reference_plane", quoted(p.reference_plane)},
        {"target", targetObject.str()},
        {"correction", correctionObject(correction)},
        {"continuous_correction", curves.str()},
        {"dsp_profile", dspProfileObject(fit.capability_profile)},
        {"left", earObject(fit.left)},
        {"right", earObject(fit.right)},
    };
    std::string out = "{\n";
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        out += "  \"" + std::string(lines[i].first) + "\": " + lines[i].second;
        // JSON allows no comma after the last member, so the final entry gets a bare line break.
        out += i + 1 < std::size(lines) ? ",\n" : "\n";
    }
    return out + "}\n";
}

std::string CalibrationExport::text(const CalibrationSession& session, const TargetDefinition& target,
                                    const PeqFitResult& fit) {
    requireReadyFit(fit);
    std::ostringstream out = makeStream();
    out << "Velmora calibration\n";
    out << "Session: " << session.provenance.session_id << "\n";
    // The list shows the target's name, where the JSON carries its id; the profile line below does
    // the same and shows its name alone.
    out << "Target: " << target.name << " (" << target.version << ")\n";
    out << "Reference plane: " << session.provenance.reference_plane << "\n";
    out << "Profile: " << fit.capability_profile.name << "\n\n";
    writeBlock(out, "Left", fit.left);
    writeBlock(out, "Right", fit.right);
    return out.str();
}

void CalibrationExport::save(const std::filesystem::path& path, const CalibrationSession& session,
                             const TargetDefinition& target, const ContinuousCorrection& correction,
                             const PeqFitResult& fit) {
    const std::string jsonText = json(session, target, correction, fit);
    const std::string plainText = text(session, target, fit);
    std::filesystem::path jsonPath = path;
    std::filesystem::path textPath = path;
    // replace_extension changes the path it is called on, hence the two copies. Only the last
    // extension is replaced: "a.b.c" becomes "a.b.json". If this write throws, the text file is
    // not attempted.
    writeNewFileChecked(jsonPath.replace_extension(".json"), jsonText);
    writeNewFileChecked(textPath.replace_extension(".txt"), plainText);
}

}  // namespace velmora::core
