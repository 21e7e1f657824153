#include "app/review/ReviewExecutor.h"
#include "app/window/LaunchCommandLine.h"
#include "app/window/MainComponent.h"
#include "platform/SingleInstance.h"
#include "platform/sim/DefaultRig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <memory>

namespace velmora::app
{

namespace
{

std::atomic<bool> terminationRequested { false };

extern "C" void requestTermination(int)
{
    terminationRequested.store(true);
}

} // namespace

class VelmoraApplication : public juce::JUCEApplication
{
public:
    class Window : public juce::DocumentWindow
    {
    public:
        Window(const juce::String& title, bool presentationPreview)
            : juce::DocumentWindow(title, juce::Colours::darkgrey, juce::DocumentWindow::allButtons, true)
        {
            setUsingNativeTitleBar(true);
            setResizable(true, true);
            setResizeLimits(960, 560, 3000, 2000);
            setContentOwned(new MainComponent(presentationPreview), true);

            auto width = getWidth();
            auto height = getHeight();
            if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            {
                width = juce::jmin(width, display->userArea.getWidth());
                height = juce::jmin(height, display->userArea.getHeight());
            }
            centreWithSize(width, height);
            setVisible(true);
        }

        // Quitting never asks to save: work lives in the autosave.
        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Window)
    };

    const juce::String getApplicationName() override { return "Velmora Tavuno"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }

    // JUCE's own single-instance check on Linux stops a second process but
    // loses its command line, so the platform stand-in does the job instead.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        if (!claimSingleInstance(commandLine))
            return;
        ownsInstance = true;
        ReviewExecutor::application();

        // This build has no audio hardware layer of its own: every device the
        // program sees belongs to the simulated machine and its default rig.
        velmora::sim::startApplicationMachine();
        watchForTermination();

        const bool presentationPreview = launch::presentationPreviewRequested(commandLine);
        mainWindow.reset();
        try
        {
            mainWindow = std::make_unique<Window>("Velmora Tavuno", presentationPreview);
        }
        catch (const std::exception& error)
        {
            std::cerr << "Velmora Tavuno could not start: " << error.what() << std::endl;
            setApplicationReturnValue(1);
            quit();
            return;
        }
        anotherInstanceStarted(commandLine);
    }

    void shutdown() override
    {
        mainWindow.reset();
        // A launch that handed its command line over never started the worker.
        if (ownsInstance)
            ReviewExecutor::shutdownApplication();
        terminationWatch.reset();
        liveness.reset();
        instance.reset();
    }

    void anotherInstanceStarted(const juce::String& commandLine) override
    {
        if (mainWindow == nullptr)
            return;
        if (const auto project = launch::projectToOpen(commandLine))
            if (auto* main = dynamic_cast<MainComponent*>(mainWindow->getContentComponent()))
                main->openLaunchedProject(*project);
    }

private:
    // Polls the flag a SIGTERM handler sets and quits as the close button does.
    class TerminationWatch : private juce::Timer
    {
    public:
        TerminationWatch() { startTimer(100); }
        ~TerminationWatch() override { stopTimer(); }

    private:
        void timerCallback() override
        {
            if (terminationRequested.exchange(false))
                juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }
    };

    // Becomes the one instance of this user, or hands the command line to it
    // and ends (status 0 once it confirmed). False when this process ends.
    bool claimSingleInstance(const juce::String& commandLine)
    {
        instance = std::make_unique<platform::SingleInstance>(
            platform::SingleInstance::defaultFolder(), [alive = std::weak_ptr<char>(liveness)](std::string line) {
                juce::MessageManager::callAsync([alive, line = std::move(line)] {
                    if (alive.lock() == nullptr)
                        return;
                    if (auto* app = dynamic_cast<VelmoraApplication*>(juce::JUCEApplication::getInstance()))
                        app->anotherInstanceStarted(juce::String::fromUTF8(line.data(), static_cast<int>(line.size())));
                });
            });
        switch (instance->role())
        {
        case platform::SingleInstance::Role::primary:
            return true;
        case platform::SingleInstance::Role::unguarded:
            std::cerr << instance->problem() << std::endl;
            return true;
        case platform::SingleInstance::Role::secondary:
            break;
        }
        const std::string error = instance->forward(commandLine.toStdString());
        if (!error.empty())
            std::cerr << error << std::endl;
        setApplicationReturnValue(error.empty() ? 0 : 1);
        quit();
        return false;
    }

    void watchForTermination()
    {
        struct sigaction action {};
        action.sa_handler = requestTermination;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        terminationWatch = std::make_unique<TerminationWatch>();
    }

    bool ownsInstance = false;
    std::shared_ptr<char> liveness = std::make_shared<char>();
    std::unique_ptr<platform::SingleInstance> instance;
    std::unique_ptr<TerminationWatch> terminationWatch;
    std::unique_ptr<Window> mainWindow;
};

} // namespace velmora::app

START_JUCE_APPLICATION(velmora::app::VelmoraApplication)
