/*
 * Turns one snapshot of the take review into the wording, button states and graph view that the
 * page shows. countTakes comes first, because its counts feed countsText, chooseHeadline and
 * actionStates; the chosen Headline then goes on to bodyText. Nothing is kept between calls, so
 * every result depends only on the arguments, and the snapshot and counts passed together must
 * belong to the same refresh.
 */
#include "app/takereview/ReviewTexts.h"

#include "app/takereview/ReviewTextSupport.h"

namespace velmora::app::takereview {

ReviewCounts countTakes(const ReviewTextState& state) {
    ReviewCounts counts;
    const auto latest = latestActions(state);
    for (std::size_t i = 0; i < state.takes.size(); ++i) {
        const auto& take = state.takes[i];
        const bool right = isRightTake(take);
        const bool eligible = isEligible(state, static_cast<int>(i));
        // Inclusion is counted before the alias and deleted check below, so such a take, if its
        // latest action is "include", still raises the included count and can clear
        // allIncludedEligible while staying out of the totals.
        if (actionOf(latest, take.capture_id) == "include") {
            ++(right ? counts.includedRight : counts.includedLeft);
            // One ineligible included take keeps this false for the rest of the loop. With nothing
            // included it stays true, so it has to be read together with the included counts.
            counts.allIncludedEligible = counts.allIncludedEligible && eligible;
        }
        if (isAlias(state, take.capture_id) || isDeletedTake(state, take.capture_id))
            continue;
        ++(right ? counts.totalRight : counts.totalLeft);
        if (eligible)
            ++(right ? counts.eligibleRight : counts.eligibleLeft);
    }
    return counts;
}

std::string countsText(const ReviewTextState& state, const ReviewCounts& counts) {
    std::string text = "Included: Left " + std::to_string(counts.includedLeft) + "  |  Right " +
                       std::to_string(counts.includedRight);
    // Eligibility comes from the loaded resolutions, so the second line gives numbers only while
    // those belong to the current project. With 2 of 3 left takes and 1 of 1 right takes eligible
    // it reads "Left 2/3  |  Right 1/1".
    if (state.loaded && !state.projectChanged)
        text += "\nEligible / total: Left " + std::to_string(counts.eligibleLeft) + "/" +
                std::to_string(counts.totalLeft) + "  |  Right " + std::to_string(counts.eligibleRight) + "/" +
                std::to_string(counts.totalRight);
    else if (state.busy && state.inspecting)
        text += "\nLoading measurements";
    else
        text += "\nMeasurement data unavailable";
    return text;
}

namespace {

// What stands under "Measurements retained" when the takes could not be loaded.
std::string unloadedGuidance(const std::string& statusText) {
    // Everything from "Choose View" on is cut off. When the phrase is absent, find returns npos
    // and substr keeps the whole text.
    auto text = trimmed(statusText.substr(0, statusText.find("Choose View")));
    if (text.find("No such file or directory") != std::string::npos)
        text = "Source files could not be found.";
    return text + " Reopen the project to load its measurements. Recorded curves remain available.";
}

// A take without a resolution counts as unavailable too, since isEligible is false for an index
// beyond the resolutions.
bool selectedUnavailable(const ReviewTextState& state) {
    return state.loaded && !state.projectChanged && hasSelection(state) && !isEligible(state, state.selectedTake);
}

const char* const optimisingGoesOn =
    " Tavuno continues optimising in the background. Export becomes available when Ready.";

// Once the EQ is Ready, optimising has ended and export is open: only the
// first sentence still holds.
Headline averageEqApplied(const ReviewTextState& s, const char* whileOptimising = optimisingGoesOn) {
    return {"Average EQ applied",
            std::string("Your selected average is applied.") + (s.currentEqReady ? "" : whileOptimising)};
}

// The empty page names the tiles it shows; without them the window's own
// "New measurement" records.
std::string recordBothEars(const ReviewTextState& s) {
    if (!s.measureTiles) return "Select New measurement to record both ears. Each take appears here.";
    return s.measurementsLinked ? "Select Measure BOTH to record both ears. Each take appears here."
                                : "Select Measure Left, then Measure Right, to record both ears. Each take appears here.";
}

const char* const averageSavedHosted = "Select Update EQ to use these takes with your current target. Music continues.";

// The takes the next EQ would use are those the current EQ's average uses.
bool includedAreCurrent(const ReviewTextState& state) {
    if (!state.currentEqAverage || state.currentSourceIds == nullptr || state.currentSourceIds->empty()) return false;
    const auto latest = latestActions(state);
    bool any = false;
    for (const auto& take : state.takes) {
        // An alias is passed over, so neither its action nor its absence from the source ids can
        // break the match.
        if (isAlias(state, take.capture_id)) continue;
        const bool included = actionOf(latest, take.capture_id) == "include";
        // The comparison works both ways. With sources A and B, including only A fails at B, and
        // including A, B and C fails at C.
        if (included != state.currentSourceIds->contains(take.capture_id)) return false;
        any = any || included;
    }
    // When no take is included and none is a source, the loop finds no difference; requiring one
    // included take keeps that from counting as a match.
    return any;
}

}  // namespace

// The order of the tests is the priority, as several conditions often hold at once: a changed
// project first, then running requests, the outcome of applying, loading, the average, and last
// the choice of takes. Moving a test changes which message wins, and later tests rely on what
// earlier ones ruled out.
Headline chooseHeadline(const ReviewTextState& s, const ReviewCounts& c) {
    const bool hosted = s.useAverage;
    if (s.projectChanged)
        return {"Project changed", "Go Back, then open Measurements to load the current project."};
    if (s.busy && s.inspecting)
        return {"Checking measurement takes", s.statusText};
    if (s.busy && (s.saveSubmission || s.saveJob))
        return {"Saving your average", s.statusText};
    if (s.busy && s.reopenJob)
        return {"Opening your saved average", s.statusText};
    if (s.busy && s.averageJob)
        return {"Preparing your average", s.statusText};
    // Catches each busy request that no test above named, so busy is false from here on.
    if (s.busy)
        return {"Verifying average EQ", s.statusText};
    // Before the first EQ there is no correction to stay active.
    const bool correctionBefore = s.currentSourceIds != nullptr && !s.currentSourceIds->empty();
    if (s.applyPending)
        return {"Preparing average EQ",
                correctionBefore ? "Tavuno is fitting your current target. Your previous correction stays active until "
                                   "this succeeds."
                                 : "Tavuno is fitting your current target."};
    // Tested after applyPending, so an error still held from an earlier attempt does not hide a
    // new one in progress.
    if (!s.applyError.empty())
        return {"Average not applied",
                correctionBefore ? s.applyError + " Your previous correction is unchanged." : s.applyError};
    if (s.preparing)
        return {"Preparing measurements", s.statusText};
    // Below this point the takes are loaded, which the eligibility counts and the advice on
    // choosing takes depend on.
    if (!s.loaded)
        return {"Measurements retained", unloadedGuidance(s.statusText)};
    if (s.averageApplied && s.average != nullptr && hosted)
        return averageEqApplied(s);
    if (s.averageApplied && s.testPreview != nullptr) {
        // With an apply-status function the page itself reports the average as applied; without
        // one it only says the average was sent and points to Tavuno for the result.
        if (s.applyStatus)
            return averageEqApplied(s, " Tavuno continues optimising the fit in the background. Export becomes "
                                       "available when EQ is Ready.");
        return {"Average sent to Tavuno",
                "Tavuno is fitting your current target to this average. Return to Tavuno for the result."};
    }
    if (!s.averageApplied && s.testPreview != nullptr)
        return {"TEST EQ preview (not applied)",
                "Use the graph menu to compare the desired EQ, fitted EQ and predicted response. Playback is "
                "unchanged."};
    // Has to precede the next test, which matches any average, saved or not.
    if (s.average != nullptr && s.averageSaved)
        return {"Average saved",
                hosted ? averageSavedHosted
                       : "Select Preview TEST EQ to inspect a correction for this average. It will not change "
                         "playback."};
    if (s.average != nullptr)
        return {"Average preview",
                hosted ? "Preview does not change playback. Select Update EQ to save this selection and use it with "
                         "your current target."
                       : "Review the curves, then select Save average to keep this selection and enable average EQ."};
    if (s.takes.empty())
        return {"Your measurements", recordBothEars(s)};
    // Outranks the checks on the selected take and on each ear: a single ineligible included take
    // brings this up even if both ears have other eligible takes.
    if (!c.allIncludedEligible)
        return {"Measurements retained",
                "Cannot verify matching setup/levels for averaging. Your recordings and current EQ are unchanged."};
    if (selectedUnavailable(s))
        return {"This take is unavailable",
                "This take lacks evidence required for averaging. Open details for the reason. You can keep it for "
                "review or delete it from the list."};
    // Comes before the included counts, because asking for takes of both ears to be included only
    // helps once each ear has an eligible one.
    if (c.eligibleLeft == 0 || c.eligibleRight == 0)
        return {"Eligible takes needed for both ears",
                "Cannot verify matching setup/levels for averaging. Your recordings remain available to view."};
    if (c.includedLeft == 0 || c.includedRight == 0)
        return {"Choose takes for both ears",
                hosted ? "Include at least one eligible Left and Right take. Then select Update EQ. Changing the "
                         "selection alone does not change your sound."
                       : "Include eligible takes for both ears, then select Preview average."};
    // Choosing again the takes the current EQ uses changes nothing: the page
    // says what the window says of that EQ.
    if (hosted && includedAreCurrent(s)) {
        if (s.currentEqApplied)
            return averageEqApplied(s);
        return {"Average saved", averageSavedHosted};
    }
    if (hosted)
        return {"Ready to apply your average",
                correctionBefore ? "Update EQ uses the loaded takes and fits your current target. Your current EQ "
                                   "stays unchanged until the new fit is ready."
                                 : "Update EQ uses the selected takes and fits your current target."};
    return {"Ready to preview your average",
            "Select Preview average to combine the included takes. Your original measurements stay separate."};
}

std::string bodyText(const ReviewTextState& state, const Headline& headline) {
    return state.hostStatus.empty() ? headline.guidance : state.hostStatus + "\n\n" + headline.guidance;
}

ActionStates actionStates(const ReviewTextState& s, const ReviewCounts& c) {
    const bool idle = !s.busy && !s.applyPending && !s.projectChanged;
    // The counts are needed beside the flag, which is also true when nothing is included.
    const bool bothEarsReady = c.includedLeft > 0 && c.includedRight > 0 && c.allIncludedEligible;
    const bool selected = hasSelection(s);
    ActionStates a;
    // Does not ask for loaded, so verifying can be offered before any takes are there.
    a.verify = (s.hasProjectPath || s.verifyTakes) && !s.preparing && idle;
    // When hosted, the included takes are enough, with no prepared average; otherwise an average
    // must exist and be saved first.
    a.useAverage = !s.captureActive && s.loaded && idle &&
                   (s.useAverage ? bothEarsReady : s.average != nullptr && s.averageSaved);
    a.cancel = s.busy;
    a.openAverage = s.loaded && idle;
    a.testViews = s.testPreview != nullptr && !s.useAverage;
    a.previewAverage = s.loaded && bothEarsReady && idle;
    a.saveAverage = s.loaded && s.average != nullptr && !s.averageSaved && idle;
    // Leaves out idle, so the graph view can still be switched while a request runs.
    a.graphChoice = s.average != nullptr || s.currentEqAverage || !s.takes.empty();
    a.deleteTake = idle && selected;
    const bool anyDeleted = s.roster != nullptr && !s.roster->tables().deleteUndo.empty();
    a.undoDelete = idle && anyDeleted;
    // A take already included can be switched off even if it is ineligible or the takes are not
    // loaded; switching one on needs both. An average job does not block the toggle, other
    // requests do. Testing selected first keeps at() from being reached with an invalid index.
    a.includeToggle = !s.applyPending && (!s.busy || s.averageJob) && !s.projectChanged && selected &&
                      ((s.loaded && isEligible(s, s.selectedTake)) ||
                       actionOf(latestActions(s), at(s.takes, s.selectedTake).capture_id) == "include");
    a.undoEdit = !s.captureActive && s.roster != nullptr && !s.roster->editUndo().empty() && !s.busy &&
                 !s.applyPending;
    a.undoBatch = anyDeleted;
    // In delete mode this button reads "Cancel", so it must stay enabled without a selection.
    a.rename = (s.roster != nullptr && s.roster->deleteMode()) || selected;
    return a;
}

int correctedGraphView(const ReviewTextState& s, int selectedView) {
    // An integrated page with no average of either kind is sent to view 7, which the second test
    // then leaves alone. Otherwise, without a TEST preview, view 5 becomes 1 while view 3 stays 3.
    if (s.integrated && s.average == nullptr && !s.currentEqAverage)
        selectedView = 7;
    if (s.testPreview == nullptr && selectedView >= 4 && selectedView <= 6)
        selectedView = 1;
    return selectedView;
}

// With 3 takes ticked in delete mode, the menu and the delete button both show "Delete 3", and the
// rename button becomes the way out.
RosterControlTexts rosterControlTexts(bool deleteMode, std::size_t ticked) {
    if (!deleteMode)
        return {"Takes \u25be", "Delete", "Rename", "Left      Show Use", "Right     Show Use"};
    const auto count = std::to_string(ticked);
    return {"Delete " + count + " \u22ef", "Delete " + count, "Cancel", "Left             Delete",
            "Right            Delete"};
}

}  // namespace velmora::app::takereview
