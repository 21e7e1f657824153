#pragma once
// A window in which keyboard focus moves only when its own components move it.
//
// On X11 the framework hands the display's activation of a new window to the
// components whenever it happens to read that event: often never during a
// short test, sometimes in the middle of it, and then it gives the focus to
// the window itself, away from the control that held it. Tests of the main
// component's own focus handling open this window instead: it never goes to
// the display and counts as the focused window from the start, so the focus
// changes only through the component's code.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app::testing
{

class SteadyFocusPeer final : public juce::ComponentPeer
{
public:
    SteadyFocusPeer(juce::Component& window, int flags) : juce::ComponentPeer(window, flags), bounds(window.getBounds())
    {
    }

    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;

    bool isFocused() const override { return true; }
    void grabFocus() override {}

    void setBounds(const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal(juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal(juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    bool contains(juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains(p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return OptionalBorderSize { juce::BorderSize<int>() }; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible(bool) override {}
    void setTitle(const juce::String&) override {}
    void setMinimised(bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen(bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon(const juce::Image&) override {}
    bool setAlwaysOnTop(bool) override { return false; }
    void toFront(bool) override {}
    void toBehind(juce::ComponentPeer*) override {}
    void repaint(const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha(float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired(juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

class SteadyFocusWindow : public juce::DocumentWindow
{
public:
    using juce::DocumentWindow::DocumentWindow;

protected:
    juce::ComponentPeer* createNewPeer(int styleFlags, void*) override
    {
        return new SteadyFocusPeer(*this, styleFlags);
    }
};

} // namespace velmora::app::testing
