// The main window's side of the Measurements page: when the page is rebuilt or
// reused, what its callbacks do, the recording details and the remembered
// sweep level.
#include "app/window/MainComponent.h"

#include "app/review/ReviewExecutor.h"
#include "app/workflow/MeasurementTexts.h"

#include <cmath>

namespace velmora::app
{

namespace
{

juce::File sweepLevelFile(const juce::File& recoveryRoot)
{
    return recoveryRoot.getSiblingFile("sweep-level-dbfs");
}

} // namespace

std::string MainComponent::measurementIdentity() const
{
    return measurementtexts::measurementIdentity(sessionId_, static_cast<std::uint32_t>(measurementEpoch_),
                                                 workflow_.session());
}

void MainComponent::showMeasurements(const std::filesystem::path&)
{
    // The Measurements page itself (the take review) is not part of this build
    // yet: the window keeps the roster state, the view and the notice it would
    // hand to a new page, and shows the measurement state in its own texts.
    updateMeasurementSources();
    resized();
}

void MainComponent::openMeasurements(bool force)
{
    if (engine_.running.load())
        return;
    const bool reusable = !force && takeReview_ != nullptr && measurementIdentity() == measurementsIdentity_
                          && takeReview_->projectFolder() == std::filesystem::path(workflow_.session().source)
                          && takeReview_->sessionDisplayed() && !takeReview_->jobRunning()
                          && takeReview_->saveEpoch() == ReviewExecutor::application().registry().epoch();
    if (reusable)
    {
        measurementsPageOpen_ = true;
        takeReview_->setMeasurementLink(linkMeasurements_, canLinkMeasurements());
        updateMeasurementSources();
        takeReview_->setVisible(true);
        refreshUi();
        resized();
        return;
    }
    if (takeReview_ != nullptr)
    {
        rosterState_ = takeReview_->rosterState();
        savedReviewView_ = takeReview_->captureView();
    }
    measurementsPageOpen_ = true;
    measurementsIdentity_ = measurementIdentity();
    showMeasurements(workflow_.session().source);
}

void MainComponent::pollMeasurements()
{
    if (captureSetup_ == nullptr && measurementsPageOpen_ && measurementIdentity() != measurementsIdentity_)
        openMeasurements(false);
}

void MainComponent::updateMeasurementSources()
{
    // Only a page is told which takes and which average the current EQ uses.
    if (takeReview_ == nullptr)
        return;
}

// ---- Callbacks of the page ------------------------------------------------------

void MainComponent::pageRequestedMeasurement(bool right)
{
    const juce::Component::SafePointer<MainComponent> window(this);
    juce::MessageManager::callAsync([window, right] {
        auto* self = window.getComponent();
        if (self == nullptr)
            return;
        const auto& session = self->workflow_.session();
        const bool accepted = (right ? session.right.state : session.left.state) == 3;
        self->requestMeasurement(right ? core::ChannelSide::Right : core::ChannelSide::Left, accepted);
    });
}

void MainComponent::pageRosterChanged(const juce::var& state)
{
    if (juce::JSON::toString(rosterState_, false, 15) != juce::JSON::toString(state, false, 15))
        projectSaved_ = false;
    rosterState_ = state;
    if (!presentationPreview_)
        scheduleRecovery();
}

void MainComponent::pageEarsChanged(int ears)
{
    measureEars_ = ears;
    linkMeasurements_ = ears == 0;
}

void MainComponent::pageSmoothingChanged(int n)
{
    const int id = n == 0 ? 1 : n;
    editorDraftCombo_.setSelectedId(id, juce::dontSendNotification);
    smoothingCombo_.setSelectedId(id, juce::sendNotificationSync);
}

void MainComponent::showRecordingDetails()
{
    const auto headphone = juce::String::fromUTF8(captureHeadphone_.c_str());
    const auto condition = juce::String::fromUTF8(captureCondition_.c_str());
    std::optional<std::pair<juce::String, juce::String>> answer;
    if (editRecordingDetails_)
    {
        answer = editRecordingDetails_(headphone, condition);
    }
    else
    {
        juce::AlertWindow dialog("Recording details",
                                 "Enter headphones and setup once for future averaging. Existing measurements remain "
                                 "unchanged.",
                                 juce::MessageBoxIconType::NoIcon, this);
        dialog.addTextEditor("headphone", headphone, "Headphones");
        dialog.addTextEditor("condition", condition, "Setup / condition");
        dialog.addButton("Save", 1);
        dialog.addButton("Cancel", 0);
        if (dialog.runModalLoop() == 1)
            answer = std::make_pair(dialog.getTextEditorContents("headphone"), dialog.getTextEditorContents("condition"));
    }
    if (!answer)
        return;
    const auto newHeadphone = answer->first.trim().toStdString();
    const auto newCondition = answer->second.trim().toStdString();
    if (newHeadphone == captureHeadphone_ && newCondition == captureCondition_)
        return;
    captureHeadphone_ = newHeadphone;
    captureCondition_ = newCondition;
    sessionId_ = juce::Uuid().toString().toStdString();
    recordingDetailsChanged_ = true;
}

// ---- Sweep level -------------------------------------------------------------------

void MainComponent::restoreSweepLevel()
{
    sweepLevelDbfs_ = -12.0;
    const auto level = measurementtexts::parseSweepLevel(sweepLevelFile(recoveryRoot_).loadFileAsString().toStdString());
    if (level)
        sweepLevelDbfs_ = *level;
}

void MainComponent::setSweepLevel(double dbfs)
{
    if (engine_.running.load() || linkedPairActive_ || awaitingLinkedRight_ || !std::isfinite(dbfs))
        return;
    sweepLevelDbfs_ = std::clamp(dbfs, -60.0, 0.0);
    const auto file = sweepLevelFile(recoveryRoot_);
    const bool written = file.getParentDirectory().createDirectory().wasOk()
                         && file.replaceWithText(measurementtexts::formatSweepLevel(sweepLevelDbfs_), false, false, nullptr);
    if (!written)
    {
        linkedPairMessage_ = "Sweep level changed for this session, but could not be remembered.";
        refreshGuide();
    }
}

} // namespace velmora::app
