// The one periodic driver of the window (5 Hz) and the teardown that brings
// every job and the live playback to a safe end.
#include "app/window/MainComponent.h"
#include "app/window/QueuedWindowEvents.h"

#include <chrono>

namespace velmora::app
{

void MainComponent::timerCallback()
{
    const std::string eqStatusBefore = eqStatus_;
    checkAudioTestTimeout();
    pollMeasurements();
    rememberSweepLevel();
    pollRecovery();
    finishCorrectionPreview();
    pollRefinement();
    pollStartupPlayback();
    if (liveController_ != nullptr)
        liveController_->poll(std::chrono::steady_clock::now());
    // Playback can stop by itself; a text that describes it gives way now,
    // not at the next full refresh.
    notePlaybackChoice();

    // A status this tick's jobs just set ("Ready. Refinement complete.")
    // stands long enough to be read before the word on playback takes its place.
    if (eqStatus_ != eqStatusBefore)
        eqStatusStandsUntil_ = juce::Time::getMillisecondCounter() + readingTimeMs;
    if (!eqOutcomeStanding())
        confirmAcceptedEq();

    if (audioTestRunning_)
    {
        auto& tile = audioTestIsPathCheck_ ? microphonePathTile_ : playbackPathTile_;
        tile.meterLevel = engine_.inputPeak.load();
        tile.repaint();
    }
    repaintIfOwnPaintingChanged();
    // Nothing repaints while the window idles, so nothing else may make the
    // loop read the events a reply brought along.
    wakeForQueuedWindowEvents(*this);
    refreshMappingChoices(true);
    refreshChannelPresentationOverlays();

    // Each end of an audition is reported once: the code is taken and reset in one step.
    switch (engine_.auditionState.exchange(0))
    {
    case 3:
        listeningStopped_ = true;
        recordListening(true, "Playback stopped: the output device changed or failed. Check the output, then select Play.");
        showOutcome(guidepresentation::GuideOperation::internalApply, true,
                    "Internal Apply stopped: playback device changed or failed.");
        break;
    case 2:
        listeningStopped_ = true;
        recordListening(true, "Playback stopped: stereo output is unavailable. Check the output, then select Play.");
        showOutcome(guidepresentation::GuideOperation::internalApply, true,
                    "Internal Apply stopped: stereo output is unavailable.");
        break;
    case 1:
        listeningStopped_ = false;
        recordListening(false, "Playback finished. Select Play to choose another file.");
        showOutcome(guidepresentation::GuideOperation::internalApply, false, "Internal Apply playback finished.");
        break;
    default:
        break;
    }
    if (!engine_.auditionActive.load() && internalApplyButton_.getButtonText() != "Play")
        internalApplyButton_.setButtonText("Play");

    if (!engine_.running.load())
    {
        refreshUi();
        return;
    }
    // While a capture or setup test runs only Abort and the running test's button work.
    measureButton_.setEnabled(false);
    abortButton_.setEnabled(true);
    repeatLeftButton_.setEnabled(false);
    repeatRightButton_.setEnabled(false);
    testSoundButton_.setEnabled(audioTestRunning_ && !audioTestIsPathCheck_);
    checkSetupTestButton_.setEnabled(audioTestRunning_ && audioTestIsPathCheck_);
}

namespace
{

const char* const eqPlaying = "This EQ is playing.";
const char* const eqReadyToHear = "This EQ is ready. Switch EQ on to hear it.";

} // namespace

bool MainComponent::eqOutcomeStanding() const
{
    // Wrap-safe: the counter's difference, read as signed.
    return static_cast<std::int32_t>(eqStatusStandsUntil_ - juce::Time::getMillisecondCounter()) > 0;
}

// The accepted EQ is in playback once the controller plays its render and the
// system output reaches it (an update that accepts a held run again accepts a
// render older than the newest). From then on the status follows EQ On/Off,
// and gives way once playback no longer plays that render.
void MainComponent::confirmAcceptedEq()
{
    const bool said = eqStatus_ == eqPlaying || eqStatus_ == eqReadyToHear;
    if ((!confirmPlaying_ && !said) || liveController_ == nullptr)
        return;
    const auto& state = liveController_->state();
    const auto accepted = currentRenderId();
    const bool inPlayback = accepted && state.status == live::LivePlaybackStatus::Running
                            && state.receivingSystemOutput && state.identity.renderId == *accepted;
    if (!inPlayback)
    {
        // A newer render of this EQ on its way to the playback that runs takes the word's
        // place once it is heard; until then the word stays rather than a blank between.
        const bool newerOnItsWay = confirmPlaying_ && accepted && state.status == live::LivePlaybackStatus::Running
                                   && state.receivingSystemOutput;
        if (said && !newerOnItsWay)
            eqStatus_.clear();
        return;
    }
    confirmPlaying_ = false;
    if (targetChangedSinceEq_)
        eqStatus_ = "Target changed - Update EQ";
    else
        eqStatus_ = state.bypassed ? eqReadyToHear : eqPlaying;
}

MainComponent::~MainComponent()
{
    closing_ = true;
    stopTimer();

    // Refinement is cancelled and joined; a finished preview is still
    // collected; the last autosave is written before the window goes.
    invalidateRefinement();
    if (refinementJob_.valid())
        refinementJob_.wait();
    if (previewJob_.valid())
    {
        previewJob_.wait();
        finishCorrectionPreview();
    }
    rememberSweepLevel(true);
    autosave_.wait();
    autosave_.makeDueNow();
    pollRecovery();
    autosave_.wait();
    // Its outcome taken too: a snapshot of the workspace just saved is noted as held.
    pollRecovery();

    if (liveController_ != nullptr)
        liveController_->stop();
    setLookAndFeel(nullptr);
    sheetViewport_.setViewedComponent(nullptr, false);
}

} // namespace velmora::app
