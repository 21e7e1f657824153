// Texts that say what the window shows, read where a person reads them on
// the rig's window: the empty Measurements page names the tile it shows, the
// first EQ speaks of no previous correction, routing started again calls the
// EQ that exists off rather than absent, and the Save tile stops reading
// "Saved" once the workspace changes. One PNG file per case.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "tests/app_e2e/TakeReviewAccess.h"

namespace velmora::app::testing
{
namespace
{

using test::child;

// What a person reads of the guide's body: its last paragraph, the latest status.
juce::String lastParagraph(juce::Component& root)
{
    // With no blank line in the body the whole text comes back, so a one-paragraph guide still
    // reads correctly.
    return child<juce::TextEditor>(root, "guideBody").getText().fromLastOccurrenceOf("\n\n", false, false);
}

// Runs a table of cases, each on a fresh window: act brings the window to a state, read collects
// the words on it, and the two must match exactly.
class TrueTexts : public WindowTest
{
protected:
    struct Case
    {
        const char* name;
        // An ASSERT in here leaves only this function, so the loop checks for fatal failures
        // before it reads the window.
        std::function<void()> act;
        std::function<juce::String()> read;
        juce::String shown;
    };

    // Uses EXPECT because the ASSERT macros need a void function and this one returns the page.
    // The null check comes first in the condition since the page may not exist yet on early polls.
    TakeReview& measurementsPage()
    {
        w().openMeasurements(false);
        EXPECT_TRUE(waitFor([this] {
            return Access::takeReview(w()) != nullptr && Access::takeReview(w())->sessionDisplayed();
        }));
        return *Access::takeReview(w());
    }

    // Presses the same button whichever way routing stands: in the table the first call stops
    // playback and the second starts it again.
    void routing()
    {
        openPage("dock-4");
        click("sheet-8");
    }

    // Empty when the tile's description does not begin with its button text and a colon, which is
    // how a tile without a value reads here.
    juce::String saveTile() { return Access::tileValueOf(child<SheetIconButton>(w(), "sheet-45")); }

    juce::File scratchFile(const juce::String& name)
    {
        return juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("velmora-true-texts-" + juce::Uuid().toString() + "-" + name);
    }

    // Set only by the case that holds a preview. Shared with the job body, which keeps its own
    // copy of the pointer.
    std::shared_ptr<Latch> previewsHeld;
};

TEST_F(TrueTexts, EachTextSaysWhatTheWindowShows)
{
    const auto archive = scratchFile("saved.vltavuno");
    const std::vector<Case> cases {
        { "empty-measurements",
          [&] {
              chooseRigDevices();
              ASSERT_TRUE(checkSetup());
              measurementsPage();
          },
          [&] {
              auto& page = *Access::takeReview(w());
              return child<juce::Button>(page, "measureButton").getButtonText() + " | " + lastParagraph(page);
          },
          "Measure BOTH | Select Measure BOTH to record both ears. Each take appears here." },
        { "first-eq-from-the-page",
          [&] {
              measuredAndPrepared();
              // The hold goes in only after measuredAndPrepared, which waits for a preview of its
              // own to end and would never see that behind a closed latch.
              previewsHeld = std::make_shared<Latch>();
              holdPreviews(previewsHeld);
              auto& page = measurementsPage();
              for (int i = 0; i < 2; ++i)
                  page.toggleUse(i);
              click(page, "useAverageButton");
              // One entry means the job is now waiting inside the latch, so the headline cannot
              // move on while it is read.
              ASSERT_TRUE(waitFor([&] { return previewsHeld->entered() == 1; }));
              ASSERT_TRUE(waitFor([&] { return TakeReviewTestAccess(page).headline() == "Preparing average EQ"; }));
          },
          [&] {
              auto& page = *Access::takeReview(w());
              return juce::String(TakeReviewTestAccess(page).headline()) + " | " + lastParagraph(page);
          },
          "Preparing average EQ | Tavuno is fitting your current target." },
        { "routing-started-again",
          [&] {
              readyAndPlaying();
              // EQ on, then off: the EQ exists and is off.
              for (int i = 0; i < 2; ++i)
              {
                  openPage("dock-4");
                  click("sheet-11");
                  tick();
              }
              routing();
              // The second press must find playback fully stopped, or it would not be a fresh
              // start.
              ASSERT_TRUE(waitFor([this] { return Access::live(w()).state().status == live::LivePlaybackStatus::Stopped; }));
              routing();
              ASSERT_TRUE(waitFor([this] {
                  const auto& live = Access::live(w()).state();
                  return live.status == live::LivePlaybackStatus::Running && live.receivingSystemOutput;
              }));
              openPage("dock-4");
          },
          [&] { return child<juce::Button>(w(), "sheet-11").getDescription() + " | " + lastParagraph(w()); },
          "EQ On/Off: EQ off | EQ is off. Music plays without correction." },
        { "save-tile-after-a-target-drag",
          [&] {
              readyAndPlaying();
              // Answers the file request with the scratch archive, so no dialog has to be worked
              // by hand.
              w().chooseFiles_ = [&](const MainComponent::FileRequest&) { return juce::Array<juce::File> { archive }; };
              openPage("dock-8");
              click("sheet-45");
              // Proves the tile had a value first; otherwise the empty value expected at the end
              // would also pass if saving never happened.
              ASSERT_EQ(saveTile(), "Saved");
              w().targetDragBegan();
              w().targetDragged(1000.0, 1.5);
              w().targetDragEnded();
              pump();
              openPage("dock-8");
          },
          [&] { return "Save as: " + saveTile(); },
          "Save as: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        reopenWindow();
        window->setSize(1440, 680);
        c.act();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(c.read(), c.shown);
        savePng(w().createComponentSnapshot(w().getLocalBounds()), ("true-text-" + juce::String(c.name) + ".png").toRawUTF8());
        // Opened after the text and picture are taken, and before the next row closes this window,
        // since a held job waits without a time limit.
        if (previewsHeld)
            previewsHeld->open();
        previewsHeld.reset();
    }
    archive.deleteFile();
}

} // namespace
} // namespace velmora::app::testing
