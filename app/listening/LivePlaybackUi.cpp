// The listening panel: everything the computer plays, heard through the saved
// correction. Picks and remembers the physical output, starts and stops the
// routing, switches the EQ, offers the way back to a direct system output and
// draws the filters that are actually playing.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/presentation/GraphPresentation.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/Peq.h"
#include "live/BlackHoleBackend.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::app
{

namespace
{

// Gives a number a fixed text form for the graph key: 48000 becomes "48000.000000". Values that
// agree to six decimals give the same text and so count as unchanged.
std::string sixDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// 64-bit FNV-1a: each byte is XORed in before the multiplication, and the unsigned product wraps
// by design. It is used to tell graph contents apart, not for security.
std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text)
    {
        // The cast keeps bytes of 0x80 and above from being sign-extended, which would flip the
        // upper bits of the hash where char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

void MainComponent::initialiseLivePlaybackUi()
{
    // Created first because the handlers installed below use the controller without testing for
    // null.
    liveController_ = std::make_unique<live::LivePlaybackController>(live::makeBlackHoleBackend());
    // The question goes through a stored function, so restoreSystemOutput does not depend on this
    // dialog directly. It returns true only for "Switch output".
    liveConfirmHook_ = [this](juce::String question) {
        return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Switch to direct playback",
                                                  question, "Switch output", "Cancel", this, nullptr);
    };
    restoreOutputButton_.onClick = [this] { restoreSystemOutput(); };
    liveEqButton_.onClick = [this] { toggleLiveRouting(); };
    playbackOutputButton_.onClick = [this] { chooseLiveOutput(); };
    liveBypassToggle_.onClick = [this] { toggleLivePlayback(); };
    // This control only displays the correction's state, so it takes neither clicks nor keyboard
    // focus.
    savedRenderButton_.setInterceptsMouseClicks(false, false);
    savedRenderButton_.setWantsKeyboardFocus(false);

    // Start-up playback is posted to the message loop rather than run here, so the current call
    // finishes first. The SafePointer turns null if the component is deleted before the message
    // arrives. A presentation preview, or the environment variable being set to any value, skips
    // the start-up access altogether.
    if (std::getenv("VELMORA_PRIORITY_UI") == nullptr && !presentationPreview_)
        juce::MessageManager::callAsync([window = juce::Component::SafePointer<MainComponent>(this)] {
            if (window != nullptr)
                window->initialisePlaybackAccess();
        });
    refreshLivePlaybackUi();
}

// Narrower than auditionOrMeasurementBusy: an audition does not count here. Changing the output
// and start-up playback are held back by this test alone, so an audition does not block them.
bool MainComponent::measuringOrTesting() const
{
    return engine_.running.load() || audioTestRunning_;
}

bool MainComponent::auditionOrMeasurementBusy() const
{
    return measuringOrTesting() || engine_.auditionActive.load();
}

std::optional<std::string> MainComponent::currentRenderId() const
{
    if (!profile_)
        return std::nullopt;
    // The accepted run only names a render, so the render must also be found in the profile. A run
    // pointing to a render that is absent gives no id, and the panel then shows "No EQ" and
    // disables the audition button.
    for (const auto& run : profile_->runs)
        if (run.run_id == profile_->current_accepted_run_id)
            for (const auto& render : profile_->renders)
                if (render.render_id == run.render_id)
                    return render.render_id;
    return std::nullopt;
}

// Tells how the EQ is set, not whether sound is flowing: it can be true while the route is still
// connecting or waiting. The EQ toggle shows this value, and eqHeard adds the conditions for
// audible correction.
bool MainComponent::eqSwitchedOn() const
{
    if (liveController_ == nullptr)
        return false;
    const auto& state = liveController_->state();
    return state.routingEngaged && state.correctionLoaded && !state.bypassed;
}

bool MainComponent::eqHeard() const
{
    const auto& state = liveController_->state();
    return eqSwitchedOn() && state.status == live::LivePlaybackStatus::Running && state.receivingSystemOutput;
}

void MainComponent::notePlaybackChoice()
{
    if (liveController_ == nullptr)
        return;
    // The choice consists of routing, output and bypass only. Changes in status, such as from
    // connecting to running, therefore do not count as a new playback choice.
    const PlaybackChoice choice { .routing = liveController_->state().routingEngaged,
                                  .output = liveRoute_ ? liveRoute_->uid : std::string(),
                                  .bypassed = liveController_->state().bypassed };
    // Comparing with the last noted choice makes repeated calls harmless; playbackChanged is
    // reported once for each real change.
    if (choice == playbackChoice_)
        return;
    playbackChoice_ = choice;
    actionResults_.playbackChanged();
}

void MainComponent::refreshLivePlaybackUi()
{
    if (liveController_ == nullptr)
        return;
    const auto capability = liveCapabilities();
    // Availability is passed to the controller before its state is used, so the texts and enabled
    // flags below reflect the same capability.
    liveController_->refreshAvailability(capability);
    const auto& state = liveController_->state();
    using Status = live::LivePlaybackStatus;

    savedRenderButton_.setButtonText("Correction");
    // While a route is open, the controller's loaded correction is described, not the project's
    // profile. The two can differ after an edit, since an open route keeps playing what it was
    // given.
    if (state.routeOpen)
    {
        savedRenderButton_.setValueText(state.correctionLoaded ? "In use" : "No EQ");
        savedRenderButton_.setTooltip(state.correctionLoaded
                                          ? "Playing the current correction. Project edits do not interrupt playback."
                                          : "Playing without EQ.");
    }
    else if (const auto renderId = currentRenderId())
    {
        savedRenderButton_.setValueText("Loaded");
        savedRenderButton_.setTooltip("Profile: " + fromUtf8(profile_->profile_id) + "\nRender: " + fromUtf8(*renderId));
    }
    else
    {
        savedRenderButton_.setValueText("No EQ");
        savedRenderButton_.setTooltip("You can listen without a correction.");
    }

    liveEqButton_.setButtonText("Playback routing");
    juce::String routing;
    // Order matters: a missing capability hides every other status, and the route is consulted
    // only when no transitional or failed status applies.
    if (!capability.available)
        routing = "Unavailable";
    else if (state.status == Status::Connecting)
        routing = "Connecting";
    else if (state.status == Status::Stopping)
        routing = "Stopping";
    else if (state.status == Status::Waiting)
        routing = "Waiting";
    else if (state.status == Status::Failed)
        routing = "Retry";
    else
        routing = state.routeOpen ? "Running" : "Stopped";
    liveEqButton_.setValueText(routing);
    // Once routing is engaged the button must stay usable, because it is also the way to stop. A
    // route that is still open but no longer engaged disables it until the route has closed.
    // Starting needs an available device, a chosen output and no audition, measurement or test in
    // progress.
    if (state.routingEngaged || state.routeOpen)
        liveEqButton_.setEnabled(state.routingEngaged);
    else
        liveEqButton_.setEnabled(capability.available && liveRoute_.has_value() && !auditionOrMeasurementBusy());
    liveEqButton_.setTooltip(fromUtf8(capability.available ? state.message : capability.message));

    playbackOutputButton_.setValueText(liveRoute_ ? fromUtf8(liveRoute_->name)
                                                  : juce::String(capability.available ? "Choose" : "Unavailable"));
    // The output is locked for as long as a route is open; routing has to be stopped before this
    // button can offer another one.
    playbackOutputButton_.setEnabled(!state.routeOpen && playbackOutputButton_.isVisible()
                                     && !liveController_->backend().outputs().empty());

    // The same button has two jobs, and restoreSystemOutput makes the same test on routingEngaged,
    // so label and action agree.
    if (state.routingEngaged)
    {
        restoreOutputButton_.setButtonText("Stop routing");
        restoreOutputButton_.setValueText("Disconnect");
        restoreOutputButton_.setTooltip("Stop forwarding audio through Velmora. EQ Off and Original keep music playing.");
    }
    else
    {
        restoreOutputButton_.setButtonText("Restore output");
        restoreOutputButton_.setValueText("macOS playback");
        restoreOutputButton_.setTooltip("Return playback to the previous physical output");
    }
    // Stopping is tested first so that a second stop cannot be requested from here while the first
    // is under way. With routing off, the button needs a closed controller and a restore plan from
    // the backend.
    if (state.status == Status::Stopping)
        restoreOutputButton_.setEnabled(false);
    else if (state.routingEngaged)
        restoreOutputButton_.setEnabled(true);
    else
        restoreOutputButton_.setEnabled(!liveController_->isOpen()
                                        && liveController_->backend().outputRestorePlan().has_value());

    liveBypassToggle_.setButtonText("EQ On/Off");
    liveBypassToggle_.setStateTexts("EQ off", "EQ on");
    // The toggle is usable without a loaded correction if a profile exists, because
    // toggleLivePlayback can then load one into the running route.
    liveBypassToggle_.setEnabled(state.status == Status::Running && (state.correctionLoaded || profile_.has_value()));
    // Set without a notification, so that showing the state does not run the click handler and
    // switch the EQ again.
    liveBypassToggle_.setToggleState(eqSwitchedOn(), juce::dontSendNotification);

    // Audition and live routing exclude each other: an open route disables the audition button,
    // and toggleInternalApply stops the controller before it plays.
    internalApplyButton_.setEnabled(currentRenderId().has_value() && !state.routeOpen);
    bypassToggle_.setEnabled(!state.routeOpen && engine_.auditionActive.load());
}

// Moves one step towards corrected playback, depending on what is in place. An engaged route has
// its EQ switched or loaded, an idle one is started after any permission request, and with no
// output chosen the audio tool sheet opens.
void MainComponent::toggleLivePlayback()
{
    // A deliberate action ends the start-up attempts, which could otherwise start uncorrected
    // playback later.
    startupPlaybackPending_ = false;
    const auto& state = liveController_->state();
    if (state.routingEngaged)
    {
        if (profile_)
        {
            if (state.correctionLoaded)
            {
                liveController_->setBypassed(!state.bypassed);
                // An earlier sentence (such as "no EQ until you enable it") no
                // longer holds; the panel and the EQ status say which way the EQ now is.
                liveStatusText_.clear();
                confirmAcceptedEq();
            }
            else if (!liveController_->applyCorrection(*profile_, false))
            {
                liveStatusText_ = liveController_->state().message;
                refreshUi();
                return;
            }
            else
                liveStatusText_.clear();
        }
        else
        {
            // Without a profile there is nothing to switch on, so bypass is forced on rather than
            // flipped.
            liveController_->setBypassed(true);
            liveStatusText_ = "No EQ yet. Music is playing without correction.";
        }
    }
    else if (liveRoute_)
    {
        // Permission comes before the capability check. The flag records that the user wanted the
        // EQ, and answerPermission calls this method again once access is granted.
        if (!liveController_->isOpen() && liveController_->backend().canRequestCapturePermission())
        {
            permissionRequested_.startCorrectedAfterGrant = true;
            requestPlaybackPermission(false);
            return;
        }
        const auto capability = liveController_->backend().capability();
        if (capability.available)
        {
            liveStatusText_.clear();
            // The controller is told about a running audition, measurement or test, whether it
            // starts with a correction or without one.
            const bool busy = auditionOrMeasurementBusy();
            if (profile_)
                liveController_->start(*profile_, *liveRoute_, busy);
            else
                liveController_->startUncorrected(*liveRoute_, busy);
        }
        else
        {
            liveStatusText_ = capability.message;
        }
    }
    else
    {
        liveStatusText_ = "Choose your output in Audio.";
        openToolSheet(WorkspaceItem::audio);
    }
    refreshUi();
}

void MainComponent::toggleLiveRouting()
{
    // If a permission request is still open, clearing this keeps its answer from starting playback
    // after the user has made a different choice here.
    permissionRequested_.actionPending = false;
    startupPlaybackPending_ = false;
    if (liveController_->state().routingEngaged)
        liveController_->requestStop();
    else if (liveRoute_)
        liveController_->startUncorrected(*liveRoute_, false);
    refreshUi();
}

void MainComponent::chooseLiveOutput()
{
    const auto routes = liveController_->backend().outputs();
    if (routes.empty())
    {
        liveStatusText_ = "No physical stereo output is available.";
        refreshUi();
        return;
    }
    juce::PopupMenu menu;
    // Item ids start at 1 because JUCE reports 0 for a dismissed menu. With three routes the ids
    // are 1 to 3, and choosing 2 picks routes[1]. Routes that are unusable or have fewer than two
    // channels stay listed but cannot be selected.
    for (size_t i = 0; i < routes.size(); ++i)
        menu.addItem(static_cast<int>(i) + 1, fromUtf8(routes[i].name),
                     routes[i].usable && routes[i].outputChannels > 1);
    // The menu is asynchronous, so the callback holds its own copy of the routes. The chosen
    // number then still refers to the list that was shown, even if the devices have changed
    // meanwhile.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&outputButton_),
                       [window = juce::Component::SafePointer<MainComponent>(this), routes](int chosen) {
                           if (window == nullptr || chosen < 1 || chosen > static_cast<int>(routes.size()))
                               return;
                           window->selectLiveOutput(routes[static_cast<size_t>(chosen - 1)]);
                           window->refreshUi();
                       });
}

