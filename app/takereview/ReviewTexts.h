#pragma once

#include "app/takereview/TakeRoster.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/Review.h"

#include <map>
#include <span>
#include <string>

namespace velmora::app::takereview {

// What the Measurements page shows, as plain data: the take review's state as
// the refresh reads it. The page fills one from its members and hands it to the
// builders below; nothing here keeps state or touches a component.
struct ReviewTextState {
    // Takes and their roster. Every pointer may be null (read as empty).
    std::span<const core::CaptureRecord> takes;
    std::span<const core::CaptureResolution> resolutions;  // one per take; `qualified` is the eligible flag
    const TakeRoster* roster = nullptr;
    const IdSet* currentSourceIds = nullptr;
    const std::map<std::string, std::string>* levelDetails = nullptr;
    int selectedTake = -1;  // index into `takes`, -1 for none

    // Request state.
    bool busy = false;
    bool projectChanged = false;
    bool inspecting = false;
    bool loaded = false;
    bool averageJob = false;
    bool reopenJob = false;
    bool saveJob = false;
    bool saveSubmission = false;
    bool preparing = false;

    // Average state.
    const core::CaptureAggregate* average = nullptr;  // the prepared average
    bool averageSaved = false;
    bool currentEqAverage = false;
    bool currentEqApplied = false;  // the host applied the current EQ in this session
    bool currentEqReady = false;    // the host's current EQ is Ready: optimising has ended
    const core::AggregateCorrectionPreview* testPreview = nullptr;
    bool applyPending = false;
    std::string applyError;
    bool averageApplied = false;

    // Host wiring.
    bool useAverage = false;   // hosted: can apply averages ("Update EQ")
    bool applyStatus = false;  // the host's apply-status function is set
    bool verifyTakes = false;  // the host's verify hook is set
    bool hasProjectPath = false;
    bool integrated = false;
    bool captureActive = false;
    bool measureTiles = false;        // the page shows its own Measure tiles
    bool measurementsLinked = false;  // its first tile reads "Measure BOTH"
    std::string captureNote;          // the status line while the capture runs
    bool simulated = false;
    int smoothing = 12;  // N of 1/N octave, 0 off

    // Texts.
    std::string statusText;
    std::string hostStatus;
    std::string receiptsText;
    std::string evidenceText;
    std::string supersededAverageId;
};

// Per-ear counts of one refresh.
struct ReviewCounts {
    int includedLeft = 0;  // latest action "include", every take counted
    int includedRight = 0;
    bool allIncludedEligible = true;
    int totalLeft = 0;  // neither alias nor deleted
    int totalRight = 0;
    int eligibleLeft = 0;
    int eligibleRight = 0;
};

ReviewCounts countTakes(const ReviewTextState& state);

// "Included: Left a  |  Right b" and its second line.
std::string countsText(const ReviewTextState& state, const ReviewCounts& counts);
inline constexpr const char* countsTooltip =
    "Included counts are shown per ear. Update EQ averages the selected measurements. Range and sample SD "
    "describe observed variability, not confidence.";

struct Headline {
    std::string headline;
    std::string guidance;
};

// The first matching line of the status table decides.
Headline chooseHeadline(const ReviewTextState& state, const ReviewCounts& counts);
// The body under the headline: the notice, a blank line, then the guidance.
std::string bodyText(const ReviewTextState& state, const Headline& headline);

// Which actions are enabled.
struct ActionStates {
    bool verify = false;
    bool useAverage = false;  // "Use average", or "Update EQ" when hosted
    bool cancel = false;
    bool openAverage = false;
    bool testViews = false;  // graph views 4 to 6
    bool previewAverage = false;
    bool saveAverage = false;
    bool graphChoice = false;
    bool deleteTake = false;
    bool undoDelete = false;
    bool includeToggle = false;
    bool undoEdit = false;    // the list-edit "Undo" tile
    bool undoBatch = false;   // the batch "Undo"
    bool rename = false;
};

ActionStates actionStates(const ReviewTextState& state, const ReviewCounts& counts);

// The graph view after the refresh's corrections (7 takes and average, 1 to 3
// statistics, 4 to 6 TEST views).
int correctedGraphView(const ReviewTextState& state, int selectedView);

// Texts and states of the roster controls in and out of delete mode.
struct RosterControlTexts {
    std::string takesMenu;
    std::string deleteButton;
    std::string renameButton;
    std::string leftHeading;
    std::string rightHeading;
};

RosterControlTexts rosterControlTexts(bool deleteMode, std::size_t ticked);

// The selected take's details, or what stands there without a selection.
std::string takeDetailsText(const ReviewTextState& state);
// On when the selected take's latest action is "include".
bool includeToggleOn(const ReviewTextState& state);
// Request status, receipts, the prepared average, the TEST preview and the spread note.
std::string pageDetailsText(const ReviewTextState& state);

// The guide rail's texts (its step list stays empty, its counter hidden).
struct GuideTexts {
    std::string kicker;
    std::string headline;
    std::string body;
    std::string details;
    std::string latestStatus;
};

GuideTexts guideTexts(const ReviewTextState& state, const Headline& headline, const std::string& takeDetails,
                      const std::string& pageDetails);

// Which takes feed the current and the next EQ, the smoothing and a hint.
std::string graphStatusText(const ReviewTextState& state, const ReviewCounts& counts);

}  // namespace velmora::app::takereview
