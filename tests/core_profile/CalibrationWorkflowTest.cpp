/*
 * Walks the calibration workflow through its public calls and checks the stage, the session and
 * the errors after them. One ear is measured at a time, optionally with a bound start snapshot,
 * and the take completes, is aborted or fails to start; two accepted ears open the way to a
 * target, then a correction, then filters. Helpers bring a fresh workflow to a numbered stage by
 * legal calls, and the tests act from there. A text fingerprint taken before and after a refused
 * call shows that the visible state stayed the same.
 */
#include "core/profile/CalibrationWorkflow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/evidence/CaptureFiles.h"
#include "core/evidence/Sha256.h"
#include "ProfileFixtures.h"

using namespace velmora::core;

namespace {

using S = WorkflowStage;
constexpr ChannelSide L = ChannelSide::Left;
constexpr ChannelSide R = ChannelSide::Right;

// Builds a small curve the workflow accepts: rising positive frequencies, finite levels, equal
// lengths and no quality flag set. The level serves as a tag, so a test can tell from the stored
// curve which take was adopted.
ChannelMeasurement usable(double level = 0.0) {
    ChannelMeasurement m;
    m.response.frequency_hz = {20.0, 1000.0, 20000.0};
    m.response.magnitude_db = {level, level, level};
    m.response.complex_response.assign(3, {1.0, 0.0});
    return m;
}

// The side is plain text and must name the ear being measured when the snapshot is bound. The
// capture id is left empty because the workflow fills it in.
CaptureProvenance snapshot(const std::string& side) {
    CaptureProvenance p;
    p.side = side;
    p.startedUtc = "2026-12-17T10:00:00Z";
    return p;
}

// Drives a fresh workflow to "Measurement complete" with both ears usable.
CalibrationWorkflow measuredBoth() {
    CalibrationWorkflow w;
    w.setReady();
    w.beginMeasurement(L);
    EXPECT_TRUE(w.completeMeasurement(L, usable()));
    w.beginMeasurement(R);
    EXPECT_TRUE(w.completeMeasurement(R, usable()));
    EXPECT_EQ(w.stage(), S::MeasurementComplete);
    return w;
}

// The short ids given here are what later tests expect to find kept or cleared.
CalibrationWorkflow atFiltersReady() {
    CalibrationWorkflow w = measuredBoth();
    w.selectTarget("t", "1");
    w.markCorrectionReady("c");
    w.markFiltersReady("r");
    return w;
}

// Brings a workflow into a given stage by legal operations.
CalibrationWorkflow inStage(int stage) {
    CalibrationWorkflow w;
    // Stages 3 and 7, the two checking stages, have no recipe because completing a measurement
    // passes through them and ends in either acceptance or retry.
    switch (stage) {
        case 0: return w;
        case 1: w.setReady(); return w;
        case 2: w.setReady(); w.beginMeasurement(L); return w;
        // An empty measurement is unusable, so completing with it is the legal way to reach the
        // retry stage. The false result is ignored on purpose here and shows in the stage.
        case 4: w.setReady(); w.beginMeasurement(L); w.completeMeasurement(L, {}); return w;
        case 5: w.setReady(); w.beginMeasurement(L); w.completeMeasurement(L, usable()); return w;
        // The right ear is measured straight from Ready, so the left ear is not accepted in stages
        // 6 and 8. Tests that need an accepted left ear there build their own start.
        case 6: w.setReady(); w.beginMeasurement(R); return w;
        case 8: w.setReady(); w.beginMeasurement(R); w.completeMeasurement(R, {}); return w;
        case 9: return measuredBoth();
        case 10: w = measuredBoth(); w.selectTarget("t", "1"); return w;
        case 11: w = measuredBoth(); w.selectTarget("t", "1"); w.markCorrectionReady("c"); return w;
        case 12: return atFiltersReady();
        default: ADD_FAILURE() << "no recipe for stage " << stage; return w;
    }
}

// Everything an observer can see of a workflow, for "nothing changed" checks.
std::string fingerprint(const CalibrationWorkflow& w) {
    const CalibrationSession& s = w.session();
    // Separators keep neighbouring fields from running together, so attempts 1 and 12 cannot read
    // like 11 and 2. Captures enter as a count and the bound start as a yes or no, so tests about
    // their contents compare the fields directly.
    std::string f = std::to_string(static_cast<int>(w.stage())) + "|" + std::to_string(s.left.state) + "/" +
                    std::to_string(s.left.attempts) + "|" + std::to_string(s.right.state) + "/" +
                    std::to_string(s.right.attempts) + "|" + std::to_string(s.captures.size()) + "|" + s.leftId +
                    "|" + s.rightId + "|" + s.targetId + "|" + s.targetVersion + "|" + s.correctionId + "|" +
                    s.renderId + "|" + (w.boundCaptureStart() ? "bound" : "unbound") + "|" +
                    (w.repeatInProgress() ? "repeat" : "");
    return f;
}

}  // namespace