void MainComponent::selectLiveOutput(const live::OutputRoute& route)
{
    startupPlaybackPending_ = false;
    if (measuringOrTesting() || measurementFlowActive_)
    {
        liveStatusText_ = "Finish measurement before changing output.";
        refreshUi();
        return;
    }
    // Choosing the output that is already playing must not interrupt it. The same output with no
    // open route goes on, so choosing it again can start playback.
    if (liveRoute_ && liveRoute_->uid == route.uid && liveController_->state().routeOpen)
        return;

    // The old route is stopped before liveRoute_ changes, so the stored output does not switch
    // under a playing route.
    liveController_->stop();
    liveRoute_ = route;
    // The measurement output follows the listening output.
    const auto capabilities = audioCapabilities_();
    // The current input device is passed back unchanged, so just the output side moves. An error
    // here affects the measurement setup alone: the listening output stays selected and playback
    // is still attempted.
    const juce::String error = selectMeasurementDevices_(fromUtf8(capabilities.inputDevice), fromUtf8(route.name));
    refreshMappingChoices(true);
    const bool remembered = rememberPlaybackOutput(route.uid);
    liveStatusText_ = error.isNotEmpty() ? "Playback output selected. Measurement setup: " + error.toStdString()
                                         : "Output selected. Playback uses no EQ until you enable it.";
    if (!remembered)
        liveStatusText_ += " It could not be remembered for the next start.";

    // Nothing is started until the permission is decided. The false flag makes answerPermission
    // start this output without EQ, matching the direct start in the other branch.
    if (!liveController_->isOpen() && liveController_->backend().canRequestCapturePermission())
    {
        permissionRequested_.startCorrectedAfterGrant = false;
        requestPlaybackPermission(false);
    }
    else if (liveController_->backend().capability().available)
    {
        liveController_->startUncorrected(route, false);
    }
    refreshUi();
}

