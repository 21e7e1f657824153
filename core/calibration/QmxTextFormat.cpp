/*
 * Builds the text pieces of JSON output: escaped string content, locale-independent numbers and
 * number arrays, with the array writer formatting each element through the number helper.
 */
#include "core/calibration/QmxTextFormat.h"

#include <locale>

namespace velmora::core::qmx::detail {

std::string escape(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                    out += kHex[static_cast<unsigned char>(c) & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string number(double value, int digits) {
    std::ostringstream stream;
    // Under another global locale 1234.5 could print as 1.234,5, which would break a JSON array.
    stream.imbue(std::locale::classic());
    stream.precision(digits);
    stream << value;
    return stream.str();
}

void jsonArray(std::ostringstream& stream, const std::vector<double>& values) {
    stream << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) stream << ',';
        stream << number(values[i], 12);
    }
    stream << ']';
}

}  // namespace velmora::core::qmx::detail
