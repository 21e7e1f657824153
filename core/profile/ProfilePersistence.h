#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureRecord.h"
#include "core/profile/DigestingText.h"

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
    // The size in bytes of json(profile), counted through the same writer
    // without making the text; refuses what json() refuses.
    static std::size_t jsonSize(const CalibrationProfile& profile);
    // json(profile) and its SHA-256, hashed while it is written.
    static DigestedText jsonWithDigest(const CalibrationProfile& profile);
    static CalibrationProfile fromJson(const std::string& text);
    // Replaces the file at path in one step (core::FileReplacement): "Cannot
    // create <path>: <reason>", "Cannot finish writing <path>: <reason>" or
    // "Cannot atomically replace <path>: <reason>" when it could not, the file
    // there then as it was.
    static void save(const CalibrationProfile& profile, const std::filesystem::path& path);
    static CalibrationProfile load(const std::filesystem::path& path);

    static std::string captureEvidenceJson(const CaptureRecord& record);
    static CaptureRecord captureEvidenceFromJson(const std::string& text);

    static LegacyProfileMigration migrateLegacyCalibrationJson(const std::string& text);
};

}  // namespace velmora::core
