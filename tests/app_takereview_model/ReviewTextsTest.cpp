/*
 * Checks the wording that the measurement review page shows, and which of its actions are enabled,
 * for a given page state. Page builds a small roster of three takes and a ReviewTextState that
 * refers to it; a test changes flags, events or takes, calls one text function and compares the
 * full string. Functions that need totals receive the result of countTakes, so counts must be
 * taken after the state is set up. Since several conditions can hold at once, many expectations
 * fix which one wins, and the exact line breaks and spaces are part of the expectation.
 */
#include "RosterTestSupport.h"

#include "app/takereview/ReviewTexts.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <tuple>
#include <vector>

namespace velmora::app::takereview::test {
namespace {

// Fields are filled by position: event("a", "include") gives {"x-a", "a", "t", "include", "r",
// "s"}. The take id and the action vary; the remaining values are fixed fillers, so two events for
// one take share the same first field.
core::AggregateSelectionEvent event(const std::string& id, const char* action) {
    return {"x-" + id, id, "t", action, "r", "s"};
}

// Left "a" and Right "b" eligible, Right "c" not; "a" and "b" included.
struct Page {
    // The order matters: the tables are restored before the takes are numbered, because restoring
    // hands the roster a new set of tables, and state is wired up last. The state keeps pointers
    // into this very object, so a copied Page would still refer to the roster, sources and levels
    // of the one it was copied from.
    Page() {
        // Tests address takes by position: 0 is "a", 1 is "b", 2 is "c". The resolutions below
        // follow the same order, so entry 2 is the failed one that belongs to "c".
        takes = {take("a", 0), take("b", 1), take("c", 1, "t3")};
        resolutions = {usable(), usable(), usable(false, "Capture QC failed")};
        roster.restore(tablesWith([](RosterTables& t) { t.events = {event("a", "include"), event("b", "include")}; }),
                       std::nullopt);
        roster.numberNewTakes(takes);
        // This is a view of the vector, not a copy of it. Edits to an element show through at
        // once, but after replacing or growing the vector the view has to be assigned again.
        state.takes = takes;
        state.resolutions = resolutions;
        state.roster = &roster;
        state.currentSourceIds = &sources;
        state.levelDetails = &levels;
        state.loaded = true;
    }

    // Counts anew on each call, so a change to events or resolutions made just before is reflected
    // in the chosen line.
    Headline headline() const { return chooseHeadline(state, countTakes(state)); }

    // Replaces the whole selection history with the given events; an empty list leaves no take
    // included.
    void setEvents(std::vector<core::AggregateSelectionEvent> events) {
        roster.restore(tablesWith([&](RosterTables& t) {
                           // The ordinals are read from the old tables before restore replaces
                           // them. Numbering runs only in the constructor, so without this copy
                           // the takes would have no stored numbers after the call.
                           t.ordinals = roster.tables().ordinals;
                           t.events = std::move(events);
                       }),
                       std::nullopt);
    }

