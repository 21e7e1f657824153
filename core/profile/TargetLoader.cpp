/*
 * Turns CSV text or a CSV file into a target curve, judges whether a curve may be used for a given
 * capture, and reads levels off it between its points. Both public loaders only provide a stream;
 * one shared parser does the work and throws on bad input. The checks build on each other: the
 * correction check derives a capture context from the measurement, and the context check starts
 * with the plane and mode comparison before it turns to metadata, frequencies, levels and, for a
 * measured reference, channels and chains. A failed check is returned as a verdict with a message,
 * not thrown.
 */
#include "core/profile/TargetLoader.h"

#include "core/evidence/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velmora::core {

namespace {

// Only the comma separates and there is no quoting; every other character, spaces and a carriage
// return included, stays in its cell. "20,,1" gives three cells, the middle one empty.
std::vector<std::string> splitCells(const std::string& line) {
    // getline semantics: a trailing comma adds no empty cell, an empty line has none.
    std::vector<std::string> cells;
    std::istringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, ',')) cells.push_back(cell);
    return cells;
}

// Text-to-double conversion in the classic locale: leading white space is
// skipped, an optional sign and the longest leading decimal number (or inf,
// nan) are taken and the rest of the cell is ignored; a hexadecimal cell is no
// number. The exception types are those of the standard conversion; the
// messages say which line and cell.
double cellNumber(const std::string& cell, std::size_t lineNumber) {
    const DecimalRead read = readLeadingDecimal(cell);
    // Out-of-range results are split off first so that they get their own exception type; whatever
    // else is not a plain number falls through to invalid_argument below.
    if (read.status == DecimalRead::Status::overflow || read.status == DecimalRead::Status::underflow)
        throw std::out_of_range("Target line " + std::to_string(lineNumber) +
                                " holds a number out of range: " + cell);
    if (read.status != DecimalRead::Status::number)
        throw std::invalid_argument("Target line " + std::to_string(lineNumber) +
                                    " holds a cell that is not a number: " + cell);
    return read.value;
}

// Reads the header, then the rows, and throws at the first row that breaks a rule, so a caller
// never receives part of a curve.
TargetDefinition load(std::istream& input, const std::string& valueColumn, std::string id, std::string name,
                      std::string version, std::string referencePlane, std::string sensorMode,
                      std::string provenance, std::string normalization) {
    std::string line;
    if (!std::getline(input, line)) throw std::runtime_error("Target is empty");
    const std::vector<std::string> header = splitCells(line);
    // Whole cells are compared, so case and surrounding spaces count: " dB" does not match "dB".
    const auto column = std::find(header.begin(), header.end(), valueColumn);
    if (column == header.end()) throw std::runtime_error("Target column not found: " + valueColumn);
    const std::size_t valueIndex = static_cast<std::size_t>(std::distance(header.begin(), column));

    TargetDefinition target;
    target.id = std::move(id);
    target.name = std::move(name);
    target.version = std::move(version);
    target.referencePlane = std::move(referencePlane);
    target.sensorMode = std::move(sensorMode);
    // The copy has to come before the move on the next line, which leaves the parameter with
    // unspecified content.
    target.frequencyDataReference = provenance;
    target.provenance = std::move(provenance);
    target.normalization = std::move(normalization);
    // These four are the same for every loaded curve and are not read from the CSV. They decide
    // how validateForContext treats it: Stereo and the two named scopes pass its metadata rules,
    // and a kind other than MeasuredReference ends the check before microphones and chains are
    // compared.
    target.kind = TargetKind::NumericalGeneric;
    target.population = TargetPopulation::Population;
    target.origin = TargetOrigin::Derived;
    target.channelApplicability = TargetChannelApplicability::Stereo;

    std::size_t lineNumber = 1;
    while (std::getline(input, line)) {
        ++lineNumber;
        const std::vector<std::string> cells = splitCells(line);
        // A row that does not reach the value column, a blank line included, is skipped without an
        // error: with the value at index 2, "100,3" has two cells and is dropped. Passing this
        // test also means that there is at least one cell, so cells[0] can be read.
        if (cells.size() <= valueIndex) continue;
        const double frequency = cellNumber(cells[0], lineNumber);
        const double level = cellNumber(cells[valueIndex], lineNumber);
        // Zero and repeated frequencies are refused because interpolateTargetDb takes logarithms
        // and divides by the difference between neighbouring ones. Rows of 20, 50, 50 throw at the
        // third.
        if (frequency <= 0.0 || (!target.hz.empty() && frequency <= target.hz.back()))
            throw std::runtime_error("Target frequencies must increase");
        target.hz.push_back(frequency);
        target.db.push_back(level);
    }
    // Counts the rows kept, not the lines read; two points are the least that span an interval.
    if (target.hz.size() < 2) throw std::runtime_error("Target contains insufficient data");
    return target;
}

}  // namespace

