#pragma once
// The Measurements page, as far as the main window holds and asks it. The
// page itself (rosters, averages, its graph) is built in this folder; until it
// is, the main window never creates one and these answers are never asked.

#include "app/presentation/GraphInteraction.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::app
{

class TakeReview : public juce::Component, private juce::Timer
{
public:
    // The page's view, kept by the main window while the page is closed.
    struct ViewState
    {
        std::string selectedTakeId;
        double listScroll = 0.0;
        graphinteraction::Snapshot graphSnapshot;
        graphinteraction::Frame graphFrame;
    };

    ViewState captureView() const { return {}; }
    juce::var rosterState() const { return {}; }
    void setCaptureActive(bool, juce::String) {}
    void setMeasurementLink(bool, bool) {}

    // What closing the page reads to decide whether the hidden page can be
    // shown again without rebuilding it.
    std::filesystem::path projectFolder() const { return {}; }
    bool sessionDisplayed() const { return false; }
    bool jobRunning() const { return false; }
    std::uint64_t saveEpoch() const { return 0; }
    void stopPolling() { stopTimer(); }

private:
    void timerCallback() override {}
};

} // namespace velmora::app