    std::vector<core::CaptureRecord> takes;
    std::vector<core::CaptureResolution> resolutions;
    TakeRoster roster{countingClock()};
    // Ids of the takes behind the current EQ. Being empty stands for "no EQ yet", which drops the
    // sentences about a previous correction or an unchanged current EQ.
    IdSet sources;
    std::map<std::string, std::string> levels;
    ReviewTextState state;
    // Left with default contents. The headline cases merely point the state at average and
    // preview, because being set is what counts there; PageDetails fills them in.
    core::CaptureAggregate average;
    core::AggregateCorrectionPreview preview;
};

// Page is a separate base so that test bodies use its members directly, while the case table can
// also create fresh Pages of its own.
class ReviewTexts : public ::testing::Test, public Page {};

// Each case sets the condition of its own line and often that of a later one too, to prove the
// order. Case "2" sets inspecting and saveJob together and must read "Checking measurement takes";
// "3 job" adds reopenJob to saveJob and must still read "Saving your average". When a line is
// added or moved, the neighbouring cases need the same overlap.
TEST_F(ReviewTexts, HeadlineAndGuidanceFirstMatchingLineDecides) {
    struct Case {
        // Number of the line in the order of precedence, plus the variant; it is printed when a
        // case fails.
        const char* what;
        // Takes the whole Page rather than the state, since some cases have to change events,
        // sources or resolutions.
        std::function<void(Page&)> set;
        const char* headline;
        const char* guidance;
    };
    // A recognisable worker message: the cases that use it expect it back unchanged as guidance,
    // which shows that the line passes the status on instead of using fixed wording.
    const auto statusText = [](ReviewTextState& s) { s.statusText = "Worker says hello."; };
    const std::vector<Case> cases{
        {"1", [](Page& t) { t.state.projectChanged = true; t.state.busy = true; },
         "Project changed", "Go Back, then open Measurements to load the current project."},
        {"2", [&](Page& t) { t.state.busy = t.state.inspecting = t.state.saveJob = true; statusText(t.state); },
         "Checking measurement takes", "Worker says hello."},
        {"3 job", [&](Page& t) { t.state.busy = t.state.saveJob = t.state.reopenJob = true; statusText(t.state); },
         "Saving your average", "Worker says hello."},
        {"3 submission", [&](Page& t) { t.state.busy = t.state.saveSubmission = true; statusText(t.state); },
         "Saving your average", "Worker says hello."},
        {"4", [&](Page& t) { t.state.busy = t.state.reopenJob = t.state.averageJob = true; statusText(t.state); },
         "Opening your saved average", "Worker says hello."},
        {"5", [&](Page& t) { t.state.busy = t.state.averageJob = true; statusText(t.state); },
         "Preparing your average", "Worker says hello."},
        {"6", [&](Page& t) { t.state.busy = true; statusText(t.state); },
         "Verifying average EQ", "Worker says hello."},
        {"7", [](Page& t) { t.sources = {"a", "b"}; t.state.applyPending = true; t.state.applyError = "x"; },
         "Preparing average EQ",
         "Tavuno is fitting your current target. Your previous correction stays active until this succeeds."},
        // Before the first EQ there is no previous correction to speak of.
        {"7 first EQ", [](Page& t) { t.state.applyPending = true; },
         "Preparing average EQ", "Tavuno is fitting your current target."},
        {"8", [](Page& t) { t.sources = {"a", "b"}; t.state.applyError = "Target missing."; t.state.preparing = true; },
         "Average not applied", "Target missing. Your previous correction is unchanged."},
        {"8 first EQ", [](Page& t) { t.state.applyError = "Target missing."; },
         "Average not applied", "Target missing."},
        {"9", [&](Page& t) { t.state.preparing = true; t.state.loaded = false; statusText(t.state); },
         "Preparing measurements", "Worker says hello."},
        {"10", [](Page& t) { t.state.loaded = false; t.state.statusText = "  Inventory failed.\n Choose View later."; },
         "Measurements retained",
         "Inventory failed. Reopen the project to load its measurements. Recorded curves remain available."},
        {"10 missing files",
         [](Page& t) {
             t.state.loaded = false;
             // A missing file replaces the whole raw message with plain wording. Case "10" above
             // shows the other path: the surrounding spaces and the part from "Choose View" on are
             // dropped, "Inventory failed." is kept, and the reopen advice follows.
             t.state.statusText = "Read failed: No such file or directory. Choose View for more.";
         },
         "Measurements retained",
         "Source files could not be found. Reopen the project to load its measurements. Recorded curves remain "
         "available."},
        {"11",
         [](Page& t) {
             // With average and testPreview set as well, the conditions of the later preview lines
             // hold too, so this also proves that an applied average comes before them.
             t.state.averageApplied = t.state.useAverage = true;
             t.state.average = &t.average;
             t.state.testPreview = &t.preview;
         },
         "Average EQ applied",
         "Your selected average is applied. Tavuno continues optimising in the background. Export becomes available "
         "when Ready."},
        {"12 with status",
         [](Page& t) {
             // Without useAverage it is applyStatus that allows the page to say the EQ was
             // applied. The case "12 without status" can only say that the average was sent.
             t.state.averageApplied = t.state.applyStatus = true;
             t.state.average = &t.average;
             t.state.testPreview = &t.preview;
         },
         "Average EQ applied",
         "Your selected average is applied. Tavuno continues optimising the fit in the background. Export becomes "
         "available when EQ is Ready."},
        // Once the EQ is Ready, optimising has ended and export is open.
        {"11 when Ready",
         [](Page& t) {
             t.state.averageApplied = t.state.useAverage = t.state.currentEqReady = true;
             t.state.average = &t.average;
         },
         "Average EQ applied", "Your selected average is applied."},
        {"12 with status when Ready",
         [](Page& t) {
             t.state.averageApplied = t.state.applyStatus = t.state.currentEqReady = true;
             // No average is set here, so the applied line must not depend on one.
             t.state.testPreview = &t.preview;
         },
         "Average EQ applied", "Your selected average is applied."},
        {"12 without status", [](Page& t) { t.state.averageApplied = true; t.state.testPreview = &t.preview; },
         "Average sent to Tavuno",
         "Tavuno is fitting your current target to this average. Return to Tavuno for the result."},
        {"13", [](Page& t) { t.state.testPreview = &t.preview; t.state.average = &t.average; },
         "TEST EQ preview (not applied)",
         "Use the graph menu to compare the desired EQ, fitted EQ and predicted response. Playback is unchanged."},
        {"14 hosted",
         [](Page& t) { t.state.average = &t.average; t.state.averageSaved = t.state.useAverage = true; },
         "Average saved", "Select Update EQ to use these takes with your current target. Music continues."},
        {"14 window",
         [](Page& t) { t.state.average = &t.average; t.state.averageSaved = t.state.averageApplied = true; },
         "Average saved",
         "Select Preview TEST EQ to inspect a correction for this average. It will not change playback."},
        {"15 hosted", [](Page& t) { t.state.average = &t.average; t.state.useAverage = true; },
         "Average preview",
         "Preview does not change playback. Select Update EQ to save this selection and use it with your current "
         "target."},
        {"15 window", [](Page& t) { t.state.average = &t.average; },
         "Average preview",
         "Review the curves, then select Save average to keep this selection and enable average EQ."},
        {"16 window", [](Page& t) { t.state.takes = {}; t.state.resolutions = {}; },
         "Your measurements", "Select New measurement to record both ears. Each take appears here."},
        // The page's own tiles are named as they read.
        {"16 linked",
         [](Page& t) {
             // Only the view of the takes is emptied; three resolutions remain. Having no takes
             // must be enough to reach this line.
             t.state.takes = {};
             t.state.measureTiles = t.state.measurementsLinked = true;
         },
         "Your measurements", "Select Measure BOTH to record both ears. Each take appears here."},
        {"16 one ear at a time",
         [](Page& t) {
             t.state.takes = {};
             // With measurementsLinked left off, the guidance names the two single-ear tiles in
             // turn instead of "Measure BOTH".
             t.state.measureTiles = true;
         },
         "Your measurements", "Select Measure Left, then Measure Right, to record both ears. Each take appears here."},
        {"17", [](Page& t) { t.setEvents({event("a", "include"), event("c", "include")}); t.state.selectedTake = 2; },
         "Measurements retained",
         "Cannot verify matching setup/levels for averaging. Your recordings and current EQ are unchanged."},
        {"18", [](Page& t) { t.state.selectedTake = 2; },
         "This take is unavailable",
         "This take lacks evidence required for averaging. Open details for the reason. You can keep it for review "
         "or delete it from the list."},
        {"19",
         [](Page& t) {
             // Changes "b" in the Page's own vector, which the state sees without a new
             // assignment. As "c" has already failed, no eligible Right take is left.
             t.resolutions[1].qualified = false;
             // "b" must not stay included: an included take that is not eligible is the situation
             // of case "17", which comes earlier.
             t.setEvents({event("a", "include")});
         },
         "Eligible takes needed for both ears",
         "Cannot verify matching setup/levels for averaging. Your recordings remain available to view."},
        {"20 hosted", [](Page& t) { t.setEvents({event("a", "include")}); t.state.useAverage = true; },
         "Choose takes for both ears",
         "Include at least one eligible Left and Right take. Then select Update EQ. Changing the selection alone "
         "does not change your sound."},
        {"20 window", [](Page& t) { t.setEvents({event("a", "include"), event("b", "exclude")}); },
         "Choose takes for both ears", "Include eligible takes for both ears, then select Preview average."},
        {"21 hosted", [](Page& t) { t.sources = {"c"}; t.state.useAverage = true; t.state.selectedTake = 0; },
         "Ready to apply your average",
         "Update EQ uses the loaded takes and fits your current target. Your current EQ stays unchanged until the new "
         "fit is ready."},
        {"21 hosted before the first EQ", [](Page& t) { t.state.useAverage = true; },
         "Ready to apply your average", "Update EQ uses the selected takes and fits your current target."},
        {"21 window", [](Page&) {},
         "Ready to preview your average",
         "Select Preview average to combine the included takes. Your original measurements stay separate."},
    };
    for (const auto& c : cases) {
        // A new Page for each case, so no flag, event or pointer carries over from the one before.
        Page t;
        c.set(t);
        const auto chosen = t.headline();
        EXPECT_EQ(chosen.headline, c.headline) << "line " << c.what;
        EXPECT_EQ(chosen.guidance, c.guidance) << "line " << c.what;
    }

    // The loop worked on its own Pages, so this state is still the untouched fixture, which gives
    // line "21 window". A host status goes in front of the guidance, separated by a blank line,
    // and does not replace it.
    state.hostStatus = "Cannot use R2: Capture QC failed";
    EXPECT_EQ(bodyText(state, headline()),
              "Cannot use R2: Capture QC failed\n\nSelect Preview average to combine the included takes. Your original "
              "measurements stay separate.");
}

// A deleted record of a physical take deletes its canonical record too, which
// may still be included: it counts as included, but is neither listed nor eligible.
TEST_F(ReviewTexts, CountsLineCountsDeletedInclusionsButListsNeither) {
    // Both records carry the same raw recording path and the captureId "b". That is what ties
    // "b-old" to the canonical record "b" although their ids differ.
    auto physical = [](const std::string& id) {
        auto r = take(id, 1);
        r.artifacts.raw_recording = "captures/b/right-raw.wav";
        r.provenance = core::CaptureProvenance{};
        r.provenance->captureId = "b";
        return r;
    };
    takes = {take("a", 0), physical("b"), take("c", 1, "t3"), physical("b-old")};
    // Keeps one resolution per take, in the same order, now that there are four takes. Growing the
    // vector may move its elements, so both views are assigned again below.
    resolutions.push_back(usable());
    state.takes = takes;
    state.resolutions = resolutions;
    roster.restore(tablesWith([](RosterTables& t) {
                       // Only "b-old" is marked as deleted here; refresh has to extend the
                       // deletion to "b".
                       t.deleted = {"b-old"};
                       t.events = {event("a", "include"), event("b", "include")};
                   }),
                   std::nullopt);
    int selected = -1;
    roster.refresh(takes, selected, sources, false);
    // Guards the setup: the counts below mean something only if "b" is deleted and included at the
    // same time.
    ASSERT_TRUE(roster.isDeleted("b") && roster.isIncluded("b"));

    const auto counts = countTakes(state);
    // Right holds "b", "c" and "b-old". The include event of "b" still counts, giving 1 included;
    // with both "b" records deleted only "c" is listed, giving a total of 1; "c" failed its check,
    // giving 0 eligible. Included may therefore exceed eligible.
    EXPECT_EQ(counts.includedRight, 1);
    EXPECT_EQ(counts.totalRight, 1);
    EXPECT_EQ(counts.eligibleRight, 0);
    EXPECT_EQ(countsText(state, counts), "Included: Left 1  |  Right 1\nEligible / total: Left 1/1  |  Right 0/1");

    // A changed project, and below a load in progress, replace only the second line. The included
    // numbers still come from the counts passed in.
    state.projectChanged = true;
    EXPECT_EQ(countsText(state, counts), "Included: Left 1  |  Right 1\nMeasurement data unavailable");
    state.projectChanged = false;
    state.loaded = false;
    state.busy = state.inspecting = true;
    EXPECT_EQ(countsText(state, counts), "Included: Left 1  |  Right 1\nLoading measurements");
}

TEST_F(ReviewTexts, TakeDetails) {
    // The state points at this map, so adding an entry is enough for the text to appear. "c" has
    // no entry, and its details simply leave that part out.
    levels["a"] = "Peak -14.2 dBFS.";
    state.selectedTake = 0;
    EXPECT_EQ(takeDetailsText(state), "LEFT\nCapture: a\n2024-05-01T10:00:00Z\n\nSelection: Included\n\n"
                                      "Peak -14.2 dBFS.\n\n\nResponse data loaded. Available for Use.");
    EXPECT_TRUE(includeToggleOn(state));

    takes[2].provenance = core::CaptureProvenance{};
    // A reference into the takes vector: later edits through it show up in the state, as long as
    // takes is not resized.
    auto& p = *takes[2].provenance;
    p.placementId = "seat-1";
    p.headphoneIdentity = "HD 1";
    p.condition = "pads new";
    p.inputGain.userAttested = true;  // the output gain is not
    p.qmxId = "Q7";
    p.physicalSide = "right";
    p.calibration.sourceName = "q7.cal";
    p.sessionContinuityId = "series-2";
    state.selectedTake = 2;
    // "c" has no event at all, which reads "Not selected"; the exclude event further down reads
    // "Excluded". With no purpose set, the placement line reads "Placement unknown".
    EXPECT_EQ(takeDetailsText(state), "RIGHT\nCapture: c\nt3\n\nSelection: Not selected\n\nPlacement unknown"
                                      "\nPlacement: seat-1\nHeadphones: HD 1\nCondition: pads new"
                                      "\nHardware levels: not confirmed\nQMX: Q7 / right\nCalibration: q7.cal"
                                      "\nSession: series-2\n\nUnavailable: Capture QC failed");
    EXPECT_FALSE(includeToggleOn(state));
    // The levels count as confirmed only when both input and output gain are attested; with the
    // input gain alone the text above says "not confirmed".
    p.outputGain.userAttested = true;
    p.placementPurpose = 3;
    setEvents({event("c", "exclude")});
    const auto text = takeDetailsText(state);
    EXPECT_NE(text.find("Selection: Excluded\n\nDeliberate reseat\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Hardware levels: user confirmed unchanged"), std::string::npos);

    // Without a selection: what is going on, or what there is to select.
    state.selectedTake = -1;
    state.statusText = "Inventory failed.";
    // A named empty span gives both branches of the conditional below the same type.
    const std::span<const core::CaptureRecord> none;
    // Rows are busy, loaded, has takes, expected text. Busy wins even with everything loaded, an
    // empty project gets its own sentence, and a failed load shows the status text even though
    // takes are present.
    for (const auto& [busy, loaded, withTakes, expected] : std::vector<std::tuple<bool, bool, bool, const char*>>{
             {true, true, true, "Loading saved takes. "},
             {false, true, true, "Select a take to see its details."},
             {false, true, false, "This project has no saved takes."},
             {false, false, true, "Inventory failed."}}) {
        state.busy = busy;
        state.loaded = loaded;
        state.takes = withTakes ? std::span<const core::CaptureRecord>(takes) : none;
        EXPECT_EQ(takeDetailsText(state), expected) << busy << loaded << withTakes;
    }
}

TEST_F(ReviewTexts, PageDetails) {
    average.aggregate_id = "agg-1";
    average.selection_fingerprint = "fp";
    average.normalization.common_offset_db = 0.5;
    auto source = [](const std::string& id) {
        core::AggregateSource s;
        s.capture.capture_id = id;
        return s;
    };
    // One source on the left and three on the right cover both wordings: a single capture has no
    // spread to report, while several are described as an equal-weight mean.
    average.left.sources = {source("a")};
    average.right.sources = {source("b"), source("c"), source("d")};
    preview.correction.version = "notch-v2";
    preview.target.id = "ref";
    preview.target.version = "0.1";
    preview.profileSha256 = "abc";
    preview.acceptedRunId = "run-1";
    // Only the number of filters is printed, so default filters will do: 3 and 10 become "Left 3 /
    // Right 10".
    preview.fit.left.filters.resize(3);
    preview.fit.right.filters.resize(10);
    // Values in dB are printed with three decimals, so -4.25 reads "-4.250" and the offset of 0.5
    // reads "0.500".
    preview.fit.common_preamp_db = -4.25;
    preview.fit.headroom_db = 1.0;
    state.statusText = "Average ready.";
    state.receiptsText = "Receipt 1";
    state.average = &average;
    state.testPreview = &preview;
    state.supersededAverageId = "agg-0";
    // Shared by both expectations. Only the first one goes on with "Active EQ is unchanged.",
    // which must vanish once the average is applied on the hosted page.
    const std::string spread =
        "\nRange and sample SD describe observed spread only (N >= 2), not confidence, aligned notches or validated "
        "repeatability. Mixed fixed-seat/reseat purposes remain in the source records. No phase or filter averaging.";
    // averageSaved is never set in this test, so the average keeps its "(preview, not saved)" mark
    // in both expectations. Each source id is followed by a space, the last one included.
    const std::string averageBlock =
        "Average ready.\n\nReceipt 1\n\nCurrent average: agg-1 (preview, not saved)\nSelection fingerprint: fp"
        "\nCommon stereo offset: 0.500 dB (800-1250 Hz median). L/R balance retained.\n"
        "Left: single calibrated capture; spread unavailable. a \n"
        "Right: equal-weight calibrated magnitude-dB mean. b c d \n";
    EXPECT_EQ(pageDetailsText(state),
              averageBlock +
                  "\nOFFLINE TEST preview only; not active EQ. Policy: notch-v2\nSaved target: ref / 0.1"
                  "\nProfile SHA256: abc\nSource Run: run-1\nFilters: Left 3 / Right 10 (maximum 10 per ear). "
                  "Common simulated preamp: -4.250 dB; headroom: 1.000 dB. Graphs exclude this common preamp.\n"
                  "Previous average: agg-0\n" +
                  spread + " Active EQ is unchanged.");
    state.useAverage = true;  // the hosted page never shows the TEST block
    state.averageApplied = true;
    EXPECT_EQ(pageDetailsText(state), averageBlock + "Previous average: agg-0\n" + spread);
}

TEST_F(ReviewTexts, GuideTextsLaterRulesWin) {
    // Passed in directly instead of being chosen, so the rules are tested apart from
    // chooseHeadline. Each step below adds state on top of the last, and the newest condition has
    // to override the earlier texts.
    const Headline h{"Ready to preview your average", "Guidance."};
    auto g = guideTexts(state, h, "take", "page");
    EXPECT_EQ(g.kicker, "MEASUREMENTS");
    EXPECT_EQ(g.headline, h.headline);
    EXPECT_EQ(g.body, "Guidance.");
    EXPECT_EQ(g.details, "take\n\npage");

    // The selected take's roster name becomes the headline, so a rename must show up here. The
    // take is "c", which failed its check, hence the "Not yet available" sentence.
    roster.rename(takes, 2, "Right reseat");
    state.selectedTake = 2;
    g = guideTexts(state, h, "take", "page");
    EXPECT_EQ(g.headline, "Right reseat");
    EXPECT_EQ(g.body, "Recorded take.\nNot yet available for averaging. See Details.\n\nShow changes the graph. Use "
                      "chooses sources for your next EQ.");

    // A refusal from the host overrides the name of the selected take, and the body becomes the
    // host's message alone.
    state.hostStatus = "Cannot use Right reseat: Capture QC failed";
    g = guideTexts(state, h, "take", "page");
    EXPECT_EQ(g.headline, "Take unavailable");
    EXPECT_EQ(g.body, state.hostStatus);
    EXPECT_EQ(g.latestStatus, state.hostStatus);

    // Measurements that are not loaded take over the body, even though a host status is present.
    state.loaded = false;
    state.hostStatus = "Measuring Right ear";
    g = guideTexts(state, h, "take", "page");
    EXPECT_EQ(g.body, "Your takes remain visible. Some measurement data could not be loaded. Open Details for the "
                      "affected take.");
    // The ear in the headline is read from the host status: "Measuring Right ear" gives "Measuring
    // Right". In the demo the simulation wording wins over the body for unloaded measurements, and
    // its notice is put before the details.
    state.captureActive = true;
    state.simulated = true;
    g = guideTexts(state, h, "take", "page");
    EXPECT_EQ(g.kicker, "SYNTHETIC DEMO");
    EXPECT_EQ(g.headline, "Measuring Right");
    EXPECT_EQ(g.body, "Not personalized. Not real measurements.\n\nShow changes the graph. Use selects simulated "
                      "examples for your next EQ.");
    EXPECT_EQ(g.details, "All responses, excitation and recordings in this project are numerical simulations. No QMX, "
                         "microphone calibration or observed hardware gains.\n\ntake\n\npage");
    EXPECT_EQ(g.latestStatus, "");
    state.simulated = false;
    // A host status that names no ear falls back to Left.
    state.hostStatus = "Measuring";
    EXPECT_EQ(guideTexts(state, h, "", "").headline, "Measuring Left");
}

TEST_F(ReviewTexts, GraphStatusNamesTheTakesAndHintsAtTheirNumber) {
    // The two lists have different origins: the current EQ comes from these ids, here R1, and the
    // next EQ from the included takes, here L1 and R1.
    sources = {"b"};
    // Zero means no smoothing and reads "Off"; another value is the octave fraction, so 24 below
    // reads "1/24 octave".
    state.smoothing = 0;
    EXPECT_EQ(graphStatusText(state, countTakes(state)),
              "Current EQ: R1 \nNext EQ: L1 R1 \nDisplay smoothing: Off\n\nShow controls the graph. Update EQ uses "
              "the selected sources.");
    sources.clear();
    setEvents({});
    state.smoothing = 24;
    EXPECT_EQ(graphStatusText(state, countTakes(state)),
              "Current EQ: none\nNext EQ: choose Use sources\nDisplay smoothing: 1/24 octave\n\nShow controls the "
              "graph. Update EQ uses the selected sources.");

    const char* few = "\nA few careful placements are often enough to compare fit.";
    const char* many = "\nMany takes: check placement consistency before adding more.";
    // Tests both sides of each limit: 7 takes give no hint, 8 to 11 the "few" hint, and 12 or more
    // the "many" hint. The events were cleared above, so the hint goes by the takes present and
    // not by those included.
    for (const auto& [count, hint] : std::vector<std::pair<int, const char*>>{{7, ""}, {8, few}, {11, few}, {12, many}}) {
        std::vector<core::CaptureRecord> lefts;
        for (int i = 0; i < count; ++i)
            lefts.push_back(take("l" + std::to_string(i), 0));
        state.takes = lefts;
        const auto text = graphStatusText(state, countTakes(state));
        // Comparing the end of the text also covers the empty hint: with 7 takes nothing may
        // follow "selected sources."
        EXPECT_TRUE(text.ends_with(std::string("selected sources.") + hint)) << count;
    }
}

TEST_F(ReviewTexts, ActionStates) {
    state.selectedTake = 0;
    state.hasProjectPath = true;
    auto a = actionStates(state, countTakes(state));
    EXPECT_TRUE(a.verify && a.previewAverage && a.openAverage && a.deleteTake && a.includeToggle && a.graphChoice);
    EXPECT_FALSE(a.useAverage) << "the window form uses only a saved average";
    // Nothing is running, previewed or deleted yet, so there is nothing to cancel, save, view or
    // undo.
    EXPECT_FALSE(a.cancel || a.saveAverage || a.undoDelete || a.testViews || a.undoEdit);

    // The hosted form can use the included takes straight away, with no saved average.
    state.useAverage = true;
    EXPECT_TRUE(actionStates(state, countTakes(state)).useAverage);

    state.projectChanged = true;
    state.busy = true;
    // Creates a deletion that could be undone. undoBatch reports that it exists, while undoDelete
    // stays off because the page is blocked.
    roster.deleteTake(takes, 2, {});
    a = actionStates(state, countTakes(state));
    EXPECT_FALSE(a.verify || a.previewAverage || a.useAverage || a.saveAverage || a.openAverage || a.deleteTake ||
                 a.undoDelete || a.includeToggle);
    EXPECT_TRUE(a.cancel && a.undoBatch);

    // An included take that is not eligible can still be switched off.
    Page t;
    // A separate Page, because the fixture is by now busy, marked as changed and has a deleted
    // take.
    t.setEvents({event("c", "include")});
    t.state.selectedTake = 2;
    EXPECT_TRUE(actionStates(t.state, countTakes(t.state)).includeToggle);
    // Without the include event the same take cannot be switched on, as it is not eligible.
    t.setEvents({});
    EXPECT_FALSE(actionStates(t.state, countTakes(t.state)).includeToggle);
    // A running average job does not lock the selection: the eligible take "a" can still be
    // toggled.
    t.state.busy = t.state.averageJob = true;
    t.state.selectedTake = 0;
    EXPECT_TRUE(actionStates(t.state, countTakes(t.state)).includeToggle);
}

TEST_F(ReviewTexts, GraphViewCorrectionsAndRosterControlTexts) {
    // A requested view is replaced when its data is missing: 2 becomes 7 until the current EQ
    // comes from an average, and 5 becomes 1 until a testPreview is set. Once the data is there,
    // the request is returned unchanged.
    state.integrated = true;
    EXPECT_EQ(correctedGraphView(state, 2), 7);
    state.currentEqAverage = true;
    EXPECT_EQ(correctedGraphView(state, 2), 2);
    EXPECT_EQ(correctedGraphView(state, 5), 1);
    state.testPreview = &preview;
    EXPECT_EQ(correctedGraphView(state, 5), 5);

    // The count of 3 must leave no trace here; it appears in the labels only in delete mode.
    const auto normal = rosterControlTexts(false, 3);
    EXPECT_EQ(normal.takesMenu, "Takes \u25be");
    EXPECT_EQ(normal.deleteButton, "Delete");
    EXPECT_EQ(normal.renameButton, "Rename");
    // The padding makes up for the length of the word so the columns line up: 4 + 6 and 5 + 5 both
    // put "Show" at offset 10. In delete mode 4 + 13 and 5 + 12 both put "Delete" at offset 17.
    EXPECT_EQ(normal.leftHeading, "Left" + std::string(6, ' ') + "Show Use");
    EXPECT_EQ(normal.rightHeading, "Right" + std::string(5, ' ') + "Show Use");
    const auto deleting = rosterControlTexts(true, 2);
    EXPECT_EQ(deleting.takesMenu, "Delete 2 \u22ef");
    EXPECT_EQ(deleting.deleteButton, "Delete 2");
    // In delete mode the rename button serves as the way out, so its label changes too.
    EXPECT_EQ(deleting.renameButton, "Cancel");
    EXPECT_EQ(deleting.leftHeading, "Left" + std::string(13, ' ') + "Delete");
    EXPECT_EQ(deleting.rightHeading, "Right" + std::string(12, ' ') + "Delete");
}

}  // namespace
}  // namespace velmora::app::takereview::test
