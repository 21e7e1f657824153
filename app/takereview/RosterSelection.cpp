/*
 * Decides which takes are used for averaging and which are shown. A click on "Use" goes through
 * toggleUse, which asks useRefusal for an objection and then lets setUse record the choice as a
 * new event; earlier events stay. Visibility is a plain set of hidden ids without events. setUse
 * and toggleShown take an edit snapshot first, while seedDefaultSelection fills an empty event
 * list without one.
 */
#include "app/takereview/TakeRoster.h"
#include "app/takereview/TakeIndex.h"

namespace velmora::app::takereview {

namespace {


// Why the "Use" box of a take may not change now, or nothing when it may.
std::optional<std::string> useRefusal(const UseContext& context, int index, bool included) {
    const bool withinResolutions = inRange(context.resolutions, index);
    const bool eligible = context.loaded && withinResolutions && at(context.resolutions, index).qualified;
    // The order of the tests picks the sentence the user sees when several reasons hold. A running
    // measurement or EQ update refuses even an exclusion.
    if (context.captureActive)
        return "measurement is running";
    if (context.applyPending)
        return "EQ update is running";
    // A running average calculation does not block the change; other calculations do.
    const bool requestAllows = !context.busy || context.averageJob;
    // Excluding an included take stays possible even when it is not eligible.
    if (requestAllows && !context.projectChanged && (eligible || included))
        return std::nullopt;
    if (context.busy)
        return "calculation is running";
    if (context.projectChanged)
        return "project changed; reopen Measurements";
    if (!context.loaded)
        return "measurement data is not loaded";
    // Reached when the data is loaded but the take is neither qualified nor included, so the
    // resolution's own status is the reason.
    if (withinResolutions)
        return at(context.resolutions, index).status;
    return "measurement data is unavailable";
}

}  // namespace

EditResult TakeRoster::toggleUse(Takes takes, int index, const UseContext& context) {
    if (!inRange(takes, index) || isDeleted(at(takes, index).capture_id))
        return {};
    const auto& id = at(takes, index).capture_id;
    const bool included = isIncluded(id);
    if (const auto reason = useRefusal(context, index, included))
        return {Outcome::Refused, "Cannot use " + displayName(takes, index) + ": " + *reason};
    setUse(takes, index, !included);
    return {Outcome::Done, {}};
}

void TakeRoster::setUse(Takes takes, int index, bool include) {
    if (!inRange(takes, index))
        return;
    rememberEdit();
    append(at(takes, index).capture_id, include ? "include" : "exclude", "Explicit take selection",
           "Tavuno measurement takes");
}

std::optional<bool> TakeRoster::toggleShown(Takes takes, int index) {
    if (!inRange(takes, index) || isDeleted(at(takes, index).capture_id))
        return std::nullopt;
    const auto& id = at(takes, index).capture_id;
    rememberEdit();
    // The result tells whether the take is hidden now: true after hiding, false after showing it
    // again.
    if (isShown(id)) {
        tables_.hidden.insert(id);
        return true;
    }
    tables_.hidden.erase(id);
    return false;
}

int TakeRoster::seedDefaultSelection(Takes takes, const IdSet& currentSourceIds) {
    // A single existing event, even an exclusion, counts as a choice already made, and no defaults
    // are added on top of it.
    if (!tables_.events.empty() || currentSourceIds.empty())
        return 0;
    int added = 0;
    for (const auto& take : takes) {
        if (!currentSourceIds.contains(take.capture_id) || isDeleted(take.capture_id))
            continue;
        append(take.capture_id, "include", "Default from current EQ sources; not a user attestation",
               "Tavuno default selection");
        ++added;
    }
    return added;
}

}  // namespace velmora::app::takereview
