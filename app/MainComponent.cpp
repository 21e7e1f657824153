/*
 * Sets the page's starting size and fills its whole area with one dark colour.
 */
#include "app/MainComponent.h"

namespace velmora::app
{

MainComponent::MainComponent(bool presentationPreview)
    : presentationPreview_(presentationPreview)
{
    setSize(1440, 680);
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1b1d21));
}

} // namespace velmora::app
