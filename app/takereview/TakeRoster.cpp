/*
 * Keeps the bookkeeping that turns a list of takes into two ordered, numbered columns, left and
 * right. Choices are stored by capture id in tables and in an event log whose newest entry for an
 * id decides whether it is included. refresh() merges double entries of one take first, then
 * numbers the new takes, then builds the rows; the later steps skip the aliases found by the
 * first. Takes are passed into each call and addressed by index, so an index holds only for the
 * list it came from.
 */
#include "app/takereview/TakeRoster.h"
#include "app/takereview/TakeIndex.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora::app::takereview {

namespace {

// Left runs from white to dark green, Right from red to orange.
constexpr std::array<std::uint32_t, 16> leftColours{
    0xffffffff, 0xfff0f5f1, 0xffe0ebe2, 0xffd1e1d4, 0xffc2d7c6, 0xffb3cdb8, 0xffa4c3aa, 0xff95b99d,
    0xff86b08f, 0xff78a682, 0xff699c75, 0xff599368, 0xff4a895b, 0xff39804e, 0xff277642, 0xff0c6d35};
constexpr std::array<std::uint32_t, 16> rightColours{
    0xffe32636, 0xffe9422a, 0xffec4f25, 0xffee5920, 0xfff0621c, 0xfff26a19, 0xfff37116, 0xfff57813,
    0xfff67e11, 0xfff8840e, 0xfff9890c, 0xfffa8f09, 0xfffb9507, 0xfffd9a05, 0xfffea002, 0xffffa500};

// Any side value other than zero counts as right.
bool isRight(const core::CaptureRecord& take) {
    return static_cast<int>(take.side) != 0;
}


}  // namespace

TakeRoster::TakeRoster(RosterClock clock) : clock_(std::move(clock)) {}

// Events are read oldest first and each overwrites the one before, which leaves the latest action
// for every id.
std::map<std::string, std::string> TakeRoster::actions() const {
    std::map<std::string, std::string> latest;
    for (const auto& event : tables_.events)
        latest[event.capture_id] = event.action;
    return latest;
}

// Searches from the newest event, so the first match decides; a take without events is not
// included.
bool TakeRoster::isIncluded(const std::string& captureId) const {
    for (auto it = tables_.events.rbegin(); it != tables_.events.rend(); ++it)
        if (it->capture_id == captureId)
            return it->action == "include";
    return false;
}

// A stored number wins. Otherwise the take is counted among those of its own side up to and
// including itself: in the list L, R, L, index 2 gives 2. The index must be in range, as it is not
// checked here.
int TakeRoster::takeNumber(Takes takes, int index) const {
    if (const auto found = tables_.ordinals.find(at(takes, index).capture_id); found != tables_.ordinals.end())
        return found->second;
    const bool right = isRight(at(takes, index));
    int position = 0;
    for (int i = 0; i <= index; ++i)
        position += isRight(at(takes, i)) == right ? 1 : 0;
    return position;
}

std::string TakeRoster::shortName(Takes takes, int index) const {
    if (!inRange(takes, index))
        return {};
    std::string name(1, isRight(at(takes, index)) ? 'R' : 'L');
    return name += std::to_string(takeNumber(takes, index));
}

// An empty stored title counts as no title here, whereas renameStartText() returns it as it is.
std::string TakeRoster::displayName(Takes takes, int index) const {
    if (!inRange(takes, index))
        return {};
    const auto title = tables_.titles.find(at(takes, index).capture_id);
    return title != tables_.titles.end() && !title->second.empty() ? title->second : shortName(takes, index);
}

std::uint32_t TakeRoster::takeColour(Takes takes, int index) const {
    if (!inRange(takes, index))
        return leftColours[0];
    // The number is read back from the short name, so an unnumbered take is
    // coloured by its position as it is named.
    const auto name = shortName(takes, index);
    std::uint32_t number = 0;
    for (std::size_t i = 1; i < name.size(); ++i)
        number = number * 10u + static_cast<std::uint32_t>(name[i] - '0');
    const auto& table = isRight(at(takes, index)) ? rightColours : leftColours;
    // The table has 16 entries, so the mask makes the colours repeat: R17 gives (17 - 1) & 15 = 0,
    // the same colour as R1.
    return table[(number - 1u) & 15u];
}

