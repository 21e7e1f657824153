#pragma once

#include "app/presentation/GraphInteraction.h"
#include "app/presentation/SourceBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace velmora::app
{

// The frequency-response plot: the curves of one frame on a logarithmic
// frequency axis and a dB axis, with grid, tick labels, axis titles, legend,
// a readout for the pinned point and an activity bar while the EQ is being
// optimised. All view state lives in `interaction`; this widget turns mouse,
// wheel, pinch and key events into calls on it, and adds vertical dragging of
// the editable target curve. Its owner hears back only through the callbacks.
class ResponseGraph : public juce::Component
{
public:
    // A thin moving bar above the plot while the EQ is being optimised.
    class ActivityBar : public juce::Component, private juce::Timer
    {
    public:
        ActivityBar();
        ~ActivityBar() override;
        void paint(juce::Graphics& g) override;

    private:
        void timerCallback() override;
        friend class ResponseGraph;
    };

    ResponseGraph();
    ~ResponseGraph() override;

    void setOptimising(bool isOptimising);
    void setContext(const juce::String& caption, const juce::String& description);
    void bindSources(const core::MeasurementSession* session, const core::TargetDefinition* target,
                     const core::ContinuousCorrection* correction, const core::PeqFitResult* fit,
                     const presentationpreview::StereoResponse* preview, const core::TargetDefinition* previewTarget,
                     std::uint64_t generation);
    void sync();
    void setReviewFrame(graphinteraction::Frame frame, const juce::String& axisLabel, std::uint64_t token);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify(const juce::MouseEvent& e, float scaleFactor) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    // True exactly while the target editor is shown: enables target dragging
    // and the hint about curves outside the view.
    bool targetEditing = false;
    // The y-axis title is the face of a menu: " ▾" is appended to it.
    bool axisMenu = false;
    std::uint64_t leftTakeCount = 0;
    std::uint64_t rightTakeCount = 0;

    std::function<void()> onFocus;
    std::function<void()> onTargetDragBegan;
    std::function<void()> onTargetDragEnded;
    std::function<void(double frequencyHz, double levelChangeDb)> onTargetDragged;
    std::function<void(const std::string& seriesId)> onPinChanged;
    std::function<void(const std::string& seriesId)> onHoverChanged;

    // Hidden; holds the graph's caption, which the guide rail reads back.
    juce::Label statusLabel;

    graphinteraction::Interaction interaction;

    // Settings handed to the frame builder; the owner writes them, then syncs.
    bool smoothingOn = true;
    bool relativeLevel = true;
    int viewMode = 0;
    int smoothingN = 12;

private:
    graphinteraction::Box currentPlotBox() const;
    void paintPlot(juce::Graphics& g);
    juce::String axisTitle() const;

    bool optimising = false;
    ActivityBar activityBar;
    std::uint64_t syncedLeftTakeCount = 0;
    std::uint64_t syncedRightTakeCount = 0;
    bool dragging = false;
    double dragStartHz = 0.0;
    double dragStartY = 0.0;
    graphinteraction::Domain dragView;
    bool reviewMode = false;
    juce::String reviewAxisLabel;
    graphinteraction::SourceBinding binding;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ResponseGraph)
};

} // namespace velmora::app
