// Starts the framework's GUI side once for the whole suite, on a test display
// that runs no window manager. Suites that open windows compile this file in.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/WindowManagerNames.h"

#include <memory>

namespace
{

using velmora::test::createWindowManagerNames;

class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        names = createWindowManagerNames();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        juce.reset();
        if (names != nullptr)
            XCloseDisplay(names);
    }

private:
    Display* names = nullptr;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

} // namespace
