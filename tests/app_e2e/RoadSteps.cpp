// The road's steps in the running window. Each acts as a person does, then
// checks what the window shows (guide and status texts, the graph's curves,
// the filter list, the take roster) and what it holds, and takes a screenshot.
#include "tests/app_e2e/LiveMeasurement.h"
#include "tests/app_e2e/RoadChecks.h"
#include "tests/app_e2e/TakeReviewAccess.h"

#include "app/project/RecoveryReader.h"
#include "core/profile/ProfileDomain.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"
#include "platform/sim/Rig.h"

#include "tests/app_project/ProjectTestSupport.h"
#include "tests/support/History.h"
#include "tests/support/ShownTexts.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace velmora::app::e2e
{

namespace
{

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::History;
using test::ShownTexts;
using uipresentation::Page;
using workspacepresentation::WorkspaceItem;

std::string text(const juce::String& s)
{
    return s.toStdString();
}

// The largest difference between a measured ear and the rig's own ear and
// headphone response, both aligned at 800 Hz to 1.25 kHz, over 100 Hz to 10 kHz.
double largestDeviationFromTheEarDb(const core::FrequencyResponse& measured, sim::Ear ear)
{
    const auto rig = sim::defaultRigConfig();
    std::vector<double> difference, band;
    for (std::size_t i = 0; i < measured.frequency_hz.size(); ++i)
    {
        const double f = measured.frequency_hz[i];
        difference.push_back(measured.magnitude_db[i] - sim::earMagnitudeDb(rig, ear, f, 48000.0));
        if (f >= 800.0 && f <= 1250.0)
            band.push_back(difference.back());
    }
    if (band.empty())
        return 1e9;
    std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2), band.end());
    const double offset = band[band.size() / 2];
    double worst = 0.0;
    for (std::size_t i = 0; i < measured.frequency_hz.size(); ++i)
        if (measured.frequency_hz[i] >= 100.0 && measured.frequency_hz[i] <= 10000.0)
            worst = std::max(worst, std::abs(difference[i] - offset));
    return worst;
}

// The headlines the Measurements page's guide showed, in order, from each
// page's own record. The window may build a new page while a pair goes on by
// itself, so each page's record is read while the page is there.
class Headlines
{
public:
    explicit Headlines(RunningApplication& app) : app_(app) {}

    // Reads the record of the page the window shows now; call it at every step of a wait.
    void follow()
    {
        auto* review = app_.access().takeReview();
        auto* heading = review == nullptr ? nullptr : findById(*review, "guideHeadline");
        auto* rail = heading == nullptr ? nullptr : dynamic_cast<GuideRail*>(heading->getParentComponent());
        if (rail == nullptr)
            return;
        if (pages_.empty() || pages_.back().first != review)
            pages_.push_back({ review, {} });
        pages_.back().second.clear();
        for (const auto& shown : rail->headlineRecord().shown())
            pages_.back().second.push_back(shown.text);
    }

    History<std::string> texts() const
    {
        History<std::string> all;
        for (const auto& page : pages_)
            for (const auto& text : page.second)
                all.note(text);
        return all;
    }

private:
    RunningApplication& app_;
    std::vector<std::pair<const void*, std::vector<std::string>>> pages_;
};

} // namespace

// ---- Helpers ----------------------------------------------------------------------

TakeReview& Road::page()
{
    auto* review = app_.access().takeReview();
    if (review == nullptr || !review->isVisible())
        throw std::runtime_error("the Measurements page is not open");
    return *review;
}

Road::Workspace Road::workspace()
{
    auto a = app_.access();
    Workspace w;
    // A failed attempt is kept as evidence; the takes a person can use are the workspace's.
    for (const auto& take : a.workflow().session().captures)
        if (!take.measurement.qc.device_error && !take.measurement.qc.incomplete)
            w.takes.push_back(take.id);
    if (a.profile())
    {
        w.profileId = a.profile()->profile_id;
        w.revisions = a.profile()->revisions.size();
    }
    if (a.live().state().correctionLoaded)
        w.playingRender = a.live().state().identity.renderId;
    if (a.target())
        w.targetId = a.target()->id;
    return w;
}

