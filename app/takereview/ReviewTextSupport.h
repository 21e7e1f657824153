/*
 * Answers small questions about one ReviewTextState, giving an empty or false answer for a null
 * roster, an unknown id or an index out of range, so the builders need no such checks of their
 * own.
 */
#pragma once

// Small readings of a ReviewTextState shared by the status and details builders.

#include "app/takereview/ReviewTexts.h"
#include "app/takereview/TakeIndex.h"

#include <map>
#include <string>

namespace velmora::app::takereview {

// Returns a map by value, so a caller that loops over takes fetches it once before the loop.
inline std::map<std::string, std::string> latestActions(const ReviewTextState& s) {
    return s.roster != nullptr ? s.roster->actions() : std::map<std::string, std::string>{};
}

inline std::string actionOf(const std::map<std::string, std::string>& latest, const std::string& id) {
    const auto found = latest.find(id);
    return found != latest.end() ? found->second : std::string{};
}

inline bool isRightTake(const core::CaptureRecord& take) {
    return static_cast<int>(take.side) != 0;
}

inline bool hasSelection(const ReviewTextState& s) {
    return inRange(s.takes, s.selectedTake);
}

inline bool isEligible(const ReviewTextState& s, int index) {
    return inRange(s.resolutions, index) && at(s.resolutions, index).qualified;
}

inline bool isAlias(const ReviewTextState& s, const std::string& id) {
    return s.roster != nullptr && s.roster->aliasIds().contains(id);
}

inline bool isDeletedTake(const ReviewTextState& s, const std::string& id) {
    return s.roster != nullptr && s.roster->isDeleted(id);
}

inline std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    // Text of blanks only ends here as empty. For " a b " first is 1 and the last non-blank is 3,
    // so 3 characters remain: "a b".
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace velmora::app::takereview
