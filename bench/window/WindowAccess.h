#pragma once
// The benches' way to the main component's private parts: its timer tick, the
// dialogs it asks through, and what it shows and plays.
#include "app/window/MainComponent.h"

namespace velmora::app
{

struct MainComponentTestAccess
{
    static void tick(MainComponent& main) { main.timerCallback(); }

    // Every question answered "yes" ("Discard" where there are three), no file chosen.
    static void answerEverything(MainComponent& main)
    {
        main.chooseFiles_ = [](const MainComponent::FileRequest&) { return juce::Array<juce::File> {}; };
        main.askQuestion_ = [](const juce::String&, const juce::String&, const juce::String&, const juce::String&) {
            return true;
        };
        main.confirmRecovery_ = [](const juce::String&, const juce::String&, const juce::String&, const juce::String&) {
            return false;
        };
        main.askYesNoCancel_ = [](const juce::String&, const juce::String&, const juce::String&, const juce::String&,
                                  const juce::String&) { return 2; };
        main.showWarning_ = [](const juce::String&, const juce::String&) {};
    }

    static juce::ComboBox& qmxSetup(MainComponent& main) { return main.qmxSetupCombo_; }
    static live::LivePlaybackController& live(MainComponent& main) { return *main.liveController_; }
    static audio::AcquisitionEngine& engine(MainComponent& main) { return main.engine_; }
    static const std::optional<core::CalibrationProfile>& profile(MainComponent& main) { return main.profile_; }
    static juce::ComboBox& graphView(MainComponent& main) { return main.graphViewCombo_; }
    static const graphinteraction::Frame& graphFrame(MainComponent& main)
    {
        return main.responseGraph_.interaction.frame;
    }
};

} // namespace velmora::app
