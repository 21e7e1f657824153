/*
 * Fixes how plain facts about a session become the guide's text: current step, headline, body,
 * status line and graph caption. Each table row edits default facts, so the tables record which
 * fact outranks which. Later tests cover a second stage: outcomes are recorded under an operation,
 * changes of setup, data or workspace put some of them out of date, and apply copies the one that
 * still holds for the page into the facts. The last test shortens a status for display, counting
 * characters rather than bytes.
 */
#include "app/presentation/GuideActionResults.h"
#include "app/presentation/GuidePresentation.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace gd = velmora::app::guidepresentation;
using gd::CaptureProgress;
using gd::GuideFacts;

namespace {

using Edit = std::function<void(GuideFacts&)>;

// Starts from the defaults, so a row shows only what differs from a fresh start. A changed default
// in GuideFacts can therefore move many rows at once.
GuideFacts facts(const Edit& edit)
{
    GuideFacts f;
    edit(f);
    return f;
}

// Setup passed with both paths checked.
void passed(GuideFacts& f)
{
    f.setupConfigured = f.leftPathChecked = f.rightPathChecked = f.setupPassed = true;
}

// Builds on a passed setup and sets neither a target nor a render, so the workflow stands at step
// 4 after this.
void bothAccepted(GuideFacts& f)
{
    passed(f);
    f.leftCapture = f.rightCapture = CaptureProgress::accepted;
}

// Closes the caption in the rows for pages 0 and 2. It is compared in full, including the blank
// line it starts with.
const std::string graphControls =
    "\n\nGRAPH CONTROLS\nClick a curve to inspect it; click empty space or press Escape to clear. Scroll or pinch to "
    "zoom. Shift-drag to pan. Double-click or Reset view to reset. With graph focus: + / - zoom, 0 resets.";

}  // namespace

