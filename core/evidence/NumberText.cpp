#include "core/evidence/NumberText.h"

#include <charconv>

namespace velmora::core {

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

}  // namespace velmora::core
