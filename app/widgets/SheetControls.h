#pragma once
// The tile-shaped controls of the tool sheets: a square tile with a small line
// drawing above a title of up to two lines, the state shown by fill, outline
// and glyph colour and by a short value line inside the tile.

#include "app/widgets/PaintedTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora::app
{

// The closed set of line drawings the tiles and page headers use.
enum class SheetGlyph
{
    remove = 0,
    back = 1,
    load = 2,
    save = 3,
    input = 4,
    output = 5,
    sampleRate = 6,
    buffer = 7,
    leftInput = 8,
    rightInput = 9,
    leftOutput = 10,
    rightOutput = 11,
    power = 12,
    check = 13,
    measure = 14,
    playLeft = 15,
    playRight = 16,
    clock = 17,
    setupCheck = 18,
    graph = 19,
    smoothing = 20,
    level = 21,
    target = 22,
    sliders = 23,
    exportFile = 24,
    headphones = 25,
    bypass = 26,
    bulletList = 27,
    microphone = 28,
    microphoneLeft = 29,
    microphoneRight = 30,
};

// A page header's glyph: grey ff677580, stroke 1.6.
void drawSheetPageGlyph(juce::Graphics& g, SheetGlyph glyph, juce::Rectangle<float> area);

class SheetIconButton : public juce::Button, public PaintedTexts
{
public:
    SheetIconButton(const juce::String& title, SheetGlyph glyph);
    ~SheetIconButton() override;

    juce::StringArray paintedTexts() const override;

    void setButtonText(const juce::String& text);
    void setValueText(const juce::String& text);
    void setIconOnly(bool iconOnly);
    void setTileSelected(bool selected);
    void setAccentColour(juce::Colour colour);

    // A linear input amplitude; 0 or more replaces the glyph by an 8-segment
    // meter over -80..0 dBFS. The owner repaints after writing it.
    float meterLevel = -1.0f;

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    void syncAccessibleTexts();

    SheetGlyph glyph;
    juce::String valueText;
    juce::Colour accentColour { 0xff306ec1 };
    bool iconOnly = false;
    bool tileSelected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SheetIconButton)
};

class SheetComboBox : public juce::ComboBox, public PaintedTexts
{
public:
    SheetComboBox(const juce::String& title, SheetGlyph glyph);
    ~SheetComboBox() override;

    // The title; the value is the box's own label.
    juce::StringArray paintedTexts() const override;

    void enablementChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    juce::String getTooltip() override;

private:
    juce::String title;
    SheetGlyph glyph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SheetComboBox)
};

class SheetTextTile : public juce::Component, public juce::SettableTooltipClient, public PaintedTexts
{
public:
    SheetTextTile(const juce::String& title, SheetGlyph glyph);
    ~SheetTextTile() override;

    // The title; the value is the tile's own editor.
    juce::StringArray paintedTexts() const override;

    std::function<void()> onTextChanged;

    void setText(const juce::String& text, bool sendNotification);
    juce::String getText() const { return editor.getText(); }
    void setTextToShowWhenEmpty(const juce::String& text, juce::Colour colour);
    void setMultiLine(bool multiLine);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // The tile shows the editor's focus, which changes without a repaint of
    // the tile otherwise.
    void focusOfChildComponentChanged(FocusChangeType) override;

private:
    void syncAccessibleTexts();
    void textChangeStep();

    juce::String title;
    SheetGlyph glyph;
    juce::TextEditor editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SheetTextTile)
};

class SheetToggleButton : public juce::ToggleButton, public PaintedTexts
{
public:
    SheetToggleButton(const juce::String& title, SheetGlyph glyph);
    ~SheetToggleButton() override;

    juce::StringArray paintedTexts() const override;

    void setStateTexts(const juce::String& offText, const juce::String& onText);

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void buttonStateChanged() override;

private:
    void syncAccessibleTexts();
    const juce::String& stateText() const { return getToggleState() ? onText : offText; }

    SheetGlyph glyph;
    juce::String offText { "Off" };
    juce::String onText { "On" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SheetToggleButton)
};

} // namespace velmora::app
