/*
 * Builds one message by appending to a fixed first sentence, in a set order, whatever the report
 * carries; with nothing to report, that sentence stands alone. A lost owner, group or attribute
 * also raises needsAttention, while left-out history, a removed file and remaining hard links are
 * told without it. Numeric ids become names while the text is being made.
 */
#include "app/project/SavedText.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace velmora::app {
namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The account's or group's name as the system knows it, else its number.
std::string ownerName(std::uint32_t uid) {
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    // The call returns 0 with found null when no account has the uid, so both are tested; a
    // failure, such as an entry too long for buffer, falls back to the number. pw_name points into
    // buffer, so it is copied into the returned string before buffer goes.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(uid);
}

std::string groupName(std::uint32_t gid) {
    group entry {};
    group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->gr_name;
    return std::to_string(gid);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // An empty text marks the first name, so a and b give "a, b" with no leading comma.
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

SavedText savedText(const std::string& fileName, const std::vector<std::string>& historyLeftOut,
                    const core::ReplacementReport& report) {
    SavedText said{"Project saved."};
    for (const std::string& path : historyLeftOut)
        said.text += " The earlier profile document " + path + " was changed on disk, so it was left out.";
    if (report.removedMeanwhile)
        said.text += " " + quoted(fileName) + " had been removed meanwhile, so it was saved as a new file.";
    // Zero adds nothing, 1 takes the singular sentence, and 3 reads "the 3 other names".
    if (report.otherLinks == 1)
        said.text += " The earlier copy stays under the other name it shared (a hard link, as backup tools make).";
    else if (report.otherLinks > 1)
        said.text += " The earlier copy stays under the " + std::to_string(report.otherLinks) +
                     " other names it shared (hard links, as backup tools make).";
    if (report.ownerNotKept) {
        said.text += " Its owner " + quoted(ownerName(*report.ownerNotKept)) + " could not be kept: it now belongs to " +
                     quoted(ownerName(report.newOwner)) + ".";
        said.needsAttention = true;
    }
    if (report.groupNotKept) {
        said.text += " Its group " + quoted(groupName(*report.groupNotKept)) +
                     " could not be kept, as this user is not in it: it now belongs to group " +
                     quoted(groupName(report.newGroup)) + ", which was given no access.";
        said.needsAttention = true;
    }
    if (!report.attributesNotKept.empty()) {
        said.text += " Its extended attributes " + joined(report.attributesNotKept) + " could not be kept.";
        said.needsAttention = true;
    }
    return said;
}

}  // namespace velmora::app
