#include "app/MainComponent.h"
#include "app/review/ReviewExecutor.h"
#include "platform/sim/DefaultRig.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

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
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise(const juce::String& commandLine) override
    {
        ReviewExecutor::application();

        // This build has no audio hardware layer of its own: every device the
        // program sees belongs to the simulated machine and its default rig.
        velmora::sim::startApplicationMachine();

        const auto tokens = juce::StringArray::fromTokens(commandLine, true);
        const bool presentationPreview = tokens.contains("--presentation-preview");
        mainWindow.reset();
        mainWindow = std::make_unique<Window>("Velmora Tavuno", presentationPreview);
        anotherInstanceStarted(commandLine);
    }

    void shutdown() override
    {
        mainWindow.reset();
        ReviewExecutor::shutdownApplication();
    }

    void anotherInstanceStarted(const juce::String& commandLine) override
    {
        if (mainWindow == nullptr)
            return;
        // Opening project documents arrives with the project subsystem.
        juce::ignoreUnused(commandLine);
    }

private:
    std::unique_ptr<Window> mainWindow;
};

} // namespace velmora::app

START_JUCE_APPLICATION(velmora::app::VelmoraApplication)
