#pragma once

#include <sstream>
#include <string>
#include <vector>

// Text helpers shared by the QMX calibration texts and the capsule QC reports.
namespace velmora::core::qmx::detail {

// JSON string content: tab, newline, carriage return, double quote and backslash get
// their short escapes, every other control byte is written as \u00XX so the document
// is always valid JSON; all other bytes (UTF-8 included) are copied unchanged.
std::string escape(const std::string& text);

// A double in general notation with at most `digits` significant digits, as a
// standard stream writes it in its default floating notation.
std::string number(double value, int digits);

// Appends "[v1,v2,...]" with 12 significant digits; an empty list gives "[]".
void jsonArray(std::ostringstream& stream, const std::vector<double>& values);

}  // namespace velmora::core::qmx::detail
