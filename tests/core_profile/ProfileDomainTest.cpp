/*
 * Checks which calibration profiles are accepted, and with which exact message the others are
 * refused. Most rule tests are tables: each case edits a fresh fixture profile, validates it and
 * compares the message, with an empty one standing for acceptance. An edit therefore has to keep
 * the other cross-references intact, or a different rule would answer first. Later tests call the
 * target compatibility checks directly, resolve the current accepted run, and append captures and
 * revisions. Exception types matter as well: profile rules throw std::invalid_argument, while
 * provenance and average failures arrive as std::runtime_error.
 */
#include "core/profile/ProfileDomain.h"
#include "core/profile/TargetLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProfileFixtures.h"
#include "core/evidence/CaptureAggregation.h"

using namespace velmora::core;
using velmora::core::testing::fixtureCapture;
using velmora::core::testing::fixtureProfile;
using velmora::core::testing::attachAverage;

namespace {

using Change = std::function<void(CalibrationProfile&)>;

// One edit to a valid profile and the message it must lead to. The edit receives the profile by
// reference and may touch several records when one rule can't be isolated otherwise.
struct RuleCase {
    std::string name;
    Change change;
    std::string message;  // empty: the profile must pass
};

// Turns validation into a comparable string. Only std::invalid_argument is caught, so errors that
// keep another type leave this function and fail the test; cases expecting those use their own try
// block.
std::string validationMessage(const CalibrationProfile& p) {
    try {
        ProfileDomain::validate(p);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

void runCases(const std::vector<RuleCase>& cases) {
    for (const RuleCase& c : cases) {
        // Built anew for each case, so an edit can't carry over into the next one.
        CalibrationProfile p = fixtureProfile();
        c.change(p);
        EXPECT_EQ(validationMessage(p), c.message) << c.name;
    }
}

// Needs at least one correction, since front() on an empty vector is undefined. Cases that clear
// the corrections must not call it afterwards.
CorrectionRecord& correction(CalibrationProfile& p) { return p.corrections.front(); }

// Makes detector evidence with n magnitudes of 1.0 and leaves the other fields at their defaults.
NotchAnalysis notch(std::size_t n) {
    NotchAnalysis a;
    a.measured_magnitude.assign(n, 1.0);
    return a;
}

// Turns the fixture's correction into a notch correction with evidence on both sides. The schema
// version is left alone, so a case about schemas sets it itself.
void makeNotchPolicy(CalibrationProfile& p) {
    CorrectionRecord& c = correction(p);
    // The same identity goes into three fields, because a difference between them is reported as a
    // policy identity mismatch. The case below that changes just correction_version relies on the
    // other two keeping this value.
    c.policy_id = c.correction_version = c.materialized.version = "qmx-notch-excess-k1-edge-hold-test-v2";
    c.materialized.settings = CorrectionSettings::notchTest();
    c.materialized.left.notch_analysis = notch(3);
    c.materialized.right.notch_analysis = notch(3);
}

// Turns the fixture's correction into a rolling-disc one for the given policy, with the same
// evidence on both sides. No sources are filled in and the schema version is not changed; cases
// that depend on either set it themselves.
void makeRollingDiscPolicy(CalibrationProfile& p, const std::string& policy) {
    CorrectionRecord& c = correction(p);
    c.policy_id = c.correction_version = c.materialized.version = policy;
    c.materialized.settings = CorrectionSettings::rollingDiscTest();
    // The settings carry their own version, which must follow the policy too, since
    // rollingDiscTest() is called without knowing which policy is wanted.
    c.materialized.settings.version = policy;
    RollingDiscAnalysis a;
    // The formula version goes with the policy: the envelope policy keeps the analysis default,
    // and the other policies use the v2 formula. The one-sided policy also needs a diameter of
    // 3.0, so a case that sets 12.0 is refused as a policy/radius mismatch.
    if (policy != "qmx-rolling-disc-envelope-radius6-test-v3") a.version = "rolling-disc-gaussian-db-radius6-v2";
    if (policy == "qmx-rolling-disc-one-sided-test-v1") a.diameter_db = 3.0;
    c.materialized.left.rolling_disc_analysis = a;
    c.materialized.right.rolling_disc_analysis = a;
}

}  // namespace

TEST(ProfileValidation, FixtureAndMinimalProfilePass) {
    EXPECT_EQ(validationMessage(fixtureProfile()), "");
    // A profile ID is all that has to be added to a default profile. Validation does not demand
    // captures, runs or targets to be present.
    CalibrationProfile minimal;
    minimal.profile_id = "p";
    EXPECT_EQ(validationMessage(minimal), "");
}

TEST(ProfileValidation, HeaderAndIdentityRules) {
    // Identities are compared exactly, without trimming or case folding, and a single blank counts
    // as a non-empty ID. A schema version of -1 appears in the message as 4294967295, its value as
    // an unsigned 32-bit number. Target levels are bounded on both sides: -200 dB passes, while
    // -1e9 and 1e308 do not.
    runCases({
        {"format trailing blank", [](auto& p) { p.format_id += " "; },
         "Unsupported calibration profile format: velmora-calibration-profile "},
        {"format capitals", [](auto& p) { p.format_id = "VELMORA-CALIBRATION-PROFILE"; },
         "Unsupported calibration profile format: VELMORA-CALIBRATION-PROFILE"},
        {"schema 0", [](auto& p) { p.schema_version = 0; }, "Unsupported calibration profile schema version: 0"},
        {"schema 7", [](auto& p) { p.schema_version = 7; }, "Unsupported calibration profile schema version: 7"},
        {"schema -1", [](auto& p) { p.schema_version = -1; },
         "Unsupported calibration profile schema version: 4294967295"},
        {"no profile id", [](auto& p) { p.profile_id.clear(); }, "Profile ID is empty"},
        {"capture id empty", [](auto& p) { p.captures[0].capture_id.clear(); }, "capture ID is empty"},
        {"duplicate render", [](auto& p) { p.renders.push_back(p.renders[0]); }, "Duplicate render ID: render-1"},
        {"duplicate run", [](auto& p) { p.runs.push_back(p.runs[0]); }, "Duplicate run ID: run-1"},
        {"blank identity passes", [](auto& p) { p.revisions[0].revision_id = " "; }, ""},
        {"capture and run share an identity", [](auto& p) { p.captures[0].capture_id = "run-1";
                                                            // The run's and the correction's references are
                                                            // renamed along with the capture. Otherwise the
                                                            // profile would fail on an unknown capture, and the
                                                            // case would not show that a capture and a run may
                                                            // share an ID.
                                                            p.runs[0].capture_ids[0] = "run-1";
                                                            p.runs[0].accepted_left_capture_id = "run-1";
                                                            correction(p).source_capture_ids[0] = "run-1"; }, ""},
        {"target version empty", [](auto& p) { p.targets[0].target_version.clear(); }, "Target ID/version is empty"},
        {"target without provenance", [](auto& p) { p.targets[0].provenance.clear(); },
         "Target lacks provenance or normalization: velmora-reference"},
        {"target lengths", [](auto& p) { p.targets[0].magnitude_db.pop_back(); },
         "Target frequency/magnitude lengths differ: velmora-reference"},
        {"target level of +1e308", [](auto& p) { p.targets[0].magnitude_db[0] = 1e308; }, TargetLoader::levelsOutOfRange},
        {"target level of -1e9", [](auto& p) { p.targets[0].magnitude_db.back() = -1e9; }, TargetLoader::levelsOutOfRange},
        {"target level of -200 dB passes", [](auto& p) { p.targets[0].magnitude_db[0] = -200.0; }, ""},
        {"target both lists empty", [](auto& p) { p.targets[0].frequency_hz.clear(); p.targets[0].magnitude_db.clear(); },
         ""},
        {"duplicate target", [](auto& p) { p.targets.push_back(p.targets[0]); },
         "Duplicate target ID/version: velmora-reference / 0.1"},
        {"same target id other version", [](auto& p) { p.targets.push_back(p.targets[0]);
                                                       // Targets are told apart by ID and version together,
                                                       // so the copy stops being a duplicate once its
                                                       // version differs.
                                                       p.targets[1].target_version = "0.2"; }, ""},
    });
}

TEST(ProfileValidation, CaptureRules) {
    // A NaN sample rate is refused like zero, though NaN makes every ordered comparison false and
    // would slip past a bare test for rate <= 0. A replaced capture has to exist and differ from
    // the capture itself, but may stand later in the list.
    runCases({
        {"provenance before schema 3",
         [](auto& p) {
             // Schema 2 is one below the first that allows provenance, so even a default
             // provenance record is refused.
             p.schema_version = 2;
             p.captures[0].provenance = CaptureProvenance{};
         },
         "Capture provenance requires schema 3 or newer"},
        {"no channel identity", [](auto& p) { p.captures[0].qmx_channel_id.clear(); },
         "Capture lacks QMX/channel identity: left-attempt-1"},
        {"qmx id alone may be empty", [](auto& p) { p.captures[0].qmx_id.clear(); }, ""},
        {"no device", [](auto& p) { p.captures[1].output_device.clear(); },
         "Capture lacks device identity: right-attempt-1"},
        {"no mapping", [](auto& p) { p.captures[0].input_channel_id.clear(); },
         "Capture lacks exact input/output mapping: left-attempt-1"},
        {"zero rate", [](auto& p) { p.captures[0].sample_rate = 0; }, "Capture has invalid sample rate: left-attempt-1"},
        {"nan rate", [](auto& p) { p.captures[0].sample_rate = std::nan(""); },
         "Capture has invalid sample rate: left-attempt-1"},
        {"no reference metadata", [](auto& p) { p.captures[0].reference_plane.clear(); },
         "Capture lacks measurement reference metadata: left-attempt-1"},
        {"no processing version", [](auto& p) { p.captures[0].processing_version.clear(); },
         "Capture lacks processing version: left-attempt-1"},
        {"replaces itself", [](auto& p) { p.captures[0].replaces_capture_id = "left-attempt-1"; },
         "Capture cannot replace itself: left-attempt-1"},
        {"replaces unknown", [](auto& p) { p.captures[0].replaces_capture_id = "ghost"; },
         "Capture references unknown prior capture: ghost"},
        {"replaces a later capture", [](auto& p) { p.captures[0].replaces_capture_id = "right-attempt-1"; }, ""},
    });
    // Written out instead of using runCases because the expected error is a std::runtime_error,
    // which validationMessage does not catch.
    CalibrationProfile p = fixtureProfile();
    CaptureProvenance bad;
    bad.version = "capture-provenance-v9";
    p.captures[0].provenance = bad;
    try {
        ProfileDomain::validate(p);
        FAIL();
    } catch (const std::invalid_argument&) {
        FAIL() << "provenance failures keep their own type";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unsupported-capture-provenance-version");
    }
}

TEST(ProfileValidation, RunRenderRevisionAndCurrentRunRules) {
    // An ID that names nothing is reported by the record holding it. An empty current run passes
    // here, although resolveCurrentAccepted refuses the same profile.
    runCases({
        {"run of other profile", [](auto& p) { p.runs[0].profile_id.clear(); },
         "Run belongs to a different profile: run-1"},
        {"run unknown capture", [](auto& p) { p.runs[0].capture_ids.push_back("ghost"); },
         "Run references unknown capture: ghost"},
        {"accepted not in run", [](auto& p) { p.runs[0].capture_ids = {"right-attempt-1"}; },
         "Accepted capture is not part of run: left-attempt-1"},
        {"selected version empty", [](auto& p) { p.runs[0].selected_target_version.clear(); },
         "Run references unknown target/version"},
        {"target plane differs from run", [](auto& p) { p.runs[0].reference_plane = "free-field"; },
         "Target reference plane 'blocked-ear-plug' is incompatible with run plane 'free-field'."},
        {"run unknown correction", [](auto& p) { p.runs[0].correction_id = "ghost"; },
         "Run references unknown correction"},
        {"run unknown render", [](auto& p) { p.runs[0].render_id = "ghost"; }, "Run references unknown render"},
        {"render without corrections", [](auto& p) { p.runs[0].correction_id.clear();
                                                     // The run and the revision drop their correction IDs
                                                     // before the corrections go, which leaves the render
                                                     // as the record with a dangling reference.
                                                     p.revisions[0].correction_id.clear();
                                                     p.corrections.clear(); },
         "Render references unknown correction"},
        {"render without version", [](auto& p) { p.renders[0].render_version.clear(); }, "Render lacks render version"},
        {"revision without runs", [](auto& p) { p.current_accepted_run_id.clear(); p.runs.clear();
                                               // Corrections and renders go together with the runs,
                                               // because a correction names its source run and a
                                               // render names its correction. What remains is the
                                               // revision, whose run no longer exists.
                                               p.corrections.clear(); p.renders.clear(); },
         "Revision references unknown run"},
        {"revision unknown target", [](auto& p) { p.revisions[0].target_version = "9"; },
         "Revision references unknown target/version"},
        {"revision unknown correction", [](auto& p) { p.revisions[0].correction_id = "x"; },
         "Revision references unknown correction"},
        {"revision unknown render", [](auto& p) { p.revisions[0].render_id = "x"; },
         "Revision references unknown render"},
        {"current run unknown", [](auto& p) { p.current_accepted_run_id = "ghost"; }, "Current accepted run is unknown"},
        {"current run empty", [](auto& p) { p.current_accepted_run_id.clear(); }, ""},
    });
}

TEST(ProfileValidation, CorrectionRules) {
    // A local string, so the cases using it capture by value; the others name their policy
    // directly and capture nothing.
    const std::string oneSided = "qmx-rolling-disc-one-sided-test-v1";
    runCases({
        {"no runs at all", [](auto& p) { p.runs.clear(); p.revisions.clear(); p.current_accepted_run_id.clear();
                                         // Clearing the ID does not make the source run optional:
                                         // an empty one is still reported as unknown. An empty
                                         // list of source captures, by contrast, passes.
                                         correction(p).source_run_id.clear(); },
         "Correction references unknown source run"},
        {"unknown source capture", [](auto& p) { correction(p).source_capture_ids.push_back("ghost"); },
         "Correction references unknown source capture: ghost"},
        {"empty source captures", [](auto& p) { correction(p).source_capture_ids.clear(); }, ""},
        {"unknown target", [](auto& p) { correction(p).target_version = "x"; },
         "Correction references unknown target/version"},
        {"no policy", [](auto& p) { correction(p).policy_id.clear(); }, "Correction lacks policy identity"},
        {"notch analysis in schema 1", [](auto& p) { p.schema_version = 1;
                                                      // Evidence on one side is enough to require schema
                                                      // 2, even though the correction's policy is not a
                                                      // notch policy.
                                                      correction(p).materialized.right.notch_analysis = notch(3); },
         "Notch analysis requires profile schema 2"},
        {"notch policy schema 3", [](auto& p) { makeNotchPolicy(p); p.schema_version = 3; },
         "Active notch policy requires schema 4"},
        {"notch identity mismatch", [](auto& p) { makeNotchPolicy(p);
                                                  correction(p).correction_version = "qmx-correction-v1.0"; },
         "Notch policy identity mismatch"},
        {"notch left lacks evidence", [](auto& p) { makeNotchPolicy(p);
                                                    // Both sides need evidence; losing it on one is
                                                    // refused although the other still has its own.
                                                    correction(p).materialized.left.notch_analysis.reset(); },
         "Notch correction lacks detector evidence"},
        {"notch not materialized", [](auto& p) { makeNotchPolicy(p);
                                                 // Removing one value makes the predicted curve a
                                                 // point shorter than it was, which counts as not
                                                 // materialized. The two cases after this keep the
                                                 // lengths and spoil a single value, so they reach
                                                 // the finiteness checks.
                                                 correction(p).materialized.right.predicted_corrected_db.pop_back(); },
         "Notch correction is not materialized"},
        {"notch infinite prediction", [](auto& p) { makeNotchPolicy(p);
                                                    correction(p).materialized.left.predicted_corrected_db[1] = INFINITY; },
         "Nonfinite notch prediction"},
        {"notch nan correction", [](auto& p) { makeNotchPolicy(p);
                                               correction(p).materialized.left.desired_correction_db[0] = NAN; },
         "Nonfinite notch correction"},
        {"rolling disc in schema 5", [](auto& p) { makeRollingDiscPolicy(p, "qmx-rolling-disc-radius6-test-v2");
                                                   p.schema_version = 5; },
         "Rolling-disc TEST requires schema 6"},
        {"rolling disc version only", [](auto& p) { correction(p).materialized.version = "qmx-rolling-disc-radius6-test-v2"; },
         "Rolling-disc policy identity mismatch"},
        {"rolling disc version only, schema 4", [](auto& p) { p.schema_version = 4;
             // The same edit as the case before it, but in schema 4. The answer changes from
             // identity mismatch to the schema requirement, so the schema is checked first.
             correction(p).materialized.version = "qmx-rolling-disc-radius6-test-v2"; },
         "Rolling-disc TEST requires schema 6"},
        {"rolling disc missing right", [=](auto& p) { makeRollingDiscPolicy(p, oneSided);
                                                      correction(p).materialized.left.rolling_disc_analysis.reset(); },
         "Missing rolling-disc evidence"},
        {"formula mismatch", [](auto& p) { makeRollingDiscPolicy(p, "qmx-rolling-disc-radius6-test-v2");
             // The v3 formula is placed under the v2 policy. Both names are in use, but not with
             // each other.
             correction(p).materialized.left.rolling_disc_analysis->version = "rolling-disc-envelope-gaussian-db-radius6-v3"; },
         "Rolling-disc formula/policy mismatch"},
        {"one-sided radius 12", [=](auto& p) { makeRollingDiscPolicy(p, oneSided);
                                               correction(p).materialized.left.rolling_disc_analysis->diameter_db = 12.0; },
         "Rolling-disc policy/radius mismatch"},
        {"notch policy with rolling disc", [](auto& p) { makeNotchPolicy(p);
             // Rolling-disc evidence alone brings in the rolling-disc rules, whatever the policy
             // says, so a consistent notch correction fails once it carries any.
             correction(p).materialized.left.rolling_disc_analysis = RollingDiscAnalysis{}; },
         "Rolling-disc policy identity mismatch"},
    });
}

TEST(ProfileValidation, AttachedAverageRules) {
    // Only user-selected averages can be made here without stored evidence; the
    // rules that exempt them (rejected takes, target fit) are covered by the
    // averaging's own tests of calibrated averages.
    const std::string user = "equal-weight-user-selected-db-mean-v2";
    // Wraps an edit that needs the attached average as well as the profile. The average is
    // attached first, and the edit then changes it through the returned pointer, so validation
    // sees the changed aggregate.
    const auto with = [&](std::function<void(CalibrationProfile&, CaptureAggregate&)> f) {
        // Captures by value because f is a parameter of the outer lambda and is gone by the time
        // runCases calls the result.
        return [=](CalibrationProfile& p) {
            auto a = attachAverage(p, user);
            f(p, *a);
        };
    };
    runCases({
        {"valid average", with([](auto&, auto&) {}), ""},
        {"schema 4", with([](auto& p, auto&) { p.schema_version = 4; }), "Aggregate correction requires schema 5"},
        {"schema 6 passes", with([](auto& p, auto&) { p.schema_version = 6; }), ""},
        {"other profile", with([](auto&, auto& a) { a.source_profile_id = "x"; }), "Aggregate belongs to another profile"},
        {"empty profile id, user selected", with([](auto&, auto& a) { a.source_profile_id.clear(); }), ""},
        {"unaccepted takes, user selected",
         with([](auto& p, auto& a) { a.left.sources[0].capture.accepted = false; p.captures[0].accepted = false; }), ""},
        {"source missing from profile",
         with([](auto& p, auto&) { p.captures[1].capture_id = "elsewhere"; p.runs[0].capture_ids[1] = "elsewhere";
                                   // The capture is renamed wherever the run and the correction
                                   // name it, while the aggregate keeps the old ID. The profile
                                   // stays consistent in itself, and only the aggregate's source
                                   // can't be found.
                                   p.runs[0].accepted_right_capture_id = "elsewhere";
                                   correction(p).source_capture_ids[1] = "elsewhere"; }),
         "Aggregate source missing or rejected"},
        {"source ids empty", with([](auto& p, auto&) { correction(p).source_capture_ids.clear(); }),
         "Aggregate correction source IDs differ"},
        {"source ids right first", with([](auto& p, auto&) {
             // The same two IDs in the other order are refused, so the list is compared as a
             // sequence: the left sources first, then the right.
             correction(p).source_capture_ids = {"right-attempt-1", "left-attempt-1"}; }),
         "Aggregate correction source IDs differ"},
        {"grid differs in last digit", with([](auto& p, auto&) {
             auto& f = correction(p).materialized.right.frequency_hz;
             // nextafter moves the frequency to the next representable double, the smallest change
             // possible. The grids must be equal bit for bit in value, with no tolerance.
             f[100] = std::nextafter(f[100], 1e9); }),
         "Aggregate correction grid differs"},
        {"curve differs from average", with([](auto& p, auto&) {
             // The curve is held to the average just as strictly: a shift of 1e-12 dB already
             // means it is not the recorded one.
             correction(p).materialized.right.measured_relative_db[7] += 1e-12; }),
         "Correction does not use its recorded average"},
        {"rolling disc take count", with([](auto& p, auto&) {
             // The schema is raised so that the version rule is satisfied. The helper fills in no
             // sources, which then disagrees with the takes in the average.
             p.schema_version = 6;
             makeRollingDiscPolicy(p, "qmx-rolling-disc-envelope-radius6-test-v3"); }),
         "Rolling-disc take count differs"},
        {"rolling disc sources differ", with([](auto& p, auto& a) {
             p.schema_version = 6;
             makeRollingDiscPolicy(p, "qmx-rolling-disc-envelope-radius6-test-v3");
             RollingDiscSource left{"left-attempt-1", a.left.sources[0].calibrated_db, {}, {}};
             // Each side now has one source, so the counts agree. The right side, however, pairs
             // the left capture's ID with the right take's curve, and the provenance comparison
             // catches it.
             RollingDiscSource wrong{"left-attempt-1", a.right.sources[0].calibrated_db, {}, {}};
             correction(p).materialized.left.rolling_disc_analysis->sources = {left};
             correction(p).materialized.right.rolling_disc_analysis->sources = {wrong}; }),
         "Rolling-disc source provenance differs"},
    });

    // The average's own validation error passes through with its own type.
    CalibrationProfile p = fixtureProfile();
    auto a = attachAverage(p, user);
    a->aggregate_id.clear();
    try {
        ProfileDomain::validate(p);
        FAIL();
    } catch (const std::invalid_argument& e) {
        FAIL() << e.what();
    } catch (const std::runtime_error& e) {
        // rfind with start position 0 can match only at the beginning, so this tests the prefix
        // and leaves the rest of the message to the averaging code.
        EXPECT_EQ(std::string(e.what()).rfind("aggregate: ", 0), 0u) << e.what();
    }
}

TEST(TargetCompatibilityChecks, CaptureVerdicts) {
    const CaptureRecord left = fixtureCapture("l", CaptureSide::Left);
    const CaptureRecord right = fixtureCapture("r", CaptureSide::Right);
    TargetRecord t = fixtureProfile().targets[0];
    EXPECT_EQ(ProfileDomain::validateTargetForCapture(t, left).message, "Target and capture are compatible.");
    EXPECT_TRUE(ProfileDomain::validateTargetForCapture(t, right).compatible);
    // Two things are now wrong for the right capture, the channel and the plane, and the channel
    // is reported. The left capture passes the channel check and so shows the plane message.
    t.channel_applicability = TargetChannelApplicability::Left;
    t.reference_plane = "elsewhere";
    EXPECT_EQ(ProfileDomain::validateTargetForCapture(t, right).message,
              "Target is not applicable to the capture channel.");
    EXPECT_EQ(ProfileDomain::validateTargetForCapture(t, left).message,
              "Target reference plane 'elsewhere' is incompatible with capture plane 'blocked-ear-plug'.");
    t = fixtureProfile().targets[0];
    // An empty sensor mode on the capture is no wildcard: it is compared with the target's mode
    // and shown as ''. Once the target's mode is empty as well, the pair is compatible.
    CaptureRecord noSensor = left;
    noSensor.sensor_mode.clear();
    EXPECT_EQ(ProfileDomain::validateTargetForCapture(t, noSensor).message,
              "Target sensor mode 'plug-blocked-entrance' is incompatible with capture sensor mode ''.");
    t.sensor_mode.clear();
    EXPECT_TRUE(ProfileDomain::validateTargetForCapture(t, noSensor).compatible);

    t = fixtureProfile().targets[0];
    // A measured target is also compared by microphone channel and measurement chain. Only the
    // left identities are filled in, so the left capture passes and the right one is refused for
    // lacking them.
    t.kind = TargetKind::MeasuredReference;
    t.left_microphone_channel_id = "QMX-1:L";
    t.left_measurement_chain_id = "Mic:1";
    EXPECT_TRUE(ProfileDomain::validateTargetForCapture(t, left).compatible);
    EXPECT_EQ(ProfileDomain::validateTargetForCapture(t, right).message,
              "Measured target lacks microphone-channel or measurement-chain identity.");
    // A single added space makes a different chain, since the identities are compared exactly.
    t.left_measurement_chain_id = "Mic: 1";
    EXPECT_EQ(ProfileDomain::validateTargetForCapture(t, left).message,
              "Measured target and capture use different measurement chains; microphone cancellation is not valid.");
    // The chain is still wrong from the step before, so this result shows that the channel is
    // compared first.
    t.left_microphone_channel_id = "QMX-2:L";
    EXPECT_EQ(ProfileDomain::validateTargetForCapture(t, left).message,
              "Measured target and capture use different microphone channels; microphone cancellation is not valid.");
}

TEST(TargetCompatibilityChecks, RunVerdicts) {
    CalibrationProfile p = fixtureProfile();
    const TargetRecord t = p.targets[0];
    EXPECT_EQ(ProfileDomain::validateTargetForRun(p, t, p.runs[0]).message, "Target and run are compatible.");
    RunRecord run = p.runs[0];
    // Changes a copy of the run, so the profile's own run stays usable for the steps that follow.
    run.sensor_mode = "tip";
    EXPECT_EQ(ProfileDomain::validateTargetForRun(p, t, run).message,
              "Target sensor mode 'plug-blocked-entrance' is incompatible with run sensor mode 'tip'.");
    run = p.runs[0];
    run.accepted_left_capture_id = "ghost";
    EXPECT_EQ(ProfileDomain::validateTargetForRun(p, t, run).message, "Run references an unknown accepted capture: ghost");
    // The run's own plane still matches the target, so the check goes on to the accepted captures.
    // Both are wrong, and the left one is named.
    p.captures[0].reference_plane = "a";
    p.captures[1].reference_plane = "b";
    EXPECT_EQ(ProfileDomain::validateTargetForRun(p, t, p.runs[0]).message,
              "Target reference plane 'blocked-ear-plug' is incompatible with capture plane 'a'.");
}

TEST(CurrentAcceptedRun, ResolvesAndRefusesInconsistentProfiles) {
    CalibrationProfile p = fixtureProfile();
    TargetRecord other = p.targets[0];
    // Placed ahead of the real target with the same ID, so a lookup that ignored the version would
    // return "0.0" instead of "0.1".
    other.target_version = "0.0";
    p.targets.insert(p.targets.begin(), other);
    const CurrentAcceptedRun current = ProfileDomain::resolveCurrentAccepted(p);
    EXPECT_EQ(current.run.run_id, "run-1");
    EXPECT_EQ(current.target.target_version, "0.1");
    // Comparing addresses shows that the result refers to the profile's own correction and not to
    // a copy. The profile must outlive the result, and its corrections must not be reallocated
    // while it is in use.
    EXPECT_EQ(&current.correction, &p.corrections[0]);
    EXPECT_EQ(current.render.render_id, "render-1");

    // These profiles mostly pass plain validation and fail on what a current run needs in
    // addition: a target, a correction and a render that all belong together. The case with an
    // empty profile ID shows that validation is run first.
    const std::vector<RuleCase> cases = {
        {"no current run", [](auto& p) { p.current_accepted_run_id.clear(); },
         "Calibration profile has no current accepted run"},
        {"validation first", [](auto& p) { p.profile_id.clear(); }, "Profile ID is empty"},
        {"no target version", [](auto& p) { p.runs[0].selected_target_version.clear(); p.runs[0].selected_target_id.clear(); },
         "Current accepted run has no selected target/version: run-1"},
        {"no correction", [](auto& p) { p.runs[0].correction_id.clear(); },
         "Current accepted run has no correction: run-1"},
        {"no render", [](auto& p) { p.runs[0].render_id.clear(); }, "Current accepted run has no render: run-1"},
        {"other run's correction", [](auto& p) { RunRecord r = p.runs[0]; r.run_id = "run-2"; p.runs.push_back(r);
                                                 // run-2 is added so that the correction's source run
                                                 // exists. Without it validation would stop at an
                                                 // unknown source run before the two runs are
                                                 // compared.
                                                 correction(p).source_run_id = "run-2"; },
         "Current accepted run references a correction derived from a different run: correction-1"},
        {"target inconsistent", [](auto& p) { TargetRecord t = p.targets[0]; t.target_version = "0.2";
                                              // The second target version is added to the profile
                                              // for the same reason: both references resolve, and
                                              // they merely disagree.
                                              p.targets.push_back(t); correction(p).target_version = "0.2"; },
         "Current accepted run target and correction target/version are inconsistent"},
        {"render of another correction", [](auto& p) { CorrectionRecord c = correction(p); c.correction_id = "c2";
                                                       // The copied correction lets the render point to
                                                       // something real that is not the run's correction.
                                                       p.corrections.push_back(c); p.renders[0].correction_id = "c2"; },
         "Current accepted run render and correction are inconsistent: render-1"},
    };
    for (const RuleCase& c : cases) {
        CalibrationProfile q = fixtureProfile();
        c.change(q);
        try {
            ProfileDomain::resolveCurrentAccepted(q);
            // Records the failure and carries on, where FAIL() would return from the test and skip
            // the remaining cases.
            ADD_FAILURE() << c.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(CurrentAcceptedRun, AppendsAreAppendOnly) {
    CalibrationProfile p = fixtureProfile();
    // A default capture has no ID and is refused before it is stored; the size check below counts
    // on that.
    EXPECT_THROW(ProfileDomain::appendCapture(p, CaptureRecord{}), std::invalid_argument);
    try {
        ProfileDomain::appendCapture(p, fixtureCapture("left-attempt-1", CaptureSide::Left));
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Capture is immutable and already exists: left-attempt-1");
    }
    EXPECT_EQ(p.captures.size(), 2u);
    ProfileDomain::appendCapture(p, fixtureCapture("left-attempt-2", CaptureSide::Left));
    EXPECT_EQ(p.captures.back().capture_id, "left-attempt-2");

    // Target, correction and render are left empty and the revision is still accepted. Clearing
    // the run ID is refused in the table below, so the run is the one reference a revision must
    // have.
    ProfileRevision r;
    r.revision_id = "revision-2";
    r.run_id = "run-1";
    ProfileDomain::appendRevision(p, r);
    EXPECT_EQ(p.revisions.size(), 2u);
    // The unchanged copy is a duplicate because r was appended above. The reference cases take the
    // new ID "n" to get past that check, and the target case pairs a known ID with an unknown
    // version.
    const std::vector<std::pair<std::function<void(ProfileRevision&)>, std::string>> cases = {
        {[](auto&) {}, "Revision is immutable and already exists: revision-2"},
        {[](auto& x) { x.revision_id.clear(); }, "Revision ID is empty"},
        {[](auto& x) { x.revision_id = "n"; x.run_id.clear(); }, "Revision references an unknown run"},
        {[](auto& x) { x.revision_id = "n"; x.target_id = "velmora-reference"; x.target_version = "9"; },
         "Revision references an unknown target/version"},
        {[](auto& x) { x.revision_id = "n"; x.correction_id = "x"; }, "Revision references an unknown correction"},
        {[](auto& x) { x.revision_id = "n"; x.render_id = "x"; }, "Revision references an unknown render"},
    };
    for (const auto& [change, message] : cases) {
        ProfileRevision x = r;
        change(x);
        try {
            ProfileDomain::appendRevision(p, x);
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        // A refused append must leave the list as it was. Checking after each case also keeps a
        // wrongly stored revision from turning the next case into a duplicate.
        EXPECT_EQ(p.revisions.size(), 2u);
    }
}
