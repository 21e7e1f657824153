// The plain reference of the idle test: an empty window of the main window's
// first size with the native title bar, nothing in it and nothing animated.
// What it costs is what the framework's own window machinery costs.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{

class PlainWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Velmora plain window"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }

    void initialise(const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow>("Velmora plain window", juce::Colour(0xff0d1116),
                                                        juce::DocumentWindow::allButtons, true);
        window->setUsingNativeTitleBar(true);
        window->setContentOwned(new juce::Component, false);
        window->centreWithSize(1440, 680);
        window->setVisible(true);
    }

    void shutdown() override { window.reset(); }

    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};

} // namespace

START_JUCE_APPLICATION(PlainWindowApplication)