std::string Road::workspaceText()
{
    auto a = app_.access();
    const auto w = workspace();
    std::string out = "takes:";
    for (const auto& id : w.takes)
        out += " " + id;
    out += "\nprofile: " + w.profileId + "\nrevisions: " + std::to_string(w.revisions) + "\ntarget: " + w.targetId;
    out += "\naverage: " + (a.average() ? a.average()->aggregate_id : std::string());
    out += "\nrender: " + (a.profile() ? core::ProfileDomain::resolveCurrentAccepted(*a.profile()).render.render_id : std::string());
    return out + "\n";
}

bool Road::shown(const std::vector<std::string>& series, const std::string& id)
{
    return std::find(series.begin(), series.end(), id) != series.end();
}

std::vector<std::string> Road::graphSeries()
{
    std::vector<std::string> ids;
    for (const auto& series : app_.access().graph().interaction.frame.series)
        ids.push_back(series.id);
    return ids;
}

void Road::measurePair(std::size_t takesAfter)
{
    auto a = app_.access();
    // The page names the ear being measured while its sweep plays, then moves
    // on by itself: its headlines are recorded, the pair's end is waited for.
    Headlines headlines(app_);
    headlines.follow();
    app_.clickId(page(), "measureButton");
    ASSERT_TRUE(app_.waitUntil([&] {
        headlines.follow();
        return headlines.texts().contains("Measuring Left");
    }, 10s)) << text(a.measurementMessage()) << "\n" << headlines.texts();
    app_.screenshot(takesAfter == 2 ? "measuring-first-pair" : "measuring-second-pair");
    ASSERT_TRUE(app_.waitUntil(
        [&] {
            headlines.follow();
            return a.workflow().session().captures.size() == takesAfter && !a.engine().running.load() && !a.pairActive()
                   && !a.workflow().session().measurement.right.response.frequency_hz.empty();
        },
        60s))
        << text(a.measurementMessage());
    ASSERT_TRUE(app_.waitUntil([&] { return app_.access().takeReview() != nullptr && TakeReviewAccess(page()).takes().size() == takesAfter; }, 20s));
    headlines.follow();
    EXPECT_TRUE(headlines.texts().inOrder({ "Measuring Left", "Measuring Right" })) << headlines.texts();
}

// ---- The first start -----------------------------------------------------------------

void Road::firstStart()
{
    start();
    refusedBeforeMeasuring("Choose your microphone and headphone devices.", "refused-no-devices");
    chooseDevices();
    refusedBeforeMeasuring("Check setup", "refused-setup-not-checked");
    loadCalibrations();
    checkSetup();
    measureBothEarsTwice();
    averageTakes();
    chooseTargetAndUpdateEq();
    hearCorrectedHeadphones();
    checkWorkspaceGraphAndFilters();
    refusedTargetThatDoesNotCoverTheRange();
    refusedCaptureWithTheDacUnplugged();
    saveProject();
    refusedDamagedArchive();
    app_.quit();
}

void Road::start()
{
    auto a = app_.access();
    // The dock's tiles wake once the start-up backdrop has played.
    ASSERT_TRUE(app_.waitUntil([&] { return findById(app_.main(), "dock-7")->isEnabled(); }, 20s));
    EXPECT_EQ(a.page(), Page::workspace);
    EXPECT_TRUE(app_.shows("Choose your output")) << text(app_.visibleText());
    EXPECT_TRUE(app_.access().workflow().session().captures.empty());
    EXPECT_FALSE(a.live().state().routeOpen);
    EXPECT_FALSE(fs::exists(files_.project.parent_path() / "Documents")) << "a home without Documents";
    EXPECT_FALSE(fs::exists(files_.project));
    app_.screenshot("start");
}