TEST(CalibrationWorkflow, StageTextsAndEnumerationTexts) {
    const char* texts[] = {"Setup audio devices", "Ready", "Measuring Left", "Checking Left measurement",
                           "Left needs retry", "Left accepted - ready for Right", "Measuring Right",
                           "Checking Right measurement", "Right needs retry", "Measurement complete",
                           "Target selected", "Correction ready", "Filters ready"};
    // The array order also fixes the numeric value of each stage from 0 to 12, which the stage
    // numbers used throughout these tests depend on.
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(CalibrationWorkflow::stageText(static_cast<S>(i)), texts[i]);
    // Values just above and just below the range must give the fallback text instead of reading
    // past the known stages.
    EXPECT_EQ(CalibrationWorkflow::stageText(static_cast<S>(13)), "Unknown");
    EXPECT_EQ(CalibrationWorkflow::stageText(static_cast<S>(-1)), "Unknown");
    EXPECT_EQ(toString(static_cast<SensorMode>(7)), "unspecified");
    EXPECT_EQ(toString(MeasurementTopology::StereoIndependentSequential), "stereo-independent-sequential");
}

// A restored session holds ear states but no stage, so the constructor has to work the stage out.
// In the ear states, 1 means measuring, 2 means a retry is needed and 3 means accepted.
TEST(CalibrationWorkflow, StageDerivedFromRestoredSession) {
    struct Case {
        int left, right;
        bool leftUsable;
        S stage;
    };
    // The last two rows differ only in the stored left curve. With a usable curve, left state 2 is
    // raised to 3 and the pair 2,3 becomes complete; without one, the same pair still needs the
    // left ear again. State 3 is taken as it stands, since 3,3 counts as complete with no curve at
    // all.
    const Case cases[] = {
        {0, 0, false, S::SetupAudioDevices}, {1, 1, false, S::SetupAudioDevices},
        {3, 3, false, S::MeasurementComplete}, {3, 0, false, S::LeftAcceptedReadyForRight},
        {0, 3, false, S::LeftNeedsRetry},      {2, 0, false, S::LeftNeedsRetry},
        {1, 2, false, S::RightNeedsRetry},     {2, 3, true, S::MeasurementComplete},
        {2, 3, false, S::LeftNeedsRetry},
    };
    for (const Case& c : cases) {
        CalibrationSession s;
        s.left.state = c.left;
        s.right.state = c.right;
        // The curve has to be in the session before the workflow is built, because the stage is
        // derived during construction.
        if (c.leftUsable) s.measurement.left = usable();
        CalibrationWorkflow w(std::move(s));
        EXPECT_EQ(w.stage(), c.stage) << c.left << "," << c.right;
        if (c.leftUsable) {
            EXPECT_EQ(w.session().left.state, 3);
        }
    }
}

