#include "core/calibration/MicrophoneCalibration.h"

#include "core/evidence/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace velmora::core {
namespace {

// The texts reach us from files and from opened projects, so the few fixed
// patterns are matched by hand: linear time on any input, no regex engine that a
// long or hostile line could drive into deep recursion. Each matcher has the meaning
// of its ECMAScript form: case-insensitive for ASCII letters, '\s' the ASCII
// whitespace set (tab, newline, vertical tab, form feed, carriage return, space),
// '.' any byte except newline and carriage return, '$' the end of the text only.

const char* const kColumnsMessage =
    "Calibration must contain two columns: increasing frequency and finite microphone response in dB.";
const char* const kCoverageMessage = "Calibration must cover 20 Hz to 20 kHz.";

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// Case-insensitive comparison of text[at..] with a lower-case literal.
bool matchesAt(const std::string& text, std::size_t at, const char* lowerLiteral) {
    std::size_t i = 0;
    for (; lowerLiteral[i] != '\0'; ++i) {
        if (at + i >= text.size() || lowerAscii(text[at + i]) != lowerLiteral[i]) return false;
    }
    return true;
}

// Search for QMX[-_ ]*([0-9]+); returns the digits of the first match or nothing.
bool findFileNameId(const std::string& name, std::string& digits) {
    for (std::size_t i = 0; i + 3 <= name.size(); ++i) {
        if (!matchesAt(name, i, "qmx")) continue;
        std::size_t j = i + 3;
        while (j < name.size() && (name[j] == '-' || name[j] == '_' || name[j] == ' ')) ++j;
        if (j >= name.size() || !isDigit(name[j])) continue;
        std::size_t end = j;
        while (end < name.size() && isDigit(name[end])) ++end;
        digits.assign(name, j, end - j);
        return true;
    }
    return false;
}

// Search for [_-]([LR])(?:\.[^.]+)?$ ; returns the upper-case letter of the first match.
bool findFileNameChannel(const std::string& name, char& letter) {
    const std::size_t n = name.size();
    const std::size_t lastDot = name.rfind('.');
    for (std::size_t i = 0; i + 2 <= n; ++i) {
        if (name[i] != '_' && name[i] != '-') continue;
        const char c = lowerAscii(name[i + 1]);
        if (c != 'l' && c != 'r') continue;
        const bool atEnd = i + 2 == n;
        // One extension: a dot, at least one more byte, and no further dot.
        const bool oneExtension = i + 3 < n && name[i + 2] == '.' && lastDot == i + 2;
        if (atEnd || oneExtension) {
            letter = c == 'l' ? 'L' : 'R';
            return true;
        }
    }
    return false;
}

// Search for "Product ID:\s*(.*)"; returns the captured text of the first match.
bool findProductIdHeader(const std::string& line, std::string& captured) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!matchesAt(line, i, "product id:")) continue;
        std::size_t j = i + 11;
        while (j < line.size() && isSpace(line[j])) ++j;
        std::size_t end = j;
        while (end < line.size() && !isLineEnd(line[end])) ++end;
        captured.assign(line, j, end - j);
        return true;
    }
    return false;
}

// Search for "Channel:\s*([LR])"; a "Channel:" not followed by L or R does not match,
// so the search goes on to later occurrences.
bool findChannelHeader(const std::string& line, char& letter) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!matchesAt(line, i, "channel:")) continue;
        std::size_t j = i + 8;
        while (j < line.size() && isSpace(line[j])) ++j;
        if (j >= line.size()) continue;
        const char c = lowerAscii(line[j]);
        if (c == 'l' || c == 'r') {
            letter = c == 'l' ? 'L' : 'R';
            return true;
        }
    }
    return false;
}