// Several rows pin down which fact wins. A preview wins over an open stored measurement, and a
// stored measurement holds step 0 even with both captures accepted. An accepted left capture does
// not skip the setup either: without it the step stays 0.
TEST(GuidePresentation, WorkflowRowsSetTheCurrentStepAndItsMessage)
{
    // A progress value outside the named ones, 9 here, still gives step 2 but leaves headline and
    // body empty instead of borrowing a message that may not apply.
    const struct {
        const char* what;
        Edit edit;
        std::size_t step;
        std::string headline;
        std::string body;
    } rows[] = {
        {"preview", [](GuideFacts& f) { f.previewShown = true; f.storedMeasurementOpen = true; }, 0,
         "Response preview",
         "HD 800 response data, normalized near 1 kHz, is shown here to exercise the visualisation layer. Blue is "
         "Velmora Reference v0.1. This preview is for interface development only and does not represent a "
         "measurement or correction workflow."},
        {"saved response", [](GuideFacts& f) { bothAccepted(f); f.storedMeasurementOpen = true; }, 0,
         "Saved response open",
         "This native Velmora measurement is open exactly as saved for offline graph review. It was not "
         "recalculated; correction and export require a completed production profile."},
        {"nothing set up", [](GuideFacts&) {}, 0, "Connect your measurement setup",
         "Choose your devices in Audio and open QMX calibration there before measuring. Saved projects can be "
         "reviewed without audio setup."},
        {"one ear but no setup",
         [](GuideFacts& f) { f.leftCapture = CaptureProgress::accepted; }, 0, "Connect your measurement setup",
         "Choose your devices in Audio and open QMX calibration there before measuring. Saved projects can be "
         "reviewed without audio setup."},
        {"configured", [](GuideFacts& f) { f.setupConfigured = true; }, 1, "Check your setup",
         "Insert the QMXs and select Check setup in Audio. Test sound is optional and can be used before inserting "
         "them."},
        {"left path checked", [](GuideFacts& f) { f.setupConfigured = f.leftPathChecked = true; }, 1,
         "Complete the setup check", "Select Check setup in Audio to finish checking the microphone paths."},
        {"both paths checked",
         [](GuideFacts& f) { f.setupConfigured = f.leftPathChecked = f.rightPathChecked = true; }, 1,
         "Complete your setup", "Both signal paths have been checked. Complete the remaining setup information."},
        {"passed", passed, 2, "Measure Left",
         "Keep the headphone and QMX still, then measure the Left side. Stop unrelated playback."},
        {"left failed", [](GuideFacts& f) { passed(f); f.leftCapture = CaptureProgress::needsRetry; }, 2,
         "Repeat Left", "The Left recording has no response data. Check the audio connection, then try again."},
        {"left accepted", [](GuideFacts& f) { passed(f); f.leftCapture = CaptureProgress::accepted; }, 3,
         "Measure Right", "Keep the headphone and QMX still, then measure the Right side. Stop unrelated playback."},
        {"right failed",
         [](GuideFacts& f) {
             // The left capture has to be accepted for this row, because a left side that is not
             // yet measured or needs a retry holds the step at 2.
             passed(f);
             f.leftCapture = CaptureProgress::accepted;
             f.rightCapture = CaptureProgress::needsRetry;
         },
         3, "Repeat Right", "The Right recording has no response data. Check the audio connection, then try again."},
        {"unknown progress", [](GuideFacts& f) { passed(f); f.leftCapture = CaptureProgress{9}; }, 2, "", ""},
        {"both accepted", bothAccepted, 4, "Use the Velmora Reference",
         "Both measurements are recorded. Velmora Reference v0.1 is ready to define the correction."},
        {"target chosen", [](GuideFacts& f) { bothAccepted(f); f.targetSelected = true; }, 5, "Build the correction",
         "Create the stereo correction and its final playback render from the accepted measurements and target."},
        {"correction without render",
         [](GuideFacts& f) { bothAccepted(f); f.targetSelected = f.correctionReady = true; }, 5,
         "Finish the playback render",
         "The correction exists, but its final playback render is not ready. Build it again before listening or "
         "export."},
        {"render not saved",
         [](GuideFacts& f) { bothAccepted(f); f.targetSelected = f.correctionReady = f.renderReady = true; }, 6,
         "Save your completed profile",
         "The final Render is ready. Save the profile before using the local listening audition."},
        {"render saved",
         [](GuideFacts& f) {
             bothAccepted(f);
             f.targetSelected = f.correctionReady = f.renderReady = f.profileSaved = true;
         },
         6, "Your correction is ready",
         "Review the result, then listen with a local audio file or export the same final Render."},
        {"render without setup", [](GuideFacts& f) {
             // No setup fact and no correctionReady: accepted captures, a target and a saved
             // render are enough for step 6.
             f.leftCapture = f.rightCapture = CaptureProgress::accepted;
             f.targetSelected = f.renderReady = f.profileSaved = true;
         },
         6, "Your correction is ready",
         "Review the result, then listen with a local audio file or export the same final Render."},
    };
    for (const auto& row : rows) {
        const auto p = gd::makeGuidePresentation(facts(row.edit));
        EXPECT_EQ(p.currentStep, row.step) << row.what;
        EXPECT_EQ(p.headline, row.headline) << row.what;
        EXPECT_EQ(p.body, row.body) << row.what;
        // Has to hold before the loop indexes steps, so it ends the test instead of letting it
        // read past the end.
        ASSERT_EQ(p.steps.size(), 7u);
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(p.steps[i].index, int(i));
            EXPECT_EQ(p.steps[i].label, gd::stepLabels[i]);
            // State 2 marks a step before the current one, 1 the current one and 0 a step still
            // ahead. At step 3 the seven states read 2, 2, 2, 1, 0, 0, 0.
            EXPECT_EQ(p.steps[i].state, i < row.step ? 2 : i == row.step ? 1 : 0) << row.what << " step " << i;
        }
    }
    // The loop above compares the steps with stepLabels itself and would pass with any wording, so
    // the wording is fixed here as literals.
    EXPECT_EQ(std::vector<std::string_view>(gd::stepLabels.begin(), gd::stepLabels.end()),
              (std::vector<std::string_view>{"Set up", "Check paths", "Measure Left", "Measure Right", "Choose target",
                                             "Build correction", "Review & export"}));
}

