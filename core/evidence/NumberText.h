#pragma once

#include <string>

namespace velmora::core {

// The one text of a double in every hand-written evidence file: general notation,
// 17 significant digits, classic form ("20", "0.10000000000000001", "1.0000000000000001e-05",
// "-0"). Every finite double reads back to itself.
std::string evidenceNumber(double value);
void appendEvidenceNumber(std::string& out, double value);

}  // namespace velmora::core
