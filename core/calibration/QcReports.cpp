/*
 * Renders pair assignments, finished-product records and fixture results as text: two JSON
 * documents, a CSV table and a plain report. The JSON is put together by hand, which fixes the key
 * order and layout and means that ids and other free text must go through quoted. Only saveReport
 * writes to disk; the other public functions return their text to the caller.
 */
#include "core/calibration/QcReports.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "core/calibration/QmxTextFormat.h"
#include "core/files/FileReplacement.h"

namespace velmora::core::qmx {
namespace {

using detail::escape;

// Shared by both JSON documents, so a change to the 12 alters the figures in each; the CSV and the
// report use plain instead.
std::string json(double value) {
    return detail::number(value, 12);
}

std::string plain(double value) {
    return detail::number(value, 6);
}

// Expects raw text: a string escaped beforehand would be escaped twice.
std::string quoted(const std::string& text) {
    return "\"" + escape(text) + "\"";
}

std::string stringList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The comma goes before each item except the first, so none trails and an empty list gives
        // [].
        if (i > 0) out += ",";
        out += quoted(list[i]);
    }
    return out + "]";
}

std::string sideLetter(ChannelSide side) {
    return side == ChannelSide::Left ? "L" : "R";
}

}  // namespace

std::string assignmentJson(const PairAssignment& a) {
    std::string out = "{\n";
    out += "  \"schema\": \"velmora-qmx-pair-manifest-v1\",\n";
    out += "  \"policy_version\": " + quoted(a.policyVersion) + ",\n";
    // The status name is placed between quotes without escaping, so toString must not return
    // quotes or backslashes.
    out += "  \"status\": \"" + toString(a.status) + "\",\n";
    out += "  \"total_cost\": " + json(a.totalCost) + ",\n";
    out += "  \"pairs\": [\n";
    for (std::size_t i = 0; i < a.pairs.size(); ++i) {
        // The manifest keeps the ids, four figures and the status of a pair; its reasons and
        // per-frequency lists are left out.
        const PairEvaluation& p = a.pairs[i];
        out += "    {\"left_capsule_id\":" + quoted(p.leftCapsuleId) + ",\"right_capsule_id\":" +
               quoted(p.rightCapsuleId) + ",\"sensitivity_mismatch_db\":" + json(p.metrics.sensitivityMismatchDb) +
               ",\"shape_rms_db\":" + json(p.metrics.shapeRmsDb) + ",\"shape_p95_db\":" + json(p.metrics.shapeP95Db) +
               ",\"cost\":" + json(p.metrics.cost) + ",\"status\":\"" + toString(p.status) + "\"}";
        // JSON allows no comma after the last element, so the last pair gets only a line break.
        out += i + 1 < a.pairs.size() ? ",\n" : "\n";
    }
    out += "  ],\n";
    out += "  \"unpaired_capsule_ids\": " + stringList(a.unpairedCapsuleIds) + "\n";
    out += "}\n";
    return out;
}