// Page 3 joins the workflow only after both captures are accepted; before that it shows step 0,
// where page 1 with the same facts shows step 2. Page 7 knows only the two ends: 0 before both
// sides are accepted and 6 after, although the workflow itself would then be at 4.
TEST(GuidePresentation, PagesWithoutTheirOwnWorkflowStep)
{
    const struct {
        const char* what;
        Edit edit;
        std::size_t step;
    } cases[] = {
        {"engineering, both accepted", [](GuideFacts& f) { bothAccepted(f); f.page = 7; }, 6},
        {"engineering, one ear", [](GuideFacts& f) { passed(f); f.page = 7; }, 0},
        {"QMX before both ears", [](GuideFacts& f) { passed(f); f.page = 3; }, 0},
        {"projects before both ears", [](GuideFacts& f) { passed(f); f.page = 4; }, 0},
        {"QMX after both ears", [](GuideFacts& f) { bothAccepted(f); f.page = 3; }, 4},
        {"audio follows the workflow", [](GuideFacts& f) { passed(f); f.page = 1; }, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gd::makeGuidePresentation(facts(c.edit)).currentStep, c.step) << c.what;
}

TEST(GuidePresentation, PageTextsReplaceTheWorkflowMessage)
{
    // Runs the row's edit first and sets the page last, so an edit cannot undo the page. The
    // returned closure captures by value because it is called after onPage has returned and its
    // parameters are gone.
    auto onPage = [](int page, Edit edit = [](GuideFacts&) {}) {
        return [=](GuideFacts& f) {
            edit(f);
            f.page = page;
        };
    };
    // Puts the two capture states on top of a passed setup, since page 1 talks about captures only
    // once the setup has passed.
    auto accepted = [](CaptureProgress a, CaptureProgress b) {
        return [=](GuideFacts& f) {
            passed(f);
            f.leftCapture = a;
            f.rightCapture = b;
        };
    };
    using P = CaptureProgress;
    // On page 1 the left side is asked for first: with both sides in need of a retry the text
    // names Left, and an accepted right side alone still leads to Measure Left. On page 5 a
    // stopped playback outranks listening, and bypass outranks plain playing. A preview blocks
    // listening even with a saved render. An unknown page such as 12 keeps the workflow message.
    const struct {
        const char* what;
        Edit edit;
        std::string headline;
        std::string body;
    } cases[] = {
        {"audio, review", onPage(1, [](GuideFacts& f) { f.previewShown = true; }), "Audio",
         "Audio settings and path checks are available. Select Review to inspect the displayed response; acquisition "
         "setup is not required for review."},
        {"audio, not passed", onPage(1), "Audio",
         "Choose your output for listening. To measure, open QMX calibration, choose the input, then select Check "
         "setup."},
        {"audio, left failed", onPage(1, accepted(P::needsRetry, P::needsRetry)), "Audio",
         "Setup is ready. Select Retry Left after checking the QMX connection and fit."},
        {"audio, right failed", onPage(1, accepted(P::accepted, P::needsRetry)), "Audio",
         "Setup is ready. Select Retry Right after checking the QMX connection and fit."},
        {"audio, both", onPage(1, accepted(P::accepted, P::accepted)), "Audio",
         "Both captures are accepted. Open Measurements to manage takes, or Edit EQ to change the target."},
        {"audio, left accepted", onPage(1, accepted(P::accepted, P::notMeasured)), "Audio",
         "Left is accepted. Select Measure Right when ready."},
        {"audio, nothing measured", onPage(1, accepted(P::notMeasured, P::notMeasured)), "Audio",
         "Measurement setup passed setup checks. Select Measure Left when ready."},
        {"audio, right only", onPage(1, accepted(P::notMeasured, P::accepted)),
         "Audio", "Measurement setup passed setup checks. Select Measure Left when ready."},
        {"audio, otherwise", onPage(1, accepted(P{9}, P::accepted)), "Audio",
         "Measurement setup passed setup checks."},
        {"review, stored", onPage(2, [](GuideFacts& f) { f.storedMeasurementOpen = true; }), "Review",
         "Inspect the stored response. Correction actions are unavailable for this display-only data."},
        {"review, rendered", onPage(2, [](GuideFacts& f) { f.renderReady = true; }), "Review",
         "Inspect the response, correction or rendered prediction."},
        {"review", onPage(2), "Review", "Inspect the response. Use Target and Correction when available."},
        {"QMX", onPage(3), "Connect the QMXs safely",
         "Product ID and calibration files are optional. Check physical Left/Right connections. Never connect a QMX "
         "directly to 48 V phantom; use plug-in power or a protected adapter."},
        {"projects", onPage(4), "Open a saved Velmora project",
         "Select Open for a native Velmora project. Audio setup and setup checks are not required; external formats "
         "are not imported here."},
        {"listen, stopped",
         onPage(5, [](GuideFacts& f) { f.listeningStopped = f.listening = f.renderReady = true; }),
         "Playback unavailable",
         "Playback stopped because the output changed or became unavailable. Check the output before selecting Play "
         "again."},
        {"listen, bypassed", onPage(5, [](GuideFacts& f) { f.listening = f.listeningBypassed = true; }),
         "Listening with bypass",
         "The local file is playing unprocessed. The saved Render is bypassed. Select Bypass to hear the correction "
         "again."},
        {"listen, playing", onPage(5, [](GuideFacts& f) { f.listening = true; }), "Listening through your correction",
         "The selected local audio file is playing through the saved final Render. Select Stop to end playback."},
        {"listen, review", onPage(5, [](GuideFacts& f) { f.previewShown = f.renderReady = f.profileSaved = true; }),
         "Listening unavailable",
         "Local-file listening requires a completed saved final Render. You can still review this response."},
        {"listen, no render", onPage(5), "Listening unavailable",
         "Local-file listening requires a completed saved final Render. You can still review this response."},
        {"listen, saved", onPage(5, [](GuideFacts& f) { f.renderReady = f.profileSaved = true; }),
         "Listen to your correction",
         "Playback is stopped. Select Play to choose a local stereo audio file for the saved final Render."},
        {"listen, unsaved", onPage(5, [](GuideFacts& f) { f.renderReady = true; }), "Save before listening",
         "Save the completed calibration profile in Profile before selecting Play."},
        {"export, rendered", onPage(6, [](GuideFacts& f) { f.renderReady = true; }), "Export your correction",
         "Select Export to save the final Render as an Equalizer APO configuration."},
        {"export, review", onPage(6, [](GuideFacts& f) { f.renderReady = f.storedMeasurementOpen = true; }),
         "Export your correction",
         "Export requires a completed final Render. This response remains available for review."},
        {"engineering", onPage(7), "Engineering details",
         "Stored acquisition, QC and processing evidence is shown in the left sidebar. Historical fields may be "
         "unavailable."},
        {"workspace keeps the workflow message", onPage(0, bothAccepted), "Use the Velmora Reference",
         "Both measurements are recorded. Velmora Reference v0.1 is ready to define the correction."},
        {"unknown page keeps it too", onPage(12, bothAccepted), "Use the Velmora Reference",
         "Both measurements are recorded. Velmora Reference v0.1 is ready to define the correction."},
    };
    for (const auto& c : cases) {
        const auto p = gd::makeGuidePresentation(facts(c.edit));
        EXPECT_EQ(p.headline, c.headline) << c.what;
        EXPECT_EQ(p.body, c.body) << c.what;
    }
}

// Measuring or checking on either side decides headline, body and step whatever page is open, so
// page 6 shows step 2 while the left side is measured. If both sides are busy, the left one is
// named.
TEST(GuidePresentation, ACaptureInProgressOverridesEveryPage)
{
    using P = CaptureProgress;
    const struct {
        const char* what;
        P a, b;
        int page;
        std::size_t step;
        std::string headline;
        std::string body;
    } cases[] = {
        {"left measuring on export", P::measuring, P::notMeasured, 6, 2, "Measuring Left",
         "The sweep is playing. Keep the headphone, QMX, and cables still. Stop unrelated playback."},
        {"left checking on audio", P::checking, P::notMeasured, 1, 2, "Checking Left",
         "The recording is being checked. This normally takes only a moment."},
        {"right measuring", P::accepted, P::measuring, 0, 3, "Measuring Right",
         "The sweep is playing. Keep the headphone, QMX, and cables still. Stop unrelated playback."},
        {"right checking after both", P::accepted, P::checking, 5, 3, "Checking Right",
         "The recording is being checked. This normally takes only a moment."},
        {"left wins over right", P::measuring, P::checking, 2, 2, "Measuring Left",
         "The sweep is playing. Keep the headphone, QMX, and cables still. Stop unrelated playback."},
    };
    for (const auto& c : cases) {
        auto f = facts([&](GuideFacts& g) {
            passed(g);
            // A finished render is present on purpose: the step must still go back to the side
            // being captured.
            g.renderReady = true;
            g.leftCapture = c.a;
            g.rightCapture = c.b;
            g.page = c.page;
            // All three texts are filled so that an empty latestStatus below means they were held
            // back, not that there was nothing to show. On page 1 even the power warning gives
            // way.
            g.latestMessage = "Saved.";
            g.workspaceNotice = "Notice";
            g.safetyNotice = "Power warning";
        });
        const auto p = gd::makeGuidePresentation(f);
        EXPECT_EQ(p.headline, c.headline) << c.what;
        EXPECT_EQ(p.body, c.body) << c.what;
        EXPECT_EQ(p.currentStep, c.step) << c.what;
        EXPECT_TRUE(p.latestStatus.empty()) << c.what;
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(p.steps[i].state, i < c.step ? 2 : i == c.step ? 1 : 0) << c.what << " step " << i;
    }
}

// One order of choice is checked: the safety notice on pages 1 and 3, then the latest message,
// then the setup status on page 1 or the workspace notice on page 0. An open stored measurement
// drops those last two but not the latest message.
TEST(GuidePresentation, LatestStatusTakesTheFirstApplicableText)
{
    // Fills setup status and workspace notice in each row, so an empty result means that the page
    // or the review flag kept them out. An empty safety or latest text counts as absent.
    auto with = [](int page, std::string safety, std::string latest, bool review = false) {
        return facts([=](GuideFacts& f) {
            f.page = page;
            f.safetyNotice = safety;
            f.latestMessage = latest;
            f.setupStatus = "Setup status";
            f.workspaceNotice = "Workspace notice";
            f.storedMeasurementOpen = review;
        });
    };
    const struct {
        const char* what;
        GuideFacts facts;
        std::string status;
    } cases[] = {
        {"safety on audio", with(1, "Safety", "Latest"), "Safety"},
        {"safety on QMX", with(3, "Safety", "Latest"), "Safety"},
        {"safety elsewhere is not shown", with(0, "Safety", "Latest"), "Latest"},
        {"latest message", with(6, "", "Latest"), "Latest"},
        {"setup status on audio", with(1, "", ""), "Setup status"},
        {"not in review", with(1, "", "", true), ""},
        {"workspace notice", with(0, "", ""), "Workspace notice"},
        {"workspace notice not in review", with(0, "", "", true), ""},
        {"nothing for review page", with(2, "", ""), ""},
        {"latest message even in review", with(2, "", "Opened.", true), "Opened."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gd::makeGuidePresentation(c.facts).latestStatus, c.status) << c.what;
}

// The caption is built from lines in a fixed order: where the data comes from, the view, the
// smoothing, then the controls. Smoothing is reported for the level view and the prediction; the
// correction and exported views say it is not applied. An unknown view such as 8 takes the
// prediction's name but not its smoothing line.
TEST(GuidePresentation, GraphStatusNamesTheViewAndItsSmoothing)
{
    // A preview reads relative even with relativeLevels set to false, because its data is already
    // normalized. On page 1 a stored measurement leaves only its origin line, without view or
    // controls, and that line wins over the one for an open project.
    const struct {
        const char* what;
        Edit edit;
        std::string status;
    } cases[] = {
        {"fresh", [](GuideFacts&) {}, "Relative level (dB)\nDisplay smoothing: 1/12 octave" + graphControls},
        {"preview", [](GuideFacts& f) { f.previewShown = true; f.relativeLevels = false; },
         "Preview data — interface development only.\nRelative level (dB)\nDisplay smoothing: 1/12 octave\nThis "
         "preview is already normalized; raw transfer levels, correction and predicted views are unavailable." +
             graphControls},
        {"stored measurement off the graph pages",
         [](GuideFacts& f) { f.storedMeasurementOpen = true; f.projectOpen = true; f.page = 1; },
         "Native measurement opened as stored for offline review; not recalculated."},
        {"open project on review, raw levels",
         [](GuideFacts& f) { f.projectOpen = true; f.page = 2; f.relativeLevels = false; f.smoothingDenominator = 24; },
         "Completed native profile; stored final Render, not recalculated.\nRaw transfer level (dB)\nDisplay "
         "smoothing: 1/24 octave" + graphControls},
        {"correction view", [](GuideFacts& f) { f.graphView = 1; },
         "Correction\nDisplay smoothing: not applied" + graphControls},
        {"prediction, smoothing off", [](GuideFacts& f) { f.graphView = 2; f.smoothingOn = false; },
         "Rendered prediction\nDisplay smoothing: off" + graphControls},
        {"exported", [](GuideFacts& f) { f.graphView = 3; },
         "Exported EQ (includes common preamp)\nDisplay smoothing: not applied" + graphControls},
        {"unknown view", [](GuideFacts& f) { f.graphView = 8; },
         "Rendered prediction\nDisplay smoothing: not applied" + graphControls},
        {"export page", [](GuideFacts& f) { f.page = 6; }, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gd::makeGuidePresentation(facts(c.edit)).graphStatus, c.status) << c.what;
}

// A preview and a stored measurement both hide the step progress, but only the preview gets a
// kicker.
TEST(GuidePresentation, KickerAndStepProgressInReviewMode)
{
    const auto preview = gd::makeGuidePresentation(facts([](GuideFacts& f) { f.previewShown = true; }));
    EXPECT_EQ(preview.kicker, "VISUAL PREVIEW");
    EXPECT_FALSE(preview.showStepProgress);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // caption begins with the text.
    EXPECT_EQ(preview.graphStatus.rfind("Preview data — interface development only.\nRelative level (dB)", 0), 0u);

    const auto stored = gd::makeGuidePresentation(facts([](GuideFacts& f) { f.storedMeasurementOpen = true; }));
    EXPECT_EQ(stored.kicker, "");
    EXPECT_FALSE(stored.showStepProgress);

    const auto fresh = gd::makeGuidePresentation(GuideFacts{});
    EXPECT_TRUE(fresh.showStepProgress);
    EXPECT_EQ(fresh.kicker, "");
    EXPECT_EQ(fresh.details, "");
    EXPECT_EQ(fresh.steps[0].label, "Set up");
    EXPECT_EQ(fresh.headline, "Connect your measurement setup");
    EXPECT_EQ(fresh.latestStatus, "");
}

// Each operation keeps one slot, so a new result replaces the old one of the same operation, and
// page 4 chooses between the open and save slots. After the fourth record both hold problems, and
// the save, numbered 4, beats the open, numbered 2. Two successes then replace them, and the save,
// numbered 6, wins again.
TEST(GuideActionResults, EachPageRepeatsItsBestCurrentOutcome)
{
    using Op = gd::GuideOperation;
    gd::GuideActionResults results;
    // Starts from a marker text, so finding it in the result proves that apply left the message
    // alone rather than clearing it.
    auto shown = [&](int page) {
        return results.apply(facts([&](GuideFacts& f) { f.page = page; f.latestMessage = "unchanged"; }));
    };

    results.record(Op::saveProject, false, "Saved.");
    EXPECT_EQ(shown(4).latestMessage, "Saved.");
    EXPECT_FALSE(shown(4).latestNeedsAttention);
    EXPECT_EQ(shown(0).latestMessage, "unchanged");  // the workspace repeats nothing
    EXPECT_EQ(shown(3).latestMessage, "unchanged");
    EXPECT_EQ(shown(7).latestMessage, "unchanged");

    // A problem outranks a success, even an older one; among equals the newer wins.
    results.record(Op::openProject, true, "Cannot open.");
    results.record(Op::saveProject, false, "Saved again.");
    // The first save took number 1, the open took 2, and this second save took 3 in the slot it
    // shares with the first.
    EXPECT_EQ(results.results[1].sequence, 3u);
    EXPECT_EQ(shown(4).latestMessage, "Cannot open.");
    EXPECT_TRUE(shown(4).latestNeedsAttention);
    results.record(Op::saveProject, true, "Cannot save.");
    EXPECT_EQ(shown(4).latestMessage, "Cannot save.");
    results.record(Op::openProject, false, "Opened.");
    results.record(Op::saveProject, false, "Saved at last.");
    EXPECT_EQ(shown(4).latestMessage, "Saved at last.");

    const struct {
        Op operation;
        int page;
    } slots[] = {{Op::exportFiles, 6}, {Op::audioSetup, 1}, {Op::localListening, 5}, {Op::review, 2}};
    // Each of these four operations has a page of its own, and the page number in the text exposes
    // a result that turns up on the wrong one.
    for (const auto& s : slots) {
        results.record(s.operation, false, "done " + std::to_string(s.page));
        EXPECT_EQ(shown(s.page).latestMessage, "done " + std::to_string(s.page));
    }

    // New data hides every outcome until it is recorded again.
    results.dataReplaced();
    for (int page : {1, 2, 4, 5, 6})
        EXPECT_EQ(shown(page).latestMessage, "unchanged") << page;
    // Replacing the data hides past outcomes but does not close their slots, so a new record shows
    // at once.
    results.record(Op::saveProject, false, "Saved new work.");
    EXPECT_EQ(shown(4).latestMessage, "Saved new work.");
}

// Audio checks and playback are judged against the current setup, so a change hides them, a
// problem as much as a success. Exports and reviews do not depend on it and stay visible.
TEST(GuideActionResults, SetupChangesHideOnlyAudioAndListeningOutcomes)
{
    using Op = gd::GuideOperation;
    gd::GuideActionResults results;
    results.record(Op::audioSetup, true, "Check failed.");
    results.record(Op::localListening, false, "Playing.");
    results.record(Op::exportFiles, false, "Exported.");
    results.record(Op::review, false, "Reviewed.");
    results.setupChanged();
    // Here the facts carry no message of their own, so an empty string means that the outcome was
    // hidden.
    auto shown = [&](int page) { return results.apply(facts([&](GuideFacts& f) { f.page = page; })).latestMessage; };
    EXPECT_EQ(shown(1), "");
    EXPECT_EQ(shown(5), "");
    EXPECT_EQ(shown(6), "Exported.");
    EXPECT_EQ(shown(2), "Reviewed.");
}

TEST(GuideActionResults, OpenedAndSavedLastOnlyWhileTheWorkspaceIsTheOneOpenedOrSaved)
{
    using Op = gd::GuideOperation;
    gd::GuideActionResults results;
    auto projects = [&] { return results.apply(facts([](GuideFacts& f) { f.page = 4; })); };

    // Both successes sit in their own slots, and the save shows because its number is higher. Both
    // describe the workspace as it stood, so a single change has to retire them together.
    results.record(Op::openProject, false, "Project opened.");
    results.record(Op::saveProject, false, "Project saved.");
    EXPECT_EQ(projects().latestMessage, "Project saved.");
    // After a change the page shows what it would without either: the older
    // "opened" does not show through.
    results.workspaceChanged();
    EXPECT_EQ(projects().latestMessage, "");
    results.record(Op::saveProject, false, "Project saved.");
    EXPECT_EQ(projects().latestMessage, "Project saved.");
    // An accepted EQ revision changes the workspace; playback does not.
    results.playbackChanged();
    EXPECT_EQ(projects().latestMessage, "Project saved.");
    results.revisionAccepted();
    EXPECT_EQ(projects().latestMessage, "");

    // A failed save stays true of a changed workspace; other pages keep theirs.
    results.record(Op::exportFiles, false, "Exported.");
    // The same operation that was hidden as a success must now survive a change, so what puts a
    // record out of date depends on its outcome and not just on its operation.
    results.record(Op::saveProject, true, "Save failed: disk full");
    results.workspaceChanged();
    EXPECT_EQ(projects().latestMessage, "Save failed: disk full");
    EXPECT_EQ(results.apply(facts([](GuideFacts& f) { f.page = 6; })).latestMessage, "Exported.");
}

TEST(GuideActionResults, AudioChecksFinishOnlyOnTheSetupTheyBegan)
{
    gd::GuideActionResults results;
    auto audio = [&] { return results.apply(facts([](GuideFacts& f) { f.page = 1; })); };

    // The token ties the later result to the setup and data as they are now. The start message
    // fills the audio slot as record 1, and an accepted finish replaces it as record 2.
    const auto token = results.beginAudioCheck("Checking paths...");
    EXPECT_EQ(audio().latestMessage, "Checking paths...");
    EXPECT_TRUE(results.finishAudioCheck(token, true, "No signal on Left."));
    EXPECT_EQ(audio().latestMessage, "No signal on Left.");
    EXPECT_TRUE(audio().latestNeedsAttention);
    EXPECT_EQ(results.sequence, 2u);

    const auto stale = results.beginAudioCheck("Checking again...");
    // The setup moves on before the check ends. The finish is then refused with false and writes
    // nothing: the slot keeps its start text and the counter stays at 3. Otherwise a result for
    // the old setup would be shown as true of the new one.
    results.setupChanged();
    EXPECT_FALSE(results.finishAudioCheck(stale, false, "Paths confirmed."));
    EXPECT_EQ(results.results[3].stamp.text, "Checking again...");
    EXPECT_EQ(results.sequence, 3u);

    const auto old = results.beginAudioCheck("Checking once more...");
    // Replaced data puts a token out of date in the same way as a changed setup.
    results.dataReplaced();
    EXPECT_FALSE(results.finishAudioCheck(old, false, "Paths confirmed."));
}

TEST(GuideActionResults, AnOutcomeShowsOnThePageItWasDoneOnWhileItsStateHolds)
{
    using Op = gd::GuideOperation;
    gd::GuideActionResults results;
    auto shown = [&](int page) { return results.apply(facts([&](GuideFacts& f) { f.page = page; })); };

    // An export done on the workspace: shown there as done there, and on the
    // Export page as its operation's, nowhere else.
    results.record(Op::exportFiles, false, "Exported.", gd::workspacePage);
    EXPECT_EQ(shown(gd::workspacePage).latestMessage, "Exported.");
    // The workspace and the Export page carry the same text; this flag is the difference, true
    // only on the page named in record.
    EXPECT_TRUE(shown(gd::workspacePage).latestDoneHere);
    EXPECT_EQ(shown(gd::exportPage).latestMessage, "Exported.");
    EXPECT_FALSE(shown(gd::exportPage).latestDoneHere);
    EXPECT_EQ(shown(gd::projectsPage).latestMessage, "");

    // A device refused on the Engineering page, which repeats no operation of its own.
    results.record(Op::audioSetup, true, "Could not select audio device: busy", gd::engineeringPage);
    EXPECT_EQ(shown(gd::engineeringPage).latestMessage, "Could not select audio device: busy");
    EXPECT_TRUE(shown(gd::engineeringPage).latestNeedsAttention);
    // The refusal is tied to both data and setup, so a change of setup alone is enough to hide it.
    // The export outlasts that change and goes only when the data is replaced.
    EXPECT_EQ(results.results[3].stamp.describes, velmora::app::standing::data | velmora::app::standing::setup);
    results.setupChanged();
    EXPECT_EQ(shown(gd::engineeringPage).latestMessage, "") << "the refusal described the old setup";
    EXPECT_EQ(shown(gd::workspacePage).latestMessage, "Exported.") << "the export did not";
    results.dataReplaced();
    EXPECT_EQ(shown(gd::workspacePage).latestMessage, "");
}

TEST(GuideActionResults, RejectsAnUnknownOperationAfterCounting)
{
    gd::GuideActionResults results;
    // The counter is raised before the operation is checked, so a refused call still uses up a
    // number: two throws leave sequence at 2 with no slot written. Numbers therefore give an order
    // but may have gaps.
    EXPECT_THROW(results.record(gd::GuideOperation{8}, false, "x"), std::out_of_range);
    EXPECT_THROW(results.record(gd::GuideOperation{-1}, false, "x"), std::out_of_range);
    EXPECT_EQ(results.sequence, 2u);
    for (const auto& r : results.results)
        EXPECT_FALSE(r.recorded);
}

// The short text holds at most 200 characters. Longer text ends at its first sentence if a full
// stop and a space come early enough; otherwise it keeps 197 characters and adds three dots, which
// makes 200 again. Counting bytes would break this, as 200 dashes fill 600 bytes and must still
// stay whole.
TEST(LatestStatusText, ShortensTheFirstLineByCharacters)
{
    const std::string a120(120, 'a');
    // Makes 120 + 2 + 128 = 250 characters, with the sentence break right after the first 120.
    const std::string long250 = a120 + ". " + std::string(128, 'b');
    const std::string plain250(250, 'c');
    std::string dashes;  // 250 characters of three bytes each
    for (int i = 0; i < 250; ++i)
        dashes += "—";
    // With the parts added below this comes to 208 characters, so it must be cut, and the cut at
    // 197 falls between the two multi-byte characters: the first is kept and the second dropped.
    std::string mixed = std::string(196, 'x');  // the 197th and 198th characters are multi-byte
    mixed += "é—";
    mixed += std::string(10, 'y');

    // Works out the expected cut independently, stepping by the length that a UTF-8 lead byte
    // announces: one byte below 0x80, two below 0xe0, three below 0xf0, otherwise four. The text
    // must be well formed and start on a lead byte. A count beyond the end returns the whole
    // string.
    auto firstCharacters = [](const std::string& utf8, std::size_t count) {
        std::size_t i = 0;
        std::size_t seen = 0;
        while (i < utf8.size() && seen < count) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            ++seen;
        }
        return utf8.substr(0, i);
    };

    // The full text is trimmed at both ends but keeps its inner line breaks; the short text takes
    // the first line only, ended by a line feed or a carriage return. A break at position 0 would
    // leave a sentence without words and is passed over, and one after 200 characters comes too
    // late, so both rows are cut at 197.
    const struct {
        const char* what;
        std::string status;
        std::string full;
        std::string shortText;
    } cases[] = {
        {"first sentence", long250, long250, a120 + "."},
        {"no sentence break", plain250, plain250, std::string(197, 'c') + "..."},
        {"exactly 200 characters", std::string(200, 'd'), std::string(200, 'd'), std::string(200, 'd')},
        {"200 multi-byte characters stay whole", firstCharacters(dashes, 200), firstCharacters(dashes, 200),
         firstCharacters(dashes, 200)},
        {"multi-byte characters are never split", dashes, dashes, firstCharacters(dashes, 197) + "..."},
        {"a cut right after a two-byte character", mixed, mixed, std::string(196, 'x') + "é..."},
        {"break at the very start is not a sentence", ". " + plain250, ". " + plain250,
         firstCharacters(". " + plain250, 197) + "..."},
        {"break beyond 199 characters", std::string(200, 'e') + ". end" + std::string(10, 'f'),
         std::string(200, 'e') + ". end" + std::string(10, 'f'), std::string(197, 'e') + "..."},
        {"first line only", "  Saved.\nDetails follow\n", "Saved.\nDetails follow", "Saved."},
        {"carriage return ends a line", "Saved.\r\nMore", "Saved.\r\nMore", "Saved."},
        {"white space only", " \t\n", "", ""},
        {"file names in UTF-8", "Opened “Müller — Kopfhörer.vltavuno”.", "Opened “Müller — Kopfhörer.vltavuno”.",
         "Opened “Müller — Kopfhörer.vltavuno”."},
    };
    for (const auto& c : cases) {
        const auto text = gd::shortenLatestStatus(c.status);
        EXPECT_EQ(text.full, c.full) << c.what;
        EXPECT_EQ(text.shortText, c.shortText) << c.what;
    }
}
