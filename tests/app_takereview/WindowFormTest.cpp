// The separate "Measurement takes" window over a saved project of measured
// takes: the inventory check, an average, its save with a receipt, reopening
// it, and its offline TEST EQ.
#include "tests/app_takereview/PageFixture.h"

#include "core/evidence/CaptureAggregatePersistence.h"

namespace velmora::app::testing
{
namespace
{

// Drives the takes window from outside: the tests click its buttons, answer its questions through
// replaced callbacks, and read the outcome from labels, editors and the test access object.
// Inventory check, average, save, preview and reopening run in the background, so a test waits
// until busy() is false before it reads a result. SetUp writes the measured takes to a project on
// disk once per test. open() builds a fresh window over that same project, which is how a test
// reads back what an earlier window published. The answers live in the fixture, so they outlast a
// window.
class WindowForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Alternating ears give two takes per ear, with Right 2 as the fourth. The project is
        // built from the rig, so the measuring has to come first.
        rig.measureTakes("LRLR");
        project = std::make_unique<SavedProject>(rig, true);
    }

    // Replaces the window. The new one is constructed before the assignment destroys the old one,
    // so references into the old page are dead after this call. A failed wait ends only this
    // helper, not the calling test.
    void open(std::string currentAverageId = {})
    {
        page = std::make_unique<TakeReview>(project->root(), ReviewExecutor::Hooks {}, nullptr,
                                            std::move(currentAverageId), nullptr, false);
        // The comma operator counts the question and then returns the answer. The answer is read
        // at the moment of asking, so a test can change saveAnswer after open().
        page->confirmSave_ = [this] { return ++saveQuestions, saveAnswer; };
        page->confirmTestPreview_ = [this] { return ++testQuestions, true; };
        // Records the folder the page proposes and returns whatever the test has put in chosen. An
        // empty optional stands for a cancelled chooser.
        page->chooseSavedAverage_ = [this](const juce::File& start) {
            chooserStart = start;
            return chosen;
        };
        ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
    }

    TakeReviewTestAccess access() { return TakeReviewTestAccess(*page); }
    std::string headline() { return labelText(*page, "headingLabel").toStdString(); }

    // Selects a take in the combo and includes it with the toggle.
    void include(const std::string& id)
    {
        // Combo ids are the take index plus one, because JUCE reserves id 0 for "nothing
        // selected": take 0 has id 1. The synchronous notification lets the page update the toggle
        // before it is checked below.
        child<juce::ComboBox>(*page, "takeCombo").setSelectedId(access().takeIndex(id) + 1, juce::sendNotificationSync);
        auto& toggle = child<juce::Button>(*page, "includeToggle");
        ASSERT_TRUE(toggle.isEnabled());
        // The state is set silently and the handler is then called by hand, so it runs exactly
        // once, at once, and already sees the new state.
        toggle.setToggleState(true, juce::dontSendNotification);
        toggle.onClick();
    }

    // Averages two Left takes and one Right take, which gives the later tests both an N=2 and an
    // N=1 ear. The id is returned even when the save was declined, since the average then stays in
    // the page; it is empty only when there is no average. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    std::string averageAndSave()
    {
        include("left-attempt-1");
        include("left-attempt-2");
        include("right-attempt-2");
        click(*page, "previewAverageButton");
        EXPECT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
        EXPECT_EQ(page->statusText(), "Ready. Average of the selected measurements; saving is separate.");
        click(*page, "saveAverageButton");
        EXPECT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
        return access().average() != nullptr ? access().average()->aggregate_id : std::string();
    }

    // Members are destroyed in reverse order, so the page goes before the project and the project
    // before the rig.
    MeasuredRig rig;
    std::unique_ptr<SavedProject> project;
    std::unique_ptr<TakeReview> page;
    int saveQuestions = 0;
    bool saveAnswer = true;
    int testQuestions = 0;
    std::optional<juce::File> chosen;
    juce::File chooserStart;
};

