// The review graph's frame from measured takes: raw fallback, offsets,
// emphasis, the statistics of small averages, and the smoothing cache; and the
// menus that change what it shows.
#include "tests/app_takereview/IntegratedPageFixture.h"

namespace velmora::app::testing
{
namespace
{

class ReviewGraphFrames : public IntegratedPage
{
protected:
    void SetUp() override
    {
        IntegratedPage::SetUp();
        open();
        use("left-attempt-1");
        use("left-attempt-2");
        use("right-attempt-1");
        click(*page, "previewAverageButton");
        ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
        ASSERT_NE(access().average(), nullptr);
        average = *access().average();
        average.normalization.common_offset_db = 2.5;
        resolutions = access().resolutions();
        for (std::size_t i = 0; i < access().takes().size(); ++i)
            raw[access().takes()[i].capture_id] = rig.session().captures[i].measurement.response;
    }

    takereview::ReviewGraphInput input(int view)
    {
        takereview::ReviewGraphInput in;
        in.view = view;
        in.takes = access().takes();
        in.resolutions = resolutions;
        in.rawResponses = &raw;
        in.roster = &access().roster();
        in.average = &average;
        in.smoothing = 0;
        in.token = 7;
        return in;
    }

    takereview::ReviewGraph build(const takereview::ReviewGraphInput& in) { return buildReviewGraph(in, cache); }

    core::CaptureAggregate average;
    std::vector<core::CaptureResolution> resolutions;
    std::map<std::string, core::FrequencyResponse> raw;
    takereview::SmoothingCache cache;
};

TEST_F(ReviewGraphFrames, TakesAreShiftedByTheAveragesOffsetUnlessOneIsRaw)
{
    auto calibrated = build(input(7));
    EXPECT_EQ(calibrated.axisTitle, "Relative level [dB]");
    EXPECT_EQ(calibrated.frame.hash, 7u);
    EXPECT_EQ(calibrated.frame.mode, 7);
    const auto& l1 = resolutions[0].calibratedResponse;
    const auto* series = seriesOf(calibrated.frame, "take:left-attempt-1");
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->points.at(100), std::make_pair(l1.frequency_hz.at(100), l1.magnitude_db.at(100) + 2.5));
    EXPECT_NE(seriesOf(calibrated.frame, "left-average"), nullptr);

    // One shown take without a calibrated curve puts every take on raw levels.
    resolutions[3].calibratedResponse = {};
    auto rawFrame = build(input(7));
    EXPECT_EQ(rawFrame.axisTitle, "Raw transfer level [dB]");
    EXPECT_EQ(seriesOf(rawFrame.frame, "left-average"), nullptr);
    const auto& l1Raw = raw.at("left-attempt-1");
    EXPECT_EQ(seriesOf(rawFrame.frame, "take:left-attempt-1")->points.at(100),
              std::make_pair(l1Raw.frequency_hz.at(100), l1Raw.magnitude_db.at(100)));
    // ...unless that take is hidden.
    auto in = input(7);
    takereview::TakeRoster hiding = access().roster();
    hiding.toggleShown(in.takes, 3);
    in.roster = &hiding;
    EXPECT_EQ(build(in).axisTitle, "Relative level [dB]");

