// Every status the window shows is true after the next action a person may
// take: a table of cases on the default rig, each with the action that makes
// a text true, the next action that makes it false, and the text shown after
// it, read from the components a person reads and drawn to PNG files.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "app/project/RecoveryReader.h"
#include "tests/app_e2e/TakeReviewAccess.h"
#include "tests/support/ComponentById.h"

namespace velmora::app::testing
{
namespace
{

using test::child;

const juce::String readyToHear = "This EQ is ready. Switch EQ on to hear it.";
const juce::String playing = "This EQ is playing.";
const juce::String refinedReady = juce::String::fromUTF8("Ready \xe2\x80\x94 refined EQ is available.");

// The last paragraph of a guide's body: its latest status, or the body itself
// when no status stands.
juce::String lastParagraph(const juce::String& text)
{
    return text.fromLastOccurrenceOf("\n\n", false, false);
}

// The paragraph that follows `before` in `text`.
juce::String paragraphAfter(const juce::String& text, const juce::String& before)
{
    return text.fromFirstOccurrenceOf(before + "\n\n", false, false).upToFirstOccurrenceOf("\n\n", false, false);
}

class TrueStatuses : public WindowTest
{
protected:
    // From the state `measuredAndPrepared` leaves: the action that makes a
    // text true, where a person reads it, the text then, the next action that
    // makes it false, and what is read there after it.
    struct Case
    {
        const char* name;
        std::function<void()> makeTrue;
        std::function<juce::String()> read;
        juce::String whileTrue;
        std::function<void()> makeFalse;
        juce::String after;
    };

    void click(juce::Component& root, const juce::String& id)
    {
        auto& button = child<juce::Button>(root, id);
        ASSERT_TRUE(button.isVisible() && button.isEnabled()) << id;
        button.triggerClick();
        pump();
    }
    void click(const juce::String& id) { click(w(), id); }

    // A page of the dock, the Measurements page closed first.
    void openPage(const juce::String& dockId)
    {
        w().closeToolSheet();
        click(dockId);
    }

    juce::String guideStatus() { return lastParagraph(child<juce::TextEditor>(w(), "guideBody").getText()); }

    // The EQ On/Off tile, the header's playback word and the guide's status.
    juce::String listening()
    {
        return child<juce::Button>(w(), "sheet-11").getDescription() + " | " + Access::playbackHeader(w()) + " | "
               + guideStatus();
    }

    // The first line of the Measurements page's details after the take's:
    // the request status, else the request's receipt (its id left out).
    juce::String measurementsDetails()
    {
        auto& page = *Access::takeReview(w());
        if (child<juce::Button>(page, "guideDetails").getButtonText() == "Details")
            click(page, "guideDetails");
        const auto line = paragraphAfter(child<juce::TextEditor>(page, "guideBody").getText(),
                                         "Select a take to see its details.")
                              .upToFirstOccurrenceOf("\n", false, false);
        return line.startsWith("Request: ") ? juce::String("Request: <id>") : line;
    }

    bool switchedOn() { return Access::live(w()).state().correctionLoaded && !Access::live(w()).state().bypassed; }

    // EQ On/Off on the Listen page, as a person clicks it.
    // EQ On/Off, once playback runs and the tile takes a click, as a person waits for it.
    void switchEq()
    {
        openPage("dock-4");
        ASSERT_TRUE(waitFor([this] { return child<juce::Button>(w(), "sheet-11").isEnabled(); }));
        click("sheet-11");
        tick();
    }

    void untilReady()
    {
        w().requestEqUpdate();
        ASSERT_TRUE(waitFor([this] { return refinedAndPlaying() && state().eqStatus == readyToHear; })) << eqStatuses;
    }

    // Ticks of the window with device time running between them.
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            machine().advance(0.2);
            tick();
        }
    }

    void stopRouting()
    {
        openPage("dock-4");
        click("sheet-8");
        ASSERT_TRUE(waitFor([this] { return Access::live(w()).state().status == live::LivePlaybackStatus::Stopped; }));
    }

    void changeTarget()
    {
        w().targetDragBegan();
        w().targetDragged(1000.0, 1.5);
        w().targetDragEnded();
        pump();
    }

    void save(const juce::File& archive)
    {
        nextFile = archive;
        openPage("dock-8");
        click("sheet-45");
    }

    void openProject(const juce::File& archive)
    {
        nextFile = archive;
        openPage("dock-8");
        click("sheet-46");
    }

    // The bypassed EQ on the default road: playback started before the first
    // EQ, and every update keeps its bypass. On every tick the EQ page never
    // says the EQ plays while the header says "EQ OFF"; from Ready on it says
    // the EQ is ready to be heard.
    void readyWhileBypassed()
    {
        openPage("dock-3");
        test::History<std::string> shown;       // the EQ page's status and the header, on every tick
        test::History<std::string> afterReady;  // the EQ status besides, from Ready on
        const auto note = [&] {
            const auto guide = guideStatus().toStdString() + " | " + Access::playbackHeader(w()).toStdString();
            shown.note(guide);
            if (flags().eqReady)
                afterReady.note(state().eqStatus + " | " + guide);
        };
        w().requestEqUpdate();
        ASSERT_TRUE(waitFor([&] {
            note();
            return refinedAndPlaying() && state().eqStatus == readyToHear;
        })) << eqStatuses;
        for (int i = 0; i < 25; ++i)
        {
            ticks(1);
            note();
        }
        EXPECT_TRUE(shown.contains("Music continues. Refining both ears; export unlocks when Ready. | EQ OFF")) << shown;
        EXPECT_FALSE(shown.any([](const std::string& s) {
            const bool saysPlaying = s.find("EQ is playing") != std::string::npos || s.find("EQ: playing") != std::string::npos;
            return saysPlaying && s.ends_with("| EQ OFF");
        })) << shown;
        EXPECT_EQ(afterReady.last(), (readyToHear + " | " + readyToHear + " | EQ OFF").toStdString()) << afterReady;
        EXPECT_FALSE(afterReady.any([](const std::string& s) { return s.find(playing.toStdString()) != std::string::npos; }))
            << afterReady;
    }

