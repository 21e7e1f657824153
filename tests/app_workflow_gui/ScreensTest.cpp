// What the workflow draws: the capture-setup sheet, the target editor on the
// EQ page and the logical channel names over the device selector, rendered to
// PNG files in the test's output folder.
#include "tests/app_workflow_gui/WindowFixture.h"

namespace velmora::app::testing
{
namespace
{

class Screens : public WindowTest
{
};

TEST_F(Screens, TheCaptureSetupSheetShowsItsPromptAndOneTile)
{
    CaptureSetup sheet;
    bool continued = false;
    sheet.prompt("Before measuring", "Run Check setup to verify Left playback and microphone capture.", "Audio setup",
                 [&] { continued = true; });
    sheet.setSize(1440, 680);
    EXPECT_EQ(sheet.continueButton().getButtonText(), "Audio setup");
    EXPECT_TRUE(sheet.continueButton().isEnabled());
    EXPECT_EQ(sheet.continueButton().getComponentID(), "continue"); // found by its id, like every control
    sheet.continueButton().onClick();
    EXPECT_TRUE(continued);
    const auto image = sheet.createComponentSnapshot(sheet.getLocalBounds());
    savePng(image, "capture-setup.png");
    // Its own left column and the page glyph centred between the columns.
    EXPECT_EQ(image.getPixelAt(10, 600).getARGB(), 0xff11151au);
    EXPECT_EQ(image.getPixelAt(700, 20).getARGB(), 0xff16191du);
}

TEST_F(Screens, TheEqPageShowsTheEditableTargetWithItsOverlays)
{
    readyAndPlaying();
    window->setSize(1440, 680);
    w().closeToolSheet(); // leave the Measurements page the pair opened
    w().openToolSheet(MainComponent::WorkspaceItem::eq);
    w().chooseGraphView(true, state().draftKeys, 1); // the Measured overlay on
    w().refreshUi();
    savePng(window->createComponentSnapshot(window->getLocalBounds()), "eq-page.png");
    EXPECT_EQ(Access::page(w()), uipresentation::Page::review);
}

TEST_F(Screens, ChannelListsCarryLogicalNamesAndKeepTheirOverlays)
{
    chooseRigDevices();
    auto& selector = Access::deviceSelector(w());
    selector.setSize(520, 420);
    w().refreshChannelPresentationOverlays();
    const auto overlays = Access::channelOverlays(w());
    ASSERT_EQ(overlays.size(), 2u); // one over the input list, one over the output list
    for (auto* overlay : overlays)
    {
        bool self = true, children = true;
        overlay->getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self); // clicks reach the list below
        auto* list = dynamic_cast<juce::ListBox*>(overlay->getParentComponent());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(overlay->getX(), list->getRowHeight() + 4);
    }
    // The selector's rates read in kHz.
    std::function<juce::ComboBox*(juce::Component&)> rateBox = [&](juce::Component& c) -> juce::ComboBox* {
        for (auto* child : c.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText().containsIgnoreCase("sample rate"))
                if (auto* box = dynamic_cast<juce::ComboBox*>(label->getAttachedComponent()))
                    return box;
            if (auto* found = rateBox(*child))
                return found;
        }
        return nullptr;
    };
    auto* rates = rateBox(selector);
    ASSERT_NE(rates, nullptr);
    EXPECT_EQ(rates->getText(), "48 kHz");
    for (int i = 0; i < rates->getNumItems(); ++i)
        EXPECT_TRUE(rates->getItemText(i).endsWith(" kHz")) << rates->getItemText(i);

    // A second refresh with the same lists keeps the same overlays.
    w().refreshChannelPresentationOverlays();
    EXPECT_EQ(Access::channelOverlays(w()), overlays);
    savePng(selector.createComponentSnapshot(selector.getLocalBounds()), "device-selector.png");
}

} // namespace
} // namespace velmora::app::testing
