// The window's details as a person reads them while live playback moves the
// figures in them: the Engineering details scrolled to their end or to the
// fitted filters, and a selection dragged across the ticks, stay where the
// person put them, and Copy takes exactly what was selected. The Projects
// page says "Project saved." only while the workspace is the one saved.
#include "tests/app_workflow_gui/WindowFixture.h"
#include "tests/support/ComponentById.h"
#include "tests/support/MouseEvents.h"

namespace velmora::app::testing
{
namespace
{

using test::child;
using test::mouseAt;

juce::Viewport& viewportOf(juce::TextEditor& editor)
{
    for (auto* c : editor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*>(c))
            return *viewport;
    throw std::runtime_error("a text editor without its viewport");
}

// The characters the editor shows in its bounds.
juce::String visibleText(juce::TextEditor& editor)
{
    const int from = editor.getTextIndexAt(0, 0);
    const int to = editor.getTextIndexAt(editor.getWidth(), editor.getHeight());
    return editor.getText().substring(from, to);
}

bool scrolledToEnd(juce::TextEditor& editor)
{
    const auto& viewport = viewportOf(editor);
    return viewport.getViewPositionY() > 0
           && viewport.getViewPositionY() + viewport.getViewHeight() == viewport.getViewedComponent()->getHeight();
}

// A filter's line as the fitted filter list writes it, without its number.
std::string filterLine(const core::PeqFilter& filter)
{
    return (juce::String(filter.frequency_hz, 1) + " Hz  " + juce::String(filter.gain_db, 2) + " dB  Q "
            + juce::String(filter.q, 2))
        .toStdString();
}

class DetailsView : public WindowTest
{
protected:
    void click(const juce::String& id)
    {
        auto& button = child<juce::Button>(w(), id);
        ASSERT_TRUE(button.isVisible() && button.isEnabled()) << id;
        button.triggerClick();
        pump();
    }

    // The refined EQ playing, then Audio, Engineering and its Details, as a
    // person opens them.
    void openEngineeringDetails()
    {
        readyAndPlaying();
        w().closeToolSheet(); // the Measurements page the pair opened
        click("dock-7");
        click("sheet-47");
        ASSERT_EQ(Access::page(w()), uipresentation::Page::engineering);
        click("guideDetails");
        ASSERT_TRUE(details().getText().contains("FITTED FILTER DETAILS")) << details().getText();
        ASSERT_GT(viewportOf(details()).getViewedComponent()->getHeight(), details().getHeight())
            << "the details are longer than their view";
    }

    juce::TextEditor& details() { return child<juce::TextEditor>(w(), "guideBody"); }

    // Ticks of device time with live playback running, which moves its
    // figures in the details.
    void tenTicksOfPlayback()
    {
        const auto before = details().getText();
        for (int i = 0; i < 10; ++i)
        {
            machine().advance(0.2);
            tick();
            const auto& live = Access::live(w()).state();
            ASSERT_TRUE(live.status == live::LivePlaybackStatus::Running && live.receivingSystemOutput);
        }
        EXPECT_NE(details().getText(), before) << "live figures moved in the text";
    }

    // Wheel steps over the details until `done` or the view stops moving.
    void wheelUntil(float delta, const std::function<bool()>& done)
    {
        auto& editor = details();
        for (int step = 0; step < 500 && !done(); ++step)
        {
            const int before = viewportOf(editor).getViewPositionY();
            editor.mouseWheelMove(mouseAt(editor, 100, 100), test::wheelBy(delta));
            if (viewportOf(editor).getViewPositionY() == before)
                return;
        }
    }

    // Where a person points at the character with this index.
    juce::Point<float> pointAt(int index)
    {
        const auto caret = details().getCaretRectangleForCharIndex(index);
        return { float(caret.getX()), float(caret.getCentreY()) };
    }

