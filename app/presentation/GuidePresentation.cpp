/*
 * Turns a set of facts about the session into the guide's headline, body, current step and status
 * lines. Three phases write to one GuidePresentation in a fixed order, and a later phase replaces
 * what an earlier one set: the workflow gives the step and a first message, the page puts its own
 * message over it, and a running capture takes both back. Nothing is kept between calls, so the
 * same facts give the same text. Step states are derived from currentStep, so markSteps has to run
 * after each change of it.
 */
#include "app/presentation/GuidePresentation.h"

namespace velmora::app::guidepresentation {
namespace {

using Progress = CaptureProgress;

bool inProgress(Progress p)
{
    return p == Progress::measuring || p == Progress::checking;
}

void setMessage(GuidePresentation& presentation, std::string headline, std::string body)
{
    presentation.headline = std::move(headline);
    presentation.body = std::move(body);
}

// An accepted side would leave the earlier message standing, but neither caller passes one: the
// workflow picks a side still open, and the status phase picks one in progress.
void setCaptureMessage(GuidePresentation& presentation, Progress progress, bool left)
{
    const std::string side = left ? "Left" : "Right";
    switch (progress) {
    case Progress::notMeasured:
        setMessage(presentation, "Measure " + side,
                   "Keep the headphone and QMX still, then measure the " + side + " side. Stop unrelated playback.");
        break;
    case Progress::measuring:
        setMessage(presentation, "Measuring " + side,
                   "The sweep is playing. Keep the headphone, QMX, and cables still. Stop unrelated playback.");
        break;
    case Progress::checking:
        setMessage(presentation, "Checking " + side,
                   "The recording is being checked. This normally takes only a moment.");
        break;
    case Progress::needsRetry:
        setMessage(presentation, "Repeat " + side,
                   "The " + side + " recording has no response data. Check the audio connection, then try again.");
        break;
    default:
        break;
    }
}

void markSteps(GuidePresentation& presentation)
{
    // With currentStep 2, steps 0 and 1 become done, 2 current and the rest pending. The states
    // are recomputed from scratch, so a second run fully replaces the first.
    for (auto& step : presentation.steps) {
        const auto index = static_cast<std::size_t>(step.index);
        step.state = index < presentation.currentStep ? stepDone
                     : index == presentation.currentStep ? stepCurrent
                                                         : stepPending;
    }
}

// What the phases share, worked out once in makeGuidePresentation. It refers to the caller's facts
// rather than copying them, so it must not outlive that call.
struct Situation {
    const GuideFacts& facts;
    Progress a;
    Progress b;
    bool both;
    // Set for the preview or a stored measurement; it withholds the setup and workspace notices
    // and hides the step progress.
    bool review;
};

// Phase 1: where the workflow stands. The first matching row wins.
void describeWorkflow(GuidePresentation& p, const Situation& s)
{
    const GuideFacts& f = s.facts;
    // Preview and stored measurement come before every test of captures or setup, so facts about
    // those cannot change the workflow message for display-only data.
    if (f.previewShown) {
        p.currentStep = 0;
        p.kicker = "VISUAL PREVIEW";
        p.showStepProgress = false;
        setMessage(p, "Response preview",
                   "HD 800 response data, normalized near 1 kHz, is shown here to exercise the visualisation layer. "
                   "Blue is Velmora Reference v0.1. This preview is for interface development only and does not "
                   "represent a measurement or correction workflow.");
    } else if (f.storedMeasurementOpen) {
        p.currentStep = 0;
        setMessage(p, "Saved response open",
                   "This native Velmora measurement is open exactly as saved for offline graph review. It was not "
                   "recalculated; correction and export require a completed production profile.");
    } else if (f.page == engineeringPage) {
        // No message is set here or in the next row, because describePage writes one for these
        // pages. With both captures accepted the step is 6 even if no render is ready.
        p.currentStep = s.both ? 6 : 0;
    } else if (!s.both && (f.page == qmxPage || f.page == projectsPage)) {
        p.currentStep = 0;
    } else if (!s.both && !f.setupConfigured) {
        // The setup rows all require !s.both: once both captures are accepted, a lost or changed
        // setup no longer pulls the guide back to an early step.
        p.currentStep = 0;
        setMessage(p, "Connect your measurement setup",
                   "Choose your devices in Audio and open QMX calibration there before measuring. Saved projects can "
                   "be reviewed without audio setup.");
    } else if (!s.both && !f.setupPassed && !f.leftPathChecked) {
        p.currentStep = 1;
        setMessage(p, "Check your setup",
                   "Insert the QMXs and select Check setup in Audio. Test sound is optional and can be used before "
                   "inserting them.");
    } else if (!s.both && !f.setupPassed && !f.rightPathChecked) {
        p.currentStep = 1;
        setMessage(p, "Complete the setup check",
                   "Select Check setup in Audio to finish checking the microphone paths.");
    } else if (!s.both && !f.setupPassed) {
        p.currentStep = 1;
        setMessage(p, "Complete your setup",
                   "Both signal paths have been checked. Complete the remaining setup information.");
    } else if (!s.both) {
        // Left goes first. If right is accepted and left is not, the step is 2 and the message is
        // about left; only an accepted left moves the guide to right at step 3.
        const bool leftDone = s.a == Progress::accepted;
        p.currentStep = leftDone ? 3 : 2;
        setCaptureMessage(p, leftDone ? s.b : s.a, !leftDone);
    } else if (!f.targetSelected) {
        p.currentStep = 4;
        setMessage(p, "Use the Velmora Reference",
                   "Both measurements are recorded. Velmora Reference v0.1 is ready to define the correction.");
    } else if (!f.renderReady && f.correctionReady) {
        // This must precede the plain !renderReady row, which would otherwise also catch a
        // correction that exists and tell the person to create it.
        p.currentStep = 5;
        setMessage(p, "Finish the playback render",
                   "The correction exists, but its final playback render is not ready. Build it again before "
                   "listening or export.");
    } else if (!f.renderReady) {
        p.currentStep = 5;
        setMessage(p, "Build the correction",
                   "Create the stereo correction and its final playback render from the accepted measurements and "
                   "target.");
    } else if (f.profileSaved) {
        p.currentStep = 6;
        setMessage(p, "Your correction is ready",
                   "Review the result, then listen with a local audio file or export the same final Render.");
    } else {
        p.currentStep = 6;
        setMessage(p, "Save your completed profile",
                   "The final Render is ready. Save the profile before using the local listening audition.");
    }
    markSteps(p);
}

std::string audioPageBody(const Situation& s)
{
    const GuideFacts& f = s.facts;
    if (s.review)
        return "Audio settings and path checks are available. Select Review to inspect the displayed response; "
               "acquisition setup is not required for review.";
    if (!f.setupPassed)
        return "Choose your output for listening. To measure, open QMX calibration, choose the input, then select "
               "Check setup.";
    // When both sides need a retry, left is named first and right follows once left no longer
    // does.
    if (s.a == Progress::needsRetry)
        return "Setup is ready. Select Retry Left after checking the QMX connection and fit.";
    if (s.b == Progress::needsRetry)
        return "Setup is ready. Select Retry Right after checking the QMX connection and fit.";
    if (s.both)
        return "Both captures are accepted. Open Measurements to manage takes, or Edit EQ to change the target.";
    if (s.a == Progress::accepted && s.b == Progress::notMeasured)
        return "Left is accepted. Select Measure Right when ready.";
    if (s.a == Progress::notMeasured)
        return "Measurement setup passed setup checks. Select Measure Left when ready.";
    // Of the progress values used here, what remains is a capture in progress on left, or on right
    // after an accepted left. describeStatus then replaces this text with the capture message.
    return "Measurement setup passed setup checks.";
}

void describeListenPage(GuidePresentation& p, const Situation& s)
{
    const GuideFacts& f = s.facts;
    // A stop is tested before the readiness of the Render, so its reason is shown even when no
    // Render is ready. Bypass comes before plain listening because listening is true in both.
    if (f.listeningStopped)
        setMessage(p, "Playback unavailable",
                   "Playback stopped because the output changed or became unavailable. Check the output before "
                   "selecting Play again.");
    else if (f.listening && f.listeningBypassed)
        setMessage(p, "Listening with bypass",
                   "The local file is playing unprocessed. The saved Render is bypassed. Select Bypass to hear the "
                   "correction again.");
    else if (f.listening)
        setMessage(p, "Listening through your correction",
                   "The selected local audio file is playing through the saved final Render. Select Stop to end "
                   "playback.");
    else if (s.review || !f.renderReady)
        setMessage(p, "Listening unavailable",
                   "Local-file listening requires a completed saved final Render. You can still review this response.");
    else if (f.profileSaved)
        setMessage(p, "Listen to your correction",
                   "Playback is stopped. Select Play to choose a local stereo audio file for the saved final Render.");
    else
        setMessage(p, "Save before listening",
                   "Save the completed calibration profile in Profile before selecting Play.");
}

// Phase 2: every page other than the workspace has its own headline and body.
void describePage(GuidePresentation& p, const Situation& s)
{
    // Only the message changes here; the step and kicker stay as the workflow left them. The
    // workspace page falls to the default and keeps the workflow's message.
    const GuideFacts& f = s.facts;
    switch (f.page) {
    case audioPage:
        setMessage(p, "Audio", audioPageBody(s));
        break;
    case reviewPage:
        setMessage(p, "Review",
                   s.review         ? "Inspect the stored response. Correction actions are unavailable for this "
                                      "display-only data."
                   : f.renderReady ? "Inspect the response, correction or rendered prediction."
                                   : "Inspect the response. Use Target and Correction when available.");
        break;
    case qmxPage:
        setMessage(p, "Connect the QMXs safely",
                   "Product ID and calibration files are optional. Check physical Left/Right connections. Never "
                   "connect a QMX directly to 48 V phantom; use plug-in power or a protected adapter.");
        break;
    case projectsPage:
        setMessage(p, "Open a saved Velmora project",
                   "Select Open for a native Velmora project. Audio setup and setup checks are not required; "
                   "external formats are not imported here.");
        break;
    case listenPage:
        describeListenPage(p, s);
        break;
    case exportPage:
        setMessage(p, "Export your correction",
                   !s.review && f.renderReady
                       ? "Select Export to save the final Render as an Equalizer APO configuration."
                       : "Export requires a completed final Render. This response remains available for review.");
        break;
    case engineeringPage:
        setMessage(p, "Engineering details",
                   "Stored acquisition, QC and processing evidence is shown in the left sidebar. Historical fields "
                   "may be unavailable.");
        break;
    default:
        break;
    }
}

std::string latestStatusFor(const Situation& s)
{
    const GuideFacts& f = s.facts;
    // On the audio and QMX pages a safety notice hides the latest outcome, even a failed one. The
    // setup status and workspace notice are fallbacks, used only when there is no outcome to
    // repeat.
    if (!f.safetyNotice.empty() && (f.page == audioPage || f.page == qmxPage))
        return f.safetyNotice;
    if (!f.latestMessage.empty())
        return f.latestMessage;
    if (f.page == audioPage && !s.review)
        return f.setupStatus;
    if (f.page == workspacePage && !s.review)
        return f.workspaceNotice;
    return {};
}

std::string viewName(const GuideFacts& f)
{
    switch (f.graphView) {
    case 0:
        // The preview is already normalized, so it is labelled relative whatever relativeLevels
        // says.
        return f.previewShown || f.relativeLevels ? "Relative level (dB)" : "Raw transfer level (dB)";
    case 1:
        return "Correction";
    case 3:
        return "Exported EQ (includes common preamp)";
    default:
        return "Rendered prediction";
    }
}

std::string smoothingText(const GuideFacts& f)
{
    // Views other than 0 and 2 report this even with smoothing switched on. For those two, a
    // denominator of 6 gives "1/6 octave".
    if (f.graphView != 0 && f.graphView != 2)
        return "not applied";
    if (f.smoothingOn)
        return "1/" + std::to_string(f.smoothingDenominator) + " octave";
    return "off";
}

std::string graphStatusFor(const GuideFacts& f)
{
    std::string status;
    // The first match wins, so an open preview hides the lines for a stored measurement or
    // project.
    if (f.previewShown)
        status = "Preview data — interface development only.";
    else if (f.storedMeasurementOpen)
        status = "Native measurement opened as stored for offline review; not recalculated.";
    else if (f.projectOpen)
        status = "Completed native profile; stored final Render, not recalculated.";
    // Other pages get just the line about where the data came from, which is empty when none of
    // the three cases applies.
    if (f.page != workspacePage && f.page != reviewPage)
        return status;
    if (!status.empty())
        status += "\n";
    status += viewName(f) + "\nDisplay smoothing: " + smoothingText(f);
    if (f.previewShown)
        status += "\nThis preview is already normalized; raw transfer levels, correction and predicted views are "
                  "unavailable.";
    status += "\n\nGRAPH CONTROLS\nClick a curve to inspect it; click empty space or press Escape to clear. Scroll or "
              "pinch to zoom. Shift-drag to pan. Double-click or Reset view to reset. With graph focus: + / - zoom, 0 "
              "resets.";
    return status;
}

// Phase 3: a capture in progress overrides the page, then the status lines.
void describeStatus(GuidePresentation& p, const Situation& s)
{
    if (inProgress(s.a) || inProgress(s.b)) {
        const bool left = inProgress(s.a);
        setCaptureMessage(p, left ? s.a : s.b, left);
        p.latestStatus.clear();
        // The step may differ from the one the workflow chose: on the projects page it was 0, and
        // a left capture makes it 2. The states marked earlier are then stale, hence the second
        // markSteps.
        p.currentStep = left ? 2 : 3;
        markSteps(p);
    } else {
        p.latestStatus = latestStatusFor(s);
    }
    p.graphStatus = graphStatusFor(s.facts);
    // Done last and for both branches, so a capture in progress does not bring the step progress
    // back for display-only data.
    if (s.review)
        p.showStepProgress = false;
}

}  // namespace

GuidePresentation makeGuidePresentation(const GuideFacts& facts)
{
    GuidePresentation presentation;
    // The steps must exist before describeWorkflow, whose markSteps call walks this list. They
    // start pending, and each index equals its position, which is what currentStep is compared
    // with.
    for (std::size_t i = 0; i < stepLabels.size(); ++i)
        presentation.steps.push_back({static_cast<int>(i), std::string(stepLabels[i]), stepPending});

    const Progress a = facts.leftCapture;
    const Progress b = facts.rightCapture;
    const Situation situation{facts, a, b, a == Progress::accepted && b == Progress::accepted,
                              facts.previewShown || facts.storedMeasurementOpen};
    describeWorkflow(presentation, situation);
    describePage(presentation, situation);
    describeStatus(presentation, situation);
    return presentation;
}

}  // namespace velmora::app::guidepresentation