std::string TakeRoster::renameStartText(Takes takes, int index) const {
    if (!inRange(takes, index))
        return {};
    const auto title = tables_.titles.find(at(takes, index).capture_id);
    return title != tables_.titles.end() ? title->second : shortName(takes, index);
}

// Finds entries that describe one physical take, keeps one of them and moves the others' state
// onto it. The caller's selection and source ids are updated along with the tables.
void TakeRoster::reconcileAliases(Takes takes, int& selectedTake, IdSet& currentSourceIds) {
    aliasIds_.clear();
    auto latest = actions();
    // Updates the local map together with the log, so a later merge in the same pass sees what an
    // earlier one decided.
    auto note = [&](const std::string& id, const char* action, const char* reason) {
        append(id, action, reason, "Tavuno presentation");
        latest[id] = action;
    };
    auto migrate = [&](int alias, int kept) {
        const auto& aliasId = at(takes, alias).capture_id;
        const auto& keptId = at(takes, kept).capture_id;
        aliasIds_.insert(aliasId);
        if (selectedTake == alias)
            selectedTake = kept;
        // The kept id is added but the alias id is not removed, so the set may hold both.
        if (currentSourceIds.contains(aliasId))
            currentSourceIds.insert(keptId);
        // Deletion of either entry applies to both; otherwise a deleted take would come back under
        // its other id.
        if (tables_.deleted.contains(aliasId) || tables_.deleted.contains(keptId)) {
            tables_.deleted.insert(aliasId);
            tables_.deleted.insert(keptId);
        }
        if (tables_.hidden.contains(aliasId)) {
            tables_.hidden.insert(keptId);
            tables_.hidden.erase(aliasId);
        }
        // The inclusion passes to the kept take only if that has no action yet, so an earlier
        // exclude on it stands. The alias then reads "exclude", which keeps the next refresh from
        // logging the same move again.
        if (const auto found = latest.find(aliasId); found != latest.end() && found->second == "include") {
            note(aliasId, "exclude", "Alias of same physical take");
            if (!latest.contains(keptId))
                note(keptId, "include", "Existing selection of same physical take");
        }
        // The kept take's own title wins; the alias's title fills in only where that is missing or
        // empty.
        const auto aliasTitle = tables_.titles.find(aliasId);
        const auto keptTitle = tables_.titles.find(keptId);
        if ((keptTitle == tables_.titles.end() || keptTitle->second.empty()) && aliasTitle != tables_.titles.end() &&
            !aliasTitle->second.empty())
            tables_.titles[keptId] = aliasTitle->second;
        if (const auto number = tables_.ordinals.find(aliasId);
            number != tables_.ordinals.end() && !tables_.ordinals.contains(keptId))
            tables_.ordinals[keptId] = number->second;
    };

    std::map<std::string, int> firstByKey;
    for (int i = 0; i < static_cast<int>(takes.size()); ++i) {
        const auto& take = at(takes, i);
        // Without these details two entries cannot be matched as one take, so such a take is never
        // merged.
        if (!take.provenance || take.artifacts.raw_recording.empty() || take.provenance->captureId.empty())
            continue;
        const auto key = std::to_string(static_cast<int>(take.side)) + "|" + take.artifacts.raw_recording + "|" +
                         take.provenance->startedUtc + "|" + take.provenance->captureId;
        const auto seen = firstByKey.find(key);
        if (seen == firstByKey.end()) {
            firstByKey.emplace(key, i);
            continue;
        }
        // Copied before the map entry is overwritten below, because migrate() still needs the old
        // index.
        const int remembered = seen->second;
        // The entry whose id equals its provenance id is preferred. If "x2" at index 0 and "x1" at
        // index 1 both carry provenance id "x1", index 0 becomes the alias and later duplicates
        // are merged into index 1.
        const auto canonical = [&](int t) { return at(takes, t).capture_id == at(takes, t).provenance->captureId; };
        if (canonical(i) && !canonical(remembered)) {
            seen->second = i;
            migrate(remembered, i);
        } else {
            migrate(i, remembered);
        }
    }
}