    void screenshot(const char* name) { savePng(w().createComponentSnapshot(w().getLocalBounds()), name); }
};

TEST_F(DetailsView, EngineeringDetailsStayWhereTheyWereScrolledWhileLivePlaybackTicks)
{
    openEngineeringDetails();
    auto& editor = details();

    // Scrolled to the end with the wheel, the view stays there.
    wheelUntil(-0.5f, [] { return false; });
    ASSERT_TRUE(scrolledToEnd(editor));
    const int end = viewportOf(editor).getViewPositionY();
    tenTicksOfPlayback();
    EXPECT_EQ(viewportOf(editor).getViewPositionY(), end);
    EXPECT_TRUE(scrolledToEnd(editor));
    EXPECT_TRUE(visibleText(editor).endsWith("check macOS output and its volume before resuming."))
        << visibleText(editor);
    screenshot("engineering-details-end.png");

    // Back up to the fitted filters, which stay in view as the figures move.
    const auto heading = [&] { return editor.getText().indexOf("FITTED FILTER DETAILS"); };
    wheelUntil(0.1f, [&] { return pointAt(heading()).y > 20.0f; });
    ASSERT_TRUE(visibleText(editor).contains("FITTED FILTER DETAILS")) << visibleText(editor);
    const int filters = viewportOf(editor).getViewPositionY();
    tenTicksOfPlayback();
    EXPECT_EQ(viewportOf(editor).getViewPositionY(), filters);
    const auto shown = visibleText(editor).toStdString();
    EXPECT_NE(shown.find("FITTED FILTER DETAILS"), std::string::npos) << shown;
    const auto fit = *state().fit;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(shown.find(filterLine(fit.left.filters.at(i))), std::string::npos) << i << "\n" << shown;
    screenshot("engineering-fitted-filters.png");
}

TEST_F(DetailsView, ASelectionOfTheEngineeringDetailsOutlastsTheTicksAndCopiesExactly)
{
    openEngineeringDetails();
    auto& editor = details();
    const int start = editor.getText().indexOf("FITTED FILTER DETAILS");
    wheelUntil(-0.5f, [] { return false; });
    wheelUntil(0.1f, [&] { return pointAt(start).y > 20.0f; });
    ASSERT_TRUE(visibleText(editor).contains("FITTED FILTER DETAILS"));

    // Pressed at the heading, dragged over 60 characters while live playback
    // ticks, then released.
    const int length = 60;
    const auto from = pointAt(start), middle = pointAt(start + length / 2), to = pointAt(start + length);
    editor.mouseDown(mouseAt(editor, from.x, from.y));
    for (int i = 0; i < 3; ++i)
        tick();
    editor.mouseDrag(mouseAt(editor, middle.x, middle.y, juce::ModifierKeys::leftButtonModifier, 1, true));
    for (int i = 0; i < 3; ++i)
        tick();
    editor.mouseDrag(mouseAt(editor, to.x, to.y, juce::ModifierKeys::leftButtonModifier, 1, true));
    editor.mouseUp(mouseAt(editor, to.x, to.y, {}, 1, true));
    const auto selected = editor.getText().substring(start, start + length);
    ASSERT_EQ(editor.getHighlightedRegion(), juce::Range<int>(start, start + length));
    ASSERT_EQ(editor.getHighlightedText(), selected);
    EXPECT_TRUE(selected.startsWith("FITTED FILTER DETAILS\nSelect text to copy.")) << selected;

    const int view = viewportOf(editor).getViewPositionY();
    tenTicksOfPlayback();
    EXPECT_EQ(editor.getHighlightedRegion(), juce::Range<int>(start, start + length));
    EXPECT_EQ(editor.getHighlightedText(), selected);
    EXPECT_EQ(viewportOf(editor).getViewPositionY(), view);
    screenshot("engineering-selection.png");

    // Copy, as its key does it, takes exactly the selection.
    juce::SystemClipboard::copyTextToClipboard("");
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress('c', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), selected);
}

TEST_F(DetailsView, TheProjectsPageSaysSavedOnlyWhileTheWorkspaceIsTheOneSaved)
{
    const auto archive = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("velmora-details-" + juce::Uuid().toString() + ".vltavuno");
    w().chooseFiles_ = [archive](const MainComponent::FileRequest&) { return juce::Array<juce::File> { archive }; };
    readyAndPlaying();
    w().closeToolSheet();
    click("dock-8");
    ASSERT_EQ(Access::page(w()), uipresentation::Page::projects);
    const auto says = [this] { return child<juce::TextEditor>(w(), "guideBody").getText().contains("Project saved."); };

    click("sheet-45"); // Save
    EXPECT_TRUE(says());
    screenshot("projects-saved.png");

    // A change of target, updated until the new EQ is Ready: the save no
    // longer describes the workspace, at any tick.
    w().targetDragBegan();
    w().targetDragged(1000.0, 1.5);
    w().targetDragEnded();
    EXPECT_FALSE(says());
    test::History<bool> saidSaved;
    w().requestEqUpdate();
    ASSERT_TRUE(waitFor([&] {
        saidSaved.note(says());
        return refinedAndPlaying();
    })) << eqStatuses;
    EXPECT_FALSE(saidSaved.contains(true));
    EXPECT_EQ(Access::page(w()), uipresentation::Page::projects);
    screenshot("projects-changed.png");

    click("sheet-45");
    EXPECT_TRUE(says());
    archive.deleteFile();
}

} // namespace
} // namespace velmora::app::testing
