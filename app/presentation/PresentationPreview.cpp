/*
 * Parses a small CSV text of stereo levels into three parallel lists and stops with an exception
 * at the first fault. LineReader hands out lines, parseRow splits and converts one, and
 * loadCsvText checks the header, then the sign and order of the frequencies before it appends. As
 * rows go into a local result, a caller gets a complete response or none.
 */
#include "app/presentation/PresentationPreview.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace velmora::app::presentationpreview {
namespace {

constexpr std::string_view header = "Frequency_Hz,Left_Measured_dB,Right_Measured_dB";

std::string lineText(std::size_t lineNumber)
{
    return "Presentation preview line " + std::to_string(lineNumber);
}

[[noreturn]] void failOnLine(std::size_t lineNumber, const std::string& problem)
{
    throw std::runtime_error(lineText(lineNumber) + " " + problem);
}

std::string_view trimSpacesAndTabs(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The number a whole field spells, in any locale: an optional sign, then a
// decimal or exponent form, or a hexadecimal form after "0x"; nothing may follow.
bool parseWholeNumber(std::string_view text, double& value)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // The sign is taken by hand because from_chars accepts a minus but no plus, and because
        // the sign stands before the 0x prefix.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    // from_chars does not accept the 0x prefix in hex format, so it is removed: 0x1A is read from
    // 1A and gives 26.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    // The sign has been taken; a second one is not part of a number.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return false;
    // An out-of-range number sets ec, and leftover text such as in 12dB leaves ptr short of the
    // end; both are refused.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
        return false;
    if (negative)
        value = -value;
    return true;
}

double parseFiniteNumber(std::string_view text, std::size_t lineNumber, const std::string& fieldName)
{
    const auto field = trimSpacesAndTabs(text);
    if (field.empty())
        failOnLine(lineNumber, "has an empty " + fieldName + " field.");
    double value = 0.0;
    // from_chars also reads words such as inf and nan, which the finite check rejects.
    if (!parseWholeNumber(field, value) || !std::isfinite(value))
        failOnLine(lineNumber, "has an invalid " + fieldName + " value.");
    return value;
}

// Hands out the text's lines without their line feed and one carriage return.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool next(std::string_view& line)
    {
        // A final line feed puts the position at the end, so no empty last line follows it; a
        // blank line further up is handed out and fails as a row.
        if (position_ >= text_.size())
            return false;
        const auto end = text_.find('\n', position_);
        const auto stop = end == std::string_view::npos ? text_.size() : end;
        line = text_.substr(position_, stop - position_);
        position_ = stop + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return true;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

struct Row {
    double frequency = 0.0;
    double left = 0.0;
    double right = 0.0;
};

Row parseRow(std::string_view line, std::size_t lineNumber)
{
    const auto first = line.find(',');
    // 1,2,3 gives commas at 1 and 3. A line with no comma, or with its only comma at the end,
    // gives no second one and is refused, as is a line with a third comma.
    const auto second = first == std::string_view::npos || first + 1 >= line.size() ? std::string_view::npos
                                                                                    : line.find(',', first + 1);
    if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos)
        failOnLine(lineNumber, "must contain exactly three columns.");
    Row row;
    row.frequency = parseFiniteNumber(line.substr(0, first), lineNumber, "frequency");
    row.left = parseFiniteNumber(line.substr(first + 1, second - first - 1), lineNumber, "Left level");
    row.right = parseFiniteNumber(line.substr(second + 1), lineNumber, "Right level");
    return row;
}

}  // namespace

StereoResponse loadCsvText(std::string_view text, std::string sourceLabel)
{
    LineReader lines(text);
    std::string_view line;
    if (!lines.next(line))
        throw std::runtime_error("Presentation preview CSV is empty.");
    // The comparison is exact: a space, other capitals or a leading byte order mark is refused.
    if (line != header)
        throw std::runtime_error("Presentation preview CSV must use the header " + std::string(header) + ".");

    StereoResponse response;
    response.sourceLabel = std::move(sourceLabel);
    for (std::size_t lineNumber = 2; lines.next(line); ++lineNumber) {
        const Row row = parseRow(line, lineNumber);
        if (!(row.frequency > 0.0))
            failOnLine(lineNumber, "has a non-positive frequency.");
        // Equal neighbours fail too, so each frequency appears once.
        if (!response.frequencies.empty() && !(row.frequency > response.frequencies.back()))
            throw std::runtime_error("Presentation preview frequencies must be strictly ascending.");
        response.frequencies.push_back(row.frequency);
        response.leftDb.push_back(row.left);
        response.rightDb.push_back(row.right);
    }
    if (response.frequencies.empty())
        throw std::runtime_error("Presentation preview CSV has no response rows.");
    return response;
}

}  // namespace velmora::app::presentationpreview
