// The embedded resources against the files they come from and the rules the
// program relies on: sizes, formats, content regions and what the readers make
// of them.
#include "app/presentation/PresentationPreview.h"
#include "app/widgets/EmbeddedResources.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

namespace resources = velmora::app::resources;

// Binary mode keeps line ends and PNG bytes untranslated on each platform. A file that cannot be
// opened gives an empty string, so the comparison with the embedded bytes fails instead of passing
// unnoticed.
std::string readFile(const std::string& relative)
{
    std::ifstream in(std::string(VELMORA_RESOURCES_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The explicit size matters because PNG data contains zero bytes, at which a plain C string would
// end.
std::string embedded(const char* data, int size)
{
    return std::string(data, std::size_t(size));
}

// PNG stores its integers with the highest byte first. The cast to unsigned char keeps bytes above
// 127 from being sign-extended: 00 00 0B BA gives 11 * 256 + 186 = 3002.
std::uint32_t bigEndian32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// The PNG header as written: width, height, bit depth 8, colour type 6
// (RGBA), interlace 0.
void expectRgbaHeader(const char* png, std::uint32_t width, std::uint32_t height)
{
    // The 8 signature bytes are followed by a 4-byte chunk length, so the chunk type sits at 12
    // and its fields start at 16. The caller must pass at least 29 bytes, as no size is checked. A
    // failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
    ASSERT_EQ(std::memcmp(png + 12, "IHDR", 4), 0);
    EXPECT_EQ(bigEndian32(png + 16), width);
    EXPECT_EQ(bigEndian32(png + 20), height);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    EXPECT_EQ(png[28], 0);
}

// Counts pixels outside `region` that are not fully transparent, and opaque
// pixels inside it.
struct Coverage
{
    long outsideVisible = 0;
    long insideOpaque = 0;
};

// The region is half-open: x = 194 with width 2570 covers 194 to 2763. Outside it even an alpha of
// 1 counts as visible, while inside a partly transparent pixel counts in neither total. An empty
// region contains no pixel, so the whole image is then treated as outside.
Coverage coverage(const juce::Image& image, juce::Rectangle<int> region)
{
    Coverage c;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto alpha = pixels.getPixelColour(x, y).getAlpha();
            if (!region.contains(x, y))
                c.outsideVisible += alpha != 0;
            else
                c.insideOpaque += alpha == 255;
        }
    return c;
}

TEST(EmbeddedResources, ListsTheFourResourcesInOrderUnderTheirNames)
{
    ASSERT_EQ(BinaryData::namedResourceListSize, 4);
    const char* names[] = { "Velmora_Reference_Target_v0_1_csv", "Velmora_LOGO_png",
                            "Velmora_symbol_blue_transparent_png", "HD800S_Presentation_Preview_csv" };
    const char* files[] = { "Velmora_Reference_Target_v0.1.csv", "Velmora_LOGO.png",
                            "Velmora_symbol_blue_transparent.png", "HD800S_Presentation_Preview.csv" };
    const int sizes[] = { BinaryData::Velmora_Reference_Target_v0_1_csvSize, BinaryData::Velmora_LOGO_pngSize,
                          BinaryData::Velmora_symbol_blue_transparent_pngSize,
                          BinaryData::HD800S_Presentation_Preview_csvSize };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(BinaryData::namedResourceList[i], names[i]);
        EXPECT_STREQ(BinaryData::originalFilenames[i], files[i]);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(names[i]), files[i]);
        // Starting at -1 shows that the lookup itself wrote the size, also in the unknown case
        // below, where it must become 0.
        int size = -1;
        EXPECT_NE(BinaryData::getNamedResource(names[i], size), nullptr);
        EXPECT_EQ(size, sizes[i]);
    }
    // Lookup takes the exact identifier, so the original file name and a different letter case
    // must both miss.
    for (const char* unknown : { "", "Velmora_LOGO.png", "velmora_logo_png" })
    {
        int size = -1;
        EXPECT_EQ(BinaryData::getNamedResource(unknown, size), nullptr) << unknown;
        EXPECT_EQ(size, 0) << unknown;
        EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(unknown), nullptr) << unknown;
    }
}