TEST(CalibrationWorkflow, MainRoadFromSetupToFiltersReady) {
    CalibrationWorkflow w;
    EXPECT_EQ(w.stage(), S::SetupAudioDevices);
    w.setReady();
    EXPECT_EQ(w.stage(), S::Ready);
    w.beginMeasurement(L);
    EXPECT_EQ(w.stage(), S::MeasuringLeft);
    EXPECT_EQ(w.session().left.state, 1);
    // A rejected take is reported by the return value and not by an exception, and the ear moves
    // to state 2.
    EXPECT_FALSE(w.completeMeasurement(L, {}));
    EXPECT_EQ(w.stage(), S::LeftNeedsRetry);
    EXPECT_EQ(w.session().left.state, 2);
    // Retrying puts the ear back into measuring by itself, so completion can follow without
    // another call to begin.
    w.retryChannel(L);
    EXPECT_TRUE(w.completeMeasurement(L, usable(1.0)));
    EXPECT_EQ(w.stage(), S::LeftAcceptedReadyForRight);
    // The failed take is kept in the history beside the good one. Attempt 1 is therefore the
    // rejected capture, and the accepted id points to attempt 2.
    ASSERT_EQ(w.session().captures.size(), 2u);
    EXPECT_EQ(w.session().captures[0].id, "left-attempt-1");
    EXPECT_EQ(w.session().captures[1].id, "left-attempt-2");
    EXPECT_EQ(w.session().leftId, "left-attempt-2");
    EXPECT_EQ(w.session().measurement.left.response.magnitude_db.front(), 1.0);
    w.beginMeasurement(R);
    EXPECT_EQ(w.stage(), S::MeasuringRight);
    // Attempts are counted per ear, so the right ear starts at 1 although the left has already
    // used two.
    EXPECT_EQ(w.session().right.attempts, 1u);
    EXPECT_TRUE(w.completeMeasurement(R, usable()));
    EXPECT_EQ(w.stage(), S::MeasurementComplete);
    w.selectTarget("t", "1");
    EXPECT_EQ(w.stage(), S::TargetSelected);
    w.markCorrectionReady("c");
    EXPECT_EQ(w.stage(), S::CorrectionReady);
    w.markFiltersReady("r");
    EXPECT_EQ(w.stage(), S::FiltersReady);
    EXPECT_EQ(w.session().renderId, "r");
    // Selecting again from "Filters ready" clears what depended on the old target.
    w.selectTarget("t2", "2");
    // The old correction and render were made for the previous target, so both ids must be empty
    // before new ones are marked.
    EXPECT_EQ(w.session().correctionId, "");
    EXPECT_EQ(w.session().renderId, "");
    EXPECT_EQ(w.stage(), S::TargetSelected);
}

TEST(CalibrationWorkflow, RightFirstAndManualAcceptance) {
    CalibrationWorkflow w = inStage(1);
    w.beginMeasurement(R);
    EXPECT_TRUE(w.completeMeasurement(R, usable()));
    // The left ear has not been tried at all, yet the stage asks for a retry: with the right ear
    // accepted first, this is the stage that leads back to the left.
    EXPECT_EQ(w.stage(), S::LeftNeedsRetry);
    EXPECT_EQ(w.session().rightId, "right-attempt-1");

    // acceptChannel is reachable only from the checking stages, which a
    // restored copy can hold; here a restored workflow is not at stage 3.
    CalibrationWorkflow x = inStage(5);
    EXPECT_THROW(x.acceptChannel(L), std::logic_error);
}

TEST(CalibrationWorkflow, UnusableResponsesNeedRetry) {
    // Each entry breaks one rule of an otherwise usable curve. The first seven are a single point,
    // unequal lengths, a repeated frequency, a zero frequency, a NaN level, an infinite level and
    // an infinite frequency.
    std::vector<std::function<void(ChannelMeasurement&)>> breaks = {
        [](auto& m) { m.response.frequency_hz = {20}; m.response.magnitude_db = {0}; },
        [](auto& m) { m.response.magnitude_db.pop_back(); },
        [](auto& m) { m.response.frequency_hz[1] = 20; },
        [](auto& m) { m.response.frequency_hz[0] = 0; },
        [](auto& m) { m.response.magnitude_db[1] = std::nan(""); },
        [](auto& m) { m.response.magnitude_db[1] = INFINITY; },
        [](auto& m) { m.response.frequency_hz[2] = INFINITY; },
        // Digital silence (a muted input) leaves every point at the -300 dB floor.
        [](auto& m) { m.response.magnitude_db.assign(m.response.magnitude_db.size(), -300.0); },
        // A failed capture, whatever its curve.
        [](auto& m) { m.qc.clipped = true; },
        [](auto& m) { m.qc.device_error = true; },
    };
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        // Every case gets its own workflow and curve, so one broken value cannot hide behind the
        // damage of an earlier case.
        CalibrationWorkflow w = inStage(2);
        ChannelMeasurement m = usable();
        breaks[i](m);
        EXPECT_FALSE(w.completeMeasurement(L, m)) << i;
        EXPECT_EQ(w.stage(), S::LeftNeedsRetry) << i;
        EXPECT_EQ(w.session().left.state, 2) << i;
    }
}

