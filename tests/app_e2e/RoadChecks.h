#pragma once
// The road's steps in the running window, and what is checked on disk after
// each start: the saved archive read back with the project's own readers, the
// exported Equalizer APO file and measurement CSV.

#include "tests/app_e2e/RunningApplication.h"

#include "core/model/CalibrationProfile.h"

#include <functional>
#include <string>
#include <vector>

namespace velmora::app::e2e
{

// Where the road's files lie, inside the scratch home.
struct RoadFiles
{
    explicit RoadFiles(const ScratchHome& home);

    fs::path project;     // the saved project
    fs::path damaged;     // a copy of a project with one object changed
    fs::path myTarget;    // a person's own target, 20 Hz to 20 kHz
    fs::path shortTarget; // a target that stops at 16 kHz
    fs::path eqExport;
    fs::path csvExport;
    fs::path workspaceAtSave; // what the first start held when it saved, for the reopened window
    fs::path leftCalibration;
    fs::path rightCalibration;
};

// What the saved project holds, as read back from the archive.
struct SavedProject
{
    core::CalibrationProfile profile;
    std::vector<std::string> takeIds;
    std::string averageId;
    std::size_t files = 0;
};

// Unpacks the archive (every object proves its digest), checks every file's
// digest against the manifest once more, seals the folder and opens it through
// the review worker's loader (stored digests and provenance verified) and reads
// the profile, which must validate.
SavedProject checkSavedProject(const fs::path& archive, const fs::path& workspaces);

// The Equalizer APO file names the Ready render's filters and preamp, per ear.
void checkEqualizerApoFile(const fs::path& file, const SavedProject& saved);

// The measured-response CSV: a header and the calibrated responses of both ears.
void checkMeasurementCsv(const fs::path& file);

// The road through one running window.
class Road
{
public:
    Road(RunningApplication& app, const RoadFiles& files) : app_(app), files_(files) {}

    // From an empty home to a saved project, refusals on the way; ends with Quit.
    void firstStart();
    // A new start: recovery declined, the project opened, EQ and measurement exported; Quit.
    void secondStart(const SavedProject& saved);

private:
    void start();
    // "Measure" before the road allows it: the capture setup prompt says why.
    void refusedBeforeMeasuring(const std::string& said, const std::string& step);
    void chooseDevices();
    void loadCalibrations();
    void checkSetup();
    void measureBothEarsTwice();
    void averageTakes();
    void chooseTargetAndUpdateEq();
    void hearCorrectedHeadphones();
    void checkWorkspaceGraphAndFilters();
    void refusedTargetThatDoesNotCoverTheRange();
    void refusedCaptureWithTheDacUnplugged();
    void refusedDamagedArchive();
    void saveProject();
    // Runs `act` with its file chooser answered by the file it proposes; the
    // proposal must be `expected`, in a folder that exists.
    void acceptProposedFile(const std::function<void()>& act, const fs::path& expected);

    void reopenProject(const SavedProject& saved);
    void exportEqAndMeasurement();

    // The Measurements page: the pair's "Measure BOTH" and the roster.
    TakeReview& page();
    void measurePair(std::size_t takesAfter);
    // Takes, profile revision and the EQ playing, to show that a refusal changed none.
    struct Workspace
    {
        std::vector<std::string> takes;
        std::string profileId;
        std::size_t revisions = 0;
        std::string playingRender;
        std::string targetId;
        bool operator==(const Workspace&) const = default;
    };
    Workspace workspace();
    // Takes, profile, revisions, target, average and current render, one per line.
    std::string workspaceText();
    std::vector<std::string> graphSeries();
    static bool shown(const std::vector<std::string>& series, const std::string& id);

    RunningApplication& app_;
    const RoadFiles& files_;
};

} // namespace velmora::app::e2e
