/*
 * Separates the level difference between two capsules from the difference between the two fixture
 * paths, using four responses: both capsules measured on both paths. The calculation puts the four
 * on one frequency list, subtracts within each path, averages the two results, and then derives
 * the metrics and a smoothed curve from that average. The two writers turn the finished struct
 * into JSON or a text report with a comma-separated table; they compute nothing new, so both show
 * the same figures.
 */
#include "core/calibration/CancelledQmxDiff.h"

#include "core/calibration/QmxTextFormat.h"
#include "core/dsp/Processor.h"

namespace velmora::core::qmx {
namespace {

std::string json(double value) {
    return detail::number(value, 12);
}

std::string plain(double value) {
    return detail::number(value, 6);
}

std::string array(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ",";
        out += json(values[i]);
    }
    return out + "]";
}

// A list shorter than the frequency column gives an empty cell, which keeps the later columns of
// the row in place.
std::string cell(const std::vector<double>& list, std::size_t i) {
    return i < list.size() ? plain(list[i]) : std::string();
}

}  // namespace

CancelledQmxDiff calculateCancelledQmxDiff(const FrequencyResponse& leftOnPath1, const FrequencyResponse& rightOnPath2,
                                           const FrequencyResponse& rightOnPath1, const FrequencyResponse& leftOnPath2,
                                           const Policy& policy) {
    CancelledQmxDiff d;
    // The frequency list is drawn from leftOnPath1 and the policy band; the four responses are
    // then interpolated at these points, so the values being subtracted belong to the same
    // frequency.
    d.frequenciesHz = detail::frequencies(leftOnPath1, policy.band);
    for (const double f : d.frequenciesHz) {
        const double a = detail::interpolate(leftOnPath1, f);
        const double b = detail::interpolate(rightOnPath2, f);
        const double c = detail::interpolate(rightOnPath1, f);
        const double e = detail::interpolate(leftOnPath2, f);
        // Subtracting within one path removes that path's own gain. Say L reads 1 dB above R and
        // path1 adds 0.5 dB: a = 1.5, b = 0, c = 0.5, e = 1. Both path deltas are then 1 and so is
        // delta_QMX, while the seating residuals, which mix the paths, are 1.5 and 0.5.
        d.deltaPath1Db.push_back(a - c);
        d.deltaPath2Db.push_back(e - b);
        d.deltaQmxDb.push_back(0.5 * (a - c + e - b));
        d.normalSeatingResidualDb.push_back(a - b);
        d.invertedSeatingResidualDb.push_back(e - c);
    }
    // With no frequencies the metrics keep their initial values and the smoothed list stays empty.
    if (!d.frequenciesHz.empty()) {
        FrequencyResponse delta;
        delta.frequency_hz = d.frequenciesHz;
        delta.magnitude_db = d.deltaQmxDb;
        // The pair metrics compare two responses, so a flat 0 dB partner on the same grid makes
        // them describe the delta itself.
        FrequencyResponse zero;
        zero.frequency_hz = d.frequenciesHz;
        zero.magnitude_db.assign(d.frequenciesHz.size(), 0.0);
        d.metrics = calculatePairMetrics(delta, zero, policy);
        // Smoothing runs after the metrics and goes to its own list, so the metrics rest on the
        // unsmoothed delta. The 6.0 has to agree with the 1/6-octave wording in the labels and
        // field names.
        d.deltaQmxSmoothedDb = Processor::smoothMagnitude(delta, 6.0);
    }
    return d;
}