void Road::refusedBeforeMeasuring(const std::string& said, const std::string& step)
{
    auto a = app_.access();
    const auto before = workspace();
    if (a.page() != Page::workspace)
        app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::measurements);
    app_.clickId(page(), "measureButton");
    ASSERT_TRUE(app_.waitUntil([&] { return a.captureSetup() != nullptr; }, 10s));
    const auto sentence = a.captureSetup()->message();
    EXPECT_EQ(text(a.captureSetup()->title()), "Before measuring");
    EXPECT_THAT(text(sentence), HasSubstr(said));
    EXPECT_TRUE(app_.shows(sentence)) << text(sentence);
    EXPECT_FALSE(a.engine().running.load());
    EXPECT_EQ(workspace(), before);
    app_.screenshot(step);
    // The prompt's own way on leads to the Audio page.
    app_.clickId(*a.captureSetup(), "continue");
    ASSERT_TRUE(app_.waitUntil([&] { return a.page() == Page::audio; }, 10s));
}

void Road::chooseDevices()
{
    auto a = app_.access();
    ASSERT_EQ(a.page(), Page::audio);
    app_.screenshot("audio-page");
    ASSERT_TRUE(app_.chooseFromMenu(a.inputButton(), sim::defaultInterfaceName)) << text(app_.openMenuItems().joinIntoString(" | "));
    ASSERT_TRUE(app_.chooseFromMenu(a.outputButton(), sim::defaultDacName)) << text(app_.openMenuItems().joinIntoString(" | "));
    ASSERT_TRUE(app_.waitUntil([&] { return a.live().state().status == live::LivePlaybackStatus::Running; }, 20s))
        << a.liveStatus() << " / " << a.live().state().message;
    const auto caps = a.engine().capabilities();
    EXPECT_EQ(caps.inputDevice, sim::defaultInterfaceName);
    EXPECT_EQ(caps.outputDevice, sim::defaultDacName);
    EXPECT_EQ(caps.sampleRate, 48000.0);
    EXPECT_EQ(a.liveStatus(), "Output selected. Playback uses no EQ until you enable it.");
    EXPECT_TRUE(app_.shows(a.liveStatus())) << text(app_.visibleText());
    EXPECT_FALSE(a.live().state().correctionLoaded);
    app_.screenshot("devices-chosen");
}

void Road::loadCalibrations()
{
    auto a = app_.access();
    app_.click(a.qmxCalibrationButton());
    ASSERT_EQ(a.page(), Page::qmx);
    app_.screenshot("qmx-page");

    // The default setup is one pair of one product; the rig's two capsules are two products.
    const juce::Array<juce::File> pair { juce::File(files_.leftCalibration.string()),
                                         juce::File(files_.rightCalibration.string()) };
    app_.fileAnswers.push_back(pair);
    app_.click(a.loadBothButton());
    ASSERT_TRUE(app_.waitUntil([&] { return app_.alertShown(); }, 10s));
    EXPECT_EQ(text(app_.alertText()),
              "Pair not loaded. These files belong to different QMXs. Select a matching pair or choose separate "
              "mono QMXs. Both current calibrations are unchanged.");
    EXPECT_FALSE(a.calibration(false).has_value());
    EXPECT_FALSE(a.calibration(true).has_value());
    app_.screenshot("refused-pair-of-two-products");
    app_.dismissAlert();

    app_.chooseInComboBox(a.qmxSetupChoice(), "Two mono QMXs");
    app_.fileAnswers.push_back(pair);
    app_.click(a.loadBothButton());
    ASSERT_TRUE(a.calibration(false).has_value());
    ASSERT_TRUE(a.calibration(true).has_value());
    EXPECT_EQ(a.calibration(false)->productId, sim::defaultLeftCapsuleId);
    EXPECT_EQ(a.calibration(true)->productId, sim::defaultRightCapsuleId);
    EXPECT_TRUE(app_.shows("Calibration loaded. QMX microphone response is removed from the displayed response"))
        << text(app_.visibleText());
    app_.screenshot("qmx-loaded");
}