void MainComponent::restoreSystemOutput()
{
    permissionRequested_.actionPending = false;
    startupPlaybackPending_ = false;
    // While routing is engaged this only disconnects it. Switching the system output takes a
    // second press, once the controller is no longer open.
    if (liveController_->state().routingEngaged)
    {
        liveController_->requestStop();
        liveStatusText_.clear();
        refreshUi();
        return;
    }
    // An open controller yields no plan, so the system output is not switched while a route is
    // still in use.
    const auto plan = liveController_->isOpen() ? std::nullopt : liveController_->backend().outputRestorePlan();
    if (!plan)
    {
        liveStatusText_ = "No verified direct output is available. Choose your output in macOS Sound settings.";
    }
    else
    {
        const std::string question =
            "Switch macOS audio directly to " + plan->targetName + "?\n\n"
            + (plan->rememberedPhysicalOutput
                   ? std::string("This is the remembered physical output.")
                   : std::string("The previous output is unknown. This is the output you selected for playback."))
            + "\n\nBlackHole's volume and mute will no longer apply. If the physical output is at maximum, this can be "
              "much louder. Pause your music and set the physical output to your intended listening level before "
              "switching. Tavuno will not change either volume.\n\n"
            + plan->levelDescription;
        // The plan described in the question is the very one carried out, and only after a yes.
        // The text returned by restoreOutput becomes the status line.
        liveStatusText_ = liveConfirmHook_(fromUtf8(question)) ? liveController_->restoreOutput(*plan)
                                                               : std::string("Output unchanged.");
    }
    refreshUi();
}