TargetDefinition TargetLoader::loadCsvText(const std::string& text, const std::string& valueColumn,
                                           std::string id, std::string name, std::string version,
                                           std::string referencePlane, std::string sensorMode,
                                           std::string provenance, std::string normalization) {
    std::istringstream input(text);
    return load(input, valueColumn, std::move(id), std::move(name), std::move(version), std::move(referencePlane),
                std::move(sensorMode), std::move(provenance), std::move(normalization));
}

TargetDefinition TargetLoader::loadCsv(const std::filesystem::path& file, const std::string& valueColumn,
                                       std::string id, std::string name, std::string version,
                                       std::string referencePlane, std::string sensorMode,
                                       std::string normalization) {
    // Binary mode hands over line endings as stored, so a file parses just as its bytes would
    // through loadCsvText.
    std::ifstream input(file, std::ios::binary);
    if (!input) throw std::runtime_error("Cannot open target: " + file.string());
    // Only the last path component is kept: "/data/curves/a.csv" is recorded as "a.csv", whichever
    // folder it was loaded from.
    return load(input, valueColumn, std::move(id), std::move(name), std::move(version), std::move(referencePlane),
                std::move(sensorMode), file.filename().string(), std::move(normalization));
}

// The limits themselves pass, so -200 and 200 are accepted. A NaN level fails because its
// comparison is false, and an empty list gives true.
bool TargetLoader::levelsInRange(const std::vector<double>& db) {
    return std::all_of(db.begin(), db.end(), [](double level) { return std::abs(level) <= maximumLevelDb; });
}

// Both comparisons are exact. The plane is tested first, so when both differ the message speaks of
// the plane alone.
TargetCompatibility TargetLoader::validate(const TargetDefinition& target, const std::string& referencePlane,
                                           const std::string& sensorMode) {
    if (target.referencePlane != referencePlane)
        return {false, "Target reference plane '" + target.referencePlane +
                           "' is incompatible with measurement plane '" + referencePlane + "'."};
    if (target.sensorMode != sensorMode)
        return {false, "Target sensor mode '" + target.sensorMode +
                           "' is incompatible with measurement sensor mode '" + sensorMode + "'."};
    return {true, "Target and measurement reference planes are compatible."};
}

TargetCompatibility TargetLoader::validateForCorrection(const TargetDefinition& target,
                                                        const MeasurementSession& measurement,
                                                        const std::string& referencePlane,
                                                        const std::string& sensorMode) {
    TargetCaptureContext context;
    context.referencePlane = referencePlane;
    context.sensorMode = sensorMode;
    // The identifiers are joined with a colon, so "A" and "1" become "A:1", and a measured target
    // must carry the same form to match. The microphone identifiers use a device per side, while
    // both chain identifiers share the one input device.
    context.leftMicrophoneChannelId = measurement.left_qmx_id + ":" + measurement.left_input_channel_id;
    context.rightMicrophoneChannelId = measurement.right_qmx_id + ":" + measurement.right_input_channel_id;
    context.leftMeasurementChainId = measurement.input_device + ":" + measurement.left_input_channel_id;
    context.rightMeasurementChainId = measurement.input_device + ":" + measurement.right_input_channel_id;
    return validateForContext(target, context);
}