void Road::checkSetup()
{
    auto a = app_.access();
    // Loading calibrations starts the page history afresh: the Audio page is a tile away.
    app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::audio);
    const auto& record = a.guideRail().statusRecord();
    const auto from = record.shown().size();
    app_.click(a.checkSetupButton());
    ASSERT_TRUE(app_.waitUntil(
        [&] { return a.setupChecked() && ShownTexts(record, from).texts().contains("Setup checked. You can now measure."); },
        30s))
        << ShownTexts(record, from);
    // The measurement asked for before the check was waiting for it: its page comes back.
    ASSERT_TRUE(app_.waitUntil([&] { return a.takeReview() != nullptr && a.takeReview()->isVisible(); }, 10s));
    EXPECT_TRUE(app_.shows("Your measurements")) << text(app_.visibleText());
    app_.screenshot("setup-checked");
}

void Road::measureBothEarsTwice()
{
    auto a = app_.access();
    measurePair(2);
    EXPECT_TRUE(app_.shows("Choose takes for both ears")) << text(app_.visibleText());
    // The calibrated measurement is the rig's own ear and headphone response.
    auto& session = a.workflow().session();
    ASSERT_TRUE(a.calibratedSession().has_value());
    const auto& calibrated = *a.calibratedSession();
    EXPECT_LT(largestDeviationFromTheEarDb(calibrated.left.response, sim::Ear::left), 0.5);
    EXPECT_LT(largestDeviationFromTheEarDb(calibrated.right.response, sim::Ear::right), 0.5);
    for (const auto& take : session.captures)
    {
        ASSERT_TRUE(take.provenance.has_value());
        EXPECT_TRUE(take.provenance->calibration.calibrated) << take.id;
    }
    app_.screenshot("first-pair");

    // A repeat: the phones taken off, put back, both ears again.
    measurePair(4);
    TakeReviewAccess review(page());
    std::vector<std::string> names;
    for (int i = 0; i < static_cast<int>(review.takes().size()); ++i)
        names.push_back(page().shortName(i));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "L1", "L2", "R1", "R2" }));
    app_.screenshot("second-pair");
}

void Road::averageTakes()
{
    auto a = app_.access();
    TakeReviewAccess review(page());
    // "Use" on every take of both ears, as the roster's boxes do.
    for (const auto& id : { "left-attempt-1", "left-attempt-2", "right-attempt-1", "right-attempt-2" })
    {
        const int index = review.takeIndex(id);
        ASSERT_GE(index, 0) << id;
        page().toggleUse(index);
    }
    EXPECT_TRUE(app_.shows("Ready to apply your average")) << text(app_.visibleText());
    app_.screenshot("takes-chosen");
    app_.clickId(page(), "useAverageButton");
    // The window adopts the average with the EQ built from it; the page then says so.
    ASSERT_TRUE(app_.waitUntil([&] { return a.average() != nullptr && a.profile().has_value(); }, 90s)) << a.eqStatus();
    ASSERT_TRUE(app_.waitUntil([&] { return app_.shows("Average EQ applied"); }, 10s)) << text(app_.visibleText());
    EXPECT_EQ(a.average()->left.sources.size(), 2u);
    EXPECT_EQ(a.average()->right.sources.size(), 2u);
    ASSERT_TRUE(a.profile().has_value());
    app_.screenshot("average-applied");
}

