// The window's own sentences, each table row a situation set up in the real
// component and the exact text a person would read.
#include "tests/app_window/WindowFixture.h"

#include "core/acquisition/AcquisitionPreflight.h"
#include "core/dsp/CaptureDiagnostics.h"

namespace velmora::app::testing
{

namespace
{

using core::ChannelSide;
using uipresentation::Page;

// Builds a session from one state number per ear. Going by the rows below, 0 is an ear not yet
// measured, 2 one that needs a retry and 3 an accepted one. Only an accepted ear gets a capture
// id, so (3, 0) fills leftId and leaves rightId as constructed.
core::CalibrationSession sessionWithStates(int left, int right)
{
    core::CalibrationSession session;
    session.left.state = left;
    session.right.state = right;
    if (left == 3)
        session.leftId = "left-attempt-1";
    if (right == 3)
        session.rightId = "right-attempt-1";
    return session;
}

// Gives a curve of 0 dB at octave steps from 20 Hz. Ten points result, the last at 10240 Hz,
// because the next doubling, 20480, passes the limit. Both vectors grow together, so each
// frequency has its magnitude.
core::FrequencyResponse flatResponse()
{
    core::FrequencyResponse response;
    for (double f = 20.0; f <= 20000.0; f *= 2.0)
    {
        response.frequency_hz.push_back(f);
        response.magnitude_db.push_back(0.0);
    }
    return response;
}

} // namespace

// Each row sets up one situation in a newly opened window and lets refreshUi derive the title and
// the detail from it. A situation that also fits an earlier rule of the component would show that
// rule's text, so a row must set no more than it needs.
TEST_F(WindowTest, CentreStatusNamesTheFirstSituationThatApplies)
{
    struct Row
    {
        const char* name;
        std::function<void(MainComponentTestAccess&)> set;
        juce::String title, text;
    };
    // Long enough to expose any shortening of the detail text. The row that uses it appends a
    // second line, which must not appear, while all 200 characters of the first line must.
    const juce::String longLine = juce::String::repeatedString("x", 200);
    const std::vector<Row> rows {
        { "setup check running",
          [&](MainComponentTestAccess& a) {
              // Both flags are needed: audioTestRunning alone is the listening test of the next
              // row, and audioTestIsPathCheck turns it into the setup check. Side 0 is written as
              // Left, side 1 as Right.
              a.audioTestRunning = true;
              a.audioTestIsPathCheck = true;
              a.audioTestSide = 0;
          },
          "Checking setup: Left", "Checking playback and microphone capture automatically." },
        { "test sound running",
          [&](MainComponentTestAccess& a) {
              a.audioTestRunning = true;
              a.audioTestSide = 1;
          },
          "Test sound: Right", "Optional listening test. Check that you hear the sound." },
        { "linked pair waits for Right", [&](MainComponentTestAccess& a) { a.awaitingLinkedRight = true; }, "Right is next",
          "Left was accepted. Keep the setup still for Right." },
        { "aborted", [&](MainComponentTestAccess& a) { a.measurementAborted = true; }, "Measurement stopped",
          "Accepted takes are retained. Measure either ear when ready." },
        { "measuring Left",
          [&](MainComponentTestAccess& a) {
              // The order matters: the workflow starts from an unmeasured session, is made ready,
              // and only then begins the Left measurement.
              a.workflow = core::CalibrationWorkflow(sessionWithStates(0, 0));
              a.workflow.setReady();
              a.workflow.beginMeasurement(ChannelSide::Left);
          },
          "Measuring Left", "Keep the setup still. You can stop the measurement." },
        { "repeating Right over a shown curve",
          [&](MainComponentTestAccess& a) {
              // Starting from two accepted ears keeps the id of the earlier Right take while its
              // state goes back to 1. Together with the stored Left curve this gives a repeat over
              // an existing graph, not a first measurement.
              auto session = sessionWithStates(3, 3);
              session.right.state = 1;
              session.measurement.left.response = flatResponse();
              a.workflow = core::CalibrationWorkflow(session);
          },
          "Repeating Right",
          "Keep the setup still. You can stop the measurement. The graph retains the previous results." },
        { "a message of the measurement flow", [&](MainComponentTestAccess& a) { a.measurementMessage = "The interface went away.\nTry again."; },
          "Action needs attention", "The interface went away.\nTry again." },
        { "calculating a preview", [&](MainComponentTestAccess& a) { a.previewRunning = true; }, "Calculating EQ",
          "Preparing a preview. Playback keeps its current correction." },
        { "a failed EQ update, its whole first line however long",
          [&](MainComponentTestAccess& a) { a.eqActivityText = (longLine + "\nsecond line").toStdString(); }, "EQ unchanged",
          longLine },
        { "a failed open on the Projects page",
          [&](MainComponentTestAccess& a) {
              // The failed result belongs to the opening of a project, and the row looks at it
              // from the Projects page. Without a recorded result the same page shows its ordinary
              // invitation, as the "Projects page" row expects.
              a.page = Page::projects;
              a.actionResults.record(guidepresentation::GuideOperation::openProject, true, "Open failed: broken.");
          },
          "Action needs attention", "Open failed: broken." },
        { "a recording without data",
          [&](MainComponentTestAccess& a) { a.workflow = core::CalibrationWorkflow(sessionWithStates(0, 2)); }, "Recording unavailable",
          "No response data was recorded. Measure again when the audio connection is ready." },
        { "Left accepted", [&](MainComponentTestAccess& a) { a.workflow = core::CalibrationWorkflow(sessionWithStates(3, 0)); },
          "Right not measured", "Left is retained. Measure Right to complete the pair." },
        { "Left accepted with one mono QMX",
          [&](MainComponentTestAccess& a) {
              // Selection 3 is the setup with one mono QMX. With the same accepted Left ear as in
              // the row above, the title stays and the detail changes to moving the microphone. No
              // notification is sent, so the selection's listeners do not run and refreshUi alone
              // produces the text.
              a.qmxSetup.setSelectedId(3, juce::dontSendNotification);
              a.workflow = core::CalibrationWorkflow(sessionWithStates(3, 0));
          },
          "Right not measured", "Move your QMX to the right ear, then measure Right." },
        { "Right accepted", [&](MainComponentTestAccess& a) { a.workflow = core::CalibrationWorkflow(sessionWithStates(0, 3)); },
          "Left not measured", "Right is retained. Measure Left to complete the pair." },
        { "preview unavailable", [&](MainComponentTestAccess& a) { a.eqStatus = "Preview unavailable: no level reference.\nmore"; },
          "Preview unavailable", "Preview unavailable: no level reference." },
        { "QMX page with one mono QMX and no file",
          [&](MainComponentTestAccess& a) {
              // The title matches that of the next row, but the advice depends on the setup: a
              // single QMX needs one file, a normal pair needs two.
              a.page = Page::qmx;
              a.qmxSetup.setSelectedId(3, juce::dontSendNotification);
          },
          "Load QMX calibration", "Load the calibration file supplied with your QMX." },
        { "QMX page with a normal pair and only Left",
          [&](MainComponentTestAccess& a) {
              a.page = Page::qmx;
              // A two-point calibration is enough to count as loaded. Only Left gets one, so the
              // pair is still incomplete and the page goes on asking for files.
              a.leftCalibration = core::MicrophoneCalibration::parse("20 0\n20000 0\n", "left.cal");
          },
          "Load QMX calibration", "Use Load both for the supplied Left and Right files." },
        { "Projects page", [&](MainComponentTestAccess& a) { a.page = Page::projects; }, "Open or start a project",
          "Open a Tavuno file or an older project folder. You can also measure a new pair." },
        { "an output chosen",
          [&](MainComponentTestAccess& a) {
              // Only the name is filled in. Having a route at all is enough to move the text on
              // from "Choose your output", which the last row expects when nothing is set.
              live::OutputRoute route;
              route.name = "Sim Headphone DAC";
              a.liveRoute = route;
          },
          "Listen or measure",
          "Open Listen for playback. To measure, load your QMX calibration and check the setup in Audio." },
        { "nothing yet", [](MainComponentTestAccess&) {}, "Choose your output",
          "Open Audio to choose headphones or speakers. Listening does not require a measurement." },
    };
    for (const auto& row : rows)
    {
        // Rows never undo what they set, so every row opens the window again; otherwise a flag
        // such as audioTestRunning would decide the rows after it. The access object is taken
        // after opening, so that it belongs to the window just opened.
        open();
        auto a = access();
        row.set(a);
        main->refreshUi();
        EXPECT_EQ(a.activityText, row.title) << row.name;
        EXPECT_EQ(a.activityDetail, row.text) << row.name;
    }
}

// Two different states, a running calculation and a dragged target, must give the same "not
// applied" caption. A default-constructed target is enough for the drag, so its presence counts
// and not its content.
TEST_F(WindowTest, GraphCaptionSaysWhichEqTheCurvesShow)
{
    struct Row
    {
        const char* name;
        bool preview;
        std::function<void(MainComponentTestAccess&)> set;
        juce::String caption;
    };
    const std::vector<Row> rows {
        { "presentation preview", true, [](auto&) {}, "Demonstration curves: not playback" },
        { "a failed apply", false, [](auto& a) { a.eqActivityText = "EQ unchanged: no fit."; },
          "Apply failed: playback EQ unchanged" },
        { "a preview being calculated", false, [](auto& a) { a.previewRunning = true; },
          "Editing preview: not applied" },
        { "a target drag", false, [](auto& a) { a.targetCurrent = core::TargetDefinition {}; },
          "Editing preview: not applied" },
        { "playback stopped", false, [](auto&) {}, "Workspace preview: playback stopped" },
    };
    for (const auto& row : rows)
    {
        // The presentation preview is chosen when the window opens and cannot come from the row's
        // setter, which runs only afterwards. This is why the flag has a field of its own.
        open(row.preview);
        auto a = access();
        row.set(a);
        main->refreshUi();
        EXPECT_EQ(a.responseGraph.statusLabel.getText(), row.caption) << row.name;
    }
}

TEST_F(WindowTest, MeasureButtonAndInstructionFollowTheStage)
{
    // The workflow is held as a function and built when its row runs. The setup number goes to the
    // QMX selector, where 3 means one mono microphone; the two "Left accepted" rows differ only in
    // that number and in the instruction.
    struct Row
    {
        const char* name;
        std::function<core::CalibrationWorkflow()> workflow;
        int setup;
        juce::String stage, button, instruction;
    };
    const auto ready = [] {
        core::CalibrationWorkflow w;
        w.setReady();
        return w;
    };
    const std::vector<Row> rows {
        { "ready", ready, 1, "Ready", "Measure Left",
          "Fit both Plugs securely, keep the headphone and cables still, then measure Left." },
        { "measuring Left",
          [&] {
              // Begins from the ready workflow, so this row goes through the same steps as a first
              // Left measurement.
              auto w = ready();
              w.beginMeasurement(ChannelSide::Left);
              return w;
          },
          1, "Measuring Left", "Measuring Left...", "Sweep in progress: keep the setup still. Abort is available." },
        { "Left needs retry", [] { return core::CalibrationWorkflow(sessionWithStates(2, 0)); }, 1, "Left needs retry",
          "Retry Left", "Check the Left Plug fit and connection, then retry. No Right capture has been changed." },
        { "Left accepted", [] { return core::CalibrationWorkflow(sessionWithStates(3, 0)); }, 1,
          "Left accepted - ready for Right", "Measure Right",
          "Left passed and is retained. Keep the fit still, then measure Right." },
        { "Left accepted, one mono QMX", [] { return core::CalibrationWorkflow(sessionWithStates(3, 0)); }, 3,
          "Left accepted - ready for Right", "Measure Right",
          "Left is saved. Move your QMX to the right ear, fit it securely, then measure Right." },
        { "measuring Right",
          [] {
              // No setReady call here: a workflow built from a session with an accepted Left ear
              // can begin Right directly.
              core::CalibrationWorkflow w(sessionWithStates(3, 0));
              w.beginMeasurement(ChannelSide::Right);
              return w;
          },
          1, "Measuring Right", "Measuring Right...", "Sweep in progress: keep the setup still. Abort is available." },
        { "Right needs retry", [] { return core::CalibrationWorkflow(sessionWithStates(0, 2)); }, 1,
          "Right needs retry", "Retry Right",
          "Check the Right Plug fit and connection, then retry. Accepted Left data is retained." },
        { "complete", [] { return core::CalibrationWorkflow(sessionWithStates(3, 3)); }, 1, "Measurement complete",
          "Measurement complete",
          "Both channels passed existing QC. Review the graph, continue, or optionally repeat/reseat either side; no "
          "acoustic score is applied." },
    };
    // One window serves all rows, unlike in the tables above, because each row replaces both
    // things it depends on: the workflow and the setup selection. A new row that sets anything
    // else would leak into the rows after it.
    open();
    for (const auto& row : rows)
    {
        auto a = access();
        a.workflow = row.workflow();
        a.qmxSetup.setSelectedId(row.setup, juce::dontSendNotification);
        main->refreshUi();
        EXPECT_EQ(a.measureTitle.getText(), row.stage) << row.name;
        EXPECT_EQ(a.measureButton.getButtonText(), row.button) << row.name;
        EXPECT_EQ(a.measureInstruction.getText(), row.instruction) << row.name;
        // The button's text follows the stage, but no row passes a setup check, so the button must
        // stay disabled even at the stages that invite a measurement.
        EXPECT_FALSE(a.measureButton.isEnabled()) << row.name << ": the setup check has not passed";
    }
}

// Reads the panel three times: for an empty session, for one with a measured Left ear, and for the
// same session marked as an old project. The first two comparisons cover the whole text, so any
// change of wording, order or line break shows up here.
TEST_F(WindowTest, DiagnosticsReadOutTheSessionAsStored)
{
    open();
    auto a = access();
    // This line depends on the simulated devices and the selected mapping, so it is computed with
    // the same validator instead of being written out. Being a lambda, it is evaluated anew for
    // each comparison.
    const auto setupLine = [&] {
        return "Setup diagnostics: "
               + core::AcquisitionPreflight::validate(main->selectedMapping(), a.engine.capabilities()).message() + "\n";
    };
    main->refreshDiagnostics();
    EXPECT_EQ(a.diagnostics.getText().toStdString(),
              "TECHNICAL DIAGNOSTICS\nSelect text to copy.\n\n" + setupLine()
                  + "Session:  | topology: mono-parallel-sequential | plane: blocked-ear-plug\n"
                    "Input:  | Output:  | 48 kHz | Processing: ess-harmonic-isolation-v4\n"
                    "Mapping: legacy/unspecified\n"
                    "Normalization: unavailable until both channels pass\n"
                    "Target: not selected\n"
                    "Left attempts 0: not measured\n"
                    "Right attempts 0: not measured\n");

    auto session = sessionWithStates(3, 0);
    session.provenance.session_id = "s-1";
    session.left.attempts = 2;
    auto& m = session.measurement;
    m.input_device = "Sim Mic Interface";
    m.output_device = "Sim Headphone DAC";
    // Shown in kilohertz with the decimal kept: 44100 becomes "44.1 kHz", while the empty session
    // above shows "48 kHz" without one.
    m.sweep.sample_rate = 44100.0;
    m.acquisition_mapping = "in 1/2 out 1/2";
    // The stored level figures are meant to be shown as they are. These two samples have an RMS of
    // about 0.395, or -8.1 dBFS, but the stored 0.1 must appear as -20.0 dBFS. The stored peak of
    // 0.5 gives 20 * log10(0.5), shown as -6.0 dBFS.
    m.left.raw_recording = { 0.5f, -0.25f };
    m.left.raw_peak = 0.5;
    m.left.raw_rms = 0.1;
    m.left.headroom_db = 6.04;
    m.left.correlation_confidence_db = 30.26;
    m.left.ir_peak_index = 24000;
    m.left.linear_response_confidence_db = 12.34;
    m.left.qc.message = "Accepted.";
    m.normalization.valid = true;
    // The four figures agree with each other: 1.234 - (-0.5) is 1.734, and the common offset is
    // minus the mean of both references, -(1.234 - 0.5) / 2 = -0.367. The panel rounds them to two
    // decimals, so 1.234 reads 1.23 and -0.367 reads -0.37.
    m.normalization.left_reference_db = 1.234;
    m.normalization.right_reference_db = -0.5;
    m.normalization.left_minus_right_db = 1.734;
    m.normalization.common_offset_db = -0.367;
    core::CaptureEvidence take;
    // Differs on purpose from the "left-attempt-1" that sessionWithStates put into leftId. The
    // "Latest Left take" line must name this entry of the captures list, not the accepted id.
    take.id = "left-attempt-2";
    take.side = ChannelSide::Left;
    // Copies the Left channel, so it has to come after all the values of m.left above; a figure
    // set later would be missing from the take and from the level details expected below.
    take.measurement = m.left;
    // Provenance needs a value before the next line can write through it, and the expected text
    // reads its sweep later on.
    take.provenance = core::CaptureProvenance {};
    take.provenance->inputDevice = "Sim Mic Interface";
    session.captures = { take };
    a.workflow = core::CalibrationWorkflow(session);
    core::TargetDefinition target;
    target.name = "Velmora Reference";
    target.version = "0.1";
    target.referencePlane = "blocked-ear-plug";
    a.eqTarget = target;
    main->refreshDiagnostics();
    EXPECT_EQ(a.diagnostics.getText().toStdString(),
              "TECHNICAL DIAGNOSTICS\nSelect text to copy.\n\n" + setupLine()
                  + "Session: s-1 | topology: mono-parallel-sequential | plane: blocked-ear-plug\n"
                    "Input: Sim Mic Interface | Output: Sim Headphone DAC | 44.1 kHz | Processing: "
                    "ess-harmonic-isolation-v4\n"
                    "Mapping: in 1/2 out 1/2\n"
                    "Normalization (800-1250 Hz, unsmoothed median): L 1.23 dB, R -0.50 dB, L-R 1.73 dB, common "
                    "offset -0.37 dB\n"
                    "Target: Velmora Reference v0.1 | blocked-ear-plug\n"
                    "Left attempts 2: peak -6.0 dBFS, RMS -20.0 dBFS, headroom 6.0 dB, ESS confidence 30.3 dB, arrival "
                    "24000, artifact margin 12.3 dB, harmonic isolation valid\n"
                    "  Stored QC: Accepted.\n"
                    "Right attempts 0: not measured\n"
                    "\nLatest Left take: left-attempt-2, input Sim Mic Interface\n"
                  + core::recordingLevelDetails(take.measurement, take.provenance->sweep) + "\n");

    // Only the flag changes; the measured figures are still in the session. The panel must
    // nevertheless call them unavailable, while the attempt count and the stored QC message
    // remain. The check looks for one passage, which also fixes the notice's place between the
    // target and the Left line.
    a.legacyProjectOpened = true;
    main->refreshDiagnostics();
    const auto text = a.diagnostics.getText().toStdString();
    EXPECT_NE(text.find("Target: Velmora Reference v0.1 | blocked-ear-plug\nAcquisition metrics: not persisted by this "
                        "saved-project format and intentionally not regenerated.\nLeft attempts 2: peak/RMS, headroom, "
                        "ESS confidence, arrival, and artifact margin unavailable\n  Stored QC: Accepted.\n"),
              std::string::npos)
        << text;
}

TEST_F(WindowTest, FilterListShowsEveryFilterOfBothEars)
{
    open();
    auto a = access();
    core::PeqFitResult fit;
    // The numbers carry more digits than the panel shows, so rounding is tested too: frequencies
    // keep one decimal (105.26 becomes 105.3), while gain, Q and residual keep two (-3.456 becomes
    // -3.46, 1.414 becomes 1.41).
    fit.common_preamp_db = -4.5;
    fit.headroom_db = 3.25;
    fit.left.rms_error_db = 0.123;
    fit.left.filters = { { core::FilterType::Peaking, 1000.0, -3.456, 1.414 },
                         { core::FilterType::LowShelf, 105.26, 2.0, 0.7 } };
    fit.right.rms_error_db = 1.5;
    fit.right.filters = { { core::FilterType::HighShelf, 8000.0, 1.25, 0.71 } };
    a.fit = fit;
    main->refreshFilterList();
    // Numbering starts again at 1 for the right ear, and each ear's block ends with an empty line,
    // the last one included.
    const std::string filters = "LEFT - RMS residual 0.12 dB\n"
                                "1  peaking  1000.0 Hz  -3.46 dB  Q 1.41\n"
                                "2  low_shelf  105.3 Hz  2.00 dB  Q 0.70\n"
                                "\n"
                                "RIGHT - RMS residual 1.50 dB\n"
                                "1  high_shelf  8000.0 Hz  1.25 dB  Q 0.71\n"
                                "\n";
    // No correction is set yet, so the policy reads "stored Render". The step after this one shows
    // the name of a correction taking that place.
    EXPECT_EQ(a.filterList.getText().toStdString(),
              "FITTED FILTER DETAILS\nSelect text to copy.\n\nPolicy stored Render | common stereo preamp -4.50 dB | "
              "headroom 3.25 dB\nPredicted view uses these rendered filters; preamp remains separate from spectral "
              "normalization.\n\n"
                  + filters);

    core::ContinuousCorrection correction;
    // Only the version is filled in, and it alone replaces the policy name. The preamp still reads
    // -4.50 dB because it comes from the fit, which has not changed.
    correction.version = "qmx-correction-v1.0";
    a.correction = correction;
    main->refreshFilterList();
    EXPECT_TRUE(a.filterList.getText().startsWith("FITTED FILTER DETAILS\nSelect text to copy.\n\nPolicy "
                                                  "qmx-correction-v1.0 | common stereo preamp -4.50 dB"));

    // Without a fit the panel keeps what it showed.
    a.fit.reset();
    main->refreshFilterList();
    // The version text got into the panel with the previous refresh, so finding it again shows
    // that this call neither cleared nor rewrote the list.
    EXPECT_NE(a.filterList.getText().indexOf("qmx-correction-v1.0"), -1);
}

} // namespace velmora::app::testing
