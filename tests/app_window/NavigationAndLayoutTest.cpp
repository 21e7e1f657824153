// Pages, the back history, tool-sheet tiles, layout and the guide of each
// page, driven through the real controls by component ID.
#include "tests/app_window/WindowFixture.h"

#include <juce_graphics/juce_graphics.h>

namespace velmora::app::testing
{

namespace
{

using uipresentation::Page;

// The focus may sit on an inner component without an ID, so this climbs to the nearest parent that
// has one. It returns an empty string if nothing has the focus or no parent carries an ID.
juce::String focusedId()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    while (focused != nullptr && focused->getComponentID().isEmpty())
        focused = focused->getParentComponent();
    return focused != nullptr ? focused->getComponentID() : juce::String();
}

} // namespace

// Goes two levels deep, from the workspace to Audio to Engineering, and back again. Each step back
// must restore the scroll position and focus the page had when it was left, and the history must
// be empty at the end.
TEST_F(WindowTest, BackReturnsEachPageWithItsScrollAndFocus)
{
    // Short enough for the Audio sheet to scroll; the display's own window
    // activation must not move the focus under the test.
    open(false, 1440, 560, WindowKind::steadyFocus);
    auto a = access();
    // An empty string means the path opened without error, so the Audio page comes up clean and no
    // real measurement path is needed.
    main->openMeasurementAudio_ = [] { return juce::String(); };

    // The focus is placed by hand before the click, so that there is a known component for Back to
    // return to.
    control("dock-7").grabKeyboardFocus();
    click("dock-7");
    ASSERT_EQ(a.page, Page::audio);
    EXPECT_EQ(shownTiles(), (std::vector<std::string> { "sheet-19", "sheet-20", "sheet-1", "sheet-47", "sheet-34",
                                                        "sheet-12", "sheet-35", "sheet-13" }));
    // At this height the viewport has 560 - 146 = 414 pixels for 522 pixels of tiles, so it can
    // scroll by up to 108. The check after it stops the test if the position was clamped, since
    // restoring 60 would then mean nothing.
    a.sheetViewport.setViewPosition(0, 60);
    ASSERT_EQ(a.sheetViewport.getViewPositionY(), 60);
    control("sheet-47").grabKeyboardFocus();

    click("sheet-47");
    ASSERT_EQ(a.page, Page::engineering);
    // A page entered for the first time starts at the top and does not take over the scroll
    // position of the page before.
    EXPECT_EQ(a.sheetViewport.getViewPositionY(), 0);

    click("back");
    EXPECT_EQ(a.page, Page::audio);
    EXPECT_EQ(a.sheetViewport.getViewPositionY(), 60);
    EXPECT_EQ(focusedId(), "sheet-47");

    click("back");
    EXPECT_EQ(a.page, Page::workspace);
    EXPECT_TRUE(a.toolDock.isVisible());
    EXPECT_FALSE(a.sheetViewport.isVisible());
    EXPECT_EQ(focusedId(), "dock-7");
    EXPECT_TRUE(a.navigation.entries.empty());
}

// If opening Engineering a second time added a history entry, Back would lead from Engineering to
// Engineering instead of to Audio.
TEST_F(WindowTest, EngineeringTwiceOpensItOnce)
{
    open();
    auto a = access();
    main->openMeasurementAudio_ = [] { return juce::String(); };
    click("dock-7");
    click("sheet-47");
    ASSERT_EQ(a.page, Page::engineering);
    const auto history = a.navigation.entries.size();
    click("sheet-47"); // hidden on this page; its handler still runs and changes nothing
    EXPECT_EQ(a.page, Page::engineering);
    EXPECT_EQ(a.navigation.entries.size(), history);
    EXPECT_EQ(shownTiles(), (std::vector<std::string> { "sheet-21", "sheet-22", "sheet-23", "sheet-24", "sheet-25",
                                                        "sheet-26" }));
    click("back");
    EXPECT_EQ(a.page, Page::audio);
}

// Setup 2 adds sheet-28 to the tiles of setup 1, and setup 3 keeps just the first two and
// sheet-15. The order is part of the comparison.
TEST_F(WindowTest, QmxTilesFollowTheSetup)
{
    open();
    auto a = access();
    click("dock-6");
    ASSERT_EQ(a.page, Page::qmx);
    struct Case
    {
        int setup;
        std::vector<std::string> tiles;
    };
    const std::vector<Case> cases {
        { 1, { "sheet-14", "sheet-27", "sheet-15", "sheet-17", "sheet-16" } },
        { 2, { "sheet-14", "sheet-27", "sheet-28", "sheet-15", "sheet-17", "sheet-16" } },
        { 3, { "sheet-14", "sheet-27", "sheet-15" } },
    };
    for (const auto& c : cases)
    {
        // Sent synchronously, so the change handler has rearranged the tiles before the next line
        // reads them.
        a.qmxSetup.setSelectedId(c.setup, juce::sendNotificationSync);
        EXPECT_EQ(shownTiles(), c.tiles) << "setup " << c.setup;
    }
}

