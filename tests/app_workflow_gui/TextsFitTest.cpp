// Texts a person reads whole: every tile value on every page of the rig's
// window fits its tile without being cut or squeezed, the guide's body shows
// its last line whole where it scrolls, and a path breaks at its separators.
// Each page is drawn to a PNG file.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "app/widgets/TileGeometry.h"
#include "app/widgets/TileValueText.h"

namespace velmora::app::testing
{
namespace
{

using test::child;
using workspacepresentation::WorkspaceItem;

// Every word of `text` in the layout, each line within `width` as the font measures it, at a size that reads.
void expectFits(const juce::String& what, const juce::String& text, float width, float height, float fontHeight)
{
    const auto layout = tileValueLayout(text, width, height, fontHeight);
    EXPECT_EQ(layout.lines.joinIntoString(" "), text) << what;
    EXPECT_EQ(layout.horizontalScale, 1.0f) << what << ": \"" << text << "\" is squeezed";
    EXPECT_GE(layout.fontHeight, smallestTileValueHeight) << what;
    for (const auto& line : layout.lines)
        EXPECT_LE(juce::Font(layout.fontHeight).getStringWidthFloat(line), width) << what << ": " << line;
}

class TextsFit : public WindowTest
{
protected:
    // The values of every tile showing, at the room its tile gives them.
    void expectTileValuesFit(const juce::String& page)
    {
        // The window is not on a desktop here: what shows is what is visible, its parents too.
        std::function<void(juce::Component&)> visit = [&](juce::Component& c) {
            if (!c.isVisible() || c.getWidth() == 0)
                return;
            const TileGeometry t { float(c.getWidth()), float(c.getHeight()) };
            const juce::String what = page + " / " + c.getName();
            if (auto* button = dynamic_cast<SheetIconButton*>(&c))
                expectFits(what, Access::tileValueOf(*button), t.side - 8, 24, 12);
            else if (auto* box = dynamic_cast<SheetComboBox*>(&c))
                expectFits(what, box->getText(), t.side - 20, 24, 12);
            for (auto* inner : c.getChildren())
                visit(*inner);
        };
        visit(w());
        const auto& dock = Access::dock(w());
        const float side = TileGeometry { float(dock.buttonFor(WorkspaceItem::qmx).getWidth()),
                                          float(dock.buttonFor(WorkspaceItem::qmx).getHeight()) }
                               .side;
        const auto [listen, unused] = dock.itemValue(WorkspaceItem::listen);
        expectFits(page + " / dock Listen", listen, side - 8, 18, 11);
        const auto [product, loaded] = dock.itemValue(WorkspaceItem::qmx);
        expectFits(page + " / dock QMX", product.isEmpty() ? juce::String("Product ID") : product, side - 8, 14, 10.5f);
        expectFits(page + " / dock QMX detail", loaded, side - 8, 12, 9);
    }

    // The text fits the box, or the box's room is a whole number of lines:
    // the last line it shows is never cut.
    static void expectWholeLines(const juce::TextEditor& box, const juce::String& what)
    {
        const float line = box.getFont().getHeight();
        const float lines = float(box.getHeight() - box.getBorder().getTopAndBottom() - box.getTopIndent()) / line;
        EXPECT_TRUE(float(box.getTextHeight()) <= lines * line || lines - std::floor(lines) < 0.1f)
            << what << ": " << lines << " lines of room";
    }

    void screenshot(const juce::String& name)
    {
        savePng(w().createComponentSnapshot(w().getLocalBounds()), ("fit-" + name + ".png").toRawUTF8());
    }
};

TEST_F(TextsFit, EveryTileValueOnEveryPageFitsItsTile)
{
    window->setSize(1440, 680);
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    struct Page
    {
        const char* name;
        std::vector<const char*> clicks; // dock tile, then sheet tiles
    };
    const Page pages[] {
        { "home", {} },
        { "eq", { "dock-3" } },
        { "listen", { "dock-4" } },
        { "qmx", { "dock-6" } },
        { "audio", { "dock-7" } },
        { "engineering", { "dock-7", "sheet-47" } },
        { "projects", { "dock-8" } },
    };
    for (const Page& page : pages)
    {
        SCOPED_TRACE(page.name);
        w().closeToolSheet();
        pump();
        for (const char* id : page.clicks)
            click(id);
        if (HasFatalFailure())
            return;
        expectTileValuesFit(page.name);
        expectWholeLines(child<juce::TextEditor>(w(), "guideBody"), page.name);
        screenshot(page.name);
    }
}

// The guide's body, details open, on a page with a long status: a path in it
// breaks only after its separators, every line fits the box, and a box that
// scrolls shows whole lines.
TEST_F(TextsFit, TheGuideBreaksPathsAtSeparatorsAndShowsWholeLines)
{
    window->setSize(1440, 680);
    const juce::String folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                    .getChildFile("velmora-texts-fit/a folder whose name runs on/and-on-and-on-again")
                                    .getFullPathName();
    const juce::String missing = folder + "/nonexistent.vltavuno";
    // A save through a link that names nothing names the file it names.
    const auto link = juce::File(folder).getParentDirectory().getSiblingFile("link.vltavuno");
    link.getParentDirectory().createDirectory();
    link.deleteFile();
    ASSERT_TRUE(juce::File(missing).createSymbolicLink(link, true));
    w().chooseFiles_ = [&](const MainComponent::FileRequest&) { return juce::Array<juce::File> { link }; };
    EXPECT_FALSE(w().saveMeasurement());
    openPage("dock-8");
    auto& body = child<juce::TextEditor>(w(), "guideBody");
    click("guideDetails");
    const auto shown = body.getText();
    screenshot("path");

    // The path as shown: the same characters, broken only after a "/".
    const auto at = shown.indexOf(folder.substring(0, 12));
    ASSERT_GE(at, 0) << shown;
    const auto pathShown = shown.substring(at, at + missing.length() + 8);
    EXPECT_TRUE(pathShown.removeCharacters("\n").startsWith(missing)) << pathShown;
    for (int i = pathShown.indexOfChar('\n'); i > 0; i = pathShown.indexOfChar(i + 1, '\n'))
        EXPECT_EQ(pathShown[i - 1], '/') << pathShown;
    const float room = float(body.getWidth() - body.getBorder().getLeftAndRight() - body.getLookAndFeel().getDefaultScrollbarWidth());
    // The editor wraps at blanks: no word may be wider than its room.
    for (const auto& word : juce::StringArray::fromTokens(shown, " \n", ""))
        EXPECT_LE(body.getFont().getStringWidthFloat(word), room) << word;

    expectWholeLines(body, "projects");

    // The QMX page's guide with both calibrations loaded scrolls, details closed and open.
    chooseRigDevices();
    openPage("dock-6");
    expectWholeLines(body, "qmx");
    screenshot("qmx-guide");
    click("guideDetails");
    expectWholeLines(body, "qmx details");
    screenshot("qmx-guide-details");
}

} // namespace
} // namespace velmora::app::testing
