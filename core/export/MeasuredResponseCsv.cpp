/*
 * Merges both ears' measured responses into one table keyed by frequency and prints it as CSV.
 * addEar runs once per ear, and the ordered map sorts the rows and joins ears that share a
 * frequency.
 */
#include "core/export/MeasuredResponseCsv.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace velmora::core {
namespace {

struct Row {
    std::optional<double> left;
    std::optional<double> right;
};

void addEar(std::map<double, Row>& table, const FrequencyResponse& response, std::optional<double> Row::*ear) {
    const std::size_t count = std::min(response.frequency_hz.size(), response.magnitude_db.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double hz = response.frequency_hz[i];
        const double db = response.magnitude_db[i];
        // Keys match only as exactly equal doubles: ears that differ in the last bit at 1000 Hz
        // get two rows, both printed as 1000.000000000000.
        if (std::isfinite(hz) && std::isfinite(db)) table[hz].*ear = db;
    }
}

}  // namespace

std::string measuredResponseCsv(const MeasurementSession& measurement) {
    std::map<double, Row> table;
    addEar(table, measurement.left.response, &Row::left);
    addEar(table, measurement.right.response, &Row::right);
    if (table.empty()) throw std::runtime_error("No measured response is available.");

    std::ostringstream out;
    // The classic locale keeps the decimal point a dot and digits ungrouped; a comma from the
    // global locale would split a number into two cells.
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(12);
    out << "frequency_hz,left_measured_db,right_measured_db\r\n";
    for (const auto& [hz, row] : table) {
        out << hz << ',';
        if (row.left) out << *row.left;
        out << ',';
        if (row.right) out << *row.right;
        out << "\r\n";
    }
    return out.str();
}

}  // namespace velmora::core