    void screenshot(const juce::String& name)
    {
        savePng(w().createComponentSnapshot(w().getLocalBounds()), ("status-" + name + ".png").toRawUTF8());
    }

    void prepareWindow()
    {
        reopenWindow();
        window->setSize(1440, 680);
        w().chooseFiles_ = [this](const MainComponent::FileRequest&) { return juce::Array<juce::File> { nextFile }; };
        measuredAndPrepared();
    }

    juce::File scratchFile(const juce::String& name)
    {
        return juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("velmora-statuses-" + juce::Uuid().toString() + "-" + name);
    }

    juce::File nextFile;
    std::shared_ptr<Latch> previewsHeld;
};

TEST_F(TrueStatuses, EachTextGivesWayWhenTheStateItDescribesChanges)
{
    // Each window saves into files of its own: another window's archive would be another project to it.
    const auto first = scratchFile("first.vltavuno");
    const auto again = scratchFile("again.vltavuno");
    const auto second = scratchFile("second.vltavuno");
    const std::vector<Case> cases {
        { "bypassed",
          [&] { readyWhileBypassed(); },
          [&] { return guideStatus(); }, readyToHear,
          [&] {
              switchEq();
              openPage("dock-3");
              EXPECT_EQ(state().eqStatus, playing);
          },
          // The guide shows the graph's caption while the EQ plays.
          "Workspace EQ: playing" },
        { "playing",
          [&] {
              untilReady();
              switchEq();
              ASSERT_TRUE(switchedOn());
              openPage("dock-3");
              EXPECT_EQ(state().eqStatus, playing);
          },
          [&] { return guideStatus(); }, "Workspace EQ: playing",
          [&] {
              stopRouting();
              openPage("dock-3");
              EXPECT_EQ(state().eqStatus, "");
          },
          refinedReady },
        { "opened",
          [&] {
              untilReady();
              save(first);
              openProject(first);
          },
          [&] { return guideStatus(); },
          "Project opened. Completed native Velmora profile reopened exactly. Stored measurement, target, correction, "
          "and final Render were not recalculated.",
          [&] { changeTarget(); },
          "Save your work or open a Tavuno project." },
        { "saved-after-open",
          [&] {
              untilReady();
              save(again);
              openProject(again);
              changeTarget();
              save(second);
          },
          [&] { return guideStatus(); }, "Project saved.",
          [&] {
              changeTarget();
              w().requestEqUpdate();
              ASSERT_TRUE(waitFor([this] { return refinedAndPlaying() && !flags().optimising; }));
              ticks(5);
          },
          "Save your work or open a Tavuno project." },
        { "eq-on-then-routing-stopped",
          [&] {
              untilReady();
              switchEq();
          },
          [&] { return listening(); }, "EQ On/Off: EQ on | EQ ON | EQ is on.",
          [&] { stopRouting(); },
          "EQ On/Off: EQ off | PLAYBACK OFF | Playback routing is stopped." },
        { "eq-off-then-routing-stopped",
          [&] {
              untilReady();
              switchEq();
              switchEq();
          },
          [&] { return listening(); }, "EQ On/Off: EQ off | EQ OFF | EQ is off. Music plays without correction.",
          [&] { stopRouting(); },
          "EQ On/Off: EQ off | PLAYBACK OFF | Playback routing is stopped." },
        { "recovered",
          [&] {
              untilReady();
              ASSERT_TRUE(waitFor([this] { return Access::autosaveSettled(w()); }));
              const auto snapshot = latestRecoverySnapshot(Access::recoveryRoot(w()));
              ASSERT_TRUE(snapshot.has_value());
              w().recoverSession(*snapshot);
              openPage("dock-3");
          },
          [&] { return guideStatus(); }, "Recovered your work. Playback has not been changed.",
          [&] {
              switchEq();
              switchEq();
              openPage("dock-3");
          },
          refinedReady },
        { "average-sent",
          [&] {
              auto latch = std::make_shared<Latch>();
              holdPreviews(latch);
              w().openMeasurements(false);
              ASSERT_TRUE(waitFor([this] {
                  return Access::takeReview(w()) != nullptr && Access::takeReview(w())->sessionDisplayed();
              }));
              auto& page = *Access::takeReview(w());
              for (int i = 0; i < 2; ++i)
                  page.toggleUse(i);
              click(page, "useAverageButton");
              ASSERT_TRUE(waitFor([&] { return latch->entered() == 1; }));
              previewsHeld = latch;
          },
          [&] { return measurementsDetails(); },
          "Selected average sent to Update EQ. Current playback stays unchanged until the fit is accepted.",
          [&] {
              previewsHeld->open();
              ASSERT_TRUE(waitFor([this] {
                  return TakeReviewTestAccess(*Access::takeReview(w())).headline() == "Average EQ applied";
              }));
          },
          "Request: <id>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        prepareWindow();
        c.makeTrue();
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_EQ(c.read(), c.whileTrue);
        screenshot(juce::String(c.name) + "-true");
        c.makeFalse();
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_EQ(c.read(), c.after);
        screenshot(juce::String(c.name) + "-after");
    }
    first.deleteFile();
    again.deleteFile();
    second.deleteFile();
}

} // namespace
} // namespace velmora::app::testing