TEST_F(WindowForm, TheInventoryCheckListsTheProjectsTakes)
{
    open();
    EXPECT_TRUE(access().loaded());
    EXPECT_EQ(page->statusText(), "Ready. Choose takes explicitly. Selection changes do not change playback.");
    EXPECT_EQ(access().projectPath(), project->root());
    ASSERT_EQ(access().takes().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(access().resolutions()[i].qualified) << access().resolutions()[i].status;
    auto& combo = child<juce::ComboBox>(*page, "takeCombo");
    EXPECT_EQ(combo.getItemText(0), "Left 1");
    EXPECT_EQ(combo.getItemText(3), "Right 2");
    EXPECT_EQ(labelText(*page, "countsLabel"),
              "Included: Left 0  |  Right 0\nEligible / total: Left 2/2  |  Right 2/2");
    EXPECT_EQ(headline(), "Choose takes for both ears");
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // variable rest of the text open.
    EXPECT_EQ(access().evidenceText().rfind("Inventory snapshot: ", 0), 0u);
    EXPECT_EQ(page->getNumRows(), 4);
}

TEST_F(WindowForm, AnAverageIsSavedOnceWithAReceiptAndReviewedAsTestEq)
{
    open();
    // Declined at the question: nothing is published.
    saveAnswer = false;
    // The average has its id before it is published, so the id can serve both to show that no file
    // appeared and to find the file later.
    const auto id = averageAndSave();
    EXPECT_EQ(page->statusText(), "Save cancelled before publication. No file published.");
    EXPECT_FALSE(access().averageSaved());
    EXPECT_FALSE(std::filesystem::exists(project->averages() / (id + ".json")));
    // Asked again, and confirmed.
    saveAnswer = true;
    // The declined average is still in the page, so this second click saves it without computing
    // it again.
    click(*page, "saveAverageButton");
    ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(saveQuestions, 2);
    EXPECT_TRUE(access().averageSaved());
    EXPECT_EQ(page->statusText().toStdString(), "Saved. Immutable average published: " + id + ". Publication cannot be cancelled.");
    EXPECT_EQ(headline(), "Average saved");
    const auto file = project->averages() / (id + ".json");
    ASSERT_TRUE(std::filesystem::exists(file));
    // The published file is the average the page shows, byte for byte.
    EXPECT_EQ(readText(file), core::CaptureAggregatePersistence::json(*access().average()));
    EXPECT_NE(access().receiptsText().find("Save attempt: " + id + " | Committed by this request\nRequest: "),
              std::string::npos);
    EXPECT_EQ(access().evidenceText().rfind("Saved aggregate: " + id + "\nSave request: ", 0), 0u);
    EXPECT_FALSE(child<juce::Button>(*page, "saveAverageButton").isEnabled());
    // A dismissed receipt is only a notice: the file stays.
    click(*page, "showDetailsButton");
    click(*page, "clearReceiptsButton");
    EXPECT_EQ(access().receiptsText(), "");
    EXPECT_FALSE(child<juce::Button>(*page, "clearReceiptsButton").isEnabled());
    EXPECT_TRUE(std::filesystem::exists(file));

    // The offline TEST EQ of the saved average.
    EXPECT_EQ(child<juce::Button>(*page, "useAverageButton").getButtonText(), "Use average");
    click(*page, "useAverageButton");
    EXPECT_EQ(testQuestions, 1);
    ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
    EXPECT_EQ(page->statusText(), "Offline TEST EQ preview ready. Active playback and saved correction are unchanged.");
    ASSERT_TRUE(access().testPreview().has_value());
    EXPECT_EQ(headline(), "TEST EQ preview (not applied)");
    EXPECT_EQ(child<juce::Button>(*page, "useAverageButton").getButtonText(), "Preview TEST EQ");
    const auto& frame = access().graph().interaction.frame;
    // The finished preview switches the graph to view 4 by itself; no view has been chosen in this
    // test so far.
    EXPECT_EQ(frame.mode, 4);
    EXPECT_NE(seriesOf(frame, "Left TEST desired"), nullptr);
    EXPECT_NE(seriesOf(frame, "Right TEST desired"), nullptr);
    const auto details = editorText(*page, "receiptsEditor").toStdString();
    EXPECT_NE(details.find("\nOFFLINE TEST preview only; not active EQ. Policy: "), std::string::npos);
    EXPECT_NE(details.find("(maximum 10 per ear). Common simulated preamp: "), std::string::npos);

    // The seven views of this average (two Left sources, one Right) and its TEST EQ.
    struct Line
    {
        std::string id;
        std::string label;
        // Colours are ARGB, so a leading ff means full opacity.
        std::uint32_t colour;
        float width;
        bool legend;
    };
    struct View
    {
        // Serves both as the item id in the view combo and as the mode the frame reports.
        int id;
        std::string axis;
        std::vector<Line> series;
    };
    // View 7 also lists R1, which is not in the average: being shown and being included are
    // separate. Views 2 and 3 have no Right line, because a single source has no spread.
    const std::vector<View> views {
        { 7,
          "Relative level [dB]",
          { { "take:left-attempt-1", "L1", 0xffffffff, 1.0f, false },
            { "take:left-attempt-2", "L2", 0xfff0f5f1, 1.0f, false },
            { "take:right-attempt-1", "R1", 0xffe32636, 1.0f, false },
            { "take:right-attempt-2", "R2", 0xffe9422a, 1.0f, false },
            { "left-average", "Left average", 0xffb7c9d9, 3.4f, true },
            { "right-average", "Right average", 0xffd98585, 3.4f, true } } },
        { 1,
          "Calibrated relative level [dB]",
          { { "left-average", "Left mean (N=2)", 0xffffffff, 2.0f, true },
            { "right-average", "Right single capture (N=1)", 0xffe32636, 2.0f, true } } },
        { 2, "Observed range [dB]", { { "left-average", "Left range (N=2)", 0xffffffff, 2.0f, true } } },
        { 3, "Sample SD [dB]", { { "left-average", "Left sample SD (N=2)", 0xffffffff, 2.0f, true } } },
        { 4,
          "TEST EQ gain [dB]",
          { { "Left TEST desired", "Left TEST desired", 0xffffffff, 2.0f, true },
            { "Right TEST desired", "Right TEST desired", 0xffe32636, 2.0f, true } } },
        { 5,
          "TEST EQ gain [dB]",
          { { "Left TEST fitted", "Left TEST fitted", 0xffffffff, 2.0f, true },
            { "Right TEST fitted", "Right TEST fitted", 0xffe32636, 2.0f, true } } },
        { 6,
          "Predicted relative level [dB]",
          { { "Left TEST predicted", "Left TEST predicted", 0xffffffff, 2.0f, true },
            { "Right TEST predicted", "Right TEST predicted", 0xffe32636, 2.0f, true },
            { "Saved target", "Saved target", 0xff56c8ff, 2.0f, true } } },
    };
    // include() left right-attempt-2 selected. A selected take is drawn 4 wide and fades the
    // others, which would break the widths and colours expected in view 7.
    child<juce::ComboBox>(*page, "takeCombo").setSelectedId(0, juce::sendNotificationSync);
    auto& viewCombo = child<juce::ComboBox>(*page, "graphCombo");
    const auto& preview = *access().testPreview();
    const auto& average = *access().average();
    for (const auto& view : views)
    {
        SCOPED_TRACE(view.id);
        viewCombo.setSelectedId(view.id, juce::sendNotificationSync);
        const auto& shown = access().graph().interaction.frame;
        EXPECT_EQ(shown.mode, view.id);
        EXPECT_EQ(access().axisTitle(), view.axis);
        // With the equal count, finding each expected id below also rules out extra lines. The
        // drawing order is not checked.
        ASSERT_EQ(shown.series.size(), view.series.size());
        for (const auto& line : view.series)
        {
            SCOPED_TRACE(line.id);
            const auto* s = seriesOf(shown, line.id);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->label, line.label);
            EXPECT_EQ(s->colour, line.colour);
            EXPECT_EQ(s->width, line.width);
            EXPECT_EQ(s->inLegend, line.legend);
            EXPECT_FALSE(s->points.empty());
        }
        // Spread views start at 0 dB.
        if (view.id == 2 || view.id == 3)
        {
            EXPECT_EQ(shown.home.yMin, 0.0);
        }
    }
    // Views 1, 6 and 7 are smoothed (1/12 octave), the others not, and the target never.
    viewCombo.setSelectedId(2, juce::sendNotificationSync);
    // Exact equality is intended: smoothing or an added offset would change the value.
    EXPECT_EQ(seriesOf(access().graph().interaction.frame, "left-average")->points.at(1000).second,
              average.left.range_db.at(1000));
    viewCombo.setSelectedId(6, juce::sendNotificationSync);
    const auto* target = seriesOf(access().graph().interaction.frame, "Saved target");
    // The target keeps its own frequency points, so it is compared with the preview's target and
    // not with the measurement grid.
    ASSERT_EQ(target->points.size(), preview.target.hz.size());
    EXPECT_EQ(target->points.back().second, preview.target.db.back());
    viewCombo.setSelectedId(1, juce::sendNotificationSync);
    // This refers into the frame on display, so it must be used before the view changes again.
    const auto& mean = seriesOf(access().graph().interaction.frame, "left-average")->points;
    double largest = 0.0;
    // The common offset is subtracted as well, so that only the effect of smoothing remains. With
    // a mean of -3.0 dB, an offset of 2.5 and a drawn level of -0.45, the difference is 0.05 dB.
    // Without that step a plain shift could pass the check.
    for (std::size_t i = 0; i < mean.size(); ++i)
        largest = std::max(largest, std::abs(mean[i].second - average.left.mean_db[i]
                                             - average.normalization.common_offset_db));
    EXPECT_GT(largest, 0.01);
}

