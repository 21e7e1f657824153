// The window's explanatory texts that are not guide texts: the EQ status as
// shown, the centre status, the graph's caption and description (which EQ the
// curves show and whether it is the one playing), the technical diagnostics
// and the fitted filters.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/widgets/TextInPlace.h"
#include "app/workflow/ChannelPresentation.h"
#include "core/acquisition/AcquisitionPreflight.h"
#include "core/dsp/CaptureDiagnostics.h"

#include <cmath>

namespace velmora::app
{

namespace
{

using guidepresentation::CaptureProgress;

// The number of decimals is kept even for trailing zeros, so 1.5 with two decimals reads "1.50"
// and columns of values stay comparable.
juce::String fixed(double value, int decimals)
{
    return juce::String(value, decimals);
}

// The text up to its first line feed, whole: the places that show it wrap and
// scroll, and a sentence cut at a length loses its last words.
juce::String firstLine(const juce::String& text)
{
    return text.upToFirstOccurrenceOf("\n", false, false);
}

// Lists are equal only element by element; a NaN never equals.
bool sameList(const std::vector<double>& a, const std::vector<double>& b)
{
    // Checked first so that b[i] below stays within its bounds. Two empty lists are equal.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// Compares exactly and in order: the same filters in another sequence are a different fit, and so
// is a change in the last bit of a value. The RMS residual is not compared.
bool sameFit(const core::PeqFitChannel& a, const core::PeqFitChannel& b)
{
    if (a.filters.size() != b.filters.size())
        return false;
    for (size_t i = 0; i < a.filters.size(); ++i)
    {
        const auto& x = a.filters[i];
        const auto& y = b.filters[i];
        if (x.type != y.type || !(x.frequency_hz == y.frequency_hz) || !(x.gain_db == y.gain_db) || !(x.q == y.q))
            return false;
    }
    return sameList(a.frequency_hz, b.frequency_hz) && sameList(a.fitted_db, b.fitted_db);
}

// Every list of the curve, not only those the filters were fitted to.
bool sameCurve(const core::CorrectionCurve& a, const core::CorrectionCurve& b)
{
    return sameList(a.frequency_hz, b.frequency_hz) && sameList(a.measured_relative_db, b.measured_relative_db)
           && sameList(a.target_db, b.target_db) && sameList(a.unregularized_error_db, b.unregularized_error_db)
           && sameList(a.desired_correction_db, b.desired_correction_db)
           && sameList(a.predicted_corrected_db, b.predicted_corrected_db);
}

// Gives the first match, or null when there is none. The pointer leads into the vector itself, so
// it holds only until that vector is changed or destroyed.
template <typename Record, typename Match>
const Record* findRecord(const std::vector<Record>& records, Match match)
{
    for (const auto& record : records)
        if (match(record))
            return &record;
    return nullptr;
}

} // namespace

void MainComponent::setEqStatus(std::string text, unsigned describes)
{
    notePlaybackChoice();
    eqStatus_ = text;
    // The stamp keeps its own copy of the text with the action state it was made in.
    // confirmAcceptedEq() writes eqStatus_ without renewing the stamp, so the two texts can
    // differ. The copy into eqStatus_ has to come before this move empties the parameter.
    eqStatusStamp_ = { .text = std::move(text), .madeIn = actionResults_.state, .describes = describes };
}

// Worked out anew at each call from the status, its stamp and the present action state, so callers
// see the effect of a later action without anyone clearing eqStatus_.
std::string MainComponent::shownEqStatus() const
{
    return standing::shown(eqStatus_, eqStatusStamp_, actionResults_.state);
}

// Picks one title and text from a chain in which the first true condition wins, so the order of
// the branches is their priority: running work, then problems, then the next step to take. Moving
// a branch changes which message hides which. refreshGraphContext() reads the chosen texts back
// from activityText_ and activityDetailText_.
void MainComponent::refreshCentreStatus(const guidepresentation::GuideFacts& facts, bool graphShowsCurves)
{
    activityText_.clear();
    activityDetailText_.clear();
    juce::String title;
    juce::String text;
    bool attention = false;
    const auto& session = workflow_.session();
    const bool audioPage = facts.page == guidepresentation::audioPage;
    const bool leftAccepted = facts.leftCapture == CaptureProgress::accepted;
    const bool rightAccepted = facts.rightCapture == CaptureProgress::accepted;
    // Id 3 is the setup with a single mono QMX. It changes the wording for the second ear and
    // needs just the left calibration below.
    const bool oneMono = qmxSetupCombo_.getSelectedId() == 3;
    const juce::String side = audioTestSide_ == 0 ? "Left" : "Right";

    if (audioTestRunning_)
    {
        title = (audioTestIsPathCheck_ ? "Checking setup: " : "Test sound: ") + side;
        text = audioTestIsPathCheck_ ? "Checking playback and microphone capture automatically."
                                     : "Optional listening test. Check that you hear the sound.";
    }
    else if (awaitingLinkedRight_)
    {
        title = "Right is next";
        text = "Left was accepted. Keep the setup still for Right.";
    }
    else if (measurementAborted_)
    {
        title = "Measurement stopped";
        text = "Accepted takes are retained. Measure either ear when ready.";
    }
    else if (facts.leftCapture == CaptureProgress::measuring || facts.rightCapture == CaptureProgress::measuring)
    {
        const bool left = facts.leftCapture == CaptureProgress::measuring;
        // An ear that already has a stored id is being measured again. With leftId set and Left
        // measuring, the title is "Repeating Left"; with it empty, "Measuring Left". If both sides
        // report measuring, Left is named.
        const bool repeat = !(left ? session.leftId : session.rightId).empty();
        title = juce::String(repeat ? "Repeating " : "Measuring ") + (left ? "Left" : "Right");
        text = "Keep the setup still. You can stop the measurement.";
        if (graphShowsCurves)
            text << " The graph retains the previous results.";
    }
    else if (measurementMessage_.isNotEmpty())
    {
        title = "Action needs attention";
        text = measurementMessage_;
        attention = true;
    }
    else if (previewRunning_)
    {
        // Ranks below measurementMessage_ but above a failed EQ, so an earlier EQ failure is
        // hidden while a new preview is being calculated.
        title = "Calculating EQ";
        text = "Preparing a preview. Playback keeps its current correction.";
    }
    else if (!eqActivityText_.empty())
    {
        title = "EQ unchanged";
        text = firstLine(fromUtf8(eqActivityText_));
        attention = true;
    }
    else if (facts.latestNeedsAttention)
    {
        title = audioPage ? "Setup needs attention" : "Action needs attention";
        text = firstLine(fromUtf8(facts.latestMessage));
        attention = true;
    }
    else if (facts.leftCapture == CaptureProgress::needsRetry || facts.rightCapture == CaptureProgress::needsRetry)
    {
        title = "Recording unavailable";
        text = "No response data was recorded. Measure again when the audio connection is ready.";
        attention = true;
    }
    else if (leftAccepted && !rightAccepted)
    {
        // This branch and the next speak only when exactly one ear is accepted. With both or
        // neither accepted the chain goes on to the EQ, setup and page texts.
        title = "Right not measured";
        text = oneMono ? "Move your QMX to the right ear, then measure Right."
                       : "Left is retained. Measure Right to complete the pair.";
    }
    else if (rightAccepted && !leftAccepted)
    {
        title = "Left not measured";
        text = "Right is retained. Measure Left to complete the pair.";
    }
    else if (const auto eqStatus = fromUtf8(shownEqStatus()); eqStatus.startsWith("Preview unavailable:"))
    {
        // The status is recognised by its opening words, so a change to the "Preview unavailable:"
        // prefix where it is set must be made here too. Only its first line is shown.
        title = "Preview unavailable";
        text = firstLine(eqStatus);
        attention = true;
    }
    else if (audioPage && facts.setupPassed)
    {
        // The two audio page branches stand before the test for curves, so that page reports the
        // state of the setup even while the graph has results.
        title = "Setup checked";
        text = "Playback and capture checks passed for the current setup.";
    }
    else if (audioPage && facts.setupConfigured)
    {
        title = "Check your setup";
        text = "Insert the QMXs, then select Check setup.";
    }
    else if (graphShowsCurves)
    {
    }
    else if (facts.page == guidepresentation::qmxPage && (!qmxCalibrationLeft_ || (!oneMono && !qmxCalibrationRight_)))
    {
        // Reached only when no curves are shown; the empty branch above leaves title and text
        // blank so that nothing covers the graph. One mono QMX lacks calibration when the left one
        // is missing, two when either is.
        title = "Load QMX calibration";
        text = oneMono ? "Load the calibration file supplied with your QMX."
                       : "Use Load both for the supplied Left and Right files.";
    }
    else if (facts.setupPassed)
    {
        title = "Ready to measure";
        text = "Fit your QMXs securely, keep still, and select Measure Left or Right.";
    }
    else if (facts.setupConfigured)
    {
        title = "Check your setup";
        text = "Insert the QMXs, then select Check setup in Audio.";
    }
    else if (facts.page == guidepresentation::projectsPage)
    {
        title = "Open or start a project";
        text = "Open a Tavuno file or an older project folder. You can also measure a new pair.";
    }
    else if (liveRoute_)
    {
        title = "Listen or measure";
        text = "Open Listen for playback. To measure, load your QMX calibration and check the setup in Audio.";
    }
    else
    {
        title = "Choose your output";
        text = "Open Audio to choose headphones or speakers. Listening does not require a measurement.";
    }
    // Both strings may be empty here, which hands the canvas an empty guidance and tells
    // refreshGraphContext() to add no activity to its caption.
    activityText_ = title;
    activityDetailText_ = text;
    awakeningCanvas_.setGuidance(title, text, attention);
}

// Composes a short caption and a longer description for the graph. The caption is chosen by
// comparing the workspace's EQ with the one in playback, and the centre status is refreshed on the
// way because its text goes into both.
void MainComponent::refreshGraphContext()
{
    const auto* live = liveController_ != nullptr ? &liveController_->state() : nullptr;
    // View id 7 draws the playback filter itself, so the comparison with the workspace has no
    // bearing on it. This path returns before refreshCentreStatus(), which leaves the activity
    // texts as they were.
    if (graphViewCombo_.getSelectedId() == 7 && page_ != uipresentation::Page::review && live != nullptr
        && live->correctionLoaded)
    {
        responseGraph_.setContext("Applied playback EQ",
                                  "Acknowledged playback filter response including common EQ level matching, at the "
                                  "current playback sample rate. Excludes dynamic peak protection and physical "
                                  "device/BlackHole volume. Bypass shows 0 dB.");
        return;
    }
    // Playback counts as playing with or without an audible EQ; eqAudible is asked separately, so
    // "EQ off" and "no EQ playing" can be told from "stopped".
    const bool playing = live != nullptr && live->status == live::LivePlaybackStatus::Running
                         && live->receivingSystemOutput;
    const bool eqAudible = live != nullptr && eqHeard();

    // Whether the EQ playing is exactly the workspace's current one.
    const core::RunRecord* run = nullptr;
    // Starts as different and turns false only on full proof of equality. A missing run, render,
    // correction or target therefore never leads to the caption "Workspace EQ: playing".
    bool differs = true;
    if (profile_)
        run = findRecord(profile_->runs,
                         [&](const core::RunRecord& r) { return r.run_id == profile_->current_accepted_run_id; });
    if (eqAudible && profile_ && eqTarget_ && correction_ && fit_ && run != nullptr)
    {
        const auto* render = findRecord(profile_->renders,
                                        [&](const core::RenderRecord& r) { return r.render_id == run->render_id; });
        const auto* correction = findRecord(
            profile_->corrections, [&](const core::CorrectionRecord& r) { return r.correction_id == run->correction_id; });
        // Id and version are both needed, since one target id may be stored in several versions.
        const auto* target = findRecord(profile_->targets, [&](const core::TargetRecord& r) {
            return r.target_id == run->selected_target_id && r.target_version == run->selected_target_version;
        });
        // Ids alone are not enough: the workspace may hold edited values while the accepted run
        // and the playing render keep their ids. So the target, both fits, both correction curves
        // and the predictions are compared by content as well.
        if (render != nullptr && correction != nullptr && target != nullptr)
            differs = !(live->identity.profileId == profile_->profile_id && live->identity.renderId == render->render_id
                        && eqTarget_->id == target->target_id && eqTarget_->version == target->target_version
                        && sameList(eqTarget_->hz, target->frequency_hz) && sameList(eqTarget_->db, target->magnitude_db)
                        && sameFit(fit_->left, render->materialized.left) && sameFit(fit_->right, render->materialized.right)
                        && sameCurve(correction_->left, correction->materialized.left)
                        && sameCurve(correction_->right, correction->materialized.right)
                        && sameList(fit_->predicted_left_db, render->predicted_left_db)
                        && sameList(fit_->predicted_right_db, render->predicted_right_db));
    }
    const bool editing = previewRunning_ || targetCurrent_.has_value();

    // The first true case wins. A failed apply outranks editing, and editing outranks an apply
    // under way. "Applying EQ" needs a pending confirmation, running playback and a workspace that
    // differs from what is heard; once they match, the caption becomes "Workspace EQ: playing".
    juce::String caption;
    if (presentationPreview_)
        caption = "Demonstration curves: not playback";
    else if (!eqActivityText_.empty())
        caption = "Apply failed: playback EQ unchanged";
    else if (editing)
        caption = eqAudible ? "Editing preview: previous EQ playing" : "Editing preview: not applied";
    else if (confirmPlaying_ && differs && playing)
        caption = "Applying EQ: preview not yet playing";
    else if (eqAudible)
        caption = differs ? "Workspace preview: different EQ playing" : "Workspace EQ: playing";
    else if (live != nullptr && live->status == live::LivePlaybackStatus::Waiting)
        caption = "Workspace preview: playback waiting";
    else if (live != nullptr && live->status == live::LivePlaybackStatus::Connecting)
        caption = "Workspace preview: playback connecting";
    else if (live != nullptr && live->routingEngaged && !live->receivingSystemOutput)
        caption = "Workspace preview: playback waiting";
    else if (playing)
        caption = live->correctionLoaded ? "Workspace preview: EQ off" : "Workspace preview: no EQ playing";
    else
        caption = "Workspace preview: playback stopped";

    juce::String description = "Shown: current workspace curves. Predicted is a calculation, not a new measurement.";
    if (targetCurrent_)
        description << " During a drag, any prediction still uses the previous fit until recalculation finishes.";
    description << "\n" << caption;
    if (!eqActivityText_.empty())
        description << "\n" << fromUtf8(eqActivityText_);
    // Names the loaded correction even when it is not heard, for example under bypass, whereas the
    // level matching further down is given only for an audible EQ.
    if (live != nullptr && live->correctionLoaded)
        description << "\nPlayback correction: " << fromUtf8(live->identity.profileId) << " / "
                    << fromUtf8(live->identity.renderId) << "\n" << fromUtf8(live->message);
    if (run != nullptr)
        description << "\nWorkspace correction: " << fromUtf8(run->render_id);
    description << "\nFitted and Predicted curves exclude shared stereo gain. Export uses its saved preamp; playback "
                   "uses EQ level matching instead. Both ears receive the same shared gain.";
    if (fit_)
        description << "\nWorkspace export preamp: " << fixed(fit_->common_preamp_db, 2) << " dB.";
    if (eqAudible)
        description << " Playback EQ level matching: " << fixed(live->playbackGainDb, 2) << " dB.";

    // A visible graph without any series counts as showing nothing, so the centre status then
    // gives the next step instead.
    const bool showsCurves = graphShowing() && !responseGraph_.interaction.frame.series.empty();
    // Has to run before activityText_ is read below, since this call fills it.
    refreshCentreStatus(currentGuideFacts(), showsCurves);
    if (activityText_.isNotEmpty())
    {
        // The activity takes the place of the caption's lead: "Right not measured" with "Workspace
        // EQ: playing" becomes "Right not measured | playing". The description took in the full
        // caption earlier, so nothing is lost there. After a failed apply the caption stays whole.
        description = "Activity: " + activityText_ + ". " + activityDetailText_ + "\n" + description;
        if (showsCurves && eqActivityText_.empty())
            caption = activityText_ + " | "
                      + (caption.contains(": ") ? caption.fromFirstOccurrenceOf(": ", false, false) : caption);
    }
    responseGraph_.setContext(caption, description);
}

// Builds the whole report as one text from the session, the target and the captures, and writes it
// to the editor at the end. It measures nothing itself, and values that a saved project does not
// hold are named as unavailable.
void MainComponent::refreshDiagnostics()
{
    const auto& session = workflow_.session();
    const auto& measurement = session.measurement;
    juce::String text;
    // A demonstration has no session data behind it, so its report ends here rather than listing
    // empty measurement fields.
    if (presentationPreview_ && previewResponse_)
    {
        text << "TECHNICAL DIAGNOSTICS\nSelect text to copy.\n\nPresentation preview only\nSource: external HD 800 S "
                "Left/Right frequency-response fixture\nRepresentation: relative dB, normalized near 1 kHz\nPoints per "
                "channel: "
             << static_cast<int>(previewResponse_->frequencies.size())
             << "\nProduction state: no raw recording, ESS deconvolution, linear IR, QC, calibration profile, "
                "correction, or Render is attached.\n";
        replaceTextInPlace(diagnosticsEditor_, text);
        return;
    }

    const auto mapping = selectedMapping();
    text << "TECHNICAL DIAGNOSTICS\nSelect text to copy.\n\nSetup diagnostics: "
         << fromUtf8(core::AcquisitionPreflight::validate(mapping, audioCapabilities_()).message()) << "\n";
    text << "Session: " << fromUtf8(session.provenance.session_id)
         << " | topology: " << fromUtf8(core::toString(session.provenance.measurement_topology))
         << " | plane: " << fromUtf8(session.provenance.reference_plane) << "\nInput: "
         << fromUtf8(measurement.input_device) << " | Output: " << fromUtf8(measurement.output_device) << " | "
         << fromUtf8(channelpresentation::formatSampleRate(measurement.sweep.sample_rate))
         << " | Processing: " << fromUtf8(measurement.processing_version) << "\nMapping: "
         << (measurement.acquisition_mapping.empty() ? juce::String("legacy/unspecified")
                                                     : fromUtf8(measurement.acquisition_mapping))
         << "\n";
    // The reference levels mean something only when valid is set; otherwise the reason is given in
    // place of numbers.
    const auto& normalization = measurement.normalization;
    if (normalization.valid)
        text << "Normalization (800-1250 Hz, unsmoothed median): L " << fixed(normalization.left_reference_db, 2)
             << " dB, R " << fixed(normalization.right_reference_db, 2) << " dB, L-R "
             << fixed(normalization.left_minus_right_db, 2) << " dB, common offset "
             << fixed(normalization.common_offset_db, 2) << " dB\n";
    else
        text << "Normalization: unavailable until both channels pass\n";
    text << "Target: "
         << (eqTarget_ ? fromUtf8(eqTarget_->name + " v" + eqTarget_->version + " | " + eqTarget_->referencePlane)
                       : juce::String("not selected"))
         << "\n";
    if (legacyProjectOpened_)
        text << "Acquisition metrics: not persisted by this saved-project format and intentionally not regenerated.\n";

    // Full scale 1.0 gives 0 dBFS and 0.5 about -6.0. The floor of 1e-30 turns silence into -600
    // dBFS, where log10(0) would give minus infinity.
    const auto dbfs = [](double linear) { return 20.0 * std::log10(std::max(linear, 1e-30)); };
    for (const bool left : { true, false })
    {
        const auto& ear = left ? measurement.left : measurement.right;
        const auto attempts = left ? session.left.attempts : session.right.attempts;
        text << (left ? "Left" : "Right") << " attempts " << static_cast<int>(attempts) << ": ";
        // An ear counts as not measured only when both the recording and the response are empty; a
        // response without its raw recording is still reported.
        if (ear.raw_recording.empty() && ear.response.frequency_hz.empty())
        {
            text << "not measured\n";
            continue;
        }
        // For an opened legacy project these fields were never loaded, and printing them would
        // pass defaults off as measured values.
        if (legacyProjectOpened_)
            text << "peak/RMS, headroom, ESS confidence, arrival, and artifact margin unavailable\n";
        else
            text << "peak " << fixed(dbfs(ear.raw_peak), 1) << " dBFS, RMS " << fixed(dbfs(ear.raw_rms), 1)
                 << " dBFS, headroom " << fixed(ear.headroom_db, 1) << " dB, ESS confidence "
                 << fixed(ear.correlation_confidence_db, 1) << " dB, arrival "
                 << juce::String(static_cast<juce::int64>(ear.ir_peak_index)) << ", artifact margin "
                 << fixed(ear.linear_response_confidence_db, 1) << " dB, harmonic isolation "
                 << (ear.qc.harmonic_isolation_failed ? "FAILED" : "valid") << "\n";
        // Without a stored message, a saved project is said to hold the accepted flags only, and
        // an unsaved one to have nothing available.
        text << "  Stored QC: "
             << (!ear.qc.message.empty() ? fromUtf8(ear.qc.message)
                                         : juce::String(projectSaved_ ? "accepted flags only" : "not available"))
             << "\n";
    }

    bool leftDone = false;
    bool rightDone = false;
    // Walks from the newest capture back and stops once both sides are found. With Left, Right,
    // Right in the list, the last Right is reported, the middle one skipped, then Left reported.
    for (auto take = session.captures.rbegin(); take != session.captures.rend() && !(leftDone && rightDone); ++take)
    {
        const bool left = take->side == core::ChannelSide::Left;
        if (left ? leftDone : rightDone)
            continue;
        (left ? leftDone : rightDone) = true;
        // A take with provenance is judged against the sweep it was recorded with; one without
        // falls back on the session's sweep, and its input is given as unknown.
        text << "\nLatest " << (left ? "Left" : "Right") << " take: " << fromUtf8(take->id) << ", input "
             << (take->provenance ? fromUtf8(take->provenance->inputDevice) : juce::String("unknown")) << "\n"
             << fromUtf8(core::recordingLevelDetails(take->measurement,
                                                     take->provenance ? take->provenance->sweep : measurement.sweep))
             << "\n";
    }
    replaceTextInPlace(diagnosticsEditor_, text);
}

// Lists the filters of the current fit for both ears. Without a fit it returns at once, and the
// editor keeps the text it had.
void MainComponent::refreshFilterList()
{
    if (!fit_)
        return;
    juce::String text;
    // A fit can be present without a correction, in which case "stored Render" stands in for the
    // policy version.
    text << "FITTED FILTER DETAILS\nSelect text to copy.\n\nPolicy "
         << (correction_ ? fromUtf8(correction_->version) : juce::String("stored Render")) << " | common stereo preamp "
         << fixed(fit_->common_preamp_db, 2) << " dB | headroom " << fixed(fit_->headroom_db, 2)
         << " dB\nPredicted view uses these rendered filters; preamp remains separate from spectral normalization.\n\n";
    for (const bool left : { true, false })
    {
        const auto& channel = left ? fit_->left : fit_->right;
        text << (left ? "LEFT" : "RIGHT") << " - RMS residual " << fixed(channel.rms_error_db, 2) << " dB\n";
        // Numbering starts again at 1 for each ear and follows the order of the filters in the
        // fit. An ear without filters shows just its heading and residual.
        int number = 1;
        for (const auto& filter : channel.filters)
            text << number++ << "  " << fromUtf8(core::toString(filter.type)) << "  " << fixed(filter.frequency_hz, 1)
                 << " Hz  " << fixed(filter.gain_db, 2) << " dB  Q " << fixed(filter.q, 2) << "\n";
        text << "\n";
    }
    replaceTextInPlace(filterListEditor_, text);
}

// Needs a live controller, as it is used without a check. While the cache is active the backend is
// asked once and later calls get a copy of that answer; otherwise each call asks the backend and
// leaves the cache untouched.
live::Capability MainComponent::liveCapabilities()
{
    if (!capabilityCacheActive_)
        return liveController_->backend().capability();
    if (!liveCapabilityCache_)
        liveCapabilityCache_ = liveController_->backend().capability();
    return *liveCapabilityCache_;
}

} // namespace velmora::app
