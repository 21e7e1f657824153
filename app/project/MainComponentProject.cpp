// "New project" and "Save": the workspace written into a fresh staging folder
// and packed into the ".vltavuno" archive, or replaced by an empty one.
#include "app/window/BusyWindow.h"
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/project/FilePaths.h"
#include "app/project/ProjectLocations.h"
#include "app/project/SaveQuestion.h"
#include "app/project/SavedText.h"
#include "app/project/TavunoDocument.h"
#include "app/review/ReviewExecutor.h"
#include "app/workflow/ProfileAssembly.h"

#include <algorithm>

namespace velmora::app
{

namespace
{

using guidepresentation::GuideOperation;

// The window asks about the name the save writes, the extension added, so
// the chooser's own overwrite warning (about the name typed) is not asked for.
MainComponent::FileRequest saveRequest(const juce::String& title, const juce::File& proposed)
{
    return { title, proposed, "*.vltavuno",
             juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles };
}

// The file a save of `archive` writes: through a link, the file it names.
// Empty where no file may be written there; the save then says why.
std::optional<std::filesystem::path> writtenFile(const juce::File& archive)
{
    try
    {
        return core::replacedFile(pathOf(archive));
    }
    catch (const core::FileError&)
    {
        return std::nullopt;
    }
}

} // namespace

std::optional<MainComponent::SaveTarget> MainComponent::chooseSaveTarget()
{
    const juce::File proposed = currentDocument_.existsAsFile()
                                    ? currentDocument_
                                    : documentsFolder().getChildFile("My headphones.vltavuno");
    auto chosen = chooseFiles_(saveRequest("Save Tavuno project", proposed));
    while (!chosen.isEmpty())
    {
        const juce::File archive = projectArchiveFor(chosen.getFirst());
        const auto written = writtenFile(archive);
        const SaveQuestion question = written ? saveQuestionAt(*written, sourceArchive_) : SaveQuestion {};
        if (question.kind == SaveQuestion::Kind::none)
            return SaveTarget { archive, question.seen };
        const int answer = askYesNoCancel_("Save project",
                                           fromUtf8(questionText(question.kind, archive.getFileName().toStdString())),
                                           "Replace", "Keep it", "Cancel");
        if (answer == 1)
            return SaveTarget { archive, question.seen };
        if (answer != 2)
            return std::nullopt;
        chosen = chooseFiles_(saveRequest("Save Tavuno project under another name", archive.getNonexistentSibling()));
    }
    return std::nullopt;
}

// The question "New project" and an open ask before unsaved work would be
// replaced, each in its own words. True when the workspace may be replaced now.
bool MainComponent::workspaceMaySwitch(WorkspaceSwitch action)
{
    const auto& session = workflow_.session();
    const bool unsaved = !workspaceSaved() && (!session.captures.empty() || eqTarget_.has_value() || profile_.has_value());
    if (!unsaved)
        return true;
    // An opened project brings its own QMX calibrations when it stores them.
    const bool opening = action == WorkspaceSwitch::open;
    const int answer = askYesNoCancel_(opening ? "Open project" : "New project",
                                       opening ? "Save this workspace before opening another project? Saved projects "
                                                 "will be kept."
                                               : "Save this workspace before starting a new project? Saved projects "
                                                 "and audio/QMX setup will be kept.",
                                       "Save", "Discard", "Cancel");
    if (answer == 1)
        return saveMeasurement();
    return answer == 2;
}

// Saved, and nothing a save writes has changed since the save or the open.
bool MainComponent::workspaceSaved() const
{
    return projectSaved_ && standing::holds(savedIn_, standing::data | standing::workspace, actionResults_.state);
}

ProjectWorkspace MainComponent::projectWorkspace() const
{
    ProjectWorkspace workspace;
    workspace.session = workflow_.session();
    workspace.target = eqTarget_;
    workspace.correction = correction_;
    workspace.fit = fit_;
    workspace.profile = profile_;
    workspace.profileHistory = profileHistory_;
    workspace.average = currentAverage_;
    workspace.eqReady = eqStage() == "Ready";
    workspace.sourceContextOnly = previewOnlyResult_;
    workspace.profileSaved = projectSaved_;
    workspace.lastFolder = lastFolder_;
    return workspace;
}

ProjectWriters MainComponent::projectWriters()
{
    return { [this](const juce::File& folder) { saveQmxCalibration(folder); },
             [this](const juce::File& folder) { saveTargetMetadata(folder); }, makeProfile, utcNow };
}

void MainComponent::adoptSavedWorkspace(ProjectWorkspace workspace)
{
    workflow_.session() = std::move(workspace.session);
    profile_ = std::move(workspace.profile);
    projectSaved_ = workspace.profileSaved;
    savedIn_ = actionResults_.state;
    lastFolder_ = std::move(workspace.lastFolder);
    // The saved folder holds the earlier documents now, and every take reads
    // from it, so the next save copies them with the takes.
    const auto& session = workflow_.session();
    const bool takesInFolder = !session.captures.empty()
                               && std::all_of(session.captures.begin(), session.captures.end(),
                                              [&](const auto& take) { return take.source == session.source; });
    if (takesInFolder)
        profileHistory_.clear();
    else
        profileHistory_ = std::move(workspace.profileHistory); // without any the save gave up
}

bool MainComponent::saveMeasurement()
{
    if (engine_.running.load() || audioTestRunning_)
        return false;
    const auto target = chooseSaveTarget();
    if (!target)
        return false;

    const BusyWindow busy(*this, busyWorkStarts_);
    bool saved = false;
    try
    {
        // The save works on a copy: the workspace changes only once the archive is complete.
        auto result = saveProject(projectWorkspace(), target->archive, workspacesFolder(recoveryRoot_), projectWriters(),
                                  sourceArchive_, target->seen);
        const SavedText done = savedText(result.archive.getFileName().toStdString(), result.workspace.historyLeftOut,
                                         result.replaced);
        adoptSavedWorkspace(std::move(result.workspace));
        currentDocument_ = result.archive;
        sourceArchive_ = std::move(result.source);
        projectFileHoldsWorkspace();
        showOutcome(GuideOperation::saveProject, done.needsAttention, done.text);
        saved = true;
        tidyWorkspaces();
    }
    catch (const ArchiveNotSynced& failure)
    {
        // The archive at the name is this save's own: the next save replaces it without asking.
        currentDocument_ = target->archive;
        sourceArchive_ = failure.written;
        showOutcome(GuideOperation::saveProject, true, std::string("Save failed: ") + failure.what());
    }
    catch (const std::exception& failure)
    {
        showOutcome(GuideOperation::saveProject, true, std::string("Save failed: ") + failure.what());
    }
    refreshUi();
    return saved;
}

void MainComponent::saveMeasurementTo(const juce::File& folder)
{
    auto workspace = projectWorkspace();
    writeProjectFolder(workspace, folder, projectWriters());
    adoptSavedWorkspace(std::move(workspace));
}

void MainComponent::newProject()
{
    if (engine_.running.load() || audioTestRunning_)
        return;
    if (!workspaceMaySwitch(WorkspaceSwitch::newProject))
        return;

    // The work in flight stops; music goes on without EQ.
    invalidateRefinement();
    ++eqRevision_;
    autoPreviewPending_ = false;
    previewRunning_ = false;
    userUpdatePending_ = false;
    prepareOnlyPreview_ = false;
    eqApplied_ = false;
    targetChangedSinceEq_ = false;
    previewOnlyResult_ = false;
    measurementChanged_ = false;
    measureAfterSetupCheck_ = false;
    refinementDeferred_ = false;
    if (liveController_ != nullptr)
        liveController_->setBypassed(true);
    engine_.stopInternalZidadEroza();
    cancelLinkedMeasurement();
    ++measurementEpoch_;

    takeReview_.reset();
    captureSetup_.reset();
    measurementsPageOpen_ = false;
    measurementsReturnPending_ = false;
    savedReviewView_.reset();
    rosterState_ = juce::var();
    measurementsStatus_.clear();

    // A new session on the same rig: its setting and mapping stay.
    const auto& old = workflow_.session().provenance;
    core::CalibrationSession session;
    session.provenance.measurement_topology = old.measurement_topology;
    session.provenance.sensor_mode = old.sensor_mode;
    session.provenance.reference_plane = old.reference_plane;
    session.provenance.mapping = old.mapping;
    workflow_ = core::CalibrationWorkflow(std::move(session));
    if (preflightPassed_)
        workflow_.setReady();

    captureHeadphone_.clear();
    captureCondition_.clear();
    eqTarget_.reset();
    targetOriginal_.reset();
    targetCurrent_.reset();
    targetUndo_.clear();
    targetDrafts_.clear();
    activeTargetKey_.clear();
    correction_.reset();
    fit_.reset();
    profile_.reset();
    profileHistory_.clear();
    calibratedSession_.reset();
    currentAverage_.reset();
    pendingAverage_.reset();
    currentAverageId_.clear();
    previewRequested_ = false;
    projectSaved_ = false;
    projectOpened_ = false;
    reviewMode_ = false;
    legacyProjectOpened_ = false;

    currentDocument_ = juce::File();
    sourceArchive_.reset();
    lastFolder_.reset();
    presentationPreview_ = false;
    previewResponse_.reset();
    previewTarget_.reset();

    sessionId_ = juce::Uuid().toString().toStdString();
    pendingCaptureIntent_.reset();

    ReviewExecutor::application().projectChanged();
    navigation_.reset();
    actionResults_.dataReplaced();
    page_ = uipresentation::Page::workspace;
    toolDock_.setSelectedItem(WorkspaceItem::brand);
    eqStatus_.clear();
    eqActivityText_.clear();
    activityText_.clear();
    activityDetailText_.clear();
    measurementAborted_ = false;
    measurementMessage_.clear();

    liveStatusText_ = "New project. Music continues without EQ.";
    graphViewCombo_.setSelectedId(1, juce::dontSendNotification);
    responseGraph_.interaction.reset();
    responseGraph_.repaint();
    refreshFilterList();
    refreshUi();
    resized();
    scheduleRecovery();
}

} // namespace velmora::app
