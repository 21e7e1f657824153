/*
 * Follows a profile back through the earlier documents it continues. The link is plain text in the
 * first revision's reason, which holds the archived path and in it the SHA-256; continuationReason
 * writes that text and continuedFrom takes it apart. walkProfileHistory repeats this for each
 * document it reads.
 */
#include "core/profile/ProfileHistory.h"

#include "core/profile/ProfilePersistence.h"

#include <set>
#include <stdexcept>

namespace velmora::core {
namespace {

const std::string reasonPrefix = "continued from ";
const std::string pathPrefix = "history/profile-";
const std::string pathSuffix = ".json";

}  // namespace

std::string archivedProfilePath(const std::string& sha256) { return pathPrefix + sha256 + pathSuffix; }

bool isArchivedProfilePath(const std::string& path) {
    // With a 16-character prefix and a 5-character suffix the path must be 85 characters long,
    // which leaves exactly 64 for the hash that continuedFrom cuts out.
    return path.size() == pathPrefix.size() + 64 + pathSuffix.size() && path.starts_with(pathPrefix) &&
           path.ends_with(pathSuffix);
}

std::string continuationReason(const std::string& sha256) { return reasonPrefix + archivedProfilePath(sha256); }

std::optional<std::string> continuedFrom(const CalibrationProfile& profile) {
    if (profile.revisions.empty()) return std::nullopt;
    // Just the first revision is looked at, so revisions appended later do not disturb the link.
    const std::string& reason = profile.revisions.front().reason;
    if (!reason.starts_with(reasonPrefix)) return std::nullopt;
    const std::string path = reason.substr(reasonPrefix.size());
    if (!isArchivedProfilePath(path)) return std::nullopt;
    return path.substr(pathPrefix.size(), 64);
}

void walkProfileHistory(const CalibrationProfile& head, const HistoryDocumentReader& read,
                        const std::function<bool(const CalibrationProfile&)>& visit) {
    std::set<std::string> seen;
    for (std::optional<std::string> earlier = continuedFrom(head); earlier;) {
        const std::string path = archivedProfilePath(*earlier);
        // Tested before the read, so a chain that loops back ends here instead of running forever.
        if (!seen.insert(*earlier).second) throw std::runtime_error("Profile history is inconsistent: " + path);
        const CalibrationProfile document = ProfilePersistence::fromJson(read(path, *earlier));
        if (document.profile_id != head.profile_id)
            throw std::runtime_error("Profile history is inconsistent: " + path);
        if (!visit(document)) return;
        earlier = continuedFrom(document);
    }
}

}  // namespace velmora::core
