#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureRecord.h"

namespace velmora::core {

// The result of importing a legacy calibration export.
struct LegacyProfileMigration {
    CalibrationProfile profile;
    std::vector<std::string> warnings;
    // Always false: the export's per-ear filters are never turned into a render.
    bool renderMigrated = false;
};

// The profile document "profile.json", the capture manifest
// "capture-evidence.json" and the legacy calibration import. Both directions of
// the profile document run the profile rules, so a profile that breaks one can
// be neither written nor read.
class ProfilePersistence {
public:
    ProfilePersistence() = delete;

    static std::string json(const CalibrationProfile& profile);
    static CalibrationProfile fromJson(const std::string& text);
    // Writes to "<path>.tmp" and renames it over the path in one step.
    static void save(const CalibrationProfile& profile, const std::filesystem::path& path);
    // The same for a document's text as json() gives it.
    static void saveText(const std::string& text, const std::filesystem::path& path);
    static CalibrationProfile load(const std::filesystem::path& path);

    static std::string captureEvidenceJson(const CaptureRecord& record);
    static CaptureRecord captureEvidenceFromJson(const std::string& text);

    static LegacyProfileMigration migrateLegacyCalibrationJson(const std::string& text);
};

}  // namespace velmora::core