// Each side is numbered on its own, continuing after its largest number in the list. With 1 and 3
// taken, two new takes get 4 and 5; the gap at 2 is not filled.
void TakeRoster::numberNewTakes(Takes takes) {
    for (const bool right : {false, true}) {
        int largest = 0;
        std::vector<int> unnumbered;
        for (int i = 0; i < static_cast<int>(takes.size()); ++i) {
            const auto& take = at(takes, i);
            if (isRight(take) != right || aliasIds_.contains(take.capture_id))
                continue;
            if (const auto number = tables_.ordinals.find(take.capture_id); number != tables_.ordinals.end())
                largest = std::max(largest, number->second);
            else
                unnumbered.push_back(i);
        }
        // Earlier timestamps get lower numbers and the attempt index breaks ties; takes equal in
        // both keep their list order.
        std::stable_sort(unnumbered.begin(), unnumbered.end(), [&](int a, int b) {
            const auto& ta = at(takes, a);
            const auto& tb = at(takes, b);
            if (ta.timestamp_utc != tb.timestamp_utc)
                return ta.timestamp_utc < tb.timestamp_utc;
            return ta.attempt_index < tb.attempt_index;
        });
        for (const int i : unnumbered)
            // A capture id listed twice gets one number.
            if (tables_.ordinals.emplace(at(takes, i).capture_id, largest + 1).second)
                ++largest;
    }
}

RosterRows TakeRoster::rows(Takes takes, int sortMode) const {
    const auto latest = actions();
    const auto included = [&](const std::string& id) {
        const auto found = latest.find(id);
        return found != latest.end() && found->second == "include";
    };
    // Lower groups come first. Mode 2 puts included takes first, then shown ones; otherwise shown
    // takes lead and included ones follow.
    const auto groupKey = [&](int index) {
        const auto& id = at(takes, index).capture_id;
        if (tables_.deleted.contains(id))
            return 3;
        const bool shown = isShown(id);
        if (sortMode == 2)
            return included(id) ? 0 : shown ? 1 : 2;
        return shown ? 0 : included(id) ? 1 : 2;
    };
    RosterRows result;
    for (int i = 0; i < static_cast<int>(takes.size()); ++i) {
        const auto& id = at(takes, i).capture_id;
        if (tables_.deleted.contains(id) || aliasIds_.contains(id))
            continue;
        (isRight(at(takes, i)) ? result.right : result.left).push_back(i);
    }
    for (auto* side : {&result.left, &result.right}) {
        std::stable_sort(side->begin(), side->end(),
                         [&](int a, int b) { return takeNumber(takes, a) < takeNumber(takes, b); });
        // This second sort is stable, so number order survives inside each group. In mode 2, L1
        // neither shown nor included, L2 shown and L3 included come out as L3, L2, L1.
        if (sortMode == 2 || sortMode == 3)
            std::stable_sort(side->begin(), side->end(), [&](int a, int b) { return groupKey(a) < groupKey(b); });
    }
    return result;
}

RosterRows TakeRoster::refresh(Takes takes, int& selectedTake, IdSet& currentSourceIds, bool integrated) {
    reconcileAliases(takes, selectedTake, currentSourceIds);
    numberNewTakes(takes);
    return rows(takes, sortMode(integrated));
}

// New events must go at the end, since actions() and isIncluded() take the last one for an id as
// current.
void TakeRoster::append(const std::string& captureId, const char* action, const char* reason, const char* source) {
    tables_.events.push_back({clock_.uid(), captureId, clock_.now(), action, reason, source});
}

}  // namespace velmora::app::takereview