TEST(CalibrationWorkflow, ReplacingRepeatsClearSelectionsAndCountRepeats) {
    CalibrationWorkflow w = atFiltersReady();
    // The last argument chooses the kind of repeat: false replaces the accepted take, true only
    // adds evidence beside it.
    w.beginRepeat(L, "reseat-1", false);
    EXPECT_EQ(w.stage(), S::MeasuringLeft);
    EXPECT_TRUE(w.completeMeasurement(L, usable(2.0)));
    // A successful replacement does not return to the filters stage, because everything selected
    // afterwards was based on the old take.
    EXPECT_EQ(w.stage(), S::MeasurementComplete);
    EXPECT_EQ(w.session().targetId, "");
    EXPECT_EQ(w.session().correctionId, "");
    EXPECT_EQ(w.session().renderId, "");
    // This reference points into the capture vector, which the next completed take enlarges and
    // may move. It must not be read after the second repeat.
    const CaptureEvidence& first = w.session().captures.back();
    EXPECT_EQ(first.id, "left-attempt-2");
    EXPECT_EQ(first.replaces, "left-attempt-1");
    // The first measurement is not a repeat, so repeat numbers run one behind attempts here:
    // attempt 2 is repeat 1.
    EXPECT_EQ(first.repeat, 1u);
    EXPECT_EQ(first.reseat, "reseat-1");
    EXPECT_EQ(w.session().leftId, "left-attempt-2");

    w.beginRepeat(L, "reseat-2", false);
    EXPECT_TRUE(w.completeMeasurement(L, usable()));
    EXPECT_EQ(w.session().captures.back().repeat, 2u);
    // The second repeat replaces the take accepted at that moment, attempt 2, and not the original
    // one.
    EXPECT_EQ(w.session().captures.back().replaces, "left-attempt-2");

    // A failed repeat returns to the stage before it and keeps the accepted take.
    w.selectTarget("t", "1");
    w.beginRepeat(R, "reseat-3", false);
    EXPECT_FALSE(w.completeMeasurement(R, {}));
    EXPECT_EQ(w.stage(), S::TargetSelected);
    // An ear that was accepted before stays in state 3 when its repeat fails, whereas a failed
    // first measurement drops to state 2.
    EXPECT_EQ(w.session().right.state, 3);
    EXPECT_EQ(w.session().rightId, "right-attempt-1");
    EXPECT_EQ(w.session().targetId, "t");
}

TEST(CalibrationWorkflow, EvidenceOnlyRepeatKeepsAcceptedTake) {
    CalibrationWorkflow w = inStage(5);
    w.beginRepeat(L, "reseat", true);
    // The result says the take was usable, not that it was adopted. The level of 5.0 goes into the
    // history, while the session keeps the original curve at 0.0.
    EXPECT_TRUE(w.completeMeasurement(L, usable(5.0)));
    EXPECT_EQ(w.stage(), S::LeftAcceptedReadyForRight);
    EXPECT_EQ(w.session().leftId, "left-attempt-1");
    EXPECT_EQ(w.session().measurement.left.response.magnitude_db.front(), 0.0);
    EXPECT_EQ(w.session().captures.size(), 2u);
    EXPECT_FALSE(w.repeatInProgress());
    // A later ordinary measurement is not treated as evidence only.
    w.beginMeasurement(R);
    EXPECT_TRUE(w.completeMeasurement(R, usable()));
    // If the evidence-only mode were still active, this ear would have no accepted id after its
    // first good take.
    EXPECT_EQ(w.session().rightId, "right-attempt-1");
}

TEST(CalibrationWorkflow, StaleEvidenceOnlyFlagDoesNotLeakIntoOrdinaryMeasurement) {
    CalibrationWorkflow w = inStage(5);
    w.beginRepeat(L, "reseat", true);
    // The mode must be cleared when a repeat fails as well as when it succeeds, and this test
    // covers the failing path.
    EXPECT_FALSE(w.completeMeasurement(L, {}));  // failed evidence-only repeat
    EXPECT_EQ(w.stage(), S::LeftAcceptedReadyForRight);
    w.beginMeasurement(R);
    EXPECT_TRUE(w.completeMeasurement(R, usable(3.0)));
    EXPECT_EQ(w.session().rightId, "right-attempt-1");
    // Finding the level 3.0 in the session shows that the right take was really adopted and not
    // just added to the history.
    EXPECT_EQ(w.session().measurement.right.response.magnitude_db.front(), 3.0);
    EXPECT_EQ(w.stage(), S::MeasurementComplete);
}