TEST(EmbeddedResources, EmbeddedFilesAreTheRepositoryFilesByteForByte)
{
    EXPECT_EQ(embedded(BinaryData::Velmora_Reference_Target_v0_1_csv, BinaryData::Velmora_Reference_Target_v0_1_csvSize),
              readFile("targets/Velmora_Reference_Target_v0.1.csv"));
    EXPECT_EQ(embedded(BinaryData::Velmora_LOGO_png, BinaryData::Velmora_LOGO_pngSize),
              readFile("images/Velmora_LOGO.png"));
    EXPECT_EQ(embedded(BinaryData::Velmora_symbol_blue_transparent_png,
                       BinaryData::Velmora_symbol_blue_transparent_pngSize),
              readFile("images/Velmora_symbol_blue_transparent.png"));
    EXPECT_EQ(embedded(BinaryData::HD800S_Presentation_Preview_csv, BinaryData::HD800S_Presentation_Preview_csvSize),
              readFile("preview/HD800S_Presentation_Preview.csv"));
}

TEST(EmbeddedResources, ReferenceTargetIsThePlainAsciiFileAndLoadsItsReferenceColumn)
{
    const auto text = embedded(BinaryData::Velmora_Reference_Target_v0_1_csv,
                               BinaryData::Velmora_Reference_Target_v0_1_csvSize);
    ASSERT_EQ(text.size(), 1070u);
    // One header line and 31 rows, which is the number of points the loaded target must have.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Frequency_Hz,VL_Physical_dB,VL_Neutral_dB,VL_Reference_v0.1_dB,VL_Harman-ish_dB,"
                         "Harman_OE2018_dB\n",
                         0),
              0u);

    const auto target = resources::loadReferenceTarget();
    EXPECT_EQ(target.id, "velmora-reference");
    EXPECT_EQ(target.name, "Velmora Reference");
    EXPECT_EQ(target.version, "0.1");
    EXPECT_EQ(target.referencePlane, "blocked-ear-plug");
    EXPECT_EQ(target.sensorMode, "plug-blocked-entrance");
    EXPECT_EQ(target.normalization, "0 dB at 1 kHz");
    EXPECT_EQ(target.provenance, "Velmora_Reference_Target_v0.1.csv");
    EXPECT_EQ(target.frequencyDataReference, "Velmora_Reference_Target_v0.1.csv");
    ASSERT_EQ(target.hz.size(), 31u);
    ASSERT_EQ(target.db.size(), 31u);
    EXPECT_EQ(target.hz.front(), 20.0);
    EXPECT_EQ(target.db.front(), 3.97);
    // The point at 1000 Hz must be 0 dB to agree with the normalization text above.
    EXPECT_EQ(target.hz[17], 1000.0);
    EXPECT_EQ(target.db[17], 0.0);
    EXPECT_EQ(target.hz.back(), 20000.0);
    EXPECT_EQ(target.db.back(), -6.98);
}

TEST(EmbeddedResources, PreviewResponseKeepsItsLayoutAndReadsAsASmoothNormalisedPair)
{
    const auto text = resources::previewResponseText();
    ASSERT_EQ(text.size(), std::size_t(BinaryData::HD800S_Presentation_Preview_csvSize));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 958);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    // Every number has four decimals: three per row.
    std::size_t fourDecimalNumbers = 0;
    // The distance from the dot to the next comma or line end is 5 when four characters follow it:
    // in "1001.3714," the dot is at 4 and the comma at 9.
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1))
    {
        const auto end = text.find_first_of(",\n", dot);
        fourDecimalNumbers += end - dot == 5;
    }
    EXPECT_EQ(fourDecimalNumbers, 3u * 957u);

    const auto preview = velmora::app::presentationpreview::loadCsvText(text, "HD 800 S");
    EXPECT_EQ(preview.sourceLabel, "HD 800 S");
    ASSERT_EQ(preview.frequencies.size(), 957u);
    ASSERT_EQ(preview.leftDb.size(), 957u);
    ASSERT_EQ(preview.rightDb.size(), 957u);
    for (std::size_t k = 0; k < 957; ++k)
    {
        // The grid has 96 points per octave from 20 Hz, rounded to four decimals as in the file,
        // so row 96 is 40 Hz. Row 956 is the last one below 20 kHz; the next would be about 20041
        // Hz.
        const double expected = std::round(20.0 * std::pow(2.0, double(k) / 96.0) * 1e4) / 1e4;
        ASSERT_NEAR(preview.frequencies[k], expected, 1e-9) << k;
    }
    EXPECT_EQ(preview.frequencies.back(), 19896.9742);

    // Normalised near 1 kHz (row 542 is 1001.3714 Hz).
    EXPECT_EQ(preview.frequencies[542], 1001.3714);
    EXPECT_LT(std::abs(preview.leftDb[542]), 0.1);
    EXPECT_LT(std::abs(preview.rightDb[542]), 0.1);

    // Smooth point to point, inside the preview's -15 dB floor up to 17 kHz,
    // and below it towards 20 kHz, so the axis keeps the roll-off out.
    double largestStep = 0.0, lowestBelow17k = 0.0, lowestAbove17k = 0.0;
    for (std::size_t k = 0; k < 957; ++k)
    {
        for (const auto* ear : { &preview.leftDb, &preview.rightDb })
        {
            if (k > 0)
                largestStep = std::max(largestStep, std::abs((*ear)[k] - (*ear)[k - 1]));
            // Both ears share the two minima, so one ear falling below -15 dB is enough for the
            // upper range, while the limit up to 17 kHz binds both.
            double& lowest = preview.frequencies[k] <= 17000.0 ? lowestBelow17k : lowestAbove17k;
            lowest = std::min(lowest, (*ear)[k]);
        }
    }
    EXPECT_LT(largestStep, 1.5);
    EXPECT_GT(lowestBelow17k, -12.0);
    EXPECT_LT(lowestAbove17k, -15.0);
    // Catches one column being loaded for both ears.
    EXPECT_NE(preview.leftDb, preview.rightDb);
}

