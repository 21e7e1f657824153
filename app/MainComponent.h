#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

// The single owner of every part of the interface; for now an empty page.
class MainComponent : public juce::Component
{
public:
    explicit MainComponent(bool presentationPreview);

    void paint(juce::Graphics& g) override;

    bool isPresentationPreview() const noexcept { return presentationPreview_; }

private:
    bool presentationPreview_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};

} // namespace velmora::app
