/*
 * Composes the texts of the take review page from a ReviewTextState, which it only reads. The take
 * details and the page details are built separately, and guideTexts receives both, joins them and
 * then lets special situations replace headline and body. Take selection is read from the latest
 * action per capture throughout, so details, toggle and graph status agree. Several inputs are
 * pointers that may be null; their part of the text is then left out or empty.
 */
#include "app/takereview/ReviewTexts.h"

#include "app/takereview/ReviewTextSupport.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace velmora::app::takereview {

namespace {

// Offsets, preamp and headroom: exactly three decimals, as JUCE writes them.
std::string threeDecimals(double value) {
    return juce::String(value, 3).toStdString();
}

std::string placementKind(int purpose) {
    switch (purpose) {
    case 1: return "Initial placement";
    case 2: return "Fixed-seat repeat";
    case 3: return "Deliberate reseat";
    default: return "Placement unknown";
    }
}

std::string provenanceBlock(const core::CaptureProvenance& p) {
    // Both gains must be confirmed by the user; one alone still reads as not confirmed.
    const bool levelsConfirmed = p.inputGain.userAttested && p.outputGain.userAttested;
    return placementKind(p.placementPurpose) + "\nPlacement: " + p.placementId +
           "\nHeadphones: " + p.headphoneIdentity + "\nCondition: " + p.condition +
           "\nHardware levels: " + (levelsConfirmed ? "user confirmed unchanged" : "not confirmed") +
           "\nQMX: " + p.qmxId + " / " + p.physicalSide + "\nCalibration: " + p.calibration.sourceName +
           "\nSession: " + p.sessionContinuityId + "\n";
}

// A single source has no spread to describe, so the wording changes with the source count. The
// capture ids follow, each with a space after it.
std::string earSources(const char* side, const core::AggregateEar& ear) {
    std::string text = side;
    text += ear.sources.size() == 1 ? "single calibrated capture; spread unavailable. "
                                    : "equal-weight calibrated magnitude-dB mean. ";
    for (const auto& source : ear.sources)
        text += source.capture.capture_id + " ";
    return text + "\n";
}

std::string shortNameOf(const ReviewTextState& s, std::size_t index) {
    return s.roster != nullptr ? s.roster->shortName(s.takes, static_cast<int>(index)) : std::string{};
}

}  // namespace

std::string takeDetailsText(const ReviewTextState& s) {
    // The order of these tests decides which message wins: a running load hides the status text,
    // and the hint to select a take appears only once loading has succeeded.
    if (!hasSelection(s)) {
        if (s.busy)
            return "Loading saved takes. ";
        if (!s.loaded)
            return s.statusText;
        return s.takes.empty() ? "This project has no saved takes." : "Select a take to see its details.";
    }
    const auto& take = at(s.takes, s.selectedTake);
    const auto action = actionOf(latestActions(s), take.capture_id);
    // An empty action means that nothing was chosen yet; a non-empty action other than include
    // reads as Excluded.
    const char* selection = action == "include" ? "Included" : action.empty() ? "Not selected" : "Excluded";
    std::string text = std::string(isRightTake(take) ? "RIGHT" : "LEFT") + "\nCapture: " + take.capture_id + "\n" +
                       take.timestamp_utc + "\n\nSelection: " + selection + "\n\n";
    if (s.levelDetails != nullptr)
        if (const auto level = s.levelDetails->find(take.capture_id); level != s.levelDetails->end())
            text += level->second + "\n\n";
    if (take.provenance)
        text += provenanceBlock(*take.provenance);
    text += "\n";
    if (s.loaded && isEligible(s, s.selectedTake))
        return text + "Response data loaded. Available for Use.";
    // There may be fewer resolutions than takes, so the index is checked; without a resolution the
    // reason stays empty.
    const auto message = inRange(s.resolutions, s.selectedTake) ? at(s.resolutions, s.selectedTake).status
                                                                 : std::string{};
    return text + "Unavailable: " + message;
}

// The selection is tested first because at() needs a valid index.
bool includeToggleOn(const ReviewTextState& s) {
    return hasSelection(s) && actionOf(latestActions(s), at(s.takes, s.selectedTake).capture_id) == "include";
}