TEST(CalibrationWorkflow, BoundCaptureLifecycle) {
    CalibrationWorkflow w = inStage(2);
    w.bindCaptureStart(snapshot("left"));
    ASSERT_TRUE(w.boundCaptureStart());
    // The id is made from the side and the attempt number, and it matches the id the capture gets
    // on completion.
    EXPECT_EQ(w.boundCaptureStart()->captureId, "left-attempt-1");
    EXPECT_EQ(w.boundCaptureStart()->historicalReseatId, "");

    MeasurementSession session;
    session.excitation = {0.25f, -0.25f};
    session.left.response = usable().response;
    // Completion of the snapshot comes before completion of the measurement, while the snapshot is
    // still bound. It adds the end time and a hash of the processed response.
    w.bindCaptureCompletion(session, L, "2026-12-17T10:00:05Z");
    EXPECT_EQ(w.boundCaptureStart()->completedUtc, "2026-12-17T10:00:05Z");
    EXPECT_EQ(w.boundCaptureStart()->responseSha256, sha256(captureResponseBytes(session.left.response)));

    GainEvidence observed;
    observed.kind = 1;
    observed.db = -3.0;
    observed.source = "device";
    w.verifyCaptureGainCompletion(observed, observed, true);  // start gains are not observed: nothing compared
    w.verifyCaptureGainCompletion(observed, observed, false);
    w.verifyCaptureGainCompletion(observed, observed, false);
    EXPECT_FALSE(w.boundCaptureStart()->engineMatched);
    const std::string sentence = "Device gain changed or became unavailable during capture; ";
    // Three calls were made, but the text ends with the sentence exactly twice. The two calls
    // passing false each add it, and the first call, passing true, adds nothing.
    EXPECT_TRUE(w.boundCaptureStart()->engineMismatch.ends_with(sentence + sentence));
    EXPECT_FALSE(w.boundCaptureStart()->engineMismatch.ends_with(sentence + sentence + sentence));

    EXPECT_TRUE(w.completeMeasurement(L, session.left));
    // Completing hands the snapshot over to the stored capture and unbinds it, so the next
    // acquisition starts without one.
    EXPECT_FALSE(w.boundCaptureStart());
    const CaptureEvidence& take = w.session().captures.back();
    ASSERT_TRUE(take.provenance);
    EXPECT_EQ(take.provenance->captureId, "left-attempt-1");
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(take.excitation, (std::vector<float>{0.25f, -0.25f}));
}

TEST(CalibrationWorkflow, ObservedGainComparison) {
    GainEvidence start;
    start.kind = 1;
    start.db = -3.0;
    start.source = "device";
    start.timestampUtc = "2026-12-17T10:00:00Z";
    struct Case {
        std::string name;
        std::function<void(GainEvidence&)> change;
        bool holds;
    };
    // A gain holds when value, source and observed state are all unchanged. The timestamp is left
    // out of the comparison, since a later reading naturally carries a later time.
    const std::vector<Case> cases = {
        {"same", [](auto&) {}, true},
        {"other value", [](auto& g) { g.db = -2.0; }, false},
        {"no value", [](auto& g) { g.db.reset(); }, false},
        {"other source", [](auto& g) { g.source = "x"; }, false},
        {"not observed", [](auto& g) { g.kind = 0; }, false},
        {"time differs only", [](auto& g) { g.timestampUtc = "later"; }, true},
    };
    for (const Case& c : cases) {
        CalibrationWorkflow w = inStage(6);
        CaptureProvenance p = snapshot("right");
        // Only the input gain is recorded at the start. The output side stays unobserved and the
        // flag below is true, so any mismatch text comes from the input comparison.
        p.inputGain = start;
        w.bindCaptureStart(p);
        GainEvidence end = start;
        c.change(end);
        w.verifyCaptureGainCompletion(end, GainEvidence{}, true);
        EXPECT_EQ(w.boundCaptureStart()->engineMismatch.empty(), c.holds) << c.name;
    }
}

TEST(CalibrationWorkflow, AbortAndStartFailure) {
    CalibrationWorkflow w = inStage(2);
    w.bindCaptureStart(snapshot("left"));
    w.abortMeasurement();
    EXPECT_EQ(w.stage(), S::LeftNeedsRetry);
    // An aborted take is still recorded, with its snapshot, so the history shows that the attempt
    // happened.
    ASSERT_EQ(w.session().captures.size(), 1u);
    const CaptureEvidence& take = w.session().captures.back();
    ASSERT_TRUE(take.provenance);
    EXPECT_FALSE(take.provenance->engineMatched);
    EXPECT_EQ(take.provenance->engineMismatch, "acquisition-aborted");
    // There is no response to hash after an abort, so the snapshot carries the hash of an empty
    // response instead of an empty text.
    EXPECT_EQ(take.provenance->responseSha256, sha256(captureResponseBytes(FrequencyResponse{})));
    EXPECT_EQ(take.measurement.qc.message, "Acquisition aborted");
    EXPECT_TRUE(take.measurement.qc.device_error);
    EXPECT_EQ(take.measurement.harmonic2_position, -1);

    CalibrationWorkflow f = inStage(6);
    f.bindCaptureStart(snapshot("right"));
    f.captureStartFailed();
    EXPECT_EQ(f.stage(), S::RightNeedsRetry);
    // A capture that failed to start leaves no entry in the history, unlike an abort, although the
    // ear needs a retry in both cases.
    EXPECT_TRUE(f.session().captures.empty());
    EXPECT_FALSE(f.boundCaptureStart());

    CalibrationWorkflow r = atFiltersReady();
    r.beginRepeat(R, "reseat", false);
    r.abortMeasurement();
    // Aborting a repeat returns to the stage it was started from. No snapshot was bound, and the
    // history still holds just the two original takes.
    EXPECT_EQ(r.stage(), S::FiltersReady);
    EXPECT_EQ(r.session().right.state, 3);
    EXPECT_TRUE(r.session().captures.size() == 2u);
}

