#pragma once

#include "app/presentation/GuidePresentation.h"
#include "app/presentation/ShownRecord.h"
#include "app/widgets/PaintedTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

// The guide column: where the user is in the workflow and what to do next.
// A header with a step counter, a progress rail, a kicker, a headline, a body
// with optional details, and beside a graph a box with the graph's status and
// a one-time zoom help whose "Don't show again" persists as a marker file.
class GuideRail : public juce::Component, public PaintedTexts
{
public:
    // A text link with a small disclosure triangle.
    class InlineAction : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    GuideRail();
    ~GuideRail() override;

    void setPresentation(guidepresentation::GuidePresentation newPresentation);
    void setGraphVisible(bool isGraphShown, bool isTargetEditing);
    void showZoomHelp(bool force);
    void setGraphStatus(const juce::String& status);
    void setLatestStatus(const juce::String& status);
    // A notice that stands in the latest status's place, whatever the owner
    // reports there, until it is withdrawn with an empty text.
    void setNotice(const juce::String& text);

    // Every text the status line and the headline displayed, in order, as their own record.
    const ShownRecord& statusRecord() const { return statusRecord_; }
    const ShownRecord& headlineRecord() const { return headlineRecord_; }

    // The header: its title, the step counter while steps show, the kicker.
    juce::StringArray paintedTexts() const override;

    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void updateText();
    // Stores one of the rail's texts and lays the rail out again when it changed.
    void replaceText(juce::String& shown, const juce::String& text);
    void dontShowAgainClicked();
    std::size_t stepCount() const;
    std::size_t currentStepNumber() const;
    juce::String stepCounter() const;
    juce::String kickerText() const;

    juce::TextEditor bodyEditor;
    juce::TextEditor graphEditor;
    InlineAction detailsButton { "Details" };
    bool detailsExpanded = false;
    // The next texts belong to another page or to the details opened or
    // closed, so they start at their top.
    bool newView = true;
    bool hasDetails = false;
    juce::ToggleButton dontShowAgain { "Don't show again" };
    bool graphShown = false;
    bool targetEditing = false;
    bool zoomHelpShown = false;
    juce::File markerFile;
    juce::TextEditor headlineEditor;
    guidepresentation::GuidePresentation presentation;
    juce::String graphStatus;
    juce::String latestStatus;
    juce::String notice;
    // The rail's width when its paths were last broken to fit (PathBreaks.h).
    int textsBrokenFor = -1;
    ShownRecord statusRecord_;
    ShownRecord headlineRecord_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GuideRail)
};

} // namespace velmora::app