std::string pageDetailsText(const ReviewTextState& s) {
    std::string text = s.statusText.empty() ? std::string{} : s.statusText + "\n\n";
    if (!s.receiptsText.empty())
        text += s.receiptsText + "\n\n";
    if (!s.evidenceText.empty())
        text += s.evidenceText + "\n\n";
    if (const auto* a = s.average) {
        text += "Current average: " + a->aggregate_id + (s.averageSaved ? " (saved)" : " (preview, not saved)") +
                "\nSelection fingerprint: " + a->selection_fingerprint +
                "\nCommon stereo offset: " + threeDecimals(a->normalization.common_offset_db) +
                " dB (800-1250 Hz median). L/R balance retained.\n" + earSources("Left: ", a->left) +
                earSources("Right: ", a->right);
    }
    // The test preview is described only while the average is not in use.
    if (const auto* t = s.testPreview; t != nullptr && !s.useAverage) {
        text += "\nOFFLINE TEST preview only; not active EQ. Policy: " + t->correction.version +
                "\nSaved target: " + t->target.id + " / " + t->target.version +
                "\nProfile SHA256: " + t->profileSha256 + "\nSource Run: " + t->acceptedRunId +
                "\nFilters: Left " + std::to_string(t->fit.left.filters.size()) + " / Right " +
                std::to_string(t->fit.right.filters.size()) +
                " (maximum 10 per ear). Common simulated preamp: " + threeDecimals(t->fit.common_preamp_db) +
                " dB; headroom: " + threeDecimals(t->fit.headroom_db) + " dB. Graphs exclude this common preamp.\n";
    }
    if (!s.supersededAverageId.empty())
        text += "Previous average: " + s.supersededAverageId + "\n";
    text += "\nRange and sample SD describe observed spread only (N >= 2), not confidence, aligned notches or "
            "validated repeatability. Mixed fixed-seat/reseat purposes remain in the source records. No phase or "
            "filter averaging.";
    // Continues the paragraph above, hence the leading space.
    if (!s.averageApplied)
        text += " Active EQ is unchanged.";
    return text;
}

// The conditions run from weakest to strongest, and each later one overwrites what it needs. With
// a take selected and a capture running, for example, the take's name and text are set first and
// then replaced by Measuring Left or Right, while the details stay as composed.
GuideTexts guideTexts(const ReviewTextState& s, const Headline& headline, const std::string& takeDetails,
                      const std::string& pageDetails) {
    GuideTexts g{"MEASUREMENTS", headline.headline, headline.guidance, takeDetails + "\n\n" + pageDetails, {}};
    if (hasSelection(s)) {
        g.headline = s.roster != nullptr ? s.roster->displayName(s.takes, s.selectedTake) : std::string{};
        g.body = std::string("Recorded take.\n") +
                 (s.loaded && isEligible(s, s.selectedTake) ? "Available for averaging."
                                                            : "Not yet available for averaging. See Details.") +
                 "\n\nShow changes the graph. Use chooses sources for your next EQ.";
    }
    // Replaces the body only, so a selected take keeps its name as headline. While work is still
    // running, unloaded data is no failure and the text is left alone.
    if (!s.loaded && !s.preparing && !s.busy)
        g.body = "Your takes remain visible. Some measurement data could not be loaded. Open Details for the "
                 "affected take.";
    // The host's message is recognised by its opening words, so rewording it there changes what is
    // shown here.
    if (s.hostStatus.starts_with("Cannot use")) {
        g.headline = "Take unavailable";
        g.body = s.hostStatus;
    }
    if (s.captureActive) {
        // The side is also read from the host's text: Right, with a capital, selects the right
        // side and anything else reads as left.
        g.headline = s.hostStatus.find("Right") != std::string::npos ? "Measuring Right" : "Measuring Left";
        g.body = "Keep still. The recorded curve will appear here when this side completes.";
    }
    // Comes last so that the demo notice replaces the body even during a capture. The headline is
    // kept, and the details are preceded by the notice, not replaced.
    if (s.simulated) {
        g.kicker = "SYNTHETIC DEMO";
        g.body = "Not personalized. Not real measurements.\n\nShow changes the graph. Use selects simulated examples "
                 "for your next EQ.";
        g.details = "All responses, excitation and recordings in this project are numerical simulations. No QMX, "
                    "microphone calibration or observed hardware gains.\n\n" +
                    g.details;
    }
    g.latestStatus = s.captureActive ? s.captureNote : s.hostStatus;
    return g;
}

// Lists the sources of the current EQ and those chosen for the next one, in the order of the
// takes. A take can be in both lists; an alias is in neither.
std::string graphStatusText(const ReviewTextState& s, const ReviewCounts& counts) {
    const auto latest = latestActions(s);
    std::string current;
    std::string next;
    for (std::size_t i = 0; i < s.takes.size(); ++i) {
        const auto& id = s.takes[i].capture_id;
        if (isAlias(s, id))
            continue;
        if (s.currentSourceIds != nullptr && s.currentSourceIds->contains(id))
            current += shortNameOf(s, i) + " ";
        if (actionOf(latest, id) == "include")
            next += shortNameOf(s, i) + " ";
    }
    // A smoothing of 6 reads as 1/6 octave, and 0 means off.
    std::string text = "Current EQ: " + (current.empty() ? std::string("none") : current) +
                       "\nNext EQ: " + (next.empty() ? std::string("choose Use sources") : next) +
                       "\nDisplay smoothing: " +
                       (s.smoothing != 0 ? "1/" + std::to_string(s.smoothing) + " octave" : std::string("Off")) +
                       "\n\nShow controls the graph. Update EQ uses the selected sources.";
    // The side with more takes decides: 3 left and 9 right give 9 and the milder hint. The higher
    // limit is tested first, so at most one hint is added.
    const int most = std::max(counts.totalLeft, counts.totalRight);
    if (most >= 12)
        text += "\nMany takes: check placement consistency before adding more.";
    else if (most >= 8)
        text += "\nA few careful placements are often enough to compare fit.";
    return text;
}

}  // namespace velmora::app::takereview