// Checks the three columns and the tile grid at two window sizes, with exact pixels.
TEST_F(WindowTest, ColumnsTilesAndBackFollowTheWindowSize)
{
    struct Case
    {
        int width, height;
        int left, railX, railWidth, centreWidth;
        int tileWidth, gridLeft;
    };
    // The columns meet without a gap and fill the width: 284 + 864 = 1148 and 1148 + 292 = 1440,
    // or 252 + 454 = 706 and 706 + 254 = 960. The two tile columns sit centred in the left one: 31
    // + 107 + 8 + 107 leaves 31 of 284, and 26 + 96 + 8 + 96 leaves 26 of 252.
    const std::vector<Case> cases {
        { 1440, 680, 284, 1148, 292, 864, 107, 31 },
        { 960, 560, 252, 706, 254, 454, 96, 26 },
    };
    for (const auto& c : cases)
    {
        open(false, c.width, c.height);
        auto a = access();
        main->openMeasurementAudio_ = [] { return juce::String(); };
        EXPECT_EQ(a.toolDock.getBounds(), juce::Rectangle<int>(0, 0, c.left, c.height)) << c.width;
        EXPECT_EQ(a.guideRail.getBounds(), juce::Rectangle<int>(c.railX, 0, c.railWidth, c.height)) << c.width;
        EXPECT_EQ(a.awakeningCanvas.getBounds(), juce::Rectangle<int>(c.left, 0, c.centreWidth, c.height)) << c.width;
        EXPECT_FALSE(control("back").isVisible());

        click("dock-7");
        EXPECT_EQ(control("back").getBounds(), juce::Rectangle<int>(c.gridLeft, 12, c.tileWidth, 120)) << c.width;
        // The scrolling part begins below the Back tile: 12 above it, 120 for the tile and a gap
        // of 14 make 146.
        EXPECT_EQ(a.sheetViewport.getBounds(), juce::Rectangle<int>(0, 146, c.left, c.height - 146)) << c.width;
        EXPECT_EQ(control("sheet-19").getBounds(), juce::Rectangle<int>(c.gridLeft, 0, c.tileWidth, 120));
        EXPECT_EQ(control("sheet-20").getBounds(), juce::Rectangle<int>(c.gridLeft + c.tileWidth + 8, 0, c.tileWidth, 120));
        // The fifth tile shown, so it opens the third row: two rows of 120 + 14 put it at 268.
        // Positions are relative to the scrolled content, not to the window.
        EXPECT_EQ(control("sheet-34").getBounds(), juce::Rectangle<int>(c.gridLeft, 268, c.tileWidth, 120));
        // Eight Audio tiles: four rows of 134 less the last gap.
        EXPECT_EQ(a.sheetContent.getHeight(), std::max(522, a.sheetViewport.getHeight())) << c.width;
    }
}

// Compares three things for each page: the number the guide is given, the text it produces, and
// the title in the centre. An empty kicker or title is an expectation too, not a value left out.
TEST_F(WindowTest, EachPageHasItsGuideAndCentreStatus)
{
    open();
    auto a = access();
    main->openMeasurementAudio_ = [] { return juce::String(); };
    struct Case
    {
        const char* name;
        std::function<void()> go;
        int guidePage;
        std::string kicker, headline, centreTitle;
    };
    const std::vector<Case> cases {
        { "workspace", [] {}, 0, "TAVUNO", "Your sound", "Choose your output" },
        // Opening the EQ page selects the reference target and draws it: the centre needs no title.
        { "EQ", [&] { click("dock-3"); }, 2, "EDIT YOUR SOUND", "Target", "" },
        { "Listen", [&] { click("dock-4"); }, 5, "PLAYBACK", "Your sound", "Choose your output" },
        { "Export",
          [&] {
              // This case sets the page directly and then refreshes, where the others click a
              // tile. The refresh is needed because assigning the page redraws nothing.
              a.page = Page::exportFiles;
              main->refreshUi();
          },
          6, "", "Export your correction", "Choose your output" },
        { "QMX", [&] { click("dock-6"); }, 3, "QMX CALIBRATION", "Your QMX", "Load QMX calibration" },
        { "Audio", [&] { click("dock-7"); }, 1, "", "Audio", "Choose your output" },
        { "Projects", [&] { click("dock-8"); }, 4, "PROJECTS", "Your projects", "Open or start a project" },
        { "Engineering",
          [&] {
              click("dock-7");
              click("sheet-47");
          },
          7, "ENGINEERING", "Engineering details", "Choose your output" },
    };
    for (const auto& c : cases)
    {
        // Each case starts from the workspace with no history, so its result does not depend on
        // the case before.
        a.page = Page::workspace;
        a.navigation.reset();
        main->refreshUi();
        c.go();
        const auto facts = main->currentGuideFacts();
        const auto guide = a.guidePresentation();
        EXPECT_EQ(facts.page, c.guidePage) << c.name;
        EXPECT_EQ(guide.kicker, c.kicker) << c.name;
        EXPECT_EQ(guide.headline, c.headline) << c.name;
        EXPECT_EQ(a.activityText, juce::String(c.centreTitle)) << c.name;
        // The rail shows what the model says: its first text box is the headline.
        auto* headline = dynamic_cast<juce::TextEditor*>(a.guideRail.getChildComponent(0));
        // The cast gives null if the rail's first child is not a text box, and the test stops here
        // before using it.
        ASSERT_NE(headline, nullptr);
        EXPECT_EQ(headline->getText(), juce::String(c.headline)) << c.name;
    }
    // The QMX page's latest status is the calibration status.
    click("dock-6");
    EXPECT_EQ(a.guidePresentation().latestStatus,
              "Calibration not loaded. You can measure without it, but results will not include QMX microphone "
              "correction.");
}