TEST(EmbeddedResources, LogoIsAnRgbaPngWhoseArtLiesInsideTheRegionTheBackdropShows)
{
    expectRgbaHeader(BinaryData::Velmora_LOGO_png, 3002, 1884);
    const auto logo = resources::decodeLogo();
    ASSERT_TRUE(logo.isValid());
    EXPECT_EQ(logo.getWidth(), 3002);
    EXPECT_EQ(logo.getHeight(), 1884);
    // The region spans x 194 to 2763 and y 272 to 1649. Its size, 2570 by 1378, is also that of
    // the brand image tested below.
    const auto c = coverage(logo, { 194, 272, 2570, 1378 });
    EXPECT_EQ(c.outsideVisible, 0);
    // Without this a blank picture would pass, since it has nothing visible outside the region
    // either.
    EXPECT_GT(c.insideOpaque, 10000);
}

TEST(EmbeddedResources, SymbolIsAnRgbaPngWhoseArtKeepsItsMargin)
{
    expectRgbaHeader(BinaryData::Velmora_symbol_blue_transparent_png, 819, 513);
    const auto symbol = juce::ImageFileFormat::loadFrom(BinaryData::Velmora_symbol_blue_transparent_png,
                                                        std::size_t(BinaryData::Velmora_symbol_blue_transparent_pngSize));
    ASSERT_TRUE(symbol.isValid());
    EXPECT_EQ(symbol.getWidth(), 819);
    EXPECT_EQ(symbol.getHeight(), 513);
    // A margin of 24 on each side: 819 - 48 = 771 and 513 - 48 = 465.
    const auto c = coverage(symbol, { 24, 24, 771, 465 });
    EXPECT_EQ(c.outsideVisible, 0);
    EXPECT_GT(c.insideOpaque, 1000);
    // Blue on transparent.
    const auto centreRing = symbol.getPixelAt(409, 256 - 190);
    EXPECT_EQ(centreRing.getARGB(), 0xff306ec1u);
}

TEST(EmbeddedResources, BrandImageHoldsTheSymbolOnlyInItsCentredArea)
{
    const auto brand = resources::prepareBrandSymbolImage();
    ASSERT_TRUE(brand.isValid());
    EXPECT_EQ(brand.getWidth(), 2570);
    EXPECT_EQ(brand.getHeight(), 1378);
    EXPECT_TRUE(brand.hasAlphaChannel());
    // Centred to within a pixel: 720 columns are left free on the left and 721 on the right, 348
    // rows above and 349 below. The area has nearly the proportions of the symbol's 771 by 465 art
    // region, about 1.66 to 1.
    const auto c = coverage(brand, { 720, 348, 1129, 681 });
    EXPECT_EQ(c.outsideVisible, 0);
    EXPECT_GT(c.insideOpaque, 1000);
}

TEST(EmbeddedResources, UndecodableSymbolGivesAFullyTransparentBrandImage)
{
    const char garbage[] = "not a picture at all";
    // Covers no data at all and 21 bytes that are no image, counting the closing zero of the
    // literal.
    for (std::size_t size : { std::size_t(0), sizeof garbage })
    {
        const auto brand = resources::prepareBrandSymbolImage(garbage, size);
        ASSERT_TRUE(brand.isValid());
        EXPECT_EQ(brand.getWidth(), 2570);
        EXPECT_EQ(brand.getHeight(), 1378);
        // With the empty region each pixel counts as outside, so 0 means that nothing in the image
        // is visible.
        EXPECT_EQ(coverage(brand, {}).outsideVisible, 0);
    }
}

} // namespace
