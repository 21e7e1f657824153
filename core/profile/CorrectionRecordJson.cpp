/*
 * Turns correction curves and fitted filter channels into JSON text and back. The writers emit a
 * fixed member order, while the readers look members up by key and so do not depend on that order.
 * A curve's two analyses are optional: an absent one leaves no key, and the reader tests for the
 * key before opening the object. Reading a curve ends with the profile rules, which therefore see
 * it with both analyses already in place.
 */
#include "core/profile/CorrectionRecordJson.h"

#include <stdexcept>

#include "core/profile/ProfileRules.h"

namespace velmora::core {


// Writes one complete object with no separator around it, so commas between curves are the
// caller's. The first member passes true to suppress its leading comma; a member added in front of
// it would have to take over that flag. Order is part of the text: moving a line changes the bytes
// and any digest taken over them.
void correctionCurveJson(std::ostream& os, const CorrectionCurve& c) {
    os << '{';
    numbersMember(os, "frequency_hz", c.frequency_hz, true);
    numbersMember(os, "measured_relative_db", c.measured_relative_db);
    numbersMember(os, "target_db", c.target_db);
    numbersMember(os, "unregularized_error_db", c.unregularized_error_db);
    numbersMember(os, "desired_correction_db", c.desired_correction_db);
    numbersMember(os, "predicted_corrected_db", c.predicted_corrected_db);
    if (c.notch_analysis) {
        const NotchAnalysis& n = *c.notch_analysis;
        // key() writes no comma, unlike the member helpers, so a nested object needs one by hand.
        // No test for a first member is needed, since the curve's number lists have already been
        // written.
        os << ',';
        key(os, "notch_analysis");
        os << '{';
        textMember(os, "version", n.version, true);
        numberMember(os, "window_octaves", n.window_octaves);
        numbersMember(os, "measured_magnitude", n.measured_magnitude);
        numbersMember(os, "trend_magnitude", n.trend_magnitude);
        numbersMember(os, "negative_deviation_magnitude", n.negative_deviation_magnitude);
        numbersMember(os, "sigma_squared", n.sigma_squared);
        numbersMember(os, "window_support_fraction", n.window_support_fraction);
        numbersMember(os, "candidate_authority", n.candidate_authority);
        os << '}';
    }
    if (c.rolling_disc_analysis) {
        const RollingDiscAnalysis& r = *c.rolling_disc_analysis;
        os << ',';
        key(os, "rolling_disc_analysis");
        os << '{';
        textMember(os, "version", r.version, true);
        numberMember(os, "smoothing_fwhm_octaves", r.smoothing_fwhm_octaves);
        numberMember(os, "diameter_octaves", r.diameter_octaves);
        numberMember(os, "diameter_db", r.diameter_db);
        textMember(os, "edge_policy", r.edge_policy);
        textMember(os, "native_support", r.native_support);
        numbersMember(os, "analysis_db", r.analysis_db);
        numbersMember(os, "envelope_db", r.envelope_db);
        os << ',';
        key(os, "sources");
        // Sources keep their list order, and an empty list becomes [], which reads back as an
        // empty list. The first flag starts over in each element because a new object has begun.
        arrayJson(os, r.sources, [](std::ostream& s, const RollingDiscSource& source) {
            s << '{';
            textMember(s, "capture_id", source.capture_id, true);
            numbersMember(s, "original_db", source.original_db);
            numbersMember(s, "analysis_db", source.analysis_db);
            numbersMember(s, "envelope_db", source.envelope_db);
            s << '}';
        });
        os << '}';
    }
    os << '}';
}

CorrectionCurve readCurve(const Json& json) {
    CorrectionCurve c;
    c.frequency_hz = nums(json, "frequency_hz");
    c.measured_relative_db = nums(json, "measured_relative_db");
    c.target_db = nums(json, "target_db");
    c.unregularized_error_db = nums(json, "unregularized_error_db");
    c.desired_correction_db = nums(json, "desired_correction_db");
    c.predicted_corrected_db = nums(json, "predicted_corrected_db");
    // has() looks at the key alone, so a stored null counts as present and then fails at the first
    // field read with std::bad_variant_access. An absent analysis must be expressed by leaving out
    // the key.
    if (has(json, "notch_analysis")) {
        const Json& n = get(json, "notch_analysis");
        NotchAnalysis a;  // starts as "qmx-notch-linear-log-box-v1", 0.5 octave, empty lists
        // Each of these reads requires its key, so an incomplete object raises an error instead of
        // silently keeping a default.
        a.version = textField(n, "version");
        a.window_octaves = numberField(n, "window_octaves");
        a.measured_magnitude = nums(n, "measured_magnitude");
        a.trend_magnitude = nums(n, "trend_magnitude");
        a.negative_deviation_magnitude = nums(n, "negative_deviation_magnitude");
        a.sigma_squared = nums(n, "sigma_squared");
        a.window_support_fraction = nums(n, "window_support_fraction");
        a.candidate_authority = nums(n, "candidate_authority");
        c.notch_analysis = std::move(a);
    }
    if (has(json, "rolling_disc_analysis")) {
        const Json& r = get(json, "rolling_disc_analysis");
        RollingDiscAnalysis a;  // starts from the analysis defaults
        a.version = textField(r, "version");
        a.smoothing_fwhm_octaves = numberField(r, "smoothing_fwhm_octaves");
        a.diameter_octaves = numberField(r, "diameter_octaves");
        a.diameter_db = numberField(r, "diameter_db");
        a.edge_policy = textField(r, "edge_policy");
        a.native_support = textField(r, "native_support");
        a.analysis_db = nums(r, "analysis_db");
        a.envelope_db = nums(r, "envelope_db");
        for (const Json& element : get(r, "sources").array()) {
            RollingDiscSource source;
            source.capture_id = textField(element, "capture_id");
            source.original_db = nums(element, "original_db");
            source.analysis_db = nums(element, "analysis_db");
            source.envelope_db = nums(element, "envelope_db");
            a.sources.push_back(std::move(source));
        }
        c.rolling_disc_analysis = std::move(a);
    }
    // Both checks take the whole curve because an analysis is judged against the curve's own
    // lists. They must stay after the last assignment above.
    profilerules::checkRollingDisc(c);
    profilerules::checkNotchAnalysis(c);
    return c;
}

void peqChannelJson(std::ostream& os, const PeqFitChannel& ch) {
    os << '{';
    // filters is the first member, so no comma precedes it; frequency_hz after the array brings
    // its own.
    key(os, "filters");
    arrayJson(os, ch.filters, [](std::ostream& s, const PeqFilter& f) {
        s << '{';
        textMember(s, "type", toString(f.type), true);
        numberMember(s, "frequency_hz", f.frequency_hz);
        numberMember(s, "gain_db", f.gain_db);
        numberMember(s, "q", f.q);
        s << '}';
    });
    numbersMember(os, "frequency_hz", ch.frequency_hz);
    numbersMember(os, "desired_db", ch.desired_db);
    numbersMember(os, "fitted_db", ch.fitted_db);
    numbersMember(os, "residual_db", ch.residual_db);
    numberMember(os, "rms_error_db", ch.rms_error_db);
    numberMember(os, "maximum_absolute_error_db", ch.maximum_absolute_error_db);
    numberMember(os, "recommended_preamp_db", ch.recommended_preamp_db);
    os << '}';
}

// Matching is exact and case-sensitive: "Peaking" is refused. A written channel can be loaded
// again as long as toString() yields these same words, so a new filter type needs its word in both
// places.
FilterType filterType(const std::string& text) {
    if (text == "peaking") return FilterType::Peaking;
    if (text == "low_shelf") return FilterType::LowShelf;
    if (text == "high_shelf") return FilterType::HighShelf;
    throw std::runtime_error("Unknown filter type: " + text);
}

// Takes the stored figures as they are: the errors and the preamp value are read, not recomputed
// from the filters, and list lengths are not compared here. An empty filters array is accepted,
// but a missing one throws.
PeqFitChannel readPeqChannel(const Json& json) {
    PeqFitChannel ch;
    for (const Json& element : get(json, "filters").array()) {
        PeqFilter f{};
        f.type = filterType(textField(element, "type"));
        f.frequency_hz = numberField(element, "frequency_hz");
        f.gain_db = numberField(element, "gain_db");
        f.q = numberField(element, "q");
        ch.filters.push_back(f);
    }
    ch.frequency_hz = nums(json, "frequency_hz");
    ch.desired_db = nums(json, "desired_db");
    ch.fitted_db = nums(json, "fitted_db");
    ch.residual_db = nums(json, "residual_db");
    ch.rms_error_db = numberField(json, "rms_error_db");
    ch.maximum_absolute_error_db = numberField(json, "maximum_absolute_error_db");
    ch.recommended_preamp_db = numberField(json, "recommended_preamp_db");
    return ch;
}

}  // namespace velmora::core
