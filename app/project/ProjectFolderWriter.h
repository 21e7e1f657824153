#pragma once

// The native project folder a save writes, and the whole save: a fresh
// staging folder filled with the project, then packed into the archive.

#include "app/project/SourceArchive.h"
#include "core/files/FileReplacement.h"
#include "app/project/FileNotes.h"
#include "app/workflow/ProfileContinuation.h"
#include "core/model/CalibrationSession.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/model/CaptureAggregate.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

// The project folder saved or opened last, which the next save starts from:
// the notes of the files in it, so that a file linked from it unchanged is not
// read again, and what its root measurement was made from, so that a file the
// session would make the same is kept instead of made again (its text forms
// are megabytes).
struct LastProjectFolder {
    std::string folder;
    std::shared_ptr<const FileNotes> notes;
    // Empty when the save wrote none. Of the folder an open read it is proved
    // on a thread of its own (heldMeasurementFiles), which costs as much as
    // making the files: a save waits for it only when it is not done yet.
    std::shared_future<std::vector<core::MeasurementFileSource>> measurement;
};

// What the root measurement files of `folder` were made from, for those that
// hold exactly the bytes a save makes of `measurement` (each file's note
// compared with the digest of the bytes made): for the folder an open read, as
// a save knows it of the folder it wrote. Empty when nothing can be proved.
std::vector<core::MeasurementFileSource> heldMeasurementFiles(const core::MeasurementSession& measurement,
                                                              const std::filesystem::path& folder,
                                                              const FileNotes& notes) noexcept;

// What a save reads of the workspace and what it changes: the session's
// source folder, export time and takes' sources, the current profile and the
// profile-saved flag. The window copies it in and takes it back only after a
// successful save, so a failed save changes nothing.
struct ProjectWorkspace {
    core::CalibrationSession session;
    std::optional<core::TargetDefinition> target;
    std::optional<core::ContinuousCorrection> correction;
    std::optional<core::PeqFitResult> fit;
    std::optional<core::CalibrationProfile> profile;
    ProfileHistory profileHistory;  // written into "history" before "profile.json"
    // What the save left out of profileHistory, by path in the project: kept
    // documents changed on disk since, which are given up.
    std::vector<std::string> historyLeftOut;
    std::shared_ptr<const core::CaptureAggregate> average;  // behind the current EQ, may be empty
    bool eqReady = false;                                   // the EQ stage reads "Ready"
    bool sourceContextOnly = false;
    bool profileSaved = false;
    std::optional<LastProjectFolder> lastFolder;  // the folder saved or opened last, if any
};

// The writers of documents the window owns, called with the project folder.
// Whatever stood at their documents' names is gone when they are called, so
// each writes new files.
struct ProjectWriters {
    std::function<void(const juce::File&)> saveQmxCalibration;  // "qmx-calibration.json"
    std::function<void(const juce::File&)> saveTargetMetadata;  // "measurement-roster.json", "target-editor.json"
    std::function<core::CalibrationProfile(const core::CalibrationSession&, const core::TargetDefinition&,
                                           const core::ContinuousCorrection&, const core::PeqFitResult&,
                                           std::shared_ptr<const core::CaptureAggregate>)>
        makeProfile;
    std::function<std::string()> utcNow;
};

// Writes the native project folder in its fixed order: the carried-over
// evidence of an opened project first (copied whole, links refused, each file
// shared through a hard link where the file system allows; every file the save
// writes is a new one, so no earlier folder changes under it), the
// previous "profile.json" kept in "history", the session's measurement folder,
// "qmx-calibration.json", the new takes' folders and manifests, the
// calibration export when Ready, "profile.json", and the roster and target
// editor documents. Records already sealed are bound with verification, so a
// carried-over file changed on disk fails the save with the binder's code.
// Throws runtime_error (or the writers' own exceptions).
void writeProjectFolder(ProjectWorkspace& workspace, const juce::File& folder, const ProjectWriters& writers);

// As above, noting in `notes` the files written from bytes the save held, so
// the archive packed from the folder takes their digests from there.
void writeProjectFolder(ProjectWorkspace& workspace, const juce::File& folder, const ProjectWriters& writers,
                        FileNotes& notes);

struct SavedProject {
    ProjectWorkspace workspace;  // the state to take over
    juce::File archive;          // the chosen file with the extension ".vltavuno"
    juce::File folder;           // the staging folder, left in place
    std::optional<SourceArchive> source;  // the archive as it stands now, the next save's source
    core::ReplacementReport replaced;     // what the archive replaced could not keep
};

// The save: a new staging folder "save-" + UUID in the workspaces folder is
// written and packed into the archive (TavunoDocument::save), taking the
// objects the source archive holds from there and replacing only what was
// `seen` at the archive's name. On any failure the staging folder is deleted,
// the previous archive stays, and the error propagates.
SavedProject saveProject(ProjectWorkspace workspace, const juce::File& chosenFile, const juce::File& workspacesFolder,
                         const ProjectWriters& writers, const std::optional<SourceArchive>& source = std::nullopt,
                         const std::optional<core::SeenAtName>& seen = std::nullopt);

}  // namespace velmora::app