// The failure can come from opening the path or from choosing the devices. Either way the Audio
// page opens, and the same sentence has to reach the message, the guide facts, the guide's status
// and the centre detail.
TEST_F(WindowTest, AMeasurementPathThatCannotOpenIsReportedAndThePageStillOpens)
{
    struct Row
    {
        const char* name;
        // Takes the window as an argument because a new one is opened for each row, after the
        // table has been built.
        std::function<void(MainComponent&)> fail;
        juce::String error;
    };
    const std::vector<Row> rows {
        { "the path cannot open",
          [](MainComponent& m) { m.openMeasurementAudio_ = [] { return juce::String("The interface is gone."); }; },
          "The interface is gone." },
        // The engine opens the path, then chooses its physical devices through the window's hook.
        { "the devices cannot be chosen",
          [](MainComponent& m) {
              m.selectMeasurementDevices_ = [](const juce::String&, const juce::String&) {
                  return juce::String("The DAC refused 48 kHz.");
              };
          },
          "The DAC refused 48 kHz." },
    };
    for (const auto& row : rows)
    {
        open();
        auto a = access();
        row.fail(*main);
        // The hooks must be in place before this click, since going to the Audio page is what
        // opens the path.
        click("dock-7");
        EXPECT_EQ(a.page, Page::audio) << row.name;
        const juce::String expected = "Audio setup could not open the calibration path: " + row.error;
        EXPECT_TRUE(shows(expected)) << row.name;
        const auto facts = main->currentGuideFacts();
        EXPECT_EQ(facts.latestMessage, expected.toStdString()) << row.name;
        EXPECT_TRUE(facts.latestNeedsAttention) << row.name;
        EXPECT_EQ(a.guidePresentation().latestStatus, expected.toStdString()) << row.name;
        EXPECT_EQ(a.activityText, "Setup needs attention") << row.name;
        EXPECT_EQ(a.activityDetail, expected) << row.name;
    }
}

// Writes one PNG for each page. The images are not compared with anything; the test fails if a
// page cannot be reached or its picture cannot be written.
TEST_F(WindowTest, OnePicturePerPage)
{
    open();
    auto a = access();
    main->openMeasurementAudio_ = [] { return juce::String(); };
    // The pictures go to a folder under the working directory instead of the test's scratch
    // folder.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    folder.createDirectory();
    const std::vector<std::pair<Page, const char*>> pages {
        { Page::workspace, "0-workspace" }, { Page::review, "1-equalize" }, { Page::listen, "2-listen" },
        { Page::exportFiles, "3-export" },  { Page::qmx, "4-qmx" },         { Page::audio, "5-audio" },
        { Page::projects, "6-projects" },   { Page::engineering, "7-engineering" },
    };
    for (const auto& [page, name] : pages)
    {
        a.navigation.reset();
        a.page = Page::workspace;
        main->refreshUi();
        switch (page)
        {
        case Page::review: click("dock-3"); break;
        case Page::listen: click("dock-4"); break;
        case Page::qmx: click("dock-6"); break;
        case Page::audio: click("dock-7"); break;
        case Page::projects: click("dock-8"); break;
        case Page::engineering:
            click("dock-7");
            click("sheet-47");
            break;
        // Reached by setting the page, as in the guide test, because no tile is clicked for it.
        case Page::exportFiles:
            a.page = page;
            main->refreshUi();
            break;
        case Page::workspace: break;
        }
        // Gives pending layout and painting time to settle before the snapshot is taken.
        pump(250);
        ASSERT_EQ(a.page, page) << name;
        const auto image = main->createComponentSnapshot(main->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile(juce::String("page-") + name + ".png");
        // A FileOutputStream opens an existing file at its end. Without the delete, a second run
        // would add its picture after the old one and the old one would still be shown.
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream)) << name;
    }
}

} // namespace velmora::app::testing
