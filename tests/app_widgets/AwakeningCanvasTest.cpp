#include "app/widgets/AwakeningCanvas.h"

#include "app/widgets/EmbeddedResources.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace velmora::app;
using velmora::test::render;

const juce::Colour canvasBlack(0xff0d1116);

TEST(AwakeningCanvas, LogoOfTheLogosProportionsIsCroppedToItsArt)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> region;
    };
    const Case cases[] = {
        { 3002, 1884, { 194, 272, 2570, 1378 } },
        { 1600, 1000, { 103, 144, 1370, 731 } },
        { 500, 500, { 0, 0, 500, 500 } },
        { 3, 2, { 0, 0, 3, 2 } }, // rounds to an empty region: the whole image
    };
    for (const auto& c : cases)
        EXPECT_EQ(awakening::logoRegion(c.width, c.height), c.region) << c.width << "x" << c.height;
}

TEST(AwakeningCanvas, GlowTargetsFollowTheState)
{
    EXPECT_EQ(AwakeningCanvas::blendTargetFor(AwakeningState::resting), 0.0f);
    EXPECT_EQ(AwakeningCanvas::blendTargetFor(AwakeningState::preparing), 0.56f);
    EXPECT_EQ(AwakeningCanvas::blendTargetFor(AwakeningState::ready), 1.0f);
    EXPECT_EQ(AwakeningCanvas::blendTargetFor(AwakeningState(7)), 0.0f);
}

TEST(AwakeningCanvas, ACanvasUnderTwoPixelsShowsOnlyItsBlack)
{
    for (const auto& [w, h] : { std::pair { 1, 300 }, std::pair { 300, 1 } })
    {
        AwakeningCanvas canvas(resources::decodeLogo(), AwakeningState::ready);
        canvas.setVisible(true);
        const auto image = render(canvas, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(image.getPixelAt(x, y), canvasBlack) << w << "x" << h;
    }
}

TEST(AwakeningCanvas, TextsSitBelowTheGlowAndDescribeTheGuidance)
{
    struct Case
    {
        int width, textX, textWidth;
    };
    for (const auto& c : { Case { 800, 170, 460 }, Case { 500, 20, 460 }, Case { 100, 20, 60 } })
    {
        AwakeningCanvas canvas({}, AwakeningState::resting);
        canvas.setSize(c.width, 400);
        auto* title = dynamic_cast<juce::Label*>(canvas.getChildComponent(0));
        auto* guidance = dynamic_cast<juce::TextEditor*>(canvas.getChildComponent(1));
        ASSERT_NE(title, nullptr);
        ASSERT_NE(guidance, nullptr);
        EXPECT_EQ(title->getBounds(), juce::Rectangle<int>(c.textX, 276, c.textWidth, 34)) << c.width;
        EXPECT_EQ(guidance->getBounds(), juce::Rectangle<int>(c.textX, 314, c.textWidth, 76)) << c.width;
    }

    AwakeningCanvas canvas({}, AwakeningState::resting);
    auto* title = dynamic_cast<juce::Label*>(canvas.getChildComponent(0));
    auto* guidance = dynamic_cast<juce::TextEditor*>(canvas.getChildComponent(1));
    canvas.setGuidance("Connect your measurement setup", "Choose your devices in Audio.", true);
    EXPECT_EQ(title->getText(), "Connect your measurement setup");
    EXPECT_EQ(title->findColour(juce::Label::textColourId), juce::Colour(0xffe8b45b));
    EXPECT_EQ(guidance->getText(), "Choose your devices in Audio.");
    EXPECT_EQ(canvas.getDescription(), "Connect your measurement setup. Choose your devices in Audio.");
    canvas.setGuidance("Measure Left", juce::String::fromUTF8("Keep still \xe2\x80\x94 then measure."), false);
    EXPECT_EQ(title->findColour(juce::Label::textColourId), juce::Colour(0xffe6ebef));
    EXPECT_EQ(guidance->getText(), juce::String::fromUTF8("Keep still \xe2\x80\x94 then measure."));

    canvas.setState(AwakeningState::ready);
    EXPECT_EQ(canvas.getDescription(), "Velmora is ready to measure Left and Right");
    canvas.setState(AwakeningState::preparing);
    EXPECT_EQ(canvas.getDescription(), "Velmora is preparing Left and Right measurement paths");
}

} // namespace
