#pragma once
// The chain of documents a long session's profile continues. A continuation's
// first revision names the full earlier document by its SHA-256; that document
// stays write-once in the project as "history/profile-" + SHA-256 + ".json"
// and may itself continue an earlier one.

#include "core/model/CalibrationProfile.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora::core {

// "history/profile-" + sha256 + ".json", relative to the project folder.
std::string archivedProfilePath(const std::string& sha256);

// Whether a project-relative path has the form archivedProfilePath gives.
bool isArchivedProfilePath(const std::string& path);

// The reason of a continuation's first revision: "continued from " + archivedProfilePath.
std::string continuationReason(const std::string& sha256);

// The SHA-256 of the document `profile` continues, from its first revision;
// empty for a profile that continues none.
std::optional<std::string> continuedFrom(const CalibrationProfile& profile);

// Reads the document at a project-relative path; must refuse bytes whose
// SHA-256 is not `sha256` (throwing its own sentence).
using HistoryDocumentReader = std::function<std::string(const std::string& path, const std::string& sha256)>;

// Visits the documents `head` continues, newest first, each read through
// `read` and parsed, until `visit` returns false or the chain ends. A document
// named twice, or one that is not a profile of the same identity as `head`,
// ends the walk with "Profile history is inconsistent: " + its path.
void walkProfileHistory(const CalibrationProfile& head, const HistoryDocumentReader& read,
                        const std::function<bool(const CalibrationProfile&)>& visit);

}  // namespace velmora::core