// Exactly two finite numbers read as a whitespace-separated stream; nothing after
// but white space.
bool readRow(const std::string& line, double& frequency, double& db) {
    std::size_t at = 0;
    if (!extractStreamNumber(line, at, frequency) || !extractStreamNumber(line, at, db)) return false;
    while (at < line.size() && isSpace(line[at])) ++at;
    return at == line.size() && std::isfinite(frequency) && std::isfinite(db);
}

}  // namespace

MicrophoneCalibration MicrophoneCalibration::parse(const std::string& text, const std::string& fileName) {
    MicrophoneCalibration result;
    result.fileName = fileName;
    result.text = text;

    std::string digits;
    if (findFileNameId(fileName, digits)) result.filenameId = digits;
    char letter = '?';
    if (findFileNameChannel(fileName, letter)) result.channel = letter;

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t first = start;
        while (first < end && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r')) ++first;
        const std::string line = text.substr(first, end - first);
        start = end + 1;
        if (line.empty()) continue;

        if (line[0] == '#' || line[0] == '*' || line[0] == ';') {
            std::string captured;
            if (findProductIdHeader(line, captured)) result.productId = numericId(captured);
            if (findChannelHeader(line, letter)) result.channel = letter;
            continue;
        }

        double frequency = 0.0;
        double db = 0.0;
        if (!readRow(line, frequency, db) || frequency <= 0.0 ||
            (!result.frequencyHz.empty() && !(frequency > result.frequencyHz.back()))) {
            throw std::runtime_error(kColumnsMessage);
        }
        result.frequencyHz.push_back(frequency);
        result.responseDb.push_back(db);
    }

    if (result.frequencyHz.size() < 2 || result.frequencyHz.front() > 20.0 ||
        result.frequencyHz.back() < 20000.0) {
        throw std::runtime_error(kCoverageMessage);
    }
    if (result.productId.empty()) result.productId = result.filenameId;
    return result;
}

FrequencyResponse MicrophoneCalibration::apply(const FrequencyResponse& response) const {
    if (response.frequency_hz.size() != response.magnitude_db.size()) {
        throw std::runtime_error("Invalid response dimensions for microphone calibration.");
    }
    // A value that did not come from parse could have no rows; refuse it rather than
    // read outside the table.
    if (frequencyHz.empty() || frequencyHz.size() != responseDb.size()) {
        throw std::runtime_error("Invalid microphone calibration table.");
    }

    FrequencyResponse out = response;
    const double firstHz = frequencyHz.front();
    const double lastHz = frequencyHz.back();
    for (std::size_t i = 0; i < out.frequency_hz.size(); ++i) {
        const double f = out.frequency_hz[i];
        double c = 0.0;
        if (f <= firstHz) {
            c = responseDb.front();
        } else if (f >= lastHz) {
            c = responseDb.back();
        } else if (std::isnan(f)) {
            // A point without a frequency has no calibration value; it becomes unknown.
            c = f;
        } else {
            const auto it = std::upper_bound(frequencyHz.begin(), frequencyHz.end(), f);
            const std::size_t k = static_cast<std::size_t>(it - frequencyHz.begin());
            const double f0 = frequencyHz[k - 1];
            const double f1 = frequencyHz[k];
            const double d0 = responseDb[k - 1];
            const double d1 = responseDb[k];
            c = d0 + (d1 - d0) * std::log(f / f0) / std::log(f1 / f0);
        }
        out.magnitude_db[i] -= c;
        if (i < out.complex_response.size()) out.complex_response[i] *= std::pow(10.0, -c / 20.0);
    }
    return out;
}

bool MicrophoneCalibration::mismatch(const std::string& selectedId) const {
    if (!productId.empty() && productId != selectedId) return true;
    if (!filenameId.empty() && !productId.empty() && filenameId != productId) return true;
    return false;
}

std::string MicrophoneCalibration::numericId(std::string text) {
    const auto first = std::find_if(text.begin(), text.end(), isDigit);
    const auto last = std::find_if_not(first, text.end(), isDigit);
    return std::string(first, last);
}

}  // namespace velmora::core
