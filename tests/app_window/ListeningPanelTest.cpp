// The listening panel and the in-app audition in the real window, on the
// simulated machine whose system output plays into the BlackHole device.
#include "tests/app_window/WindowFixture.h"

#include "core/profile/ProfileDomain.h"
#include "tests/core_profile/ProfileFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace velmora::app::testing
{

namespace
{

// The simulated DAC that most of these tests choose. It is a juce::String because route() and the
// assertions compare it with names they have wrapped in juce::String first.
const juce::String dacName = sim::defaultDacName;

// The tests mix two ways in: they call the window's own methods through main, and they read or set
// its state through access(). What a test writes into that access object is seen by the window, so
// a scene can be set up by assigning a profile, a page or a flag and then calling a method or
// refreshUi().
class ListeningPanelTest : public WindowTest
{
protected:
    // Finds an output by its exact name in the list the controller's backend reports. If none
    // matches, the failure is recorded but the test goes on with an empty route, since a function
    // that returns a value cannot use a fatal assertion.
    live::OutputRoute route(const juce::String& name)
    {
        for (const auto& candidate : access().liveController->backend().outputs())
            if (juce::String(candidate.name) == name)
                return candidate;
        ADD_FAILURE() << "no output " << name;
        return {};
    }

    // The remembered output lies beside the recovery folder, not inside it. Moving the recovery
    // root therefore moves this file too, which the test with the blocked folder depends on.
    juce::File playbackOutputFile() { return access().recoveryRoot.getSiblingFile("playback-output"); }

    // The Listen page's record of the latest local-file playback outcome.
    const guidepresentation::GuideActionResults::Result& listening()
    {
        // The enum value is the index into the results, so localListening picks the slot that the
        // Play button's outcomes are written to.
        return access().actionResults.results[static_cast<std::size_t>(guidepresentation::GuideOperation::localListening)];
    }

    // Reads the file whole and without converting line ends, so a stray newline after the UID
    // would make the comparison fail. A file that is not there gives an empty string.
    std::string fileBytes(const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return bytes.toString().toStdString();
    }

    // Playback starts asynchronously, so the label is polled until it changes. "EQ OFF" is also
    // what the label says when an EQ is loaded but bypassed; a test that needs to tell the two
    // apart has to look at correctionLoaded as well.
    bool playingWithoutEq()
    {
        return waitUntil([&] { return access().playbackStatus.getText() == "EQ OFF"; });
    }

    // A stereo 1 kHz tone at 48 kHz, `seconds` long.
    juce::File toneFile(double seconds)
    {
        const auto file = scratch.getChildFile("tone.wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
        // Two channels of 24 bits at 48 kHz, with no metadata.
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 2, 24, {}, 0));
        // The writer owns the stream from here on and deletes it. If this pointer kept it too, it
        // would be deleted twice.
        stream.release();
        // 0.3 seconds gives 14400 frames, 5 seconds gives 240000.
        const int frames = static_cast<int>(seconds * 48000.0);
        juce::AudioBuffer<float> buffer(2, frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample(c, i, 0.25f * std::sin(2.0f * juce::MathConstants<float>::pi * 1000.0f * i / 48000.0f));
        // The writer is still open here. It is destroyed when the function returns, which
        // completes the WAV header and closes the stream before the caller can hand the file to
        // the player.
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
        return file;
    }
};

} // namespace

// One choice has several effects: the measurement output follows, the UID is written to disk and
// playback starts without EQ. The second half checks the two cases where a choice must leave all
// of this alone, the same output again and a measurement in progress.
TEST_F(ListeningPanelTest, ChoosingTheDacPlaysWithoutEqAndRemembersIt)
{
    // With this status the choice goes straight to playback. With status 0, used further down, the
    // same choice brings up the permission question first.
    sim::machine().setCaptureStatus(3);
    open();
    auto a = access();
    main->selectLiveOutput(route(dacName));
    EXPECT_EQ(a.liveStatusText, "Output selected. Playback uses no EQ until you enable it.");
    EXPECT_EQ(juce::String(a.engine.capabilities().outputDevice), dacName) << "the measurement output follows";
    // The file holds the device's UID while the window's route is looked up by name, so the two
    // checks use different constants.
    EXPECT_EQ(fileBytes(playbackOutputFile()), sim::defaultDacUid) << "the UID alone, no line end";

    // The graph caption and the button state below depend on playback having started, so nothing
    // after this makes sense if the wait fails.
    ASSERT_TRUE(playingWithoutEq());
    EXPECT_EQ(a.responseGraph.statusLabel.getText(), "Workspace preview: no EQ playing");
    EXPECT_TRUE(control("dock-4").getDescription().startsWith("EQ On/Off: No EQ. "));
    EXPECT_FALSE(control("sheet-11").isEnabled()) << "EQ On/Off needs a correction or a profile";

    // Choosing it again does not interrupt playback.
    const auto generation = a.liveController->state().generation;
    main->selectLiveOutput(route(dacName));
    EXPECT_EQ(a.liveController->state().generation, generation);

    // While measuring the choice is refused and nothing is written.
    playbackOutputFile().deleteFile();
    // Setting the flag is enough to put the window in its measuring state; no sweep has to run.
    a.audioTestRunning = true;
    main->selectLiveOutput(route("Sim Built-in Output"));
    EXPECT_EQ(a.liveStatusText, "Finish measurement before changing output.");
    // The refusal must also leave the route in memory as it was, not just the file.
    EXPECT_EQ(juce::String(a.liveRoute->name), dacName);
    EXPECT_FALSE(playbackOutputFile().exists());
}

// The only thing carried from the first window to the second is what was stored on disk. The
// second half never selects an output, so the route and the running playback can only come from
// the start-up code.
TEST_F(ListeningPanelTest, ANewWindowRestoresTheRememberedOutputWithoutEq)
{
    sim::machine().setCaptureStatus(3);
    open();
    main->selectLiveOutput(route(dacName));
    ASSERT_TRUE(playingWithoutEq());
    close();

    ::unsetenv("VELMORA_PRIORITY_UI");
    open();
    // Taken again after open(), because access obtained earlier would belong to the window that
    // was closed.
    auto a = access();
    ASSERT_TRUE(playingWithoutEq());
    ASSERT_TRUE(a.liveRoute.has_value());
    EXPECT_EQ(juce::String(a.liveRoute->name), dacName);
    // "EQ OFF" would also fit an EQ that is loaded and bypassed, so this makes sure none was
    // loaded at all.
    EXPECT_FALSE(a.liveController->state().correctionLoaded);
    // Restoring is silent. The sentence about the selected output belongs to a choice made by
    // hand.
    EXPECT_EQ(a.liveStatusText, "");
}

// Three situations: a prompt answered with yes, one answered with no, and the prompt that appears
// at start-up. The machine's prompt count is a running total, so each part compares it with a
// count taken just before.
TEST_F(ListeningPanelTest, PermissionIsAskedOnceAndItsAnswerIsSaid)
{
    struct Row
    {
        sim::PromptPolicy policy;
        std::string answer;
    };
    const std::vector<Row> rows {
        { sim::PromptPolicy::grant, "Audio access allowed." },
        { sim::PromptPolicy::deny, "Audio access was not allowed. Open Apple menu > System Settings > Privacy & "
                                   "Security > Microphone and enable Velmora." },
    };
    for (const auto& row : rows)
    {
        // Status and answer are set before the window opens, and again for each row, so the second
        // row gets a prompt of its own and does not inherit the first row's answer.
        sim::machine().setCaptureStatus(0);
        sim::machine().setPromptPolicy(row.policy);
        const int promptsBefore = sim::machine().promptsShown();
        open();
        auto a = access();
        main->selectLiveOutput(route(dacName));
        // Read at once, without pumping messages: the question is shown while the answer is still
        // outstanding.
        EXPECT_EQ(a.liveStatusText, "Allow audio access in the macOS permission dialog to enable Tavuno playback.");
        // A second request while the first is unanswered asks nothing more.
        main->requestPlaybackPermission(false);
        // Waits for the question to go away, not for the expected answer to come. A wrong sentence
        // then fails the next comparison and is printed, where waiting for the right one would
        // just time out.
        ASSERT_TRUE(waitUntil([&] { return a.liveStatusText != "Allow audio access in the macOS permission dialog to "
                                                                "enable Tavuno playback."; }));
        EXPECT_EQ(a.liveStatusText, row.answer);
        // One prompt for two requests, the one made by choosing the output and the direct one that
        // followed it.
        EXPECT_EQ(sim::machine().promptsShown(), promptsBefore + 1);
    }

    // At start-up the question is asked by itself, unless the interface has priority.
    sim::machine().setCaptureStatus(0);
    // With hold the prompt stays unanswered, so the question is still on screen when the last line
    // reads it.
    sim::machine().setPromptPolicy(sim::PromptPolicy::hold);
    int prompts = sim::machine().promptsShown();
    open();
    // That no prompt appears can only be shown by giving it time to appear. VELMORA_PRIORITY_UI is
    // still set at this point and is removed for the second window.
    pump(200);
    EXPECT_EQ(sim::machine().promptsShown(), prompts);
    ::unsetenv("VELMORA_PRIORITY_UI");
    open();
    // No output is selected in this part, so the extra prompt comes from start-up alone.
    ASSERT_TRUE(waitUntil([&] { return sim::machine().promptsShown() == prompts + 1; }));
    EXPECT_EQ(access().liveStatusText, "Allow audio access in the macOS permission dialog to enable Tavuno playback.");
}

// Failing to store the choice must not undo it: playback is still announced, and the failure is
// added to the same sentence.
TEST_F(ListeningPanelTest, AnOutputThatCannotBeRememberedSaysSo)
{
    sim::machine().setCaptureStatus(3);
    // A plain file stands where a folder would be needed. Neither the recovery folder nor the
    // playback-output file beside it can be created underneath, which makes the write fail without
    // touching permissions.
    const auto blocker = scratch.getChildFile("blocker");
    blocker.replaceWithText("not a folder");
    ::setenv("VELMORA_TEST_RECOVERY_ROOT", blocker.getChildFile("Recovery").getFullPathName().toRawUTF8(), 1);
    // The variable has to be set before this, since the window takes its recovery root from it
    // when it opens.
    open();
    main->selectLiveOutput(route(dacName));
    EXPECT_EQ(access().liveStatusText, "Output selected. Playback uses no EQ until you enable it. It could not be "
                                       "remembered for the next start.");
}

// The workspace target, correction and fit are built from the same accepted profile that is then
// played, so they agree at first. Each list is then changed by one value to show that the caption
// compares contents and notices a difference in any of the eight.
TEST_F(ListeningPanelTest, CaptionTellsWhetherTheWorkspaceEqIsTheOnePlaying)
{
    sim::machine().setCaptureStatus(3);
    open();
    auto a = access();
    auto profile = core::testing::fixtureProfile();
    const auto current = core::ProfileDomain::resolveCurrentAccepted(profile);
    // The workspace keeps its target under other field names than the profile does, so it is
    // copied field by field, id and version included.
    core::TargetDefinition target;
    target.id = current.target.target_id;
    target.version = current.target.target_version;
    target.hz = current.target.frequency_hz;
    target.db = current.target.magnitude_db;
    auto fit = current.render.materialized;
    // The predicted curves are taken from the render record. predicted_left_db is one of the lists
    // compared below, so it has to match what is playing.
    fit.predicted_left_db = current.render.predicted_left_db;
    fit.predicted_right_db = current.render.predicted_right_db;
    a.profile = profile;
    a.eqTarget = target;
    a.correction = current.correction.materialized;
    a.fit = fit;
    a.liveRoute = route(dacName);
    // With false as the last argument the EQ is heard from the start, which is why the label is
    // expected to reach "EQ ON" without a toggle.
    ASSERT_TRUE(a.liveController->start(profile, *a.liveRoute, false));
    ASSERT_TRUE(waitUntil([&] { return a.playbackStatus.getText() == "EQ ON"; }));
    main->refreshUi();
    EXPECT_TRUE(control("sheet-11").isEnabled()) << "EQ On/Off with a correction playing";
    EXPECT_EQ(a.responseGraph.statusLabel.getText(), "Workspace EQ: playing");

    // Any list of the workspace EQ that differs from the playing one, by one value.
    struct Edit
    {
        const char* name;
        std::function<void(std::vector<double>&)> change;
    };
    // Both edits touch index 1, hence the size check in the loop. The second one matters because
    // NaN compares false with everything: a test of the form "difference greater than a tolerance"
    // would take it for equal, and the caption would claim that this EQ is playing.
    const std::vector<Edit> edits {
        { "a value half a decibel away", [](auto& list) { list[1] += 0.5; } },
        { "a value that is not a number", [](auto& list) { list[1] = std::nan(""); } },
    };
    // Returns pointers into the window's live state, so an edit through them is what refreshUi()
    // sees. They are fetched again at each use instead of being held across a refresh. The choice
    // mixes left and right, so a comparison that skipped one ear would be caught.
    const auto lists = [&]() -> std::vector<std::vector<double>*> {
        return { &a.eqTarget->db,
                 &a.correction->left.measured_relative_db,
                 &a.correction->right.target_db,
                 &a.correction->left.unregularized_error_db,
                 &a.correction->right.desired_correction_db,
                 &a.correction->left.predicted_corrected_db,
                 &a.fit->right.fitted_db,
                 &a.fit->predicted_left_db };
    };
    for (const auto& edit : edits)
        for (size_t i = 0; i < lists().size(); ++i)
        {
            // A copy, so that the list can be put back after the check. Two edits over eight lists
            // make sixteen checks, each with exactly one list different.
            const auto kept = *lists()[i];
            ASSERT_GT(kept.size(), 1u) << i;
            edit.change(*lists()[i]);
            main->refreshUi();
            EXPECT_EQ(a.responseGraph.statusLabel.getText(), "Workspace preview: different EQ playing")
                << edit.name << " in list " << i;
            *lists()[i] = kept;
        }
    // With everything restored the first caption must return. Otherwise the sixteen checks above
    // could have passed on a caption that was merely stuck.
    main->refreshUi();
    ASSERT_EQ(a.responseGraph.statusLabel.getText(), "Workspace EQ: playing");

    main->toggleLivePlayback(); // EQ off: bypass
    ASSERT_TRUE(waitUntil([&] { return a.playbackStatus.getText() == "EQ OFF"; }));
    EXPECT_EQ(a.responseGraph.statusLabel.getText(), "Workspace preview: EQ off");
}

// The same status line serves the output sentence and the EQ messages. Toggling has to clear the
// output sentence, or it would hide the newer news about the EQ.
TEST_F(ListeningPanelTest, SwitchingTheEqSaysWhichWayItIsInsteadOfTheOutputSentence)
{
    sim::machine().setCaptureStatus(3);
    open();
    auto a = access();
    main->selectLiveOutput(route(dacName));
    ASSERT_TRUE(playingWithoutEq());
    // An EQ arrives while playback runs without it: it is loaded, still off.
    a.profile = core::testing::fixtureProfile();
    ASSERT_TRUE(a.liveController->applyCorrection(*a.profile, true)); // as "Update EQ" hands it over
    // Loading is asynchronous as well. Toggling before the correction is loaded would test a
    // different case.
    ASSERT_TRUE(waitUntil([&] { return a.liveController->state().correctionLoaded; }));
    EXPECT_TRUE(a.liveController->state().bypassed);
    main->openToolSheet(MainComponent::WorkspaceItem::listen);
    // Opening the Listen page does not clear the sentence by itself, so it is the toggle below
    // that removes it.
    EXPECT_EQ(a.liveStatusText, "Output selected. Playback uses no EQ until you enable it.");

    struct Row
    {
        const char* panel;
        const char* said;
    };
    // The order of the rows is fixed by the state before them: the EQ is loaded but bypassed, so
    // the first toggle turns it on and the second turns it off again.
    for (const auto& row : { Row { "EQ ON", "EQ is on." }, Row { "EQ OFF", "EQ is off. Music plays without correction." } })
    {
        main->toggleLivePlayback();
        ASSERT_TRUE(waitUntil([&] { return a.playbackStatus.getText() == row.panel; })) << row.panel;
        EXPECT_EQ(a.liveStatusText, "");
        EXPECT_EQ(a.guidePresentation().latestStatus, row.said);
    }
}

// The profile with one more run, its correction and render copied under new
// ids; accepted when `accept`, else the earlier run stays accepted, as when an
// update accepts a held run again.
core::CalibrationProfile withNewerRun(core::CalibrationProfile profile, bool accept)
{
    // The accepted run is resolved before anything is added, so the copies come from the earlier
    // run whatever accept says.
    const auto accepted = core::ProfileDomain::resolveCurrentAccepted(profile);
    auto run = accepted.run;
    auto correction = accepted.correction;
    auto render = accepted.render;
    // The three records refer to each other, so new ids alone are not enough. The correction names
    // its run, the render names its correction, and the run names both. A reference left unchanged
    // would tie the new run to the old render.
    run.run_id += "-next";
    correction.correction_id += "-next";
    correction.source_run_id = run.run_id;
    render.render_id += "-next";
    render.correction_id = correction.correction_id;
    run.correction_id = correction.correction_id;
    run.render_id = render.render_id;
    profile.runs.push_back(run);
    profile.corrections.push_back(correction);
    profile.renders.push_back(render);
    // Without this the new run is last in the list yet not the current one, which catches code
    // that takes the newest run for the accepted one.
    if (accept)
        profile.current_accepted_run_id = run.run_id;
    return profile;
}

// The controller plays the fixture profile throughout; only the window's own profile changes from
// row to row. The tick may confirm the EQ when the accepted render of that profile is the one
// being played.
TEST_F(ListeningPanelTest, TheTickConfirmsOnlyTheAcceptedRenderOnceItIsHeard)
{
    sim::machine().setCaptureStatus(3);
    open();
    auto a = access();
    const auto profile = core::testing::fixtureProfile();
    a.liveRoute = route(dacName);
    ASSERT_TRUE(a.liveController->start(profile, *a.liveRoute, false));
    ASSERT_TRUE(waitUntil([&] { return a.playbackStatus.getText() == "EQ ON"; }));

    struct Row
    {
        const char* name;
        core::CalibrationProfile profile;
        bool targetChanged;
        std::string status;
    };
    // The first and third rows hold the same extra run and differ only in which run is accepted.
    // The first must keep waiting, the third must be confirmed although a newer render exists.
    const std::vector<Row> rows {
        { "a newer render accepted is not heard yet", withNewerRun(profile, true), false, "Updating EQ." },
        { "the accepted render is heard", profile, false, "This EQ is playing." },
        { "an earlier render accepted again is heard", withNewerRun(profile, false), false, "This EQ is playing." },
        { "heard, but the target was edited since", profile, true, "Target changed - Update EQ" },
    };
    for (const auto& row : rows)
    {
        a.profile = row.profile;
        // Set again for each row, because a tick that confirms the EQ clears the flag.
        a.confirmPlaying = true;
        a.targetChangedSinceEq = row.targetChanged;
        a.eqStatus = "Updating EQ.";
        // Called directly, so the result does not depend on when the timer fires.
        a.tick();
        EXPECT_EQ(a.eqStatus, row.status) << row.name;
        // The flag stays set exactly while the status is unchanged, so a later tick can still
        // confirm the EQ.
        EXPECT_EQ(a.confirmPlaying, row.status == "Updating EQ.") << row.name << ": still waiting";
    }
}

// Three refusals in the order the window checks them: no profile, a profile that is not saved, and
// a saved one that cannot be resolved. None of them may get as far as the file dialog.
TEST_F(ListeningPanelTest, AuditionIsRefusedWithoutASavedProfile)
{
    open();
    auto a = access();
    a.page = uipresentation::Page::listen;
    main->toggleInternalApply();
    EXPECT_TRUE(shows("Save or reopen the completed calibration profile before internal Apply."));
    EXPECT_EQ(listening().stamp.text, "Save or reopen a completed profile before selecting Play.");
    EXPECT_TRUE(listening().needsAttention);

    a.profile = core::testing::fixtureProfile();
    main->toggleInternalApply();
    EXPECT_TRUE(shows("Save or reopen the completed calibration profile before internal Apply.")) << "unsaved changes";

    auto broken = core::testing::fixtureProfile();
    // Names a run that is not in the profile, so resolving the accepted run throws.
    broken.current_accepted_run_id = "run-gone";
    std::string rule;
    try
    {
        // The expected reason is taken from the domain code itself, so the test checks that the
        // window passes it on word for word and need not repeat the wording.
        core::ProfileDomain::resolveCurrentAccepted(broken);
    }
    catch (const std::exception& error)
    {
        rule = error.what();
    }
    // Still empty if nothing was thrown, in which case the comparisons below would prove nothing.
    ASSERT_FALSE(rule.empty());
    a.profile = broken;
    // Needed to get past the check for unsaved changes; otherwise the broken profile would never
    // be looked at.
    a.projectSaved = true;
    main->toggleInternalApply();
    EXPECT_TRUE(shows("Internal Apply unavailable: " + rule));
    EXPECT_EQ(listening().stamp.text, "Playback unavailable: " + rule);
    EXPECT_EQ(a.internalApplyButton.getButtonText(), "Play");
    EXPECT_TRUE(fileRequests.empty()) << "no file is asked for";
}

// Follows one audition from the dialog to its natural end, then starts another and stops it by
// hand. The sequence number of the action results serves as a counter: it shows both that a
// cancelled dialog records nothing and that the end is recorded once.
TEST_F(ListeningPanelTest, AShortFilePlaysToItsEndOnTheFirstTwoOutputsAndIsReportedOnce)
{
    open();
    auto a = access();
    a.page = uipresentation::Page::listen;
    a.profile = core::testing::fixtureProfile();
    a.projectSaved = true;

    // A cancelled dialog starts nothing and records nothing.
    const auto sequence = a.actionResults.sequence;
    // No file has been put into chosenFiles yet, so the dialog returns empty-handed, as when the
    // user cancels.
    main->toggleInternalApply();
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests.back().title, "Choose stereo audio for internal Apply");
    EXPECT_EQ(fileRequests.back().patterns, "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a");
    EXPECT_EQ(a.actionResults.sequence, sequence);
    EXPECT_FALSE(a.engine.auditionActive.load());

    const std::string device = a.engine.capabilities().outputDevice;
    auto& machine = sim::machine();
    // The taps are set before playback starts, so that the whole of the short file is recorded.
    for (int channel : { 0, 1 })
        machine.tapOutput(sim::blackHoleUid, channel);
    chosenFiles = { toneFile(0.3) };
    main->toggleInternalApply();
    ASSERT_TRUE(a.engine.auditionActive.load());
    // The three bytes are the UTF-8 form of the arrow. They need fromUTF8, because a juce::String
    // made from a plain literal expects ASCII.
    EXPECT_TRUE(shows("INTERNAL audition: tone.wav " + juce::String::fromUTF8("\xe2\x86\x92") + " "
                      + juce::String(device)
                      + " through the saved final Render. Bypass compares unprocessed file playback."));
    EXPECT_EQ(a.internalApplyButton.getButtonText(), "Stop");
    EXPECT_EQ(listening().stamp.text, "Local-file playback started. Use Bypass to compare, or Stop to finish.");

    // The end is noticed by a tick after the audio has run out, so the message arrives a little
    // later than the last sample.
    ASSERT_TRUE(waitUntil([&] { return test::ScreenTexts::of(*main).contains("Internal Apply playback finished."); }))
        << test::ScreenTexts::of(*main);
    const auto reported = a.actionResults.sequence;
    EXPECT_EQ(listening().stamp.text, "Playback finished. Select Play to choose another file.");
    EXPECT_FALSE(listening().needsAttention);
    pump(1000); // five more ticks
    EXPECT_EQ(a.actionResults.sequence, reported) << "the end is reported once";
    EXPECT_EQ(a.internalApplyButton.getButtonText(), "Play");

    // No outputs were chosen in the audio setup: the first two active ones carried the file.
    for (int channel : { 0, 1 })
    {
        float peak = 0.0f;
        for (const float sample : machine.outputTap(sim::blackHoleUid, channel))
            peak = std::max(peak, std::abs(sample));
        // The tone peaks at 0.25 and passes through the render's EQ, so its exact level is not
        // known here. The low limit only separates a channel that carried the file from a silent
        // one.
        EXPECT_GT(peak, 0.05f) << "channel " << channel;
    }

    // Stopping a running audition is a success of its own.
    chosenFiles = { toneFile(5.0) };
    main->toggleInternalApply();
    ASSERT_TRUE(a.engine.auditionActive.load());
    // The same button call stops playback while an audition is active, and no second file dialog
    // is involved.
    main->toggleInternalApply();
    EXPECT_TRUE(shows("Internal zidad Eroza stopped. The saved calibration is unchanged."));
    EXPECT_EQ(listening().stamp.text, "Playback stopped. Select Play to choose a local stereo file.");
    EXPECT_EQ(a.internalApplyButton.getButtonText(), "Play");
}

} // namespace velmora::app::testing