TEST_F(WindowForm, ASavedAverageIsReopenedFromTheProject)
{
    open();
    const auto id = averageAndSave();
    ASSERT_FALSE(id.empty());
    // A copy, because the next open() destroys the page that owns the average.
    const auto saved = *access().average();

    // A new window of the same project opens it through the chooser.
    open();
    chosen = juce::File((project->averages() / (id + ".json")).string());
    click(*page, "openAverageButton");
    EXPECT_EQ(chooserStart.getFullPathName().toStdString(), project->averages().string());
    ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
    EXPECT_EQ(page->statusText(), "Saved average reopened and original sources verified. Retained save attempt at "
                                  "open: Committed by this request. Matching content does not change ownership.");
    ASSERT_NE(access().average(), nullptr);
    // Comparing the serialized text covers every field that is written to the file, without naming
    // them one by one.
    EXPECT_EQ(core::CaptureAggregatePersistence::json(*access().average()),
              core::CaptureAggregatePersistence::json(saved));
    EXPECT_TRUE(access().averageSaved());
    // The roster shows the selection the average was made from.
    EXPECT_TRUE(access().roster().isIncluded("left-attempt-1"));
    EXPECT_TRUE(access().roster().isIncluded("right-attempt-2"));
    EXPECT_FALSE(access().roster().isIncluded("right-attempt-1"));

    // The average behind the current EQ is reopened by itself, once.
    open(id);
    // open() returns at the first idle moment, which may come before the reopening has begun.
    // Waiting for the average as well closes that gap.
    ASSERT_TRUE(waitFor(*page, [&] { return access().average() != nullptr && !access().busy(); }));
    EXPECT_EQ(access().average()->aggregate_id, id);
}

