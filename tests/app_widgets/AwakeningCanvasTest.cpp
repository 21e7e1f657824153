#include "app/widgets/AwakeningCanvas.h"

#include "app/widgets/EmbeddedResources.h"
#include "app/presentation/Motion.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

// Xlib's macros last: nothing after it may use their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

using namespace velmora::app;
using velmora::test::render;
using velmora::test::waitUntil;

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

// The largest difference of one channel between two pictures, and the box
// around the pixels that differ at all.
struct PictureDifference
{
    int largest = 0;
    juce::Rectangle<int> where;
};

PictureDifference differenceOf(const juce::Image& a, const juce::Image& b)
{
    PictureDifference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int channel = std::max({ std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                           std::abs(p.getBlue() - q.getBlue()) });
            d.largest = std::max(d.largest, channel);
            if (channel > 0)
                d.where = d.where.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                            : d.where.getUnion(juce::Rectangle<int>(x, y, 1, 1));
        }
    return d;
}

juce::Image backdrop(juce::Rectangle<int> bounds, float blend, double phase, const juce::Image& logo)
{
    juce::Image image(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), true);
    juce::Graphics g(image);
    awakening::paintBackdrop(g, bounds, blend, phase, logo);
    return image;
}

const juce::Image& croppedLogo()
{
    static const auto logo = resources::decodeLogo().getClippedImage(awakening::logoRegion(3002, 1884));
    return logo;
}

// The widget tests' tolerance for a colour read back from a picture.
constexpr int tolerance = 2;

TEST(AwakeningCanvas, LayersShowTheBackdropPaintedAfresh)
{
    // One set of layers, used at several sizes, so they are made again; the
    // steps of the phase nearest to the breathing logo at its largest (0.25)
    // and smallest (0.75) and to the rings about to wrap back (0.99).
    awakening::LayeredBackdrop layers;
    for (const float blend : { 1.0f, 0.0f, 0.56f })
        for (const auto& [w, h] : { std::pair { 864, 680 }, std::pair { 320, 240 }, std::pair { 1200, 300 } })
        {
            const juce::Rectangle<int> bounds(w, h);
            for (const double nearPhase : { 0.0, 0.25, 0.75, 0.98 })
            {
                const double phase = awakening::shownPhase(nearPhase, awakening::phaseSteps(bounds));
                juce::Image layered(juce::Image::RGB, w, h, true);
                {
                    juce::Graphics g(layered);
                    layers.paint(g, bounds, blend, phase, croppedLogo());
                }
                const auto fresh = backdrop(bounds, blend, phase, croppedLogo());
                EXPECT_LE(differenceOf(layered, fresh).largest, tolerance)
                    << w << "x" << h << " glow " << blend << " phase " << phase;
            }
        }
}

// The backdrop as every layer painted afresh (the picture before layers and
// steps), as the canvas paints it, and their difference 64 times brighter,
// for a person to look at.
TEST(AwakeningCanvas, TheCanvasLooksAsTheBackdropPaintedAfresh)
{
    const juce::Rectangle<int> bounds(1440, 900);
    AwakeningCanvas canvas(resources::decodeLogo(), AwakeningState::preparing);
    canvas.setSize(bounds.getWidth(), bounds.getHeight());
    juce::Image painted(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), true);
    {
        juce::Graphics g(painted);
        canvas.paint(g);
    }
    const auto fresh = backdrop(bounds, AwakeningCanvas::blendTargetFor(AwakeningState::preparing), 0.0, croppedLogo());
    const auto d = differenceOf(painted, fresh);
    EXPECT_LE(d.largest, tolerance);

    velmora::test::savePicturesAndDifference(fresh, painted, { "backdrop-afresh.png", "backdrop-canvas.png",
                                                                 "backdrop-difference.png" });
}

TEST(AwakeningCanvas, ATickPaintsAgainOnlyWhatChanged)
{
    const juce::Rectangle<int> bounds(864, 680);
    const auto area = awakening::animatedArea(bounds, true);
    // The glow easing: everything.
    EXPECT_EQ(awakening::tickRepaint(bounds, true, 0.5f, 0.52f, 0.3, 0.3), bounds);

    // A whole cycle at 20 ticks a second, resting and ready: the rings and
    // the logo are painted again once per step of the phase and never more.
    for (const float blend : { 0.0f, 1.0f })
    {
        const int steps = awakening::phaseSteps(bounds);
        int repaints = 0;
        double phase = 0.0;
        for (int tick = 0; tick < int(20 / (0.035 * blend + 0.035)) + 1; ++tick)
        {
            const double next = motion::advancePhase(phase, blend, 0.05);
            const auto repainted = awakening::tickRepaint(bounds, true, blend, blend, phase, next);
            if (!repainted.isEmpty())
            {
                EXPECT_EQ(repainted, area);
                ++repaints;
            }
            phase = next;
        }
        EXPECT_EQ(repaints, steps) << "glow " << blend;
        // Far fewer than the ticks: about one a second at rest.
        EXPECT_LT(repaints, 60) << "glow " << blend;
    }
}