TEST(CalibrationWorkflow, IllegalTransitionsRaiseAndChangeNothing) {
    struct Case {
        int stage;
        std::string name;
        std::function<void(CalibrationWorkflow&)> op;
        std::string message;
        bool logic;  // else invalid_argument
    };
    const std::string busy = "Measurement requested while busy or for an already accepted channel";
    const std::string repeat = "A repeat requires an accepted channel and an idle measurement workflow";
    // Each row names the starting stage, the refused call, its message and its error type. Rows
    // are placed so that one condition fails at a time: repeating the pending right ear at stage 5
    // uses the evidence-only kind, because a replacing repeat is already refused there. In the
    // same way, the empty reseat id is tried at stage 9, where a replacing repeat is otherwise
    // legal.
    const std::vector<Case> cases = {
        {1, "ready twice", [](auto& w) { w.setReady(); }, "Workflow can only become ready from setup", true},
        {0, "measure in setup", [](auto& w) { w.beginMeasurement(L); }, busy, true},
        {2, "measure while measuring", [](auto& w) { w.beginMeasurement(R); }, busy, true},
        {6, "measure while measuring right", [](auto& w) { w.beginMeasurement(L); }, busy, true},
        {5, "measure accepted left", [](auto& w) { w.beginMeasurement(L); }, busy, true},
        {9, "measure accepted right", [](auto& w) { w.beginMeasurement(R); }, busy, true},
        {5, "retry not awaited", [](auto& w) { w.retryChannel(R); }, "Channel is not awaiting retry", true},
        {1, "repeat from ready", [](auto& w) { w.beginRepeat(L, "r", true); }, repeat, true},
        {5, "replacing repeat at 5", [](auto& w) { w.beginRepeat(L, "r", false); }, repeat, true},
        {9, "repeat without reseat", [](auto& w) { w.beginRepeat(L, "", false); },
         "A repeat requires a reseat identifier", false},
        {5, "repeat of pending ear", [](auto& w) { w.beginRepeat(R, "r", true); },
         "Only an accepted channel can be repeated", true},
        {1, "bind outside measuring", [](auto& w) { w.bindCaptureStart(snapshot("left")); },
         "Capture start snapshot requires one active unbound acquisition", true},
        {2, "bind wrong side", [](auto& w) { w.bindCaptureStart(snapshot("right")); },
         "Capture start side mismatch", false},
        {1, "abort when idle", [](auto& w) { w.abortMeasurement(); }, "No active measurement can be aborted", true},
        {5, "start failure when idle", [](auto& w) { w.captureStartFailed(); },
         "No active measurement can be aborted", true},
        {2, "complete other side", [](auto& w) { w.completeMeasurement(R, usable()); },
         "Completed channel does not match active measurement", true},
        {4, "complete when idle", [](auto& w) { w.completeMeasurement(L, usable()); },
         "Completed channel does not match active measurement", true},
        {5, "accept outside checking", [](auto& w) { w.acceptChannel(R); },
         "Channel cannot be accepted in the current stage", true},
        {8, "target before complete", [](auto& w) { w.selectTarget("t", "1"); },
         "A target requires a completed measurement", true},
        {9, "correction without target", [](auto& w) { w.markCorrectionReady("c"); },
         "Correction requires a selected target", true},
        {10, "filters without correction", [](auto& w) { w.markFiltersReady("f"); }, "Filters require a correction",
         true},
    };
    for (const Case& c : cases) {
        CalibrationWorkflow w = inStage(c.stage);
        const std::string before = fingerprint(w);
        // The invalid argument type derives from the logic error type, so its handler must come
        // first; in the other order every error would land in the logic handler.
        try {
            c.op(w);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.logic) << c.name;
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        } catch (const std::logic_error& e) {
            EXPECT_TRUE(c.logic) << c.name;
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        // Runs for every row after the error is caught, so a call that changes something and then
        // throws is found too.
        EXPECT_EQ(fingerprint(w), before) << c.name;
    }
}

