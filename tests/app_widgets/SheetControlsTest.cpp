/*
 * Renders the sheet's tile controls offscreen at a fixed 80 x 120 size and compares single pixels
 * with expected colours, and checks the texts they offer to tooltips and accessibility. The pixel
 * positions follow from the tile geometry given beside the size constants, so a change of layout
 * means working them out again. The glyph tests bypass the controls and call the drawing function
 * on a transparent image, where any alpha counts as ink. The text tile is driven through its inner
 * editor, and its change callback arrives through the message loop, so those checks wait for it.
 */
#include "app/widgets/SheetControls.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>


namespace
{

using namespace velmora::app;
using velmora::test::pixelIs;
using velmora::test::render;
using velmora::test::waitUntil;

const juce::Colour tileBackground(0xff252b32);
const juce::Colour velmoraBlue(0xff306ec1);
const juce::Colour completedColour(0xff55c88a);
const juce::Colour meterLit(0xff6dcaa2);
const juce::Colour meterUnlit(0xff3d4852);

// An 80 x 120 control: tile side 68 from (6, 6.5); its glyph box is 38.08 px
// square centred at (40, 29.62). (10, 40) lies on the fill beside the glyph.
constexpr int controlWidth = 80, controlHeight = 120;
constexpr int fillX = 10, fillY = 40;

// Exact comparison without tolerance. It walks the bounds of a, so both images must have the same
// size, as those from glyphImage do.
bool sameImage(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Takes an int so that values outside the known glyphs can be passed too. The image starts
// cleared, so a pixel with alpha was drawn by the glyph.
juce::Image glyphImage(int value)
{
    juce::Image image(juce::Image::ARGB, 120, 120, true);
    juce::Graphics g(image);
    drawSheetPageGlyph(g, SheetGlyph(value), { 40.0f, 40.0f, 40.0f, 40.0f });
    return image;
}

TEST(SheetGlyphs, EveryGlyphDrawsInsideItsBox)
{
    // The box is 40 px square at (40, 40); strokes of 1.6 px and their
    // anti-aliasing may reach 2 px beyond it.
    const juce::Rectangle<int> allowed(38, 38, 44, 44);
    // 30 is the last value that draws; 31 is among the unknown ones in the next test. The minimum
    // of 20 inside pixels keeps an empty glyph from passing merely because nothing lies outside.
    for (int value = 0; value <= 30; ++value)
    {
        const auto image = glyphImage(value);
        int inside = 0, outside = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() != 0)
                    (allowed.contains(x, y) ? inside : outside) += 1;
        EXPECT_GT(inside, 20) << "glyph " << value;
        EXPECT_EQ(outside, 0) << "glyph " << value;
    }
}

TEST(SheetGlyphs, TwinGlyphsMatchPixelForPixelAndUnknownValuesDrawNothing)
{
    EXPECT_TRUE(sameImage(glyphImage(3), glyphImage(24)));
    EXPECT_TRUE(sameImage(glyphImage(13), glyphImage(18)));
    // Shows that the comparison can tell two glyphs apart, so the matches above mean something.
    EXPECT_FALSE(sameImage(glyphImage(2), glyphImage(3)));
    for (int value : { 31, -1, 1000 })
    {
        const auto image = glyphImage(value);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << "value " << value;
    }
}

TEST(SheetIconButton, TileFillFollowsSelectionAndEnablement)
{
    struct Case
    {
        bool selected, enabled;
        juce::Colour fill;
    };
    // Disabling multiplies the fill's alpha by 0.34, so a selected tile goes from 0.82 to about
    // 0.28. The image behind is transparent, which lets the alpha itself be compared.
    const Case cases[] = {
        { false, true, tileBackground },
        { true, true, velmoraBlue.withAlpha(0.82f) },
        { false, false, tileBackground.withAlpha(0.34f) },
        { true, false, velmoraBlue.withAlpha(0.82f * 0.34f) },
    };
    for (const auto& c : cases)
    {
        SheetIconButton button("Load target", SheetGlyph::load);
        button.setTileSelected(c.selected);
        button.setEnabled(c.enabled);
        const auto image = render(button, controlWidth, controlHeight);
        EXPECT_TRUE(pixelIs(image, fillX, fillY, c.fill)) << c.selected << c.enabled;
        // Outside the tile and the title row nothing is painted.
        EXPECT_EQ(image.getPixelAt(2, 2).getAlpha(), 0);
    }
}

TEST(SheetIconButton, MeterLightsSegmentsByLevelAtFullAlphaEvenWhenDisabled)
{
    struct Case
    {
        float level;
        int lit;
    };
    // The scale is not linear: 0.1 is 20 dB below full and still lights 6 of 8 segments, where a
    // linear one would light about one. 0.0001 is 80 dB down and lights none, as does 0, which has
    // no finite logarithm.
    for (const auto& c : { Case { 1.0f, 8 }, Case { 0.1f, 6 }, Case { 0.0001f, 0 }, Case { 0.0f, 0 } })
        for (bool enabled : { true, false })
        {
            SheetIconButton button("Microphones", SheetGlyph::buffer);
            button.setEnabled(enabled);
            button.meterLevel = c.level;
            const auto image = render(button, controlWidth, controlHeight);
            const float boxLeft = 6.0f + (68.0f - 38.08f) / 2.0f, pitch = 38.08f / 8.0f;
            for (int i = 0; i < 8; ++i)
            {
                // Aims at the middle of a segment, which is the pitch of 4.76 px less a 2 px gap.
                // The box starts at 20.96, so segment 0 is probed at int(22.34) = 22 and segment 7
                // at int(55.66) = 55.
                const int x = int(boxLeft + pitch * float(i) + (pitch - 2.0f) / 2.0f);
                EXPECT_TRUE(pixelIs(image, x, 30, i < c.lit ? meterLit : meterUnlit))
                    << "level " << c.level << " segment " << i << " enabled " << enabled;
            }
        }
}

TEST(SheetIconButton, AccessibleTextsCarryTheValue)
{
    SheetIconButton button("Left calibration", SheetGlyph::load);
    EXPECT_EQ(button.getTitle(), "Left calibration");
    EXPECT_EQ(button.getTooltip(), "Left calibration");
    button.setValueText("Not loaded");
    EXPECT_EQ(button.getDescription(), "Left calibration: Not loaded");
    EXPECT_EQ(button.getTooltip(), "Left calibration: Not loaded");
    // Renaming must keep the value and rebuild the joined text, and clearing the value must drop
    // the colon too.
    button.setButtonText("Right calibration");
    EXPECT_EQ(button.getTitle(), "Right calibration");
    EXPECT_EQ(button.getTooltip(), "Right calibration: Not loaded");
    button.setValueText({});
    EXPECT_EQ(button.getDescription(), "Right calibration");
}

TEST(SheetToggleButton, OnStateShowsTheAccentFillTheBadgeAndTheOnText)
{
    SheetToggleButton toggle("QMX identity verified", SheetGlyph::check);
    toggle.setStateTexts("Not verified", "Verified");
    EXPECT_EQ(toggle.getTooltip(), "QMX identity verified: Not verified");
    auto image = render(toggle, controlWidth, controlHeight);
    EXPECT_TRUE(pixelIs(image, fillX, fillY, tileBackground));
    // The badge (16 px, centred 11.52 px in from the tile's top right corner,
    // so over (62, 11)) is absent while off.
    EXPECT_TRUE(pixelIs(image, 62, 11, tileBackground));

    // Even without a notification the change must reach the tooltip, not just the painting.
    toggle.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(toggle.getTooltip(), "QMX identity verified: Verified");
    image = render(toggle);
    EXPECT_TRUE(pixelIs(image, fillX, fillY, velmoraBlue.withAlpha(0.82f)));
    EXPECT_TRUE(pixelIs(image, 62, 11, completedColour));
}

TEST(SheetComboBox, DisabledTileIsDimmedAndKeepsItsChevron)
{
    SheetComboBox box("Sample rate", SheetGlyph::sampleRate);
    box.addItem("48 kHz", 1);
    box.setSelectedId(1, juce::dontSendNotification);
    EXPECT_EQ(box.getTooltip(), "Sample rate: 48 kHz");
    box.setEnabled(false);
    const auto image = render(box, controlWidth, controlHeight);
    EXPECT_TRUE(pixelIs(image, fillX, fillY, tileBackground.withAlpha(0.34f)));
    // The chevron's tip at (tile left + s - 10, tile top + s - 10).
    const auto tip = image.getPixelAt(64, 64);
    EXPECT_NE(tip, image.getPixelAt(fillX, fillY));
    // One layer at 0.34 has an alpha of about 87. Two on top of each other give 1 - 0.66 * 0.66 =
    // 0.564, or about 144, so 145 fails if anything is painted undimmed.
    int strongest = 0;
    for (int y = 0; y < controlHeight; ++y)
        for (int x = 0; x < controlWidth; ++x)
            strongest = std::max(strongest, int(image.getPixelAt(x, y).getAlpha()));
    EXPECT_LE(strongest, 145); // two layers at 0.34 at most, the value text included
}

TEST(SheetTextTile, ProductIdTakesTwelveDigitsAndReportsTextChanges)
{
    SheetTextTile tile("Product ID", SheetGlyph::microphone);
    tile.setSize(controlWidth, controlHeight);
    auto* editor = dynamic_cast<juce::TextEditor*>(tile.getChildComponent(0));
    ASSERT_NE(editor, nullptr);

    // Records the tooltip from inside the callback, to show that the tile updates its own texts
    // before it tells the owner.
    juce::String tooltipSeenByOwner;
    int calls = 0;
    tile.onTextChanged = [&] {
        ++calls;
        tooltipSeenByOwner = tile.getTooltip();
    };
    editor->insertTextAtCaret("12ab34");
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    EXPECT_EQ(tile.getText(), "1234");
    EXPECT_EQ(tooltipSeenByOwner, "Product ID: 1234");
    EXPECT_EQ(editor->getDescription(), "Product ID: 1234");

    // Four digits are there already and 13 more arrive; the first eight fit, which makes twelve,
    // and the rest are dropped.
    editor->insertTextAtCaret("5678901234567");
    EXPECT_EQ(tile.getText(), "123456789012");
    // Lets the pending callback for this insertion arrive before the count is stored, or it would
    // be blamed on the silent setText.
    ASSERT_TRUE(waitUntil([&] { return calls > 1; }));

    const int before = calls;
    tile.setText("42", false);
    EXPECT_EQ(tile.getDescription(), "Product ID: 42");
    EXPECT_EQ(tile.getTooltip(), "Product ID: 42");
    // Runs the message loop for 50 ms, because a callback sent by mistake could arrive late and go
    // unnoticed by an immediate check.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(calls, before + 0) << "a silent setText reaches no owner callback";
}

} // namespace