TEST_F(WindowForm, TheChooserOpensOnlyAveragesOfThisProject)
{
    open();
    const std::string sentence = "Choose an average inside this project's derived/capture-aggregates-v1 folder.";
    const auto folder = project->averages();
    // No average has been saved here, so this call also creates the aggregates folder itself. The
    // files named in the cases below are not created by this test.
    std::filesystem::create_directories(folder / "nested");
    struct Case
    {
        std::filesystem::path file;
        const char* why;
    };
    for (const auto& c : { Case { project->root() / "profile.json", "outside the folder" },
                           Case { folder / "nested" / "average-1.json", "in a subfolder" },
                           Case { folder / "average.1.json", "a name that is no aggregate id" },
                           Case { folder / "..json", "an empty id" } })
    {
        SCOPED_TRACE(c.why);
        chosen = juce::File(c.file.string());
        page->openSavedAverage();
        // Read without a wait: the refusal comes before any background work starts, and all four
        // cases give the same sentence.
        EXPECT_EQ(page->statusText().toStdString(), sentence);
        EXPECT_FALSE(access().busy());
    }
    // A well-formed name is handed to the worker, which reports what it finds.
    chosen = juce::File((folder / "average-missing.json").string());
    // This path passes the checks on folder and name, so the missing file is noticed only in the
    // background. That is why this case needs a wait, and why only the start of the message is
    // compared.
    page->openSavedAverage();
    ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
    EXPECT_EQ(page->statusText().toStdString().rfind("Open failed: ", 0), 0u);
    // An id that is no file name is never sent, whoever asks.
    for (const auto* id : { "../profile", "average 1", "", "average/1" })
    {
        // Calls load() directly, past the chooser and its folder check, so the id has to be
        // refused by load() itself.
        page->load(id);
        EXPECT_FALSE(access().busy()) << id;
    }
    // A cancelled chooser does nothing.
    chosen.reset();
    page->openSavedAverage();
    EXPECT_FALSE(access().busy());
}

} // namespace
} // namespace velmora::app::testing