void MainComponent::refreshAppliedPlaybackGraph()
{
    const auto& state = liveController_->state();
    // With no correction loaded the graph is left as it is; this method does not clear it.
    if (!state.correctionLoaded)
        return;
    // The key holds everything the curves are built from: render, sample rate, gain and bypass. A
    // render "r1" at 48000 Hz with -6 dB and the EQ on gives "r1:48000.000000:-6.000000:0".
    const std::string key = state.identity.renderId + ":" + sixDecimals(state.route.sampleRate) + ":"
                            + sixDecimals(state.playbackGainDb) + ":" + (state.bypassed ? "1" : "0");
    if (key != appliedGraphKey_)
    {
        graphinteraction::Frame frame;
        frame.mode = 70;
        frame.variant = 0;
        frame.relative = false;
        frame.targetShown = false;
        // Derived from the same key, so the frame's hash follows the content that is drawn.
        frame.hash = fnv1a(key);
        const double rate = state.route.sampleRate;
        const auto grid = core::makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
        const auto& fit = liveController_->render().materialized;
        std::vector<graphpresentation::Curve> curves;
        for (const bool left : { true, false })
        {
            graphinteraction::Series series;
            series.id = left ? "left-applied" : "right-applied";
            series.label = left ? "Left applied" : "Right applied";
            series.colour = left ? 0xffffffffu : 0xffe32636u;
            series.width = 2.0f;
            const auto& filters = (left ? fit.left : fit.right).filters;
            for (const double f : grid)
            {
                // A digital filter has no meaningful response from half the sample rate upwards,
                // so the curve ends there. At 32000 Hz it stops below 16000 Hz; at 44100 Hz the
                // limit of 22050 Hz lies beyond the grid and every point is kept.
                if (!(f < rate / 2.0))
                    break;
                // Bypass draws a flat line at 0 dB, leaving out the playback gain too. Otherwise
                // gain and filters add up in decibels: a gain of -6 dB with filters giving +4 and
                // -1 dB at this frequency yields -3 dB.
                double level = 0.0;
                if (!state.bypassed)
                {
                    level = state.playbackGainDb;
                    for (const auto& filter : filters)
                        level += core::Peq::magnitudeDb(filter, f, rate);
                }
                series.points.emplace_back(f, level);
            }
            // The points are copied before the series is moved into the frame; afterwards they
            // would no longer be there to copy.
            curves.push_back(series.points);
            frame.series.push_back(std::move(series));
        }
        // Both channels share one range, so left and right can be compared on the same scale.
        const auto range = graphpresentation::deriveDbRange(curves, 20.0, 20000.0, 3.0, 0.0);
        frame.home.yMin = range.minDb;
        frame.home.yMax = range.maxDb;
        // Stored only once the frame is complete, so an exception while building it leads to
        // another attempt on the next call.
        appliedGraphKey_ = key;
        appliedGraphFrame_ = std::move(frame);
    }
    // Passed on even when the cached frame is reused, because the graph may have shown something
    // else and the navigation generation may have moved on.
    responseGraph_.setReviewFrame(appliedGraphFrame_, "Applied EQ gain [dB]", navigation_.generation);
}

} // namespace velmora::app
