#include "core/evidence/NumberText.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace velmora::core {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal run out of a double's range is too small for one rather than
// too large: its first significant digit stands after the decimal point once the
// exponent is applied.
bool belowOne(std::string_view run) {
    long long place = 0, fractionDigits = 0;  // place of the first significant digit: 0 units, -1 tenths
    bool significant = false, point = false;
    std::size_t i = (!run.empty() && (run[0] == '+' || run[0] == '-')) ? 1 : 0;
    for (; i < run.size() && run[i] != 'e' && run[i] != 'E'; ++i) {
        if (run[i] == '.') {
            point = true;
            continue;
        }
        if (point) ++fractionDigits;
        if (significant) {
            if (!point) ++place;
        } else if (run[i] != '0') {
            significant = true;
            place = point ? -fractionDigits : 0;
        }
    }
    long long exponent = 0;
    bool negative = false;
    if (i < run.size() && ++i < run.size() && (run[i] == '+' || run[i] == '-')) negative = run[i++] == '-';
    for (; i < run.size(); ++i) exponent = std::min(exponent * 10 + (run[i] - '0'), 1'000'000'000'000LL);
    return place + (negative ? -exponent : exponent) < 0;
}

// The end of the longest run from `i` that a stream extraction takes for a
// number: a sign, then digits with at most one point, then at most one exponent
// letter (after a digit) with its own sign and digits.
std::size_t streamRunEnd(std::string_view text, std::size_t i) {
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool digits = false, point = false, exponent = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            digits = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && digits && !exponent) {
            exponent = true;
            if (i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) ++i;
        } else {
            break;
        }
    }
    return i;
}

}  // namespace

void appendEvidenceNumber(std::string& out, double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

std::string evidenceNumber(double value) {
    std::string out;
    appendEvidenceNumber(out, value);
    return out;
}

DecimalRead readLeadingDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::string_view rest = text.substr(i);
    // One sign only, and no hexadecimal: from_chars would read "0x10" as 0.
    if (rest.empty() || rest[0] == '+' || rest[0] == '-' ||
        (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')))
        return {};
    double magnitude = 0.0;
    const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
    if (error == std::errc::invalid_argument) return {};
    DecimalRead read;
    read.end = static_cast<std::size_t>(stop - text.data());
    if (error == std::errc::result_out_of_range) {
        const bool tiny = belowOne(rest.substr(0, static_cast<std::size_t>(stop - rest.data())));
        read.status = tiny ? DecimalRead::Status::underflow : DecimalRead::Status::overflow;
        magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else {
        read.status = DecimalRead::Status::number;
    }
    read.value = negative ? -magnitude : magnitude;
    return read;
}

bool extractStreamNumber(std::string_view text, std::size_t& position, double& value) {
    std::size_t i = position;
    while (i < text.size() && isBlank(text[i])) ++i;
    const std::size_t end = streamRunEnd(text, i);
    position = end;
    const std::size_t first = i < end && text[i] == '+' ? i + 1 : i;  // from_chars takes no plus sign
    double v = 0.0;
    const auto [stop, error] = std::from_chars(text.data() + first, text.data() + end, v);
    if (error == std::errc::invalid_argument || stop != text.data() + end) return false;  // not a whole number
    if (error == std::errc::result_out_of_range) {
        if (!belowOne(text.substr(i, end - i))) return false;  // too large
        v = text[first] == '-' ? -0.0 : 0.0;
    }
    value = v;
    return true;
}

}  // namespace velmora::core
