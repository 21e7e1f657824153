/*
 * Writes one capture record as a JSON manifest of its own and reads it back, demanding valid
 * provenance when writing and when reading the current format.
 */
#include <stdexcept>

#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/profile/CaptureRecordJson.h"
#include "core/profile/Json.h"
#include "core/profile/ProfilePersistence.h"

namespace velmora::core {

std::string ProfilePersistence::captureEvidenceJson(const CaptureRecord& record) {
    if (!record.provenance) throw std::runtime_error("Capture manifest requires provenance");
    // Checked before the stream is made, so a bad record yields an exception and no partial text.
    validateProvenance(*record.provenance, false);
    std::ostringstream os = makeJsonStream();
    os << R"({"format_id":"velmora-capture-evidence","version":1,"capture":)";
    writeCapture(os, record);
    os << "}\n";
    return os.str();
}

CaptureRecord ProfilePersistence::captureEvidenceFromJson(const std::string& text) {
    Parser parser(text);
    const Json root = parser.parse();
    const std::string& format = textField(root, "format_id");
    if (format == "velmora-calibration-profile") {
        // An older manifest form: a whole profile holding the one take.
        const CalibrationProfile profile = fromJson(text);
        // Exactly one capture is required: front() on an empty list would be undefined, and with
        // two it would be unclear which take is meant.
        if (profile.schema_version != 3 || profile.captures.size() != 1)
            throw std::runtime_error("Invalid legacy capture manifest");
        return profile.captures.front();
    }
    if (format != "velmora-capture-evidence") throw std::runtime_error("Unsupported capture manifest version");
    // The version is compared as a number, not as text, so a quoted version does not fit this
    // format.
    if (numberField(root, "version") != 1.0) throw std::runtime_error("Unsupported capture manifest version");
    CaptureRecord record = readCapture(get(root, "capture"));
    if (!record.provenance) throw std::runtime_error("Capture manifest requires provenance");
    validateProvenance(*record.provenance, false);
    return record;
}

}  // namespace velmora::core