void Road::chooseTargetAndUpdateEq()
{
    auto a = app_.access();
    app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::eq);
    ASSERT_EQ(a.page(), Page::review);
    app_.fileAnswers.push_back({ juce::File(files_.myTarget.string()) });
    app_.click(a.loadTargetButton());
    ASSERT_TRUE(a.target().has_value());
    EXPECT_EQ(a.target()->name, "My target");
    EXPECT_EQ(a.eqStatus(), "Target changed - Update EQ");
    EXPECT_TRUE(shown(graphSeries(), "editable-target"));
    app_.screenshot("target-chosen");

    const auto& record = a.guideRail().statusRecord();
    const auto from = record.shown().size();
    app_.click(a.updateEqButton());
    EXPECT_TRUE(app_.shows("Updating EQ. Current playback is unchanged.")) << text(app_.visibleText());
    // The refinement's end: the refined fit at the EQ stage "Ready", which
    // waits for playback to take it. "Ready. Refinement complete." stands to be
    // read, then gives way to the word that the EQ is in playback, still
    // bypassed as playback started without EQ. The EQ page's own record of its
    // line says what it showed, and for how long.
    const std::string readyToHear = "This EQ is ready. Switch EQ on to hear it.";
    ASSERT_TRUE(app_.waitUntil([&] {
        return app_.main().eqReady() && a.fit() && a.fit()->version == "tavuno-ready-v2"
               && ShownTexts(record, from).texts().contains(readyToHear);
    }, 120s)) << ShownTexts(record, from);
    EXPECT_TRUE(a.refinementFinished());
    const ShownTexts said(record, from);
    EXPECT_TRUE(said.texts().inOrder({ "Updating EQ. Current playback is unchanged.", "Ready. Refinement complete.",
                                       readyToHear }))
        << said;
    EXPECT_GE(said.shortestStand("Ready. Refinement complete."), 1500u) << said;
    EXPECT_FALSE(said.blankBetweenTexts()) << said;
    EXPECT_EQ(said.texts().last(), readyToHear) << said;
    EXPECT_FALSE(said.texts().contains("This EQ is playing.")) << said;
    EXPECT_FALSE(said.texts().any([](const std::string& s) {
        return s.starts_with("Refinement incomplete") || s.starts_with("EQ unchanged");
    })) << said;
    app_.screenshot("eq-ready");
}

void Road::hearCorrectedHeadphones()
{
    auto a = app_.access();
    app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::listen);
    ASSERT_EQ(a.page(), Page::listen);
    app_.clickId(app_.main(), a.liveBypassId());
    ASSERT_TRUE(app_.waitUntil(
        [&] {
            const auto& s = a.live().state();
            return s.correctionLoaded && !s.bypassed
                   && s.identity.renderId == core::ProfileDomain::resolveCurrentAccepted(*a.profile()).render.render_id;
        },
        30s))
        << a.live().state().message;
    for (const auto* id : { "left-predicted", "right-predicted", "target" })
        EXPECT_TRUE(shown(graphSeries(), id)) << id;
    EXPECT_TRUE(app_.shows("EQ is on.")) << text(app_.visibleText());
    EXPECT_TRUE(app_.waitUntil([&] { return a.eqStatus() == "This EQ is playing."; }, 10s)) << a.eqStatus();
    app_.screenshot("listening-corrected");

    // Music through the system output reaches the DAC corrected as the filters say.
    const auto render = core::ProfileDomain::resolveCurrentAccepted(*a.profile()).render;
    const auto heard = measureLivePlayback([&](int ms) { app_.pump(std::chrono::milliseconds(ms)); });
    ASSERT_FALSE(heard.empty()) << "nothing reached the DAC";
    for (const auto& tone : heard)
    {
        SCOPED_TRACE(tone.frequencyHz);
        EXPECT_NEAR(tone.leftDb, expectedGainDb(render.materialized.left.filters, tone.frequencyHz) + a.live().state().playbackGainDb, 0.3);
        EXPECT_NEAR(tone.rightDb, expectedGainDb(render.materialized.right.filters, tone.frequencyHz) + a.live().state().playbackGainDb, 0.3);
    }
}