std::string cancelledQmxDiffJson(const CancelledQmxDiff& d) {
    std::string out = "{\n";
    out += "  \"schema\": \"velmora-qmx-cancelled-qmx-lr-diff-v1\",\n";
    // The status needs no escaping because toString returns one of three fixed texts; the formula
    // and smoothing note are free strings and go through escape.
    out += "  \"status\": \"" + toString(d.status) + "\",\n";
    out += "  \"learning_unqualified\": true,\n";
    out += "  \"provisional\": true,\n";
    out += "  \"physical_swap\": \"QMXs only; IEM and jig stay on fixed path1/path2\",\n";
    out += "  \"formula\": \"" + detail::escape(d.formula) + "\",\n";
    out += "  \"metrics_on_delta_QMX\": {\"sensitivity_mismatch_db\": " + json(d.metrics.sensitivityMismatchDb) +
           ", \"signed_gain_db\": " + json(d.metrics.signedGainDb) + ", \"shape_rms_db\": " + json(d.metrics.shapeRmsDb) +
           ", \"shape_p95_db\": " + json(d.metrics.shapeP95Db) + "},\n";
    out += "  \"frequency_hz\": " + array(d.frequenciesHz) + ",\n";
    out += "  \"delta_path1_db\": " + array(d.deltaPath1Db) + ",\n";
    out += "  \"delta_path2_db\": " + array(d.deltaPath2Db) + ",\n";
    out += "  \"delta_QMX_db\": " + array(d.deltaQmxDb) + ",\n";
    out += "  \"delta_QMX_smoothed_1_6_oct_db\": " + array(d.deltaQmxSmoothedDb) + ",\n";
    out += "  \"display_smoothing\": \"" + detail::escape(d.displaySmoothing) + "\",\n";
    out += "  \"normal_seating_residual_db\": " + array(d.normalSeatingResidualDb) + ",\n";
    out += "  \"inverted_seating_residual_db\": " + array(d.invertedSeatingResidualDb) + "\n";
    out += "}\n";
    return out;
}

std::string cancelledQmxDiffTxt(const CancelledQmxDiff& d) {
    std::string out;
    out += "Velmora Finished-QMX cancelled QMX L/R diff (LEARNING / UNQUALIFIED)\n";
    out += "PROVISIONAL - pending Orvik batch confirm. Not a production PASS/FAIL.\n";
    out += "Physical swap: QMXs only. IEM and jig stay put on fixed path1/path2.\n";
    out += "Formula: delta_path1 = L@path1 - R@path1; delta_path2 = L@path2 - R@path2; "
           "delta_QMX = 0.5*(delta_path1 + delta_path2).\n";
    out += "Display/export smoothing: delta_QMX also provided 1/6-octave smoothed; unsmoothed retained. LEARNING.\n";
    out += "Also retained: Normal seating residual L@p1-R@p2; Inverted seating residual L@p2-R@p1.\n";
    out += "delta_QMX sensitivity |mean|: " + plain(d.metrics.sensitivityMismatchDb) + " dB\n";
    out += "delta_QMX signed mean: " + plain(d.metrics.signedGainDb) + " dB\n";
    out += "delta_QMX shape RMS: " + plain(d.metrics.shapeRmsDb) + " dB\n";
    out += "delta_QMX shape P95: " + plain(d.metrics.shapeP95Db) + " dB\n";
    out += "Status: " + toString(d.status) + "\n";
    // These column names must keep the order in which the loop below writes its cells.
    out += "frequency_hz,delta_path1_db,delta_path2_db,delta_QMX_db,delta_QMX_smoothed_1_6_oct_db,"
           "normal_seating_residual_db,inverted_seating_residual_db\n";
    for (std::size_t i = 0; i < d.frequenciesHz.size(); ++i) {
        // Where no smoothed value exists at this index, the unsmoothed delta fills the column.
        const std::string smoothed = i < d.deltaQmxSmoothedDb.size() ? plain(d.deltaQmxSmoothedDb[i]) : cell(d.deltaQmxDb, i);
        out += plain(d.frequenciesHz[i]) + "," + cell(d.deltaPath1Db, i) + "," + cell(d.deltaPath2Db, i) + "," +
               cell(d.deltaQmxDb, i) + "," + smoothed + "," + cell(d.normalSeatingResidualDb, i) + "," +
               cell(d.invertedSeatingResidualDb, i) + "\n";
    }
    return out;
}

}  // namespace velmora::core::qmx