// Counts its paints.
struct CountingCanvas : AwakeningCanvas
{
    CountingCanvas() : AwakeningCanvas(resources::decodeLogo(), AwakeningState::resting) {}
    void paint(juce::Graphics& g) override
    {
        ++paints;
        AwakeningCanvas::paint(g);
    }
    int paints = 0;
};

// The paints of the canvas while the message loop runs for `seconds`.
int paintsWithin(CountingCanvas& canvas, double seconds)
{
    canvas.paints = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return canvas.paints;
}

// What a window manager records when the user minimises a window or brings
// it back (the test display runs none).
void markMinimised(juce::Component& window, bool minimised)
{
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto handle = ::Window(reinterpret_cast<juce::pointer_sized_uint>(window.getWindowHandle()));
    const Atom state = XInternAtom(display, "WM_STATE", False);
    const long value[2] = { minimised ? IconicState : NormalState, 0 };
    XChangeProperty(display, handle, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 2);
    XSync(display, False);
    XCloseDisplay(display);
}

TEST(AwakeningCanvas, PaintsAtTheStepsOfThePhaseAndNeverUnseen)
{
    CountingCanvas canvas;
    canvas.setSize(864, 680);
    juce::DocumentWindow window("Velmora backdrop", juce::Colours::black, 0, true);
    window.setContentNonOwned(&canvas, true);
    window.setVisible(true);
    ASSERT_TRUE(waitUntil([&] { return canvas.isShowing() && canvas.paints > 0; }));

    // At rest a step of the phase takes 1.1 s at this size, so 3 s of ticks
    // paint three or four times (sixty at every tick); the first second lets
    // the window's exposures pass, and a busy machine may add one more.
    paintsWithin(canvas, 1.0);
    EXPECT_LE(paintsWithin(canvas, 3.0), 8);

    markMinimised(window, true);
    ASSERT_TRUE(waitUntil([&] { return !canvas.isShowing(); }));
    // A paint a tick asked for just before may still land; a busy machine
    // delays it.
    paintsWithin(canvas, 0.5 * velmora::test::timeScale());
    EXPECT_EQ(paintsWithin(canvas, 1.5), 0);

    markMinimised(window, false);
    ASSERT_TRUE(waitUntil([&] { return canvas.isShowing(); }));
    canvas.setVisible(false);
    EXPECT_EQ(paintsWithin(canvas, 1.5), 0);
    window.clearContentComponent();
}

TEST(AwakeningCanvas, TheRingPhaseChangesNothingOutsideTheAnimatedArea)
{
    // Phases across a whole cycle: the breathing logo at its largest (0.25)
    // and smallest (0.75), the rings just before they wrap back (0.8, 0.99).
    for (const auto& [w, h] : { std::pair { 864, 680 }, std::pair { 359, 500 }, std::pair { 2000, 300 } })
    {
        const juce::Rectangle<int> bounds(w, h);
        const auto area = awakening::animatedArea(bounds, true);
        const auto start = backdrop(bounds, 0.56f, 0.0, croppedLogo());
        juce::Rectangle<int> changed;
        for (const double phase : { 0.25, 0.5, 0.75, 0.8, 0.99 })
        {
            const auto d = differenceOf(start, backdrop(bounds, 0.56f, phase, croppedLogo()));
            changed = changed.isEmpty() ? d.where : changed.getUnion(d.where);
        }
        EXPECT_FALSE(changed.isEmpty()) << w << "x" << h;
        EXPECT_TRUE(area.contains(changed)) << w << "x" << h << ": " << changed.toString() << " outside "
                                            << area.toString();
    }
    // Less than half of the main window's backdrop is painted again per tick.
    const juce::Rectangle<int> main(864, 680);
    const auto area = awakening::animatedArea(main, true);
    EXPECT_LT(area.getWidth() * area.getHeight(), main.getWidth() * main.getHeight() / 2);
    EXPECT_TRUE(awakening::animatedArea({ 1, 300 }, true).isEmpty());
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