void Road::checkWorkspaceGraphAndFilters()
{
    auto a = app_.access();
    // Back on the workspace: both measured ears and the target.
    app_.clickId(app_.main(), "back");
    ASSERT_EQ(a.page(), Page::workspace);
    for (const auto* id : { "left-measured", "right-measured", "target" })
        EXPECT_TRUE(shown(graphSeries(), id)) << id;
    app_.screenshot("workspace-graph");

    // The fitted filters, listed in the Engineering details as the EQ plays them.
    app_.clickDock(WorkspaceItem::audio);
    app_.click(a.engineeringButton());
    app_.clickId(a.guideRail(), "guideDetails");
    const auto shownText = text(app_.visibleText());
    EXPECT_THAT(shownText, HasSubstr("FITTED FILTER DETAILS"));
    const auto& fit = *a.fit();
    for (const auto* ear : { &fit.left, &fit.right })
        for (const auto& filter : ear->filters)
        {
            const auto line = juce::String(filter.frequency_hz, 1) + " Hz  " + juce::String(filter.gain_db, 2) + " dB  Q "
                              + juce::String(filter.q, 2);
            EXPECT_THAT(shownText, HasSubstr(line.toStdString()));
        }
    // Scrolled to the filters, as a person reads them: the list's end in view.
    for (const auto* id : { "guideBody", "guideGraphStatus" })
        if (auto* editor = dynamic_cast<juce::TextEditor*>(findById(a.guideRail(), id)))
            if (const int at = editor->getText().indexOf("FITTED FILTER DETAILS"); at >= 0)
            {
                const auto& last = fit.right.filters.empty() ? fit.left.filters : fit.right.filters;
                const auto lastLine = last.empty() ? juce::String() : juce::String(last.back().frequency_hz, 1) + " Hz";
                const int end = editor->getText().indexOf(at, lastLine);
                editor->setCaretPosition(at);
                editor->setCaretPosition(end >= 0 ? end + 40 : at);
            }
    app_.screenshot("filter-list");
    app_.clickId(app_.main(), "back");
    app_.clickId(app_.main(), "back");
}

void Road::refusedTargetThatDoesNotCoverTheRange()
{
    auto a = app_.access();
    app_.clickDock(WorkspaceItem::eq);
    const auto before = workspace();
    app_.fileAnswers.push_back({ juce::File(files_.shortTarget.string()) });
    // With a target of one's own loaded, the tile offers it and another.
    const auto asked = app_.fileRequests.size();
    ASSERT_TRUE(app_.chooseFromMenu(a.loadTargetButton(), "Load another target...")) << text(app_.openMenuItems().joinIntoString(" | "));
    // The menu's choice arrives as a message; the chooser it opens answers at once.
    ASSERT_TRUE(app_.waitUntil([&] { return app_.fileRequests.size() > asked; }, 10s));
    EXPECT_EQ(a.eqStatus(),
              "Cannot load target: Target does not provide valid data across the canonical 20 Hz-20 kHz correction "
              "domain.");
    EXPECT_TRUE(app_.shows("Target does not provide valid data across the canonical 20 Hz-20 kHz correction domain."))
        << text(app_.visibleText());
    EXPECT_EQ(workspace(), before);
    app_.screenshot("refused-short-target");
}

