/*
 * Checks the dock from the outside: its layout, scrolling, painted tiles, labels and accessible
 * texts, keyboard use and link toggle. Each test builds its own ToolDock, changes it through its
 * setters or applyPresentation, and reads the result back from the buttons, the inner viewport or
 * rendered pixels. viewportOf finds the viewport among the dock's children, and tileImage gives a
 * tile a fixed size before rendering it, which the pixel positions used below depend on.
 */
#include "app/widgets/ToolDock.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using namespace velmora::app;
using Item = workspacepresentation::WorkspaceItem;
using Status = workspacepresentation::WorkspaceTileStatus;
using velmora::test::mouseAt;
using velmora::test::pixelIs;
using velmora::test::render;
using velmora::test::sameColour;
using velmora::test::waitUntil;
using velmora::test::wheelBy;

// The expected colours are written out as literals, so a change to the dock's palette needs the
// same change here.
const juce::Colour tileBackground(0xff252b32);
const juce::Colour velmoraBlue(0xff306ec1);
const juce::Colour attentionColour(0xffffbd45);
const juce::Colour completedColour(0xff55c88a);
const juce::Colour dockBackground(0xff11151a);
const juce::Colour rightRed(0xffe32636);

juce::Viewport& viewportOf(ToolDock& dock)
{
    // Only direct children are searched, and the first viewport wins. A missing one throws, so the
    // running test fails instead of going on with a null pointer.
    for (auto* child : dock.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
            return *viewport;
    throw std::logic_error("the dock has no viewport");
}

TEST(ToolDock, LaysOutTheBrandTileAndTwoColumnGrid)
{
    struct Case
    {
        int width, height;
        // Two tiles and their 8 px gap are centred in the full dock width, even when a scroll bar
        // narrows the content: at 252, (252 - (2 * 96 + 8)) / 2 = 26, although the content is only
        // 242 wide.
        int tileWidth, gridLeft, viewHeight;
        bool scrollBar;
        // Three rows at a pitch of 134 need 2 * 134 + 120 = 388. The content is never lower than
        // the view, so the first case gives 578.
        int contentWidth, contentHeight;
    };
    const Case cases[] = {
        { 284, 680, 107, 31, 578, false, 284, 578 },
        { 252, 400, 96, 26, 298, true, 242, 388 },
        { 284, 103, 107, 31, 1, true, 274, 388 },
    };
    for (const auto& c : cases)
    {
        ToolDock dock;
        dock.setSize(c.width, c.height);
        EXPECT_EQ(dock.buttonFor(Item::brand).getBounds(), juce::Rectangle<int>(8, 12, c.width - 16, 72));
        const Item grid[] = { Item::measurements, Item::eq, Item::listen, Item::qmx, Item::audio, Item::profile };
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(dock.buttonFor(grid[k]).getBounds(),
                      juce::Rectangle<int>(c.gridLeft + (k % 2) * (c.tileWidth + 8), (k / 2) * 134, c.tileWidth, 120))
                << c.width << "x" << c.height << " tile " << k;
        auto& viewport = viewportOf(dock);
        EXPECT_EQ(viewport.getBounds(), juce::Rectangle<int>(0, 102, c.width, c.viewHeight));
        EXPECT_EQ(viewport.isVerticalScrollBarShown(), c.scrollBar);
        EXPECT_EQ(viewport.getViewedComponent()->getWidth(), c.contentWidth);
        EXPECT_EQ(viewport.getViewedComponent()->getHeight(), c.contentHeight);
        // Tiles 1, 2 and 5 exist but are never shown.
        for (auto hidden : { Item::measureLeft, Item::measureRight, Item::exportFiles })
            EXPECT_EQ(dock.buttonFor(hidden).getParentComponent(), nullptr);
    }
}

TEST(ToolDock, WheelAndRevealScrollWithinTheGrid)
{
    ToolDock dock;
    dock.setSize(252, 400); // view 298 of 388: scrolling 0..90
    auto& viewport = viewportOf(dock);
    // Calls the viewport's handler directly, so no real pointer or window is needed.
    auto wheel = [&](float delta) { viewport.mouseWheelMove(mouseAt(viewport, 50, 50), wheelBy(delta)); };

    // A position past the end is clamped to 388 - 298 = 90.
    dock.restoreScrollPosition(500);
    EXPECT_EQ(dock.scrollPosition(), 90);
    EXPECT_EQ(viewport.getViewPositionY(), 90);
    // A wheel delta of 1 moves 120 px, and a positive delta moves up: 90 - 0.5 * 120 = 30, then 30
    // + 0.25 * 120 = 60.
    wheel(0.5f);
    EXPECT_EQ(dock.scrollPosition(), 30);
    wheel(-0.25f);
    EXPECT_EQ(dock.scrollPosition(), 60);
    wheel(5.0f);
    EXPECT_EQ(dock.scrollPosition(), 0);
    // A delta that is not a number must not end up in the scroll position, where it would have no
    // valid integer value.
    wheel(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(dock.scrollPosition(), 0);

    // The Profile tile (home index 5, rows 268..388) is revealed just enough.
    dock.revealTile(5);
    EXPECT_EQ(dock.scrollPosition(), 90);
    dock.revealTile(0);
    EXPECT_EQ(dock.scrollPosition(), 0);
    // A sleeping tile is not revealed: the same call that scrolled to 90 above now leaves the
    // position at 0.
    dock.setItemAwake(Item::profile, false);
    dock.revealTile(5);
    EXPECT_EQ(dock.scrollPosition(), 0);
}

// A grid tile is 107 x 120 here: side 68 from (19.5, 6.5); (24, 40) lies on
// its fill, the badge (15.64 px) sits in its top right corner around (79.7, 14.3).
juce::Image tileImage(ToolDock& dock, Item item)
{
    auto& tile = dock.buttonFor(item);
    // Grid tiles already have this size in a dock 284 wide, but a tile outside the grid, such as
    // Measure Right, has no parent and needs its size set here.
    tile.setSize(107, 120);
    return render(tile);
}

TEST(ToolDock, TilesPaintTheirStateFromTheDockPalette)
{
    ToolDock dock;
    dock.setSize(284, 680);
    EXPECT_TRUE(pixelIs(tileImage(dock, Item::listen), 24, 40, tileBackground));

    dock.setSelectedItem(Item::listen);
    EXPECT_TRUE(pixelIs(tileImage(dock, Item::listen), 24, 40, velmoraBlue));
    // The refused value must leave the earlier selection in place, which the next line confirms by
    // finding the tile still blue.
    EXPECT_THROW(dock.setSelectedItem(Item(12)), std::out_of_range);
    EXPECT_TRUE(pixelIs(tileImage(dock, Item::listen), 24, 40, velmoraBlue));
    // Moves the selection away, so that the listen tile shows its plain fill again for the opacity
    // checks below.
    dock.setSelectedItem(Item::brand);

    dock.setItemEnabled(Item::listen, false);
    EXPECT_TRUE(pixelIs(tileImage(dock, Item::listen), 24, 40, tileBackground.withAlpha(0.34f)));
    // The tile is now both disabled and asleep, and the sleeping opacity of 18 % wins over the
    // disabled 34 %.
    dock.setItemAwake(Item::listen, false);
    EXPECT_TRUE(pixelIs(tileImage(dock, Item::listen), 24, 40, tileBackground.withAlpha(0.18f)));

    dock.setItemStatus(Item::audio, Status::attention);
    // The badge radius is about 7.8 px, so (79, 14) is near its centre, (79, 9) is still inside,
    // and (79, 23), some 9 px below the centre, falls just outside it on the halo.
    auto image = tileImage(dock, Item::audio);
    EXPECT_TRUE(pixelIs(image, 79, 14, attentionColour));
    EXPECT_TRUE(pixelIs(image, 79, 23, dockBackground)); // the halo under the badge
    dock.setItemStatus(Item::audio, Status::complete);
    image = tileImage(dock, Item::audio);
    EXPECT_TRUE(pixelIs(image, 79, 9, completedColour)); // above the check mark
    dock.setItemStatus(Item::audio, Status::none);
    EXPECT_TRUE(pixelIs(tileImage(dock, Item::audio), 79, 14, tileBackground));

    // Measure Right's icon is red whatever its state.
    dock.setItemAwake(Item::measureRight, true);
    // sameColour compares alpha too, so the search needs opaque red. The tile is woken and enabled
    // first because sleeping and disabled tiles paint their fill translucent.
    dock.setItemEnabled(Item::measureRight, true);
    image = tileImage(dock, Item::measureRight);
    bool red = false;
    // Rows 0 to 79 cover the whole fill, which ends at 6.5 + 68 = 74.5. One matching pixel is
    // enough.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 107; ++x)
            red = red || sameColour(image.getPixelAt(x, y), rightRed, 2);
    EXPECT_TRUE(red);
}

TEST(ToolDock, PresentationDecidesLabelsStatesAndAccessibleTexts)
{
    ToolDock dock;
    dock.setSize(284, 680);
    guidepresentation::GuideFacts facts;
    facts.setupPassed = true;
    facts.leftCapture = guidepresentation::CaptureProgress::measuring;
    dock.applyPresentation(workspacepresentation::makeWorkspacePresentation(facts, false));

    // While the left side is measuring, its tile turns into the stop control and so has to stay
    // enabled, whereas QMX is locked although it is awake and complete.
    EXPECT_EQ(dock.buttonFor(Item::measureLeft).getButtonText(), "Stop Left");
    EXPECT_TRUE(dock.isItemEnabled(Item::measureLeft));
    EXPECT_EQ(dock.itemStatus(Item::qmx), Status::complete);
    EXPECT_TRUE(dock.isItemAwake(Item::qmx));
    EXPECT_FALSE(dock.isItemEnabled(Item::qmx));
    EXPECT_FALSE(dock.buttonFor(Item::qmx).isEnabled());
    EXPECT_FALSE(dock.isItemAwake(Item::exportFiles));
    // A sleeping tile gives up its title, tooltip and keyboard focus, so neither a screen reader
    // nor the Tab key finds a tile that is not in use.
    EXPECT_EQ(dock.buttonFor(Item::exportFiles).getTitle(), "");
    EXPECT_EQ(dock.buttonFor(Item::exportFiles).getTooltip(), "");
    EXPECT_FALSE(dock.buttonFor(Item::exportFiles).getWantsKeyboardFocus());

    // Default facts applied to the same dock must undo the lock from the first presentation, not
    // merely add to it.
    dock.applyPresentation(workspacepresentation::makeWorkspacePresentation({}, false));
    auto& qmx = dock.buttonFor(Item::qmx);
    EXPECT_TRUE(qmx.isEnabled());
    EXPECT_TRUE(qmx.getWantsKeyboardFocus());
    EXPECT_EQ(qmx.getTitle(), "QMX");
    // The description joins label, value and detail. An empty value is spelled out as "Not
    // entered" rather than left as a gap.
    dock.setItemValue(Item::qmx, {}, "Calibration missing");
    EXPECT_EQ(qmx.getDescription(), "QMX. Product ID: Not entered. Calibration missing");
    dock.setItemValue(Item::qmx, "2412345", "Loaded");
    EXPECT_EQ(qmx.getTooltip(), "QMX. Product ID: 2412345. Loaded");
    EXPECT_EQ(dock.buttonFor(Item::brand).getTitle(), "Velmora");
    EXPECT_EQ(dock.buttonFor(Item::brand).getTooltip(), "");
    EXPECT_THROW(dock.setItemLabel(Item(10), "x"), std::out_of_range);
}

TEST(ToolDock, GridTilesTakeFocusInHomeOrderAndInvokeOnReturn)
{
    ToolDock dock;
    dock.setSize(284, 680);
    const Item order[] = { Item::measurements, Item::eq, Item::listen, Item::qmx, Item::audio, Item::profile };
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(dock.buttonFor(order[k]).getExplicitFocusOrder(), k + 1);

    std::vector<Item> invoked;
    dock.onItemInvoked = [&](Item item) { invoked.push_back(item); };
    auto press = [&](Item item, int key) {
        juce::Component& tile = dock.buttonFor(item);
        return tile.keyPressed(juce::KeyPress(key));
    };
    EXPECT_TRUE(press(Item::eq, juce::KeyPress::returnKey));
    EXPECT_TRUE(press(Item::audio, juce::KeyPress::spaceKey));
    // A click set off by a key can arrive later through the message loop, so the loop has to run
    // before the list and its order are compared.
    ASSERT_TRUE(waitUntil([&] { return invoked.size() == 2; }));
    EXPECT_EQ(invoked, (std::vector<Item> { Item::eq, Item::audio }));
}

TEST(ToolDock, LinkToggleFollowsAvailabilityAndBusyState)
{
    ToolDock dock;
    auto& link = dock.measurementLinkButton();
    struct Case
    {
        // Being busy blocks linking but not unlinking: the linked row stays enabled while busy,
        // the separate one does not. One dock serves all rows, so each call must also replace what
        // the row before it left behind.
        bool linked, available, busy, enabled;
        const char* tip;
    };
    const Case cases[] = {
        { false, false, false, false,
          "Automatic Left then Right needs a normal stereo QMX pair. Other setups remain manual." },
        { true, true, true, true, "Linked: measure Left then Right automatically. Click to measure each side separately." },
        { false, true, true, false, "Separate: measure each side manually. Click to link Left then Right." },
        { false, true, false, true, "Separate: measure each side manually. Click to link Left then Right." },
    };
    for (const auto& c : cases)
    {
        dock.setMeasurementLink(c.linked, c.available, c.busy);
        EXPECT_EQ(link.getToggleState(), c.linked);
        EXPECT_EQ(link.isEnabled(), c.enabled);
        EXPECT_EQ(link.getTooltip(), c.tip);
        EXPECT_EQ(link.getDescription(), c.tip);
    }
}

} // namespace
