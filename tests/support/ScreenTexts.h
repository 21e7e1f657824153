#pragma once
// The texts a person can read in a window now: those of labels, text editors
// and buttons, and the texts that widgets paint themselves (PaintedTexts), each
// taken only from a component that is showing, has a size and lies at least
// partly inside every parent, so inside the visible area of any viewport it
// scrolls in. A test asserts on an outcome through this, never on a control's
// text alone: a control that is not on screen tells the person nothing.
//
//     const auto shown = ScreenTexts::of(window);
//     EXPECT_TRUE(shown.contains("Project saved.")) << shown;

#include "app/widgets/PaintedTexts.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <ostream>
#include <vector>

namespace velmora::test
{

class ScreenTexts
{
public:
    static ScreenTexts of(juce::Component& root)
    {
        ScreenTexts shown;
        if (root.isShowing())
            shown.collect(root, root, root.getLocalBounds());
        return shown;
    }

    // The same with every guide's "Details" open, as a person reads a long
    // line in full; the details close again afterwards.
    static ScreenTexts inFull(juce::Component& root)
    {
        std::vector<juce::Button*> opened;
        openDetails(root, opened);
        auto shown = of(root);
        for (auto* details : opened)
            details->onClick();
        return shown;
    }

    // Whether a person reads `text` in `root` now, the guide's details opened.
    static ::testing::AssertionResult show(juce::Component& root, const juce::String& text)
    {
        const auto shown = inFull(root);
        if (shown.contains(text))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << text << "\" is not on screen\n" << shown;
    }

    const juce::StringArray& texts() const { return texts_; }
    // Whether one of the texts includes `text`, as a person reads it: a path
    // the window breaks across lines reads as the one path.
    bool contains(const juce::String& text) const
    {
        for (const auto& shown : texts_)
            if (shown.contains(text) || shown.removeCharacters("\n").contains(text))
                return true;
        return false;
    }
    // Whether one of the texts is exactly `text`.
    bool has(const juce::String& text) const { return texts_.contains(text); }
    juce::String joined() const { return texts_.joinIntoString("\n"); }

    friend std::ostream& operator<<(std::ostream& out, const ScreenTexts& shown)
    {
        out << "on screen:";
        for (const auto& text : shown.texts_)
            out << "\n  \"" << text << "\"";
        return out;
    }

private:
    // `visible` is the part of the root its parents leave visible, in the root's coordinates.
    void collect(juce::Component& root, juce::Component& component, juce::Rectangle<int> visible)
    {
        if (!component.isVisible() || component.getWidth() <= 0 || component.getHeight() <= 0)
            return;
        const auto area = visible.getIntersection(root.getLocalArea(&component, component.getLocalBounds()));
        if (area.isEmpty())
            return;
        add(component);
        for (auto* child : component.getChildren())
            collect(root, *child, area);
    }

    void add(juce::Component& component)
    {
        if (auto* painted = dynamic_cast<const app::PaintedTexts*>(&component))
        {
            for (const auto& text : painted->paintedTexts())
                keep(text);
            return;
        }
        if (auto* label = dynamic_cast<juce::Label*>(&component))
            keep(label->getText());
        else if (auto* editor = dynamic_cast<juce::TextEditor*>(&component))
            keep(editor->isEmpty() ? editor->getTextToShowWhenEmpty() : editor->getText());
        else if (auto* button = dynamic_cast<juce::Button*>(&component))
            keep(button->getButtonText());
    }

    static void openDetails(juce::Component& component, std::vector<juce::Button*>& opened)
    {
        if (!component.isShowing())
            return;
        if (auto* button = dynamic_cast<juce::Button*>(&component);
            button != nullptr && button->getComponentID() == "guideDetails" && button->getButtonText() == "Details"
            && button->onClick)
        {
            button->onClick();
            opened.push_back(button);
        }
        for (auto* child : component.getChildren())
            openDetails(*child, opened);
    }

    void keep(const juce::String& text)
    {
        if (text.isNotEmpty())
            texts_.add(text);
    }

    juce::StringArray texts_;
};

} // namespace velmora::test