// Returns the first rule that fails, so the order of the tests decides which message the user
// sees. Later tests also lean on earlier ones, as noted below.
TargetCompatibility TargetLoader::validateForContext(const TargetDefinition& target,
                                                     const TargetCaptureContext& context) {
    const TargetCompatibility planes = validate(target, context.referencePlane, context.sensorMode);
    if (!planes.compatible) return planes;
    if (target.channelApplicability != TargetChannelApplicability::Stereo)
        return {false, "Production stereo correction requires a target applicable to both Left and Right channels."};
    if (target.id.empty() || target.version.empty() || target.provenance.empty() || target.normalization.empty())
        return {false, "Target lacks required immutable identity, version, provenance, or normalization metadata."};
    if (target.population == TargetPopulation::Unspecified || target.origin == TargetOrigin::Unspecified)
        return {false, "Target lacks required population/individual scope or measured/derived/extrapolated status."};
    // The end frequencies are compared as they stand: a NaN end passes here
    // and is caught by the finiteness rule below.
    if (target.hz.size() < 2 || target.db.size() != target.hz.size() || target.hz.front() > 20.0 ||
        target.hz.back() < 20000.0)
        return {false, "Target does not provide valid data across the canonical 20 Hz-20 kHz correction domain."};
    // The lengths were found equal and at least 2 above, so one index serves both lists.
    for (std::size_t i = 0; i < target.hz.size(); ++i) {
        if (!std::isfinite(target.hz[i]) || !std::isfinite(target.db[i]) ||
            (i > 0 && !(target.hz[i] > target.hz[i - 1])))
            return {false, "Target frequency-domain data is non-finite or not strictly increasing."};
    }
    // Non-finite levels have already been refused above with their own message; what fails here is
    // a finite level that lies too far out.
    if (!levelsInRange(target.db)) return {false, levelsOutOfRange};
    if (target.kind != TargetKind::MeasuredReference)
        return {true, "Target is compatible with both production capture channels."};
    // Tested before the comparisons, since an empty identifier on both sides would otherwise count
    // as a match.
    if (target.leftMicrophoneChannelId.empty() || target.rightMicrophoneChannelId.empty() ||
        target.leftMeasurementChainId.empty() || target.rightMeasurementChainId.empty())
        return {false, "Measured target lacks channel-specific microphone or measurement-chain provenance."};
    // Left is compared with left and right with right, so the same two microphones with their
    // sides swapped are refused.
    if (target.leftMicrophoneChannelId != context.leftMicrophoneChannelId ||
        target.rightMicrophoneChannelId != context.rightMicrophoneChannelId)
        return {false,
                "Measured target and headphone capture use different QMX microphone channels; cancellation is invalid."};
    if (target.leftMeasurementChainId != context.leftMeasurementChainId ||
        target.rightMeasurementChainId != context.rightMeasurementChainId)
        return {false,
                "Measured target and headphone capture use different measurement chains; cancellation is invalid."};
    return {true, "Target is compatible with both production capture channels."};
}

double interpolateTargetDb(const TargetDefinition& target, double frequencyHz) {
    if (target.hz.empty()) throw std::invalid_argument("Empty target");
    // Guards against reading past a list: a malformed target is an error and a
    // frequency that is not a number has no level.
    if (target.db.size() != target.hz.size())
        throw std::invalid_argument("Target frequency/level lengths differ");
    if (std::isnan(frequencyHz)) return std::numeric_limits<double>::quiet_NaN();
    // A target with a single point ends in one of these two returns for every frequency, so the
    // interval code below has two points or more.
    if (frequencyHz <= target.hz.front()) return target.db.front();
    if (frequencyHz >= target.hz.back()) return target.db.back();
    // The frequency now lies strictly between the first and last points, so in an increasing list
    // k runs from 1 to size - 1 and both k - 1 and k are valid. A frequency equal to a point
    // selects the interval above it, which makes t zero and returns that point's level.
    const auto above = std::upper_bound(target.hz.begin(), target.hz.end(), frequencyHz);
    const std::size_t k = static_cast<std::size_t>(std::distance(target.hz.begin(), above));
    // t is the share of the interval covered on a logarithmic scale. Between 100 Hz at 0 dB and
    // 10000 Hz at 6 dB, 1000 Hz gives t = 0.5 and so 3 dB.
    const double t = (std::log(frequencyHz) - std::log(target.hz[k - 1])) /
                     (std::log(target.hz[k]) - std::log(target.hz[k - 1]));
    return target.db[k - 1] + t * (target.db[k] - target.db[k - 1]);
}

}  // namespace velmora::core
