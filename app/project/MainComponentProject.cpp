// "New project" and "Save": the workspace written into a fresh staging folder
// and packed into the ".vltavuno" archive, or replaced by an empty one.
#include "app/window/BusyWindow.h"
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/project/ProjectLocations.h"
#include "app/review/ReviewExecutor.h"
#include "app/workflow/ProfileAssembly.h"

#include <algorithm>

namespace velmora::app
{

namespace
{

using guidepresentation::GuideOperation;

} // namespace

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
}

bool MainComponent::saveMeasurement()
{
    if (engine_.running.load() || audioTestRunning_)
        return false;
    const juce::File proposed = currentDocument_.existsAsFile()
                                    ? currentDocument_
                                    : documentsFolder().getChildFile("My headphones.vltavuno");
    const auto chosen = chooseFiles_({ "Save Tavuno project", proposed, "*.vltavuno",
                                       juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                           | juce::FileBrowserComponent::warnAboutOverwriting });
    if (chosen.isEmpty())
        return false;

    const BusyWindow busy(*this, busyWorkStarts_);
    bool saved = false;
    try
    {
        // The save works on a copy: the workspace changes only once the archive is complete.
        auto result = saveProject(projectWorkspace(), chosen.getFirst(), workspacesFolder(recoveryRoot_), projectWriters(),
                                  sourceArchive_);
        adoptSavedWorkspace(std::move(result.workspace));
        currentDocument_ = result.archive;
        sourceArchive_ = std::move(result.source);
        actionStatusLabel_.setText("Project saved.", juce::dontSendNotification);
        actionResults_.record(GuideOperation::saveProject, false, "Project saved.");
        saved = true;
        tidyWorkspaces();
    }
    catch (const std::exception& failure)
    {
        actionStatusLabel_.setText(fromUtf8(failure.what()), juce::dontSendNotification);
        actionResults_.record(GuideOperation::saveProject, true, std::string("Save failed: ") + failure.what());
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
