/*
 * Checks the text and index helpers for audio channels against fixed tables: route labels,
 * selected route indices, sample rates and the device capability signature. The inputs include
 * zero, negative, out-of-range and non-finite values.
 */
#include "app/workflow/ChannelPresentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::app::channelpresentation
{
namespace
{

TEST(ChannelPresentation, RouteLabelsNameSideDirectionAndOneBasedChannel)
{
    EXPECT_EQ(routeLabel(LogicalSide::Left, RouteKind::Input, 0), "Left <- Input 1");
    EXPECT_EQ(routeLabel(LogicalSide::Right, RouteKind::Output, 1), "Right -> Output 2");
    EXPECT_EQ(routeLabel(LogicalSide::Right, RouteKind::Input, 11), "Right <- Input 12");
    EXPECT_EQ(routeLabel(LogicalSide::Left, RouteKind::Output, 3), "Left -> Output 4");
}

TEST(ChannelPresentation, SelectedRouteIndicesKeepLeftFirstAndOneOfTwoEqualChoices)
{
    struct Case
    {
        int left, right;
        std::size_t count;
        std::vector<int> expected;
    };
    // Choices count from one and results from zero. Equal choices 2, 2 give the single index 1.
    // With four channels, 5 is out of range and dropped, so 5, 1 gives only 0. The order is left
    // then right, not ascending: 2, 1 gives 1, 0.
    const Case cases[] = {
        { 2, 2, 4, { 1 } }, { 0, 3, 4, { 2 } },   { 5, 1, 4, { 0 } },     { 0, 0, 4, {} },
        { 1, 2, 2, { 0, 1 } }, { 2, 1, 2, { 1, 0 } }, { 3, 3, 2, {} },    { -1, 1, 1, { 0 } },
        { 1, 1, 0, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectedRouteIndices(c.left, c.right, c.count), c.expected) << c.left << "," << c.right << "," << c.count;
}

TEST(ChannelPresentation, SampleRatesReadInKilohertz)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double hz;
        const char* text;
    };
    // A rate very close to a whole kilohertz loses its decimals: 48000.9 reads 48, while 48002
    // reads 48.0. Rates that are zero, negative or not finite give empty text.
    const Case cases[] = {
        { 48000.0, "48 kHz" },   { 44100.0, "44.1 kHz" }, { 96000.0, "96 kHz" }, { 8000.0, "8 kHz" },
        { 48000.9, "48 kHz" },   { 48002.0, "48.0 kHz" }, { 22050.0, "22.1 kHz" }, { 500.0, "0.5 kHz" },
        { 0.0, "" },             { -48000.0, "" },        { nan, "" },           { inf, "" },
        { -inf, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatSampleRate(c.hz), c.text) << c.hz;
}

TEST(ChannelPresentation, CapabilitySignatureWritesEveryPartInOrder)
{
    core::AudioDeviceCapabilities caps;
    caps.inputDevice = "Mic";
    caps.outputDevice = "DAC";
    caps.sampleRate = 44100.0;
    caps.activeInputs = { 0, 1 };
    caps.activeOutputs = { 2 };
    caps.inputChannelNames = { "In 1", "" };
    caps.outputChannelNames = { "", "", "Out 3" };
    // The number before each name is its length, 4 for "In 1" and 5 for "Out 3". Unnamed channels
    // still appear, with length 0, so positions are kept.
    EXPECT_EQ(capabilitySignature(caps), "Mic|DAC|44100|i0|i1|o2|in4:In 1|in0:|out0:|out0:|out5:Out 3");

    // Changes one channel name and nothing else, so a rename alone must yield a different
    // signature.
    auto renamed = caps;
    renamed.inputChannelNames[1] = "In 2";
    EXPECT_NE(capabilitySignature(renamed), capabilitySignature(caps));
}

} // namespace
} // namespace velmora::app::channelpresentation
