// Texts laid out to fit where the window draws them: tile values shrink and
// wrap before they are cut, and a path wider than its box breaks after a
// separator, never inside a name unless the name alone is wider.
#include "app/widgets/PathBreaks.h"
#include "app/widgets/TileValueText.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::app
{
namespace
{

TEST(TextFitting, TileValuesKeepEveryWordAndShrinkOnlyAsFarAsTheyMust)
{
    struct Case
    {
        const char* text;
        float width, height;
        int lines;
        bool smaller;
    };
    const Case cases[] {
        { "48 kHz", 60, 24, 1, false },
        { "Support details", 60, 24, 2, true }, // two lines of 12 px need more than 24
        { "Sim Headphone DAC", 60, 24, 2, true },
        { "Product ID", 60, 14, 1, false }, // no room for two lines
        { "Supercalifragilistic", 40, 24, 1, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto layout = tileValueLayout(c.text, c.width, c.height, 12.0f);
        EXPECT_EQ(layout.lines.joinIntoString(" "), c.text);
        EXPECT_EQ(layout.lines.size(), c.lines);
        EXPECT_EQ(layout.fontHeight < 12.0f, c.smaller);
        for (const auto& line : layout.lines)
            EXPECT_LE(juce::Font(layout.fontHeight).withHorizontalScale(layout.horizontalScale).getStringWidthFloat(line),
                      c.width + 0.01f);
    }
    // Only where the smallest size is still too wide is a value squeezed, and then to fit.
    const auto squeezed = tileValueLayout("Supercalifragilisticexpialidocious", 40, 24, 12.0f);
    EXPECT_EQ(squeezed.fontHeight, smallestTileValueHeight);
    EXPECT_LT(squeezed.horizontalScale, 1.0f);
}

TEST(TextFitting, APathWiderThanItsBoxBreaksAfterItsSeparators)
{
    const juce::Font font(15.0f);
    const float width = font.getStringWidthFloat("/tmp/velmora/some-folder/");
    struct Case
    {
        const char* text;
        const char* shown;
    };
    const Case cases[] {
        { "A short sentence stays as it is.", "A short sentence stays as it is." },
        { "Cannot write /tmp/velmora/some-folder/nonexistent.vltavuno now.",
          "Cannot write /tmp/velmora/some-folder/\nnonexistent.vltavuno now." },
        { "C:\\Users\\velmora\\folder\\x-and-more.csv", "C:\\Users\\velmora\\folder\\\nx-and-more.csv" },
        // A word without a separator is the editor's to wrap.
        { "Supercalifragilisticexpialidocious-and-then-some", "Supercalifragilisticexpialidocious-and-then-some" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(breakPathsAtSeparators(c.text, font, width), juce::String(c.shown)) << c.text;

    // A name wider than the box on its own still breaks where it must, and nothing is lost.
    const juce::String longName = "/tmp/" + juce::String::repeatedString("n", 80);
    const auto shown = breakPathsAtSeparators(longName, font, width);
    EXPECT_EQ(shown.removeCharacters("\n"), longName);
    for (const auto& line : juce::StringArray::fromLines(shown))
        EXPECT_LE(font.getStringWidthFloat(line), width) << line;
}

} // namespace
} // namespace velmora::app
