#pragma once


#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Turns one snapshot of the workflow into what the guide rail shows. Plain
// values and free functions; the outcomes it repeats are GuideActionResults'.
namespace velmora::app::guidepresentation {

// One ear's capture as the guide sees it.
enum class CaptureProgress : std::int32_t {
    notMeasured = 0,
    measuring = 1,
    checking = 2,
    needsRetry = 3,
    accepted = 4,
};

// Guide pages (GuideFacts::page).
enum GuidePage : int {
    workspacePage = 0,
    audioPage = 1,
    reviewPage = 2,
    qmxPage = 3,
    projectsPage = 4,
    listenPage = 5,
    exportPage = 6,
    engineeringPage = 7,
};

// One snapshot of the workflow, rebuilt on every refresh.
struct GuideFacts {
    bool setupConfigured = false;
    bool leftPathChecked = false;
    bool rightPathChecked = false;
    bool setupPassed = false;
    CaptureProgress leftCapture = CaptureProgress::notMeasured;
    CaptureProgress rightCapture = CaptureProgress::notMeasured;
    bool targetSelected = false;
    bool correctionReady = false;
    bool renderReady = false;
    bool profileSaved = false;
    bool storedMeasurementOpen = false;
    bool previewShown = false;
    int page = workspacePage;
    bool listening = false;
    bool listeningBypassed = false;
    bool listeningStopped = false;
    bool projectOpen = false;
    bool relativeLevels = true;
    bool smoothingOn = true;
    int smoothingDenominator = 12;
    int graphView = 0;  // 0 measured levels, 1 correction, 2 rendered prediction, 3 exported EQ
    std::string workspaceNotice;
    std::string setupStatus;
    std::string safetyNotice;
    std::string latestMessage;
    bool latestNeedsAttention = false;
    // The latest message is the outcome of something done on this very page,
    // which the page shows in place of its own line.
    bool latestDoneHere = false;
};

enum GuideStepState : int { stepPending = 0, stepCurrent = 1, stepDone = 2 };

struct GuideStep {
    int index = 0;
    std::string label;
    int state = stepPending;

    bool operator==(const GuideStep&) const = default;
};

inline constexpr std::array<std::string_view, 7> stepLabels{
    "Set up", "Check paths", "Measure Left", "Measure Right", "Choose target", "Build correction", "Review & export",
};

// What the guide rail shows.
struct GuidePresentation {
    std::vector<GuideStep> steps;
    std::size_t currentStep = 0;
    bool showStepProgress = true;
    std::string kicker;
    std::string headline;
    std::string body;
    std::string latestStatus;
    std::string graphStatus;
    std::string details;

    bool operator==(const GuidePresentation&) const = default;
};

GuidePresentation makeGuidePresentation(const GuideFacts& facts);

// The rail's short form of a latest status. `full` is the status without
// leading and trailing white space; `shortText` is its first line, cut beyond
// 200 characters to its first sentence (when ". " starts at character 1..199)
// or to 197 characters and "...". Characters are UTF-8 code points: a cut
// never splits one.
struct LatestStatusText {
    std::string full;
    std::string shortText;
};
LatestStatusText shortenLatestStatus(std::string_view latestStatus);

}  // namespace velmora::app::guidepresentation