void Road::refusedCaptureWithTheDacUnplugged()
{
    auto a = app_.access();
    app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::measurements);
    const auto before = workspace();
    const auto average = a.average();
    const auto playing = a.live().state().identity.renderId;
    const auto takesBefore = a.workflow().session().captures.size();
    auto& machine = sim::machine();
    machine.clearTaps();
    machine.tapInput(sim::defaultInterfaceUid, 0);
    app_.clickId(page(), "measureButton");
    // The headphones are pulled out once the Left microphone hears the sweep.
    ASSERT_TRUE(app_.waitUntil(
        [&] {
            const auto heard = machine.inputTap(sim::defaultInterfaceUid, 0);
            return std::any_of(heard.begin(), heard.end(), [](float x) { return std::abs(x) > 0.01f; });
        },
        10s));
    EXPECT_TRUE(a.engine().running.load());
    machine.clearTaps();
    machine.unplug(sim::defaultDacUid);
    ASSERT_TRUE(app_.waitUntil([&] {
        return !a.engine().running.load() && !a.pairActive() && a.workflow().session().captures.size() == takesBefore + 1;
    }, 30s)) << text(app_.visibleText());
    ASSERT_TRUE(app_.waitUntil([&] { return app_.shows("Right was not measured"); }, 10s)) << text(app_.visibleText());

    // Said on the page and in the status; the failed attempt is kept as evidence, marked failed.
    EXPECT_TRUE(app_.shows("Right was not measured: Left acquisition failed. Audio device stopped during acquisition. "
                           "Prior accepted capture was retained."))
        << text(app_.visibleText());
    const auto& takes = a.workflow().session().captures;
    ASSERT_EQ(takes.size(), takesBefore + 1);
    EXPECT_TRUE(takes.back().measurement.qc.device_error);
    EXPECT_EQ(workspace(), before);
    EXPECT_EQ(a.average(), average);
    EXPECT_EQ(a.live().state().identity.renderId, playing);
    app_.screenshot("refused-dac-unplugged");

    // Plugged back in, playback routing started again plays the same EQ once switched on.
    machine.replug(sim::defaultDacUid);
    app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::listen);
    app_.click(a.liveEqButton());
    ASSERT_TRUE(app_.waitUntil([&] { return a.live().state().status == live::LivePlaybackStatus::Running; }, 20s))
        << a.live().state().message;
    if (a.live().state().bypassed)
        app_.clickId(app_.main(), a.liveBypassId());
    ASSERT_TRUE(app_.waitUntil([&] { return a.live().state().correctionLoaded && !a.live().state().bypassed; }, 20s));
    EXPECT_EQ(a.live().state().identity.renderId, playing);
    EXPECT_EQ(workspace(), before);
    app_.screenshot("dac-back");
}

void Road::saveProject()
{
    auto a = app_.access();
    app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::profile);
    ASSERT_EQ(a.page(), Page::projects);
    acceptProposedFile([&] { app_.click(a.saveButton()); }, files_.project);
    EXPECT_TRUE(app_.shows("Project saved.")) << text(app_.visibleText());
    EXPECT_TRUE(a.projectSaved());
    EXPECT_TRUE(fs::exists(files_.project));
    EXPECT_EQ(a.currentDocument().getFullPathName().toStdString(), files_.project.string());
    std::ofstream(files_.workspaceAtSave) << workspaceText();
    app_.screenshot("project-saved");
}

void Road::refusedDamagedArchive()
{
    auto a = app_.access();
    auto entries = testing::zipEntries(files_.project);
    for (auto& [name, bytes] : entries)
        if (name.starts_with("objects/") && bytes.size() > 1000)
        {
            bytes[bytes.size() / 2] ^= 0x5a;
            break;
        }
    testing::writeZip(files_.damaged, entries);
    const auto before = workspace();
    app_.fileAnswers.push_back({ juce::File(files_.damaged.string()) });
    app_.click(a.openButton());
    EXPECT_TRUE(app_.shows("Open failed: ")) << text(app_.visibleText());
    EXPECT_EQ(workspace(), before);
    EXPECT_EQ(a.currentDocument().getFullPathName().toStdString(), files_.project.string());
    app_.screenshot("refused-damaged-archive");
}

void Road::acceptProposedFile(const std::function<void()>& act, const fs::path& expected)
{
    const auto asked = app_.fileRequests.size();
    app_.acceptProposals = true;
    act();
    // A menu's choice arrives as a message of its own; so may the chooser it opens.
    ASSERT_TRUE(app_.waitUntil([&] { return app_.fileRequests.size() > asked; }, 10s)) << "no file chooser opened";
    app_.acceptProposals = false;
    ASSERT_EQ(app_.fileRequests.size(), asked + 1);
    const fs::path proposed(app_.fileRequests.back().start.getFullPathName().toStdString());
    EXPECT_EQ(proposed, expected);
    EXPECT_TRUE(fs::is_directory(proposed.parent_path())) << proposed;
}

// ---- The second start ----------------------------------------------------------------

void Road::secondStart(const SavedProject& saved)
{
    reopenProject(saved);
    exportEqAndMeasurement();
    app_.quit();
}