TEST(CalibrationWorkflow, BindingAgainOrRejectedSnapshotChangesNothing) {
    CalibrationWorkflow w = inStage(2);
    w.bindCaptureStart(snapshot("left"));
    const std::string before = fingerprint(w);
    // A second bind in the same acquisition is refused even with an identical snapshot, so the
    // start record cannot be swapped midway.
    EXPECT_THROW(w.bindCaptureStart(snapshot("left")), std::logic_error);
    EXPECT_EQ(fingerprint(w), before);

    CalibrationWorkflow v = inStage(2);
    CaptureProvenance bad = snapshot("left");
    // The side is right and the stage is legal here, so the rejection comes from the content of
    // the snapshot. It is raised as a runtime error, unlike the errors for calls made at the wrong
    // time.
    bad.placementPurpose = 9;
    const std::string vBefore = fingerprint(v);
    EXPECT_THROW(v.bindCaptureStart(bad), std::runtime_error);
    EXPECT_EQ(fingerprint(v), vBefore);

    // A malformed processed response leaves the bound snapshot untouched.
    CalibrationWorkflow c = inStage(2);
    c.bindCaptureStart(snapshot("left"));
    MeasurementSession broken;
    // Two frequencies with no levels give a response whose parts do not match in length.
    broken.left.response.frequency_hz = {20, 30};
    // This must be a copy and not a reference, or the checks below would compare the bound
    // snapshot with itself.
    const CaptureProvenance kept = *c.boundCaptureStart();
    EXPECT_THROW(c.bindCaptureCompletion(broken, L, "t"), std::runtime_error);
    EXPECT_EQ(c.boundCaptureStart()->engineStartedUtc, kept.engineStartedUtc);
    EXPECT_EQ(c.boundCaptureStart()->completedUtc, kept.completedUtc);
}

TEST(CalibrationWorkflow, SelectAggregateTarget) {
    CalibrationProfile profile = velmora::core::testing::fixtureProfile();
    const auto average = velmora::core::testing::attachAverage(profile);
    // An average brings its own measurements, so this target can be chosen even from setup or
    // after a failed ear, where an ordinary target is refused. From stage 12 it must also clear
    // the earlier correction.
    for (int stage : {0, 1, 4, 5, 8, 9, 12}) {
        CalibrationWorkflow w = inStage(stage);
        w.selectAggregateTarget("t", "1", *average);
        EXPECT_EQ(w.stage(), S::TargetSelected) << stage;
        EXPECT_EQ(w.session().targetId, "t");
        EXPECT_EQ(w.session().correctionId, "");
    }
    // The broken aggregate is a copy, because the intact one is needed again for the loop over the
    // busy stages.
    CaptureAggregate invalid = *average;
    invalid.created_utc.clear();
    // Stage 6 is busy as well, yet the error expected is the one about the aggregate. This fixes
    // the order of the checks: the content is validated before the workflow asks whether a capture
    // is running.
    for (int stage : {1, 6, 12}) {
        CalibrationWorkflow w = inStage(stage);
        const std::string before = fingerprint(w);
        try {
            w.selectAggregateTarget("t", "1", invalid);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the message begins with the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("aggregate: ", 0), 0u) << e.what();
        }
        EXPECT_EQ(fingerprint(w), before);
    }
    // With a valid aggregate, the running capture is the one remaining reason to refuse, and it
    // gives a logic error.
    for (int stage : {2, 6}) {
        CalibrationWorkflow w = inStage(stage);
        const std::string before = fingerprint(w);
        try {
            w.selectAggregateTarget("t", "1", *average);
            ADD_FAILURE();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Cannot replace correction during capture");
        }
        EXPECT_EQ(fingerprint(w), before);
    }
}

