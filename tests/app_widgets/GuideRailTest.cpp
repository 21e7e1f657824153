/*
 * Drives a GuideRail as a user would and checks the text, visibility and position of its child
 * components, which are looked up by component id. Each test creates its ScratchDataHome before
 * any rail, so the rails are destroyed first; the "don't show again" choice passes from one rail
 * to the next through a marker file under that home. Input goes in through the rail's setters or
 * its buttons. Button clicks made with triggerClick are delivered later as messages, so the tests
 * wait for a visible effect before checking the result.
 */
#include "app/widgets/GuideRail.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace
{

using namespace velmora::app;
using velmora::test::ScratchDataHome;

// The rail's parts, found by their component ids as the window's tests find them.
template <typename Part>
Part& part(GuideRail& rail, const char* id)
{
    // Looks at direct children only. A matching id on a component of another type throws
    // std::bad_cast from the reference cast, while a missing id reaches the runtime_error below.
    for (auto* child : rail.getChildren())
        if (child->getComponentID() == id)
            return dynamic_cast<Part&>(*child);
    throw std::runtime_error(std::string("no rail part ") + id);
}

// Holds references into the rail's own children, so it must not outlive the rail. Construction
// throws if a part is missing.
struct RailParts
{
    juce::TextEditor& headline;
    juce::TextEditor& body;
    juce::TextEditor& graph;
    juce::Button& details;
    juce::ToggleButton& dontShowAgain;

    explicit RailParts(GuideRail& rail)
        : headline(part<juce::TextEditor>(rail, "guideHeadline")), body(part<juce::TextEditor>(rail, "guideBody")),
          graph(part<juce::TextEditor>(rail, "guideGraphStatus")), details(part<juce::Button>(rail, "guideDetails")),
          dontShowAgain(part<juce::ToggleButton>(rail, "guideDontShowAgain"))
    {
    }
};

guidepresentation::GuidePresentation presentation(std::string body, std::string kicker = {})
{
    guidepresentation::GuidePresentation p;
    p.headline = "Measure Left";
    p.body = std::move(body);
    p.kicker = std::move(kicker);
    return p;
}

// A rail 320 pixels wide whose body reads "Keep still.".
struct KeepStillRail
{
    GuideRail rail;
    // Must stay declared after rail: members are built in declaration order, and this one searches
    // the finished rail for its children.
    RailParts parts { rail };

    KeepStillRail()
    {
        rail.setSize(320, 680);
        rail.setPresentation(presentation("Keep still."));
    }
};

std::string readAll(const std::filesystem::path& file)
{
    // Binary mode keeps the bytes exactly as stored, so a stray line ending would show up in the
    // comparison. A file that can't be opened reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(GuideRail, DontShowAgainPersistsAsAMarkerFileHoldingOne)
{
    ScratchDataHome home;
    const auto marker = home.appData() / "hide-graph-help";
    {
        GuideRail rail;
        rail.setSize(320, 680);
        RailParts parts(rail);
        EXPECT_FALSE(parts.dontShowAgain.getToggleState());
        rail.setGraphVisible(true, false);
        rail.showZoomHelp(false);
        EXPECT_TRUE(parts.graph.getText().contains("ZOOM & PAN"));
        EXPECT_TRUE(parts.graph.getText().endsWith("Double-click to restore the full view."));
        EXPECT_TRUE(parts.dontShowAgain.isVisible());

        // Synchronous notification runs the listeners before this call returns, so the marker can
        // be checked at once without waiting.
        parts.dontShowAgain.setToggleState(true, juce::sendNotificationSync);
        ASSERT_TRUE(std::filesystem::exists(marker));
        EXPECT_EQ(readAll(marker), "1");
        // Ticking the box also takes away the help already on show, and the box along with it.
        EXPECT_FALSE(parts.graph.getText().contains("ZOOM & PAN"));
        EXPECT_FALSE(parts.dontShowAgain.isVisible());
    }
    {
        // A later launch starts ticked, and the help stays away unless forced.
        GuideRail rail;
        rail.setSize(320, 680);
        RailParts parts(rail);
        EXPECT_TRUE(parts.dontShowAgain.getToggleState());
        rail.setGraphVisible(true, true);
        rail.showZoomHelp(false);
        EXPECT_FALSE(parts.graph.getText().contains("ZOOM & PAN"));
        // True forces the help to appear even though the box is ticked.
        rail.showZoomHelp(true);
        EXPECT_TRUE(parts.graph.getText().contains("the target-centred view.\nDrag the target curve to edit it."));

        // Unticking deletes the marker instead of writing another value into it.
        parts.dontShowAgain.setToggleState(false, juce::sendNotificationSync);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST(GuideRail, LongLatestStatusShowsItsFirstSentenceOrACutThatKeepsWholeCharacters)
{
    ScratchDataHome home;
    const std::string sentence = std::string(119, 'a') + ". " + std::string(129, 'b');
    const std::string unbroken(250, 'c');
    std::string accented; // 250 two-byte characters
    for (int i = 0; i < 250; ++i)
        accented += "\xc3\xa9";

    struct Case
    {
        std::string status;
        juce::String shown;
    };
    // Each status is 250 characters long. The first has a sentence end at character 120 and is cut
    // there; the others have none and keep 197 characters plus three dots, 200 in all. For the
    // accented text 197 characters are 394 bytes, whereas a cut at 197 bytes would split the 99th
    // character.
    const Case cases[] = {
        { sentence, juce::String(std::string(119, 'a') + ".") },
        { unbroken, juce::String(std::string(197, 'c') + "...") },
        { accented, juce::String::fromUTF8(accented.data(), 2 * 197) + "..." },
    };
    for (const auto& c : cases)
    {
        KeepStillRail keepStill;
        auto& [rail, parts] = keepStill;
        rail.setLatestStatus(juce::String::fromUTF8(c.status.data(), int(c.status.size())));
        EXPECT_EQ(parts.body.getText(), "Keep still.\n\n" + c.shown);
        EXPECT_TRUE(parts.details.isVisible());
        EXPECT_EQ(parts.details.getButtonText(), "Details");

        // The click arrives through the message queue, so the button's new caption is awaited
        // before the body is read. The full status then replaces the shortened one.
        parts.details.triggerClick();
        ASSERT_TRUE(velmora::test::waitUntil([&] { return parts.details.getButtonText() == "Hide details"; }));
        EXPECT_EQ(parts.body.getText(),
                  "Keep still.\n\n" + juce::String::fromUTF8(c.status.data(), int(c.status.size())));
    }
}

TEST(GuideRail, StatusEqualToTheBodyAddsNothing)
{
    ScratchDataHome home;
    KeepStillRail keepStill;
    auto& [rail, parts] = keepStill;
    // The first line repeats the body, so it is not shown a second time, although the whole status
    // differs from the body.
    rail.setLatestStatus("Keep still.\nSecond line");
    EXPECT_EQ(parts.body.getText(), "Keep still.");
    EXPECT_TRUE(parts.details.isVisible()); // the second line is behind Details
}

TEST(GuideRail, ANoticeStandsInTheLatestStatussPlaceUntilWithdrawn)
{
    ScratchDataHome home;
    KeepStillRail keepStill;
    auto& [rail, parts] = keepStill;
    rail.setLatestStatus("Left accepted.");
    rail.setNotice("Autosave failed.\nWhy it failed.");
    rail.setLatestStatus("Right accepted."); // the owner's later status waits behind it
    EXPECT_EQ(parts.body.getText(), "Keep still.\n\nAutosave failed.");
    ASSERT_TRUE(parts.details.isVisible());
    parts.details.triggerClick();
    ASSERT_TRUE(velmora::test::waitUntil([&] { return parts.details.getButtonText() == "Hide details"; }));
    EXPECT_EQ(parts.body.getText(), "Keep still.\n\nAutosave failed.\nWhy it failed.");

    // An empty notice withdraws it. The status that appears is the one set while the notice was
    // up, not the one it first covered.
    rail.setNotice({});
    EXPECT_EQ(parts.body.getText(), "Keep still.\n\nRight accepted.");
}

TEST(GuideRail, LayoutNarrowsItsMarginsBelow290Pixels)
{
    ScratchDataHome home;
    // Margins are taken from both sides: 289 - 2 * 20 = 249 and 290 - 2 * 24 = 242, so one more
    // pixel of width leaves the content 7 pixels narrower.
    for (const auto& [width, x, contentWidth] : { std::tuple { 289, 20, 249 }, std::tuple { 290, 24, 242 } })
    {
        GuideRail rail;
        RailParts parts(rail);
        rail.setPresentation(presentation("Body"));
        rail.setSize(width, 680);
        EXPECT_EQ(parts.headline.getX(), x) << width;
        EXPECT_EQ(parts.headline.getWidth(), contentWidth) << width;
        EXPECT_EQ(parts.headline.getY(), 96);
        EXPECT_EQ(parts.body.getX(), x);
    }
}

TEST(GuideRail, EngineeringDetailsTakeTheGraphBoxesPlace)
{
    ScratchDataHome home;
    GuideRail rail;
    rail.setSize(320, 680);
    RailParts parts(rail);
    auto p = presentation("Stored evidence.", "ENGINEERING");
    p.details = "Acquisition: 48 kHz";
    rail.setPresentation(p);
    rail.setGraphVisible(true, false);
    EXPECT_TRUE(parts.graph.isVisible());
    // Integer division rounds down: 35360 / 100 gives 353.
    EXPECT_EQ(parts.graph.getY(), 680 * 52 / 100);

    parts.details.triggerClick();
    ASSERT_TRUE(velmora::test::waitUntil([&] { return !parts.graph.isVisible(); }));
    EXPECT_EQ(parts.body.getText(), "Stored evidence.\n\nAcquisition: 48 kHz");
    // A new headline folds the details again.
    p.headline = "Engineering details";
    rail.setPresentation(p);
    EXPECT_TRUE(parts.graph.isVisible());
    EXPECT_EQ(parts.body.getText(), "Stored evidence.");
}

// Details whose figures change keep the reader's place: a changed count
// before the selection moves it with its characters; another page starts at
// the top of its text.
TEST(GuideRail, ChangedDetailsKeepTheScrollPositionAndTheSelection)
{
    ScratchDataHome home;
    GuideRail rail;
    rail.setSize(320, 680);
    RailParts parts(rail);
    juce::Viewport* view = nullptr;
    // Keeps the first Viewport among the editor's children, which is what scrolls its text.
    for (auto* c : parts.body.getChildren())
        view = view != nullptr ? view : dynamic_cast<juce::Viewport*>(c);
    ASSERT_NE(view, nullptr);

    auto p = presentation("Stored evidence.", "ENGINEERING");
    // Changes the captured p as well as returning a copy, so p still holds the latest details when
    // the kicker is changed at the end of the test.
    const auto withCount = [&](int count) {
        p.details = "callbacks " + std::to_string(count) + "\n";
        for (int line = 1; line <= 120; ++line)
            p.details += "filter line " + std::to_string(line) + "\n";
        return p;
    };
    rail.setPresentation(withCount(9));
    parts.details.triggerClick();
    ASSERT_TRUE(velmora::test::waitUntil([&] { return parts.body.getText().contains("filter line 120"); }));
    view->setViewPosition(0, 900);
    const int start = parts.body.getText().indexOf("filter line 60");
    parts.body.setHighlightedRegion({ start, start + 14 });
    // Selecting text can scroll the editor to the caret, so the position is set again afterwards.
    view->setViewPosition(0, 900);

    rail.setPresentation(withCount(10));
    EXPECT_EQ(view->getViewPositionY(), 900);
    EXPECT_EQ(parts.body.getHighlightedText(), "filter line 60");
    EXPECT_EQ(parts.body.getHighlightedRegion(), juce::Range<int>(start + 1, start + 15));

    // The same text again sets nothing.
    rail.setPresentation(withCount(10));
    EXPECT_EQ(parts.body.getHighlightedText(), "filter line 60");

    p.kicker = "AUDIO";
    // Only the kicker differs from the previous presentation, and that alone makes it another
    // page: the scroll position and the selection are both reset.
    rail.setPresentation(p);
    EXPECT_EQ(view->getViewPositionY(), 0);
    EXPECT_EQ(parts.body.getHighlightedText(), "");
}

} // namespace
