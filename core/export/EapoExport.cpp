/*
 * Formats a final render as an Equalizer APO configuration: identifying comment lines, a preamp,
 * then numbered filters for the left and right channels. The identifiers are first collected from
 * the profile's currently accepted run, then combined with the render by a writer that checks each
 * value as it is appended. Saving finishes the text before the target file is replaced.
 */
#include "core/export/EapoExport.h"

#include "core/export/ReadyFit.h"
#include "core/files/FileReplacement.h"
#include "core/model/CaptureAggregate.h"
#include "core/profile/ProfileDomain.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace velmora::core {
namespace {

class EapoWriter {
public:
    // Set once for the whole text: six decimals, with a point whatever the global locale, so 1000
    // is written 1000.000000.
    EapoWriter() {
        out_.imbue(std::locale::classic());
        out_ << std::fixed << std::setprecision(6);
    }

    EapoWriter& text(const std::string& value) {
        // These values stand in "#" comment lines. A line break inside one would end the comment,
        // and the rest would be read as a configuration line of its own.
        if (value.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("EAPO export text contains a line break");
        out_ << value;
        return *this;
    }
    // Takes the fixed wording, line breaks included, so it skips the check that text() makes.
    EapoWriter& literal(const char* value) {
        out_ << value;
        return *this;
    }
    EapoWriter& number(double value) {
        if (!std::isfinite(value)) throw std::invalid_argument("EAPO export requires finite filter values");
        out_ << value;
        return *this;
    }
    EapoWriter& integer(std::size_t value) {
        out_ << value;
        return *this;
    }
    std::string str() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// A Channel line applies to the filters after it until the next Channel line, so each list must
// directly follow its own. Numbering restarts at 1 for each channel.
void writeFilters(EapoWriter& w, const char* channel, const std::vector<PeqFilter>& filters) {
    w.literal("Channel: ").literal(channel).literal("\n");
    std::size_t n = 0;
    for (const PeqFilter& f : filters) {
        const char* kind = f.type == FilterType::Peaking ? "PK" : f.type == FilterType::LowShelf ? "LSC" : "HSC";
        // For shelves the q field holds a slope, which has to be converted; for peaking filters it
        // is already a Q.
        const double q = f.type == FilterType::Peaking ? f.q : EapoExport::shelfQ(f.gain_db, f.q);
        w.literal("Filter ").integer(++n).literal(": ON ").literal(kind);
        w.literal(" Fc ").number(f.frequency_hz).literal(" Hz Gain ").number(f.gain_db);
        w.literal(" dB Q ").number(q).literal("\n");
    }
}

}  // namespace

double EapoExport::shelfQ(double gainDb, double slope) {
    const double a = std::pow(10.0, gainDb / 40.0);
    // The lower bound also keeps the division below finite: a slope of 0 counts as 0.1.
    const double s = std::clamp(slope, 0.1, 2.0);
    // At slope 1 the product vanishes and Q is 1/sqrt(2), about 0.7071, whatever the gain. At 0 dB
    // and slope 0.5, a is 1, the root is sqrt(2 * 1 + 2) = 2 and Q is 0.5.
    return 1.0 / std::sqrt((a + 1.0 / a) * (1.0 / s - 1.0) + 2.0);
}

std::string EapoExport::text(const RenderRecord& render, const EapoExportMetadata& metadata) {
    requireReadyFit(render.materialized);
    if (render.render_id.empty() || render.correction_id.empty())
        throw std::invalid_argument("EAPO export requires an identified final Render");

    EapoWriter w;
    w.literal("# Velmora Equalizer APO export\n# format: eapo-peq-v1.1\n");
    w.literal("# profile_id: ").text(metadata.profile_id).literal("\n");
    w.literal("# run_id: ").text(metadata.run_id).literal("\n");
    w.literal("# revision_id: ").text(metadata.revision_id).literal("\n");
    w.literal("# correction_policy_id: ").text(metadata.correction_policy_id).literal("\n");
    w.literal("# render_id: ").text(render.render_id).literal("\n");
    w.literal("# render_version: ").text(render.render_version).literal("\n");
    w.literal("# created_utc: ").text(metadata.created_utc).literal("\n");
    // Stands before the first Channel line, so it applies to both channels.
    w.literal("Preamp: ").number(render.common_preamp_db).literal(" dB\n");
    // An empty aggregate id means the correction has no average behind it, and the four lines are
    // left out together.
    if (!metadata.aggregate_id.empty()) {
        w.literal("# aggregate_id: ").text(metadata.aggregate_id).literal("\n");
        w.literal("# aggregation_method: ").text(metadata.aggregation_method).literal("\n");
        w.literal("# selection_fingerprint: ").text(metadata.selection_fingerprint).literal("\n");
        w.literal("# source_captures:");
        for (const std::string& id : metadata.source_captures) w.literal(" ").text(id);
        w.literal("\n");
    }
    writeFilters(w, "L", render.materialized.left.filters);
    writeFilters(w, "R", render.materialized.right.filters);
    return w.str();
}

void EapoExport::save(const std::filesystem::path& path, const RenderRecord& render,
                      const EapoExportMetadata& metadata) {
    // A refused export throws here, before an existing file at the path is touched.
    const std::string bytes = text(render, metadata);
    replaceFile(path, bytes);
}

EapoExportMetadata EapoExport::metadataFor(const CalibrationProfile& profile, const std::string& createdUtc) {
    const CurrentAcceptedRun accepted = ProfileDomain::resolveCurrentAccepted(profile);
    // Searched from the back, so when several revisions name the same run and render, the last one
    // in the list is used.
    const auto revision = std::find_if(profile.revisions.rbegin(), profile.revisions.rend(), [&](const ProfileRevision& r) {
        return r.run_id == accepted.run.run_id && r.render_id == accepted.render.render_id;
    });
    if (revision == profile.revisions.rend())
        throw std::runtime_error("Current accepted Render has no matching profile revision.");

    EapoExportMetadata m;
    m.profile_id = profile.profile_id;
    m.run_id = accepted.run.run_id;
    m.revision_id = revision->revision_id;
    m.correction_policy_id = accepted.correction.policy_id;
    m.created_utc = createdUtc;
    // Without an average these fields stay empty, which is what text() tests. The capture ids come
    // from the correction, not from the average.
    if (const auto& average = accepted.correction.aggregate_evidence) {
        m.aggregate_id = average->aggregate_id;
        m.aggregation_method = average->algorithm;
        m.selection_fingerprint = average->selection_fingerprint;
        m.source_captures = accepted.correction.source_capture_ids;
    }
    return m;
}

}  // namespace velmora::core
