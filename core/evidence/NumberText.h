#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core {

// The one text of a double in every hand-written evidence file: general notation,
// 17 significant digits, classic form ("20", "0.10000000000000001", "1.0000000000000001e-05",
// "-0"). Every finite double reads back to itself.
std::string evidenceNumber(double value);
void appendEvidenceNumber(std::string& out, double value);

// ---- Reading numbers back. The C library's conversions (strtod, stod, atof)
// follow the process locale, which the interface toolkit switches to the user's
// while other threads read files: under a comma-decimal locale "0.5" would read
// as 0. These readers never consult a locale.

// The standard decimal text-to-double conversion as the "C" locale reads it:
// leading white space is skipped, then an optional sign and the longest leading
// decimal number (digits with at most one point, an optional exponent) or the
// words inf, infinity and nan. Hexadecimal text, which the C library would also
// take, is no number here: "0x10" is neither 0 nor 16.
struct DecimalRead {
    enum class Status { number, none, overflow, underflow };
    Status status = Status::none;
    double value = 0.0;   // the number; ±infinity on overflow, ±0 on underflow
    std::size_t end = 0;  // where the number ends in the text (0 when there is none)
};
DecimalRead readLeadingDecimal(std::string_view text);

// One number as a classic-locale stream extraction of a double takes it, from
// `position` on (white space skipped first): the longest run of a sign, digits
// with at most one point and an exponent after a digit. False when that run is
// not wholly a number or is too large for a double; a number too small for one
// reads as zero. `position` ends after the run either way.
bool extractStreamNumber(std::string_view text, std::size_t& position, double& value);

}  // namespace velmora::core