std::string finishedJson(const FinishedRecord& r) {
    std::string out = "{\n";
    out += "  \"schema\": \"velmora-qmx-finished-qc-v1\",\n";
    out += "  \"product_serial\": " + quoted(r.productSerial) + ",\n";
    out += "  \"product_left_capsule_id\": " + quoted(r.productLeftCapsuleId) + ",\n";
    out += "  \"product_right_capsule_id\": " + quoted(r.productRightCapsuleId) + ",\n";
    // The shorter keys repeat the product_left and product_right values. Both sets must keep
    // reading the same fields, or the document would contradict itself.
    out += "  \"left_capsule_id\": " + quoted(r.productLeftCapsuleId) + ",\n";
    out += "  \"right_capsule_id\": " + quoted(r.productRightCapsuleId) + ",\n";
    out += "  \"product_left_capture_id\": " + quoted(r.productLeftCaptureId) + ",\n";
    out += "  \"product_right_capture_id\": " + quoted(r.productRightCaptureId) + ",\n";
    out += "  \"left_capture_id\": " + quoted(r.productLeftCaptureId) + ",\n";
    out += "  \"right_capture_id\": " + quoted(r.productRightCaptureId) + ",\n";
    // The explicit std::string is needed because a literal and the pointer chosen by the
    // conditional cannot be added.
    out += std::string("  \"orientation\": \"") + (r.orientation == Orientation::Normal ? "normal" : "inverted") + "\",\n";
    out += "  \"path_mapping\": {\n";
    // The index counts from 0 while the output names count from 1. For an inverted product
    // evaluateFinished sets the sides to R here and L below.
    out += "    \"output1\": {\"device_output_index\": 0, \"product_side\": \"" + sideLetter(r.output1ProductSide) +
           "\", \"capture_id\": " + quoted(r.output1CaptureId) + "},\n";
    out += "    \"output2\": {\"device_output_index\": 1, \"product_side\": \"" + sideLetter(r.output2ProductSide) +
           "\", \"capture_id\": " + quoted(r.output2CaptureId) + "}\n";
    out += "  },\n";
    out += "  \"channel_mapping\": " + quoted(r.channelMapping) + ",\n";
    out += "  \"policy_version\": " + quoted(r.policyVersion) + ",\n";
    out += "  \"status\": \"" + toString(r.status) + "\",\n";
    // With an invalid capture these are the zeros of untouched metrics, so a reader needs
    // reason_codes to tell them from perfect agreement.
    out += "  \"metrics\": {\"sensitivity_mismatch_db\": " + json(r.metrics.sensitivityMismatchDb) +
           ", \"shape_rms_db\": " + json(r.metrics.shapeRmsDb) + ", \"shape_p95_db\": " + json(r.metrics.shapeP95Db) +
           "},\n";
    out += "  \"reason_codes\": " + stringList(r.reasons) + "\n";
    out += "}\n";
    return out;
}

std::string fixtureCsv(const FixtureRepeatability& r) {
    std::string out = "frequency_hz,median_db,envelope_min_db,envelope_max_db\n";
    // frequenciesHz alone sets the number of rows, so a fixture without valid repeats gives just
    // the header. A missing value becomes an empty cell, which keeps four columns in the row.
    for (std::size_t i = 0; i < r.frequenciesHz.size(); ++i) {
        // The lists are filled together; a shorter one would be a record built by hand.
        auto at = [i](const std::vector<double>& list) { return i < list.size() ? plain(list[i]) : std::string(); };
        out += plain(r.frequenciesHz[i]) + "," + at(r.medianDb) + "," + at(r.envelopeMinDb) + "," +
               at(r.envelopeMaxDb) + "\n";
    }
    return out;
}

void saveReport(const std::filesystem::path& path, const PairAssignment& a) {
    // The whole text is built in memory first, so an error while formatting leaves the file at
    // path untouched.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "Velmora QMX pair assignment\n";
    s << "Status: " << toString(a.status) << "\n";
    s << "Policy: " << a.policyVersion << "\n";
    s << "\n";
    for (const PairEvaluation& p : a.pairs) {
        s << p.leftCapsuleId << " + " << p.rightCapsuleId << ": sensitivity " << plain(p.metrics.sensitivityMismatchDb)
          << " dB, shape RMS " << plain(p.metrics.shapeRmsDb) << " dB, p95 " << plain(p.metrics.shapeP95Db) << " dB ["
          << toString(p.status) << "]\n";
    }
    s << "Unpaired:";
    for (const std::string& id : a.unpairedCapsuleIds) s << " " << id;
    s << "\n";
    // Replaced whole: a full disk or a failing device must not pass for a complete report.
    try {
        replaceFile(path, s.str());
    } catch (const FileError&) {
        // Callers get one fixed message in place of the FileError's own; exceptions of other types
        // pass through unchanged.
        throw std::runtime_error("cannot write QMX report");
    }
}

}  // namespace velmora::core::qmx
