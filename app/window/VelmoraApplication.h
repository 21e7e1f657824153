#pragma once
// The application object: one instance per user, the review worker, the
// simulated machine, and the main window with its `MainComponent`. Main.cpp
// starts it; the end-to-end tests run it in their own process the same way.

#include "app/window/LaunchQueue.h"
#include "platform/SingleInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmora::app
{

class VelmoraApplication : public juce::JUCEApplication
{
public:
    class Window : public juce::DocumentWindow
    {
    public:
        Window(const juce::String& title, bool presentationPreview);

        // Quitting never asks to save: work lives in the autosave.
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Window)
    };

    VelmoraApplication();
    ~VelmoraApplication() override;

    const juce::String getApplicationName() override { return "Velmora Tavuno"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }

    // JUCE's own single-instance check on Linux stops a second process but
    // loses its command line, so the platform stand-in does the job instead.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;

private:
    class TerminationWatch;

    // Becomes the one instance of this user, or hands the command line to it
    // and ends (status 0 once it confirmed). False when this process ends.
    bool claimSingleInstance(const juce::String& commandLine);
    void watchForTermination();

    bool reviewWorkerStarted = false;
    std::shared_ptr<char> liveness = std::make_shared<char>();
    std::unique_ptr<platform::SingleInstance> instance;
    std::unique_ptr<TerminationWatch> terminationWatch;
    std::unique_ptr<Window> mainWindow;
    // Projects of later launches wait here while a question or dialog is open.
    std::unique_ptr<LaunchQueue> launches;
    // Command lines of later launches that came while the window was being
    // made (the start-up dispatches messages while it waits for the timer thread).
    juce::StringArray launchesBeforeTheWindow;
};

} // namespace velmora::app