TEST(CalibrationWorkflow, LegalTransitionsFromEveryAllowedStage) {
    // Stage 8 with the left ear accepted: the right ear failed after the left passed.
    const auto rightFailedAfterLeft = [] {
        CalibrationWorkflow w = inStage(5);
        w.beginMeasurement(R);
        w.completeMeasurement(R, {});
        return w;
    };
    // Stage 4 with the right ear accepted: the right ear was measured first.
    const auto rightFirst = [] {
        CalibrationWorkflow w = inStage(1);
        w.beginMeasurement(R);
        w.completeMeasurement(R, usable());
        return w;
    };
    struct Case {
        std::string name;
        std::function<CalibrationWorkflow()> start;
        std::function<void(CalibrationWorkflow&)> op;
        S next;
    };
    // Returns a maker instead of a finished workflow, so each case builds its own start when the
    // loop reaches it.
    const auto at = [](int stage) { return [stage] { return inStage(stage); }; };
    // Each row gives a start, one legal step and the stage it must lead to. The last row runs a
    // whole evidence-only repeat from stage 8 and expects to be back there, since the right ear
    // still needs its retry.
    std::vector<Case> cases = {
        {"setReady", at(0), [](auto& w) { w.setReady(); }, S::Ready},
        {"measure left from ready", at(1), [](auto& w) { w.beginMeasurement(L); }, S::MeasuringLeft},
        {"measure right from ready", at(1), [](auto& w) { w.beginMeasurement(R); }, S::MeasuringRight},
        {"measure left again at 4", at(4), [](auto& w) { w.beginMeasurement(L); }, S::MeasuringLeft},
        {"retry left at 4", at(4), [](auto& w) { w.retryChannel(L); }, S::MeasuringLeft},
        {"measure left after right first", rightFirst, [](auto& w) { w.beginMeasurement(L); }, S::MeasuringLeft},
        {"measure right at 5", at(5), [](auto& w) { w.beginMeasurement(R); }, S::MeasuringRight},
        {"retry right at 8", rightFailedAfterLeft, [](auto& w) { w.retryChannel(R); }, S::MeasuringRight},
        {"measure left at 8", at(8), [](auto& w) { w.beginMeasurement(L); }, S::MeasuringLeft},
        {"evidence repeat at 4", rightFirst, [](auto& w) { w.beginRepeat(R, "r", true); }, S::MeasuringRight},
        {"evidence repeat at 5", at(5), [](auto& w) { w.beginRepeat(L, "r", true); }, S::MeasuringLeft},
        {"evidence repeat at 8", rightFailedAfterLeft, [](auto& w) { w.beginRepeat(L, "r", true); }, S::MeasuringLeft},
        {"bind start", at(2), [](auto& w) { w.bindCaptureStart(snapshot("left")); }, S::MeasuringLeft},
        {"abort right", at(6), [](auto& w) { w.abortMeasurement(); }, S::RightNeedsRetry},
        {"start failed left", at(2), [](auto& w) { w.captureStartFailed(); }, S::LeftNeedsRetry},
        {"complete right unusable", at(6), [](auto& w) { w.completeMeasurement(R, {}); }, S::RightNeedsRetry},
        {"evidence repeat at 8 completes", rightFailedAfterLeft,
         [](auto& w) { w.beginRepeat(L, "r", true); w.completeMeasurement(L, usable()); }, S::RightNeedsRetry},
    };
    // From a completed measurement onwards, a replacing repeat and a new target are both allowed,
    // however far the later steps have gone.
    for (int stage : {9, 10, 11, 12}) {
        cases.push_back({"repeat at " + std::to_string(stage), at(stage),
                         [](auto& w) { w.beginRepeat(R, "r", false); }, S::MeasuringRight});
        cases.push_back({"target at " + std::to_string(stage), at(stage), [](auto& w) { w.selectTarget("t", "2"); },
                         S::TargetSelected});
    }
    // Marking a correction again from stage 12 goes back one stage, because the filters have to be
    // made anew for it.
    for (int stage : {10, 11, 12})
        cases.push_back({"correction at " + std::to_string(stage), at(stage),
                         [](auto& w) { w.markCorrectionReady("c2"); }, S::CorrectionReady});
    // Stage 10 is missing here because filters need a correction first; marking them again at
    // stage 12 stays in that stage.
    for (int stage : {11, 12})
        cases.push_back({"filters at " + std::to_string(stage), at(stage), [](auto& w) { w.markFiltersReady("f2"); },
                         S::FiltersReady});
    for (const Case& c : cases) {
        CalibrationWorkflow w = c.start();
        // Stops the test at the first step that throws, since the stage check after it would tell
        // nothing useful.
        ASSERT_NO_THROW(c.op(w)) << c.name;
        EXPECT_EQ(w.stage(), c.next) << c.name;
    }
}
