/*
 * Renders text buttons with the application's look and checks their colour and lack of background,
 * then checks font and item heights. The ink helper reduces a picture to its most opaque colour
 * and its number of visible pixels, so the tests need not know where a glyph lands. Hovering is
 * tested by calling the drawing methods directly with the state as an argument.
 */
#include "app/widgets/UiLookAndFeel.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using velmora::app::UiLookAndFeel;
using velmora::test::render;

// The most opaque pixel of an image and the count of pixels with any alpha.
struct Ink
{
    // Starts as JUCE's default colour, which is fully transparent, so an empty picture leaves it
    // that way with a count of 0.
    juce::Colour strongest;
    int visible = 0;
};

Ink ink(const juce::Image& image)
{
    Ink result;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            result.visible += c.getAlpha() != 0;
            // Edge pixels of text are partly transparent through smoothing. The most opaque pixel
            // lies inside a stroke and shows the real text colour.
            if (c.getAlpha() > result.strongest.getAlpha())
                result.strongest = c;
        }
    return result;
}

TEST(UiLookAndFeel, TextButtonsAreFlatLinksDimmedWhenDisabled)
{
    // Declared before the components that use it, so it is destroyed after them.
    UiLookAndFeel look;
    juce::Component owner;
    owner.setLookAndFeel(&look);
    juce::TextButton button("MMMM WWWW");
    owner.addAndMakeVisible(button);
    owner.setSize(240, 40);
    button.setBounds(0, 0, 240, 40);

    const auto enabled = ink(render(button));
    EXPECT_TRUE(velmora::test::sameColour(enabled.strongest, juce::Colour(0xffc5cdd5)));

    button.setEnabled(false);
    const auto disabled = render(button);
    const auto dimmed = ink(disabled);
    // The wider tolerance covers premultiplied storage: at 40 % the alpha is 102, so one rounding
    // step in a stored channel becomes 255 / 102 = 2.5 when read back, more than the default of 2.
    EXPECT_TRUE(velmora::test::sameColour(dimmed.strongest, juce::Colour(0xffc5cdd5).withAlpha(0.4f), 3)); // 40 %
    // No background: the right half, beyond the left-aligned text, is empty,
    // as are the top and bottom rows.
    EXPECT_EQ(ink(disabled.getClippedImage({ 160, 0, 80, 40 })).visible, 0);
    EXPECT_EQ(ink(disabled.getClippedImage({ 0, 0, 240, 4 })).visible, 0);
    EXPECT_EQ(ink(disabled.getClippedImage({ 0, 36, 240, 4 })).visible, 0);

    // Under the mouse or pressed the link lights up, still without background.
    juce::Image hovered(juce::Image::ARGB, 240, 40, true);
    juce::Graphics g(hovered);
    // Enabled again before drawing, as the text would otherwise come out dimmed.
    button.setEnabled(true);
    // Red is passed as the background colour so that any fill would show up in the empty right
    // half checked below.
    look.drawButtonBackground(g, button, juce::Colours::red, true, false);
    look.drawButtonText(g, button, true, false);
    EXPECT_TRUE(velmora::test::sameColour(ink(hovered).strongest, juce::Colour(0xff8fc6ff)));
    EXPECT_EQ(ink(hovered.getClippedImage({ 160, 0, 80, 40 })).visible, 0);
    owner.setLookAndFeel(nullptr);
}

TEST(UiLookAndFeel, AlertPopupAndComboFontsAreAFifthLarger)
{
    UiLookAndFeel look;
    EXPECT_EQ(look.getAlertWindowButtonHeight(), 48);
    // A fifth larger means a factor of 1.2, as in 18 * 1.2 = 21.6.
    EXPECT_FLOAT_EQ(look.getAlertWindowTitleFont().getHeight(), 21.6f);
    EXPECT_TRUE(look.getAlertWindowTitleFont().isBold());
    EXPECT_FLOAT_EQ(look.getAlertWindowMessageFont().getHeight(), 19.2f);
    EXPECT_FLOAT_EQ(look.getAlertWindowFont().getHeight(), 16.8f);
    EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), 20.4f);

    juce::TextButton button("x");
    // The base size is 0.6 of the button height, capped at 16: a height of 40 would give 24 and is
    // cut to 16, while 20 gives 12.
    EXPECT_FLOAT_EQ(look.getTextButtonFont(button, 40).getHeight(), 16.0f * 1.2f);
    EXPECT_FLOAT_EQ(look.getTextButtonFont(button, 20).getHeight(), 12.0f * 1.2f);

    juce::ComboBox box;
    juce::Label label;
    label.setSize(100, 18);
    // Items are one and a half times the label height: 18 * 1.5 = 27.
    EXPECT_EQ(look.getOptionsForComboBoxPopupMenu(box, label).getStandardItemHeight(), 27);
}

} // namespace
