#pragma once

#include "app/presentation/StandingText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Turns one snapshot of the workflow into what the guide rail shows, and keeps
// the latest outcome of each user operation until its data or audio setup has
// been replaced. Plain values and free functions.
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

// The operations whose latest outcome the guide repeats.
enum class GuideOperation : std::int32_t {
    openProject = 0,
    saveProject = 1,
    exportFiles = 2,
    audioSetup = 3,
    localListening = 4,
    review = 5,
    measurement = 6,
    internalApply = 7,
};

// The latest outcome of each operation, with the state of the window it
// describes: every outcome the data it was recorded on, an audio or listening
// outcome the audio setup too, and a successful open or save the workspace it
// opened or saved. An outcome is shown on its operation's pages, and on the
// page the person did it on, only while that state holds.
class GuideActionResults {
public:
    // No page: an outcome shown only on its operation's pages.
    static constexpr int noPage = -1;

    struct Result {
        bool recorded = false;
        bool needsAttention = false;
        // The message with the state it was made in and what it describes,
        // which follows from its operation and outcome.
        standing::Stamp stamp;
        std::uint64_t sequence = 0;
        int page = noPage;
    };

    // A token for an audio check in progress.
    struct AudioCheck {
        standing::WindowState madeIn;
    };

    // Throws std::out_of_range for an operation outside 0..7 (after the sequence
    // counter has advanced). `page` is the guide page the person is on, where
    // the outcome shows besides its operation's pages.
    void record(GuideOperation operation, bool needsAttention, std::string message, int page = noPage);
    void dataReplaced();
    void setupChanged();
    // The workspace changed (a target, the roster, the microphone
    // calibrations) since whatever was saved.
    void workspaceChanged();
    // An EQ revision was accepted, which changes the workspace too.
    void revisionAccepted();
    // Live playback is no longer as it was chosen before.
    void playbackChanged();
    AudioCheck beginAudioCheck(std::string message);
    // Stores nothing and returns false when the data or the setup has changed.
    bool finishAudioCheck(AudioCheck token, bool needsAttention, std::string message);

    // The facts with latestMessage, latestNeedsAttention and latestDoneHere
    // taken from the best current outcome for the facts' page (a problem
    // outranks a success, then the newer wins); unchanged when there is none.
    GuideFacts apply(GuideFacts facts) const;

    std::array<Result, 8> results{};
    // The window's state now, against which the stamped texts are checked.
    standing::WindowState state;
    std::uint64_t sequence = 0;

private:
    void store(GuideOperation operation, bool needsAttention, std::string message, int page);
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