    // Without an average: calibrated levels, no offset; simulated titles everywhere.
    in = input(7);
    in.average = nullptr;
    resolutions = access().resolutions();
    EXPECT_EQ(build(in).axisTitle, "Calibrated level [dB]");
    for (const int view : { 1, 2, 3, 4, 5, 6, 7 })
    {
        auto simulated = input(view);
        simulated.simulated = true;
        EXPECT_EQ(build(simulated).axisTitle, "Simulated response [dB]") << view;
    }
    // After a project change nothing is drawn.
    in = input(7);
    in.projectChanged = true;
    EXPECT_TRUE(build(in).frame.series.empty());
}

TEST_F(ReviewGraphFrames, ACaptureCutOffByItsDeviceIsListedButNotDrawn)
{
    for (const auto flag : { &core::QCResult::device_error, &core::QCResult::incomplete })
    {
        std::vector<core::CaptureRecord> takes(access().takes().begin(), access().takes().end());
        const int failed = indexOf("left-attempt-2");
        takes[static_cast<std::size_t>(failed)].qc.*flag = true;
        // What the broken recording left: no calibrated curve, far below the real takes.
        resolutions = access().resolutions();
        resolutions[static_cast<std::size_t>(failed)].calibratedResponse = {};
        auto in = input(7);
        in.takes = takes;
        const auto built = build(in);
        EXPECT_EQ(seriesOf(built.frame, "take:left-attempt-2"), nullptr);
        EXPECT_NE(seriesOf(built.frame, "take:left-attempt-1"), nullptr);
        EXPECT_EQ(built.axisTitle, "Relative level [dB]"); // the others stay calibrated, with their average
        EXPECT_NE(seriesOf(built.frame, "left-average"), nullptr);
    }
}

TEST_F(ReviewGraphFrames, EmphasisFollowsTheHoverBeforeTheSelection)
{
    auto in = input(7);
    in.selectedTake = indexOf("left-attempt-2");
    in.hoveredTakeId = "right-attempt-1";
    const auto frame = build(in).frame;
    EXPECT_EQ(frame.series.back().id, "take:right-attempt-1");
    EXPECT_EQ(frame.series.back().width, 4.0f);
    EXPECT_EQ(frame.series.back().colour, 0xffe32636u);
    EXPECT_EQ(seriesOf(frame, "take:left-attempt-2")->width, 1.0f);
    EXPECT_EQ(seriesOf(frame, "take:left-attempt-2")->colour, 0xa6f0f5f1u);
    // Neither: every take at full opacity.
    in.selectedTake = -1;
    in.hoveredTakeId.clear();
    EXPECT_EQ(seriesOf(build(in).frame, "take:left-attempt-2")->colour, 0xfff0f5f1u);
}

TEST_F(ReviewGraphFrames, SpreadViewsNeedTwoSourcesAndStartAtZero)
{
    const auto range = build(input(2));
    ASSERT_EQ(range.frame.series.size(), 1u);  // Right has a single source
    EXPECT_EQ(range.frame.series[0].label, "Left range (N=2)");
    EXPECT_EQ(range.frame.home.yMin, 0.0);
    EXPECT_GE(range.frame.home.yMax, 1.0);
    // An average of single takes: nothing to draw, 0 to 20 dB.
    average.left.sources.resize(1);
    average.left.sample_standard_deviation_db.reset();
    for (const int view : { 2, 3 })
    {
        const auto empty = build(input(view));
        EXPECT_TRUE(empty.frame.series.empty());
        EXPECT_EQ(empty.frame.home.yMin, 0.0);
        EXPECT_EQ(empty.frame.home.yMax, 20.0);
    }
    EXPECT_EQ(build(input(1)).frame.series[0].label, "Left single capture (N=1)");
    // Without an average the statistics views are empty with the default range.
    auto none = input(1);
    none.average = nullptr;
    const auto frame = build(none).frame;
    EXPECT_TRUE(frame.series.empty());
    EXPECT_EQ(frame.home.yMin, -20.0);
    EXPECT_EQ(frame.home.yMax, 20.0);
}

TEST_F(ReviewGraphFrames, SmoothedCurvesAreReusedUntilTheirPointsOrNChange)
{
    auto in = input(7);
    in.smoothing = 12;
    const auto first = build(in);
    ASSERT_EQ(cache.smoothing, 12);
    ASSERT_EQ(cache.entries.size(), first.frame.series.size());
    // Mark one cached curve: a rebuild with the same points (a hover) reuses it.
    auto& entry = cache.entries.at("take:left-attempt-1");
    entry.smoothed.front().second = 1234.0;
    in.hoveredTakeId = "right-attempt-2";
    EXPECT_EQ(seriesOf(build(in).frame, "take:left-attempt-1")->points.front().second, 1234.0);
    // Changed points (another offset) are smoothed again.
    average.normalization.common_offset_db = 1.0;
    EXPECT_NE(seriesOf(build(in).frame, "take:left-attempt-1")->points.front().second, 1234.0);
    // Another N drops the whole cache.
    entry.smoothed.front().second = 1234.0;
    in.smoothing = 6;
    const auto sixth = build(in);
    EXPECT_EQ(cache.smoothing, 6);
    EXPECT_NE(seriesOf(sixth.frame, "take:left-attempt-1")->points.front().second, 1234.0);
    // The smoothed curve is each level averaged over a 1/6-octave window.
    const auto& source = cache.entries.at("take:left-attempt-1").source;
    const auto& smoothed = seriesOf(sixth.frame, "take:left-attempt-1")->points;
    const std::size_t k = 2000;
    double sum = 0.0;
    int n = 0;
    for (const auto& [f, db] : source)
        if (f >= source[k].first / std::pow(2.0, 1.0 / 12.0) && f <= source[k].first * std::pow(2.0, 1.0 / 12.0))
            sum += std::pow(10.0, db / 20.0), ++n;
    EXPECT_NEAR(smoothed[k].second, 20.0 * std::log10(sum / n), 1e-9);
}

TEST_F(IntegratedPage, MenusChangeTheViewTheSmoothingAndTheEars)
{
    open();
    std::vector<int> smoothings;
    std::vector<int> ears;
    int detailsAsked = 0;
    page->smoothingChanged_ = [&](int n) { smoothings.push_back(n); };
    page->measurementEarsChanged_ = [&](int e) { ears.push_back(e); };
    page->showRecordingDetails_ = [&] { ++detailsAsked; };

    page->smoothingMenuResult(124);
    EXPECT_EQ(access().smoothingCache().smoothing, 24);
    page->smoothingMenuResult(0);  // dismissed
    page->smoothingMenuResult(100);
    EXPECT_EQ(smoothings, (std::vector<int> { 24, 0 }));
    EXPECT_EQ(page->smoothing_, 0);
    page->smoothingMenuResult(106);
    EXPECT_EQ(access().smoothingCache().smoothing, 6);

    page->earsMenuResult(3);
    EXPECT_EQ(ears, std::vector<int> { 2 });
    EXPECT_EQ(child<juce::Button>(*page, "earsMenuButton").getButtonText(), juce::String::fromUTF8("Right only \u25be"));

    page->viewMenuResult(22);
    EXPECT_EQ(detailsAsked, 1);
    page->managementMenuResult(5);
    EXPECT_EQ(detailsAsked, 2);
    // The integrated page stays on its takes view while there is no average.
    page->viewMenuResult(2);
    EXPECT_EQ(access().graph().interaction.frame.mode, 2);
    page->refresh();
    EXPECT_EQ(child<juce::ComboBox>(*page, "graphCombo").getSelectedId(), 7);

    // "Cancel calculation" while an average is computed.
    use("left-attempt-1");
    use("right-attempt-1");
    page->preview();
    ASSERT_TRUE(access().busy());
    page->viewMenuResult(21);
    EXPECT_FALSE(access().busy());
    EXPECT_EQ(page->statusText(), "Average cancelled. No files changed.");
}

} // namespace
} // namespace velmora::app::testing
