// The test helper that reads what a person sees: only components on screen,
// inside every parent, and the texts painting widgets draw.
#include "app/widgets/GuideRail.h"
#include "app/widgets/SheetControls.h"
#include "app/widgets/ToolDock.h"
#include "tests/support/ScreenTexts.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace velmora::app;
using velmora::test::ScreenTexts;

// A window with a scrolled sheet: a label at the top of its content, one
// below the visible part, a hidden one, one of no size, and painted tiles.
struct Sheet : juce::Component
{
    Sheet()
    {
        addAndMakeVisible(viewport);
        viewport.setViewedComponent(&content, false);
        content.setSize(200, 1000);
        for (auto* label : { &top, &below, &hidden, &sizeless })
            content.addAndMakeVisible(label);
        top.setText("At the top", juce::dontSendNotification);
        below.setText("Scrolled out of sight", juce::dontSendNotification);
        hidden.setText("Hidden", juce::dontSendNotification);
        sizeless.setText("Of no size", juce::dontSendNotification);
        top.setBounds(0, 0, 200, 20);
        below.setBounds(0, 900, 200, 20);
        hidden.setBounds(0, 20, 200, 20);
        hidden.setVisible(false);
        content.addAndMakeVisible(tile);
        tile.setValueText("Not loaded");
        tile.setBounds(0, 40, 80, 120);
        content.addAndMakeVisible(toggle);
        toggle.setStateTexts("Not confirmed", "Confirmed");
        toggle.setBounds(80, 40, 80, 120);
        addAndMakeVisible(rail);
        viewport.setBounds(0, 0, 220, 300);
        rail.setBounds(220, 0, 300, 300);
        setSize(520, 300);
    }

    juce::Viewport viewport;
    juce::Component content;
    juce::Label top, below, hidden, sizeless;
    SheetIconButton tile { "Left calibration", SheetGlyph::load };
    SheetToggleButton toggle { "Left heard", SheetGlyph::check };
    GuideRail rail;
};

TEST(ScreenTexts, ReadsOnlyWhatIsOnScreenWithTheTextsWidgetsPaint)
{
    Sheet sheet;
    EXPECT_TRUE(ScreenTexts::of(sheet).texts().isEmpty()) << "a component in no window shows nothing";

    sheet.addToDesktop(0);
    sheet.setVisible(true);
    auto shown = ScreenTexts::of(sheet);
    for (const auto* text : { "At the top", "Left calibration", "Not loaded", "Left heard", "Not confirmed",
                              "VELMORA GUIDE", "01 / 01" })
        EXPECT_TRUE(shown.has(text)) << text << "\n" << shown;
    for (const auto* text : { "Scrolled out of sight", "Hidden", "Of no size" })
        EXPECT_FALSE(shown.contains(text)) << text << "\n" << shown;

    // Scrolled down, the top leaves the view and the lower label enters it.
    sheet.viewport.setViewPosition(0, 800);
    shown = ScreenTexts::of(sheet);
    EXPECT_TRUE(shown.has("Scrolled out of sight")) << shown;
    EXPECT_FALSE(shown.has("At the top")) << shown;

    // A painted text follows the widget's state.
    sheet.viewport.setViewPosition(0, 0);
    sheet.toggle.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(ScreenTexts::of(sheet).has("Confirmed"));
    sheet.removeFromDesktop();
}

TEST(ScreenTexts, TheStatusLineKeepsARecordOfEveryTextItShowed)
{
    GuideRail rail;
    rail.setSize(300, 600);
    for (const auto* text : { "Updating EQ.", "Ready. Refinement complete.", "Ready. Refinement complete.", "" })
        rail.setLatestStatus(text);
    std::vector<std::string> texts;
    for (const auto& shown : rail.statusRecord().shown())
        texts.push_back(shown.text);
    EXPECT_EQ(texts, (std::vector<std::string> { "Updating EQ.", "Ready. Refinement complete.", "" }));
}

} // namespace