void Road::reopenProject(const SavedProject& saved)
{
    auto a = app_.access();
    ASSERT_TRUE(app_.waitUntil([&] { return findById(app_.main(), "dock-8")->isEnabled(); }, 20s));
    // The first start quit with its work saved: its autosave holds nothing the
    // project lacks, so it is not offered back, and this person opens the project.
    // It is kept whole all the same, the prior profile of both EQ updates included.
    const auto kept = latestRecoverySnapshot(a.recoveryRoot());
    ASSERT_TRUE(kept.has_value());
    try
    {
        EXPECT_TRUE(readRecoverySnapshot(*kept).session.priorProfile != nullptr);
    }
    catch (const std::exception& error)
    {
        ADD_FAILURE() << "the kept snapshot does not recover: " << error.what();
    }
    app_.screenshot("second-start");
    app_.clickDock(WorkspaceItem::profile);
    app_.fileAnswers.push_back({ juce::File(files_.project.string()) });
    app_.click(a.openButton());
    EXPECT_THAT(text(app_.visibleText()), HasSubstr("Project opened"));
    EXPECT_TRUE(app_.questions.empty()) << text(app_.questions.front());
    ASSERT_TRUE(a.profile().has_value());
    EXPECT_EQ(a.profile()->profile_id, saved.profile.profile_id);
    EXPECT_EQ(a.profile()->current_accepted_run_id, saved.profile.current_accepted_run_id);
    EXPECT_EQ(a.workflow().session().captures.size(), saved.takeIds.size());
    EXPECT_TRUE(app_.main().eqReady());
    // The same workspace as when it was saved: takes, profile, target, average, EQ.
    EXPECT_EQ(workspaceText(), testing::readBytes(files_.workspaceAtSave));
    app_.screenshot("project-reopened");

    // The Measurements page lists the takes again, the failed attempt among
    // them, and the average's takes in use.
    app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::measurements);
    ASSERT_TRUE(app_.waitUntil([&] { return a.takeReview() != nullptr && TakeReviewAccess(page()).takes().size() == 5; }, 20s));
    TakeReviewAccess review(page());
    std::vector<std::string> used, listed;
    for (int i = 0; i < static_cast<int>(review.takes().size()); ++i)
    {
        listed.push_back(page().shortName(i));
        if (review.used(review.takes()[static_cast<std::size_t>(i)].capture_id))
            used.push_back(page().shortName(i));
    }
    std::sort(listed.begin(), listed.end());
    std::sort(used.begin(), used.end());
    EXPECT_EQ(listed, (std::vector<std::string> { "L1", "L2", "L3", "R1", "R2" }));
    EXPECT_EQ(used, (std::vector<std::string> { "L1", "L2", "R1", "R2" }));
    EXPECT_TRUE(app_.shows("Current EQ: L1 R1 L2 R2")) << text(app_.visibleText());
    app_.screenshot("measurements-reopened");
    app_.clickId(app_.main(), "back");
    app_.clickDock(WorkspaceItem::profile);
}

void Road::exportEqAndMeasurement()
{
    auto a = app_.access();
    acceptProposedFile(
        [&] {
            ASSERT_TRUE(app_.chooseFromMenu(a.exportButton(), "EQ...")) << text(app_.openMenuItems().joinIntoString(" | "));
        },
        files_.eqExport);
    EXPECT_TRUE(app_.waitUntil([&] { return fs::exists(files_.eqExport); }, 10s));
    app_.screenshot("eq-exported");
    acceptProposedFile(
        [&] {
            ASSERT_TRUE(app_.chooseFromMenu(a.exportButton(), "Measurement...")) << text(app_.openMenuItems().joinIntoString(" | "));
        },
        files_.csvExport);
    EXPECT_TRUE(app_.waitUntil([&] { return fs::exists(files_.csvExport); }, 10s));
    app_.screenshot("measurement-exported");
}

} // namespace velmora::app::e2e
