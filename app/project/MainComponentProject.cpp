// "New project" and "Save": the workspace written into a fresh staging folder
// and packed into the ".vltavuno" archive, or replaced by an empty one.
#include "app/window/BusyWindow.h"
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/project/FilePaths.h"
#include "app/project/ProjectLocations.h"
#include "app/review/ReviewExecutor.h"
#include "app/workflow/ProfileAssembly.h"

#include <algorithm>

namespace velmora::app
{

namespace
{

using guidepresentation::GuideOperation;

MainComponent::FileRequest saveRequest(const juce::String& title, const juce::File& proposed)
{
    return { title, proposed, "*.vltavuno",
             juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                 | juce::FileBrowserComponent::warnAboutOverwriting };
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
        const juce::File archive = chosen.getFirst().withFileExtension("vltavuno");
        const SaveTarget target { archive, core::SeenAtName { seenAt(archive) } };
        if (!changedSinceRead(target))
            return target;
        const int answer = askYesNoCancel_(
            "Save project",
            archive.getFileName().quoted()
                + " has changed since this window last opened or saved it: another program or computer may have "
                  "saved a newer copy. Replace it with this workspace, or keep it and save under another name?",
            "Replace", "Keep it", "Cancel");
        if (answer == 1)
            return target;
        if (answer != 2)
            return std::nullopt;
        chosen = chooseFiles_(saveRequest("Save Tavuno project under another name", archive.getNonexistentSibling()));
    }
    return std::nullopt;
}

// The file at the name as a save would replace it: the file a link names.
std::optional<core::FileIdentity> MainComponent::seenAt(const juce::File& archive)
{
    try
    {
        return core::regularFileAt(core::replacedFile(pathOf(archive)));
    }
    catch (const core::FileError&) // nothing a save may replace: the save says so
    {
        return std::nullopt;
    }
}

// The workspace's own document, no longer the file it last read or wrote:
// changed, replaced, or put there since. Only its own: a file that was not
// there is nothing to ask about, and another existing file chosen in the
// dialog was asked about there.
bool MainComponent::changedSinceRead(const SaveTarget& target) const
{
    const auto document = currentDocument_ == juce::File() ? std::nullopt : seenAt(currentDocument_);
    if (!target.seen.file || !document || !core::sameInode(*document, *target.seen.file))
        return false;
    return !sourceArchive_ || !core::untouched(sourceArchive_->file, *target.seen.file);
}

// The question "New project" asks before unsaved work would be replaced; an
// open asks it too. True when the workspace may be replaced now.
bool MainComponent::workspaceMaySwitch()
{
    const auto& session = workflow_.session();
    const bool unsaved = !projectSaved_ && (!session.captures.empty() || eqTarget_.has_value() || profile_.has_value());
    if (!unsaved)
        return true;
    const int answer = askYesNoCancel_("New project",
                                       "Save this workspace before starting a new project? Saved projects and "
                                       "audio/QMX setup will be kept.",
                                       "Save", "Discard", "Cancel");
    if (answer == 1)
        return saveMeasurement();
    return answer == 2;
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

// "Project saved.", and what the save had to leave out.
std::string MainComponent::savedText(const std::vector<std::string>& historyLeftOut)
{
    std::string text = "Project saved.";
    for (const auto& path : historyLeftOut)
        text += " The earlier profile document " + path + " was changed on disk, so it was left out.";
    return text;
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
        const std::string done = savedText(result.workspace.historyLeftOut);
        adoptSavedWorkspace(std::move(result.workspace));
        currentDocument_ = result.archive;
        sourceArchive_ = std::move(result.source);
        showOutcome(GuideOperation::saveProject, false, done);
        saved = true;
        tidyWorkspaces();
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
    if (!workspaceMaySwitch())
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
