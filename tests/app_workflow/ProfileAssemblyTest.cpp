/*
 * Checks how a session, a target, a fitted correction and an optional average become one
 * calibration profile. The fixtures supply a measured session, the assemble helpers pass it to
 * makeProfile, and the tests read the result field by field, adding validation and a JSON round
 * trip where the whole document matters. They cover ids and artifact paths, which takes count as
 * accepted, the choice of schema number and the order of an average's sources. Later revisions
 * reach their base through the session's priorProfile, and the last test covers what happens when
 * the acquisition mapping is absent.
 */
#include "app/workflow/ProfileAssembly.h"

#include "core/acquisition/AcquisitionPreflight.h"
#include "core/dsp/CorrectionGenerator.h"
#include "core/dsp/Peq.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::app
{
namespace
{

using namespace testing;

// Keeps the inputs of one makeProfile call together, so a test can copy them, change one part and
// assemble again. The preview does not follow such changes: a test that sets another target has to
// make a new preview itself.
struct Built
{
    core::CalibrationSession session;
    PreviewResult preview;
    core::TargetDefinition target;
};

// The given session id ends up inside the profile, run, correction, render and revision ids, so
// tests that chain revisions pass different ones. The export time is fixed because it is written
// into the profile and compared there.
Built measuredSession(const std::string& sessionId = "eq-revision-0123456789abcdef0123456789abcdef")
{
    SessionBuilder builder;
    builder.bothEars();
    // The preview starts empty because previewFor needs the session and target that this line puts
    // in place.
    Built built { builder.workflow.session(), {}, referenceTarget() };
    built.preview = previewFor(built.session, built.target);
    built.session.provenance.session_id = sessionId;
    built.session.exportedUtc = "2026-12-17T11:00:00Z";
    return built;
}

// Uses the preview held in the argument as it stands, so a test can replace its correction or fit
// beforehand. The overload that takes an average makes its own preview instead.
core::CalibrationProfile assemble(const Built& b)
{
    return makeProfile(b.session, b.target, b.preview.correction, b.preview.fit, {});
}

// With an average the correction is made from it, as the preview job does.
core::CalibrationProfile assemble(const Built& b, std::shared_ptr<const core::CaptureAggregate> average)
{
    // The preview stored in b is passed over here, so the correction and the average recorded
    // beside it belong together.
    const auto preview = previewFor(b.session, b.target, average);
    return makeProfile(b.session, b.target, preview.correction, preview.fit, std::move(average));
}

// Writes the profile, reads it back and writes it again; a value lost or altered in reading then
// shows as a difference in text. A field that the writer leaves out altogether would not show. The
// ASSERT ends this helper but not the test that called it.
void expectValidRoundTrip(const core::CalibrationProfile& profile)
{
    ASSERT_NO_THROW(core::ProfileDomain::validate(profile));
    const auto text = core::ProfilePersistence::json(profile);
    EXPECT_EQ(core::ProfilePersistence::json(core::ProfilePersistence::fromJson(text)), text);
}

TEST(ProfileAssembly, MeasuredSessionGivesOneValidRevisionNamedAfterItsSession)
{
    const auto b = measuredSession();
    const auto profile = assemble(b);
    expectValidRoundTrip(profile);

    // The ids below are this session id behind a prefix that names the kind of record, which ties
    // the records of one revision together.
    const std::string sid = "eq-revision-0123456789abcdef0123456789abcdef";
    EXPECT_EQ(profile.format_id, "velmora-calibration-profile");
    EXPECT_EQ(profile.schema_version, 6); // rolling-disc TEST correction
    EXPECT_EQ(profile.profile_id, "profile-" + sid);
    EXPECT_EQ(profile.name, "Velmora headphone profile");
    EXPECT_EQ(profile.updated_utc, "2026-12-17T11:00:00Z");
    EXPECT_EQ(profile.current_accepted_run_id, "run-" + sid);

    // A fatal check, because the records are indexed right after it.
    ASSERT_EQ(profile.captures.size(), 2u);
    const auto& left = profile.captures[0];
    EXPECT_EQ(left.capture_id, "left-attempt-1");
    EXPECT_TRUE(left.accepted);
    EXPECT_TRUE(left.provenance.has_value());
    EXPECT_EQ(left.qmx_id, "24117");
    // The channel id joins the QMX id and the input channel name with a colon: "24117" and "Mic
    // 1".
    EXPECT_EQ(left.qmx_channel_id, "24117:Mic 1");
    EXPECT_EQ(left.output_channel_id, "DAC 1");
    // Paths are relative, with a folder named after the capture id. The recordings and results
    // carry the ear in their file name; the excitation does not.
    EXPECT_EQ(left.artifacts.excitation, "captures/left-attempt-1/excitation.wav");
    EXPECT_EQ(left.artifacts.raw_recording, "captures/left-attempt-1/left-raw.wav");
    EXPECT_EQ(left.artifacts.canonical_frequency_response, "captures/left-attempt-1/left-frequency-response.csv");
    EXPECT_EQ(profile.captures[1].artifacts.linear_ir, "captures/right-attempt-1/right-linear-ir.csv");

    ASSERT_EQ(profile.runs.size(), 1u);
    const auto& run = profile.runs[0];
    EXPECT_EQ(run.profile_id, profile.profile_id);
    EXPECT_EQ(run.interface_mapping, core::describe(rigMapping()));
    EXPECT_EQ(run.topology, "stereo-independent-sequential");
    EXPECT_EQ(run.capture_ids, (std::vector<std::string> { "left-attempt-1", "right-attempt-1" }));
    EXPECT_EQ(run.accepted_left_capture_id, "left-attempt-1");
    EXPECT_EQ(run.selected_target_id, "velmora-reference");
    EXPECT_EQ(run.correction_id, "correction-" + sid);
    EXPECT_EQ(run.render_id, "render-" + sid);

    ASSERT_EQ(profile.corrections.size(), 1u);
    EXPECT_EQ(profile.corrections[0].policy_id, "qmx-rolling-disc-envelope-radius6-test-v3");
    // The correction must name the same takes as its run, in the same order.
    EXPECT_EQ(profile.corrections[0].source_capture_ids, run.capture_ids);
    EXPECT_EQ(profile.corrections[0].normalization_semantics, "relative-level-median-v1");
    ASSERT_EQ(profile.renders.size(), 1u);
    EXPECT_EQ(profile.renders[0].render_version, "tavuno-quick-v1");
    EXPECT_EQ(profile.renders[0].export_adapter_version, "eapo-peq-v1.1");
    // Compared exactly, since the preamp is carried over from the fit and not computed again.
    EXPECT_EQ(profile.renders[0].common_preamp_db, b.preview.fit.common_preamp_db);
    ASSERT_EQ(profile.revisions.size(), 1u);
    EXPECT_EQ(profile.revisions[0].revision_id, "revision-" + sid);
    EXPECT_EQ(profile.revisions[0].reason, "initial completed calibration");
    ASSERT_EQ(profile.targets.size(), 1u);
    EXPECT_EQ(profile.targets[0].magnitude_db, b.target.db);
}

TEST(ProfileAssembly, SessionWithoutTakesStandsForItsTwoEars)
{
    auto b = measuredSession("");
    // The preview was made before the takes are removed, so there is still a correction to store.
    // The profile then gets one record per ear in place of the missing takes.
    b.session.captures.clear();
    const auto profile = assemble(b);
    expectValidRoundTrip(profile);
    ASSERT_EQ(profile.captures.size(), 2u);
    // An empty session id is written as "session-unspecified", and the capture ids add the ear to
    // it so that the two records stay distinct.
    EXPECT_EQ(profile.profile_id, "profile-session-unspecified");
    EXPECT_EQ(profile.captures[0].capture_id, "capture-session-unspecified-left");
    EXPECT_EQ(profile.captures[1].capture_id, "capture-session-unspecified-right");
    for (const auto& record : profile.captures)
    {
        EXPECT_TRUE(record.accepted);
        EXPECT_FALSE(record.provenance.has_value());
        // Without a take there is no captures folder in the path, so the file names stand alone.
        EXPECT_EQ(record.artifacts.excitation, "excitation.wav");
        EXPECT_EQ(record.measurement_condition, "blocked headphone measurement");
        EXPECT_EQ(record.attempt_index, 1u);
    }
    EXPECT_EQ(profile.captures[0].artifacts.raw_recording, "left-raw.wav");
    EXPECT_EQ(profile.captures[1].artifacts.complete_deconvolution, "right-complete-deconvolved.csv");
    EXPECT_EQ(profile.runs[0].accepted_right_capture_id, "capture-session-unspecified-right");
    EXPECT_EQ(profile.corrections[0].source_capture_ids,
              (std::vector<std::string> { "capture-session-unspecified-left", "capture-session-unspecified-right" }));
}

TEST(ProfileAssembly, TakesWhoseCurveCannotBeUsedAreStoredAsNotAccepted)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::vector<double> hz;
        std::vector<double> db;
    };
    // Each curve breaks one condition: at least two points, as many levels as frequencies, finite
    // levels, strictly rising frequencies and frequencies above zero. A repeated 1000 Hz therefore
    // already fails as not rising.
    const Case cases[] = {
        { "one point", { 1000.0 }, { 0.0 } },
        { "unequal lengths", { 100.0, 1000.0 }, { 0.0 } },
        { "non-finite level", { 100.0, 1000.0 }, { 0.0, nan } },
        { "frequency not rising", { 1000.0, 1000.0 }, { 0.0, 1.0 } },
        { "frequency not positive", { 0.0, 1000.0 }, { 0.0, 1.0 } },
    };
    for (const auto& c : cases)
    {
        auto b = measuredSession();
        auto& take = b.session.captures.front();
        // The provenance belongs to the take as it was captured, so it is dropped before the curve
        // is replaced. The record then has to be judged by the measurement.
        take.provenance.reset();
        take.measurement.response.frequency_hz = c.hz;
        take.measurement.response.magnitude_db = c.db;
        const auto profile = assemble(b);
        // An unusable curve does not stop the profile from being made. The take is kept but
        // marked, and the other ear stays accepted.
        EXPECT_FALSE(profile.captures.front().accepted) << c.what;
        EXPECT_TRUE(profile.captures.back().accepted) << c.what;
    }
}

TEST(ProfileAssembly, TakesWhoseCaptureFailedAreStoredAsNotAcceptedAsTheirManifestsSay)
{
    struct Case
    {
        const char* what;
        // A pointer to member lets the loop set a different flag for each case without branching.
        bool core::QCResult::*flag;
    };
    const Case cases[] = {
        { "device stopped", &core::QCResult::device_error },
        { "recording incomplete", &core::QCResult::incomplete },
        { "clipped", &core::QCResult::clipped },
    };
    for (const auto& c : cases)
    {
        auto b = measuredSession();
        auto& take = b.session.captures.front();
        // The provenance is dereferenced further down, so its absence has to end the test here.
        ASSERT_TRUE(take.provenance.has_value());
        // This reads as qc.*(c.flag), since the plain member access binds tighter. The session is
        // built anew in each round, so the flags do not add up.
        take.measurement.qc.*c.flag = true;
        const auto profile = assemble(b);
        EXPECT_FALSE(profile.captures.front().accepted) << c.what;
        // Besides being false, the value must agree with the record built straight from the
        // snapshot; otherwise the profile and the take's own record could disagree about the same
        // take.
        EXPECT_EQ(profile.captures.front().accepted,
                  core::captureRecordFromSnapshot(*take.provenance, take.measurement).accepted)
            << c.what;
        EXPECT_TRUE(profile.captures.back().accepted) << c.what;
    }
}

TEST(ProfileAssembly, TakeProvenanceNamesItsDevicesChannelsAndSweep)
{
    auto b = measuredSession();
    // The session's device, sweep level and mapping are made to differ from what the takes
    // recorded, so each expected value shows which of the two sources was used.
    b.session.measurement.input_device = "Another interface";
    b.session.measurement.sweep.peak_dbfs = -20.0;
    // The mapping is shared and const, so a changed copy is built and the pointer replaced.
    b.session.provenance.mapping = std::make_shared<const core::ProductionAcquisitionMapping>([] {
        auto m = rigMapping();
        m.leftInput.name = "Renamed";
        return m;
    }());
    // Only the Right take loses its provenance in this copy; its record has to fall back on the
    // session's values.
    auto plain = b;
    plain.session.captures[1].provenance.reset();

    const auto profile = assemble(b);
    EXPECT_EQ(profile.captures[0].input_device, "Sim Mic Interface");
    EXPECT_EQ(profile.captures[0].input_channel_id, "Mic 1");
    // The -12 dBFS comes from the take, not the -20 dBFS now set in the session.
    EXPECT_EQ(profile.captures[0].sweep.peak_dbfs, -12.0);

    const auto withoutProvenance = assemble(plain);
    EXPECT_EQ(withoutProvenance.captures[1].input_device, "Another interface");
    EXPECT_EQ(withoutProvenance.captures[1].sweep.peak_dbfs, -20.0);
    EXPECT_EQ(withoutProvenance.captures[1].measurement_condition, "blocked headphone measurement");
}

TEST(ProfileAssembly, SchemaFollowsTakesCorrectionPolicyAndAverage)
{
    auto b = measuredSession();
    // Default settings give the production correction, whereas the one in b.preview follows the
    // rolling-disc test policy.
    const auto production = core::CorrectionGenerator::generate(b.session.measurement, b.target, core::CorrectionSettings {});
    const auto productionFit = core::Peq::fitStereo(production, previewCapability(), 48000.0, {});
    // Only the correction is replaced and the fit stays from the earlier preview. The profile made
    // from it is read for nothing but its schema number.
    auto notch = b.preview;
    notch.correction = core::CorrectionGenerator::generate(b.session.measurement, b.target, core::CorrectionSettings::notchTest());

    // The number follows the most demanding part and is not a sum. Takes with provenance need 3,
    // the notch test policy 4, an average 5 and the rolling-disc policy 6, so an average under the
    // rolling-disc policy still gives 6. A production correction with no provenance in any take
    // stays at 1.
    EXPECT_EQ(makeProfile(b.session, b.target, production, productionFit, {}).schema_version, 3);
    EXPECT_EQ(makeProfile(b.session, b.target, notch.correction, notch.fit, {}).schema_version, 4);
    auto noProvenance = b.session;
    for (auto& take : noProvenance.captures)
        take.provenance.reset();
    EXPECT_EQ(makeProfile(noProvenance, b.target, production, productionFit, {}).schema_version, 1);

    const auto first = assemble(b);
    // An average is made from capture records, so a profile has to be assembled first to supply
    // them and the profile id.
    const auto average = averageOf(b.session, first.captures, first.profile_id);
    EXPECT_EQ(makeProfile(b.session, b.target, production, productionFit, average).schema_version, 5);
    EXPECT_EQ(assemble(b, average).schema_version, 6);
}

TEST(ProfileAssembly, AverageListsItsSourcesLeftFirstWithoutDuplicateRecords)
{
    auto b = measuredSession();
    SessionBuilder more;
    // A second Left take after both ears gives the records in the order left-attempt-1,
    // right-attempt-1, left-attempt-2.
    more.bothEars().capture(core::ChannelSide::Left, earMeasurement(0.7));
    b.session = more.workflow.session();
    // The whole session was replaced above, so its id and export time have to be set again.
    b.session.provenance.session_id = "eq-revision-1";
    b.session.exportedUtc = "2026-12-17T11:00:00Z";

    const auto first = assemble(b);
    ASSERT_EQ(first.captures.size(), 3u);
    // Right first in the list, so the order of the sources comes from the ears.
    const auto average = averageOf(b.session, { first.captures[1], first.captures[0], first.captures[2] }, first.profile_id);
    const auto profile = assemble(b, average);
    expectValidRoundTrip(profile);
    // The three sources are already takes of the session, so the count must not grow.
    EXPECT_EQ(profile.captures.size(), 3u);
    EXPECT_EQ(profile.corrections[0].source_capture_ids,
              (std::vector<std::string> { "left-attempt-1", "left-attempt-2", "right-attempt-1" }));
    // This compares shared pointers: the profile must hold the same average object, not an equal
    // copy.
    EXPECT_EQ(profile.corrections[0].aggregate_evidence, average);
    EXPECT_EQ(profile.revisions[0].reason, "EQ from selected takes: average-1");

    // Sources the session does not hold are added as records and to the run.
    auto foreign = first.captures[1];
    // A copy of the Right record under an id that the session lacks. Everything else in it stays
    // as captured.
    foreign.capture_id = "right-attempt-9";
    const auto wider = averageOf(b.session, { first.captures[0], foreign }, first.profile_id, "average-2");
    const auto widened = assemble(b, wider);
    // Three takes of the session plus the one foreign source make four. The Left source is already
    // present and is not added again.
    EXPECT_EQ(widened.captures.size(), 4u);
    EXPECT_EQ(widened.captures.back().capture_id, "right-attempt-9");
    EXPECT_EQ(widened.runs[0].capture_ids.back(), "right-attempt-9");
}

TEST(ProfileAssembly, RevisionsChainOntoTheBaseProfile)
{
    auto b = measuredSession("eq-revision-1");
    const auto first = assemble(b);

    auto second = b;
    // The base travels inside the session, as a copy of the first profile.
    second.session.priorProfile = std::make_shared<core::CalibrationProfile>(first);
    second.session.provenance.session_id = "eq-revision-2";
    second.session.exportedUtc = "2026-12-17T12:00:00Z";
    // A production correction alone would give schema 3; the base keeps 6.
    second.preview.correction = core::CorrectionGenerator::generate(b.session.measurement, b.target, core::CorrectionSettings {});
    // The fit is made again because it has to belong to the new correction.
    second.preview.fit = core::Peq::fitStereo(second.preview.correction, previewCapability(), 48000.0, {});
    const auto chained = assemble(second);
    expectValidRoundTrip(chained);

    EXPECT_EQ(chained.schema_version, 6);
    // The id comes from the base and not from the new session id, which would have given
    // "profile-eq-revision-2". The creation time is kept as well, while the update time moves on.
    EXPECT_EQ(chained.profile_id, first.profile_id);
    EXPECT_EQ(chained.created_utc, first.created_utc);
    EXPECT_EQ(chained.updated_utc, "2026-12-17T12:00:00Z");
    // The takes and the target are already in the base, so they are not repeated. Runs and
    // revisions are appended, oldest first.
    EXPECT_EQ(chained.captures.size(), 2u);
    EXPECT_EQ(chained.targets.size(), 1u);
    ASSERT_EQ(chained.runs.size(), 2u);
    EXPECT_EQ(chained.runs[1].run_id, "run-eq-revision-2");
    EXPECT_EQ(chained.runs[1].profile_id, first.profile_id);
    EXPECT_EQ(chained.current_accepted_run_id, "run-eq-revision-2");
    ASSERT_EQ(chained.revisions.size(), 2u);
    EXPECT_EQ(chained.revisions[0].revision_id, "revision-eq-revision-1");
    EXPECT_EQ(chained.revisions[1].revision_id, "revision-eq-revision-2");

    // Another target adds its record once.
    auto flat = second;
    flat.target = targetsources::flatTarget();
    flat.session.provenance.session_id = "eq-revision-3";
    // The target has changed, so the preview must be made again to match it.
    flat.preview = previewFor(b.session, flat.target);
    auto third = assemble(flat);
    EXPECT_EQ(third.targets.size(), 2u);
    EXPECT_NO_THROW(core::ProfileDomain::validate(third));
}

TEST(ProfileAssembly, MappingGateAndInterfaceMappingFallbacks)
{
    const char* gate = "Cannot save a production profile without its validated acquisition mapping.";
    // These takes carry no stored record, so without the mapping nothing vouches for their
    // channels and assembling must throw.
    auto b = measuredSession();
    b.session.provenance.mapping.reset();
    try
    {
        assemble(b);
        // Reached only when nothing was thrown. A try block is used in place of EXPECT_THROW so
        // that the message can be compared too.
        ADD_FAILURE() << "takes without stored records need the mapping";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), gate);
    }

    auto noTakes = b;
    // Having no takes is not the same as having them all stored: the mapping is still required.
    noTakes.session.captures.clear();
    EXPECT_THROW(assemble(noTakes), std::invalid_argument);

    // Every take stored: the records speak for the mapping.
    auto withMapping = measuredSession();
    const auto stored = assemble(withMapping);
    // Both sessions come from the same builder steps, so index i means the same ear in each. The
    // records are taken from the session that still has its mapping.
    for (std::size_t i = 0; i < b.session.captures.size(); ++i)
        b.session.captures[i].stored = std::make_shared<core::CaptureRecord>(stored.captures[i]);
    // With no mapping and no base profile to take a description from, the run gets a fixed
    // sentence that points to the takes.
    const auto fallback = assemble(b);
    EXPECT_EQ(fallback.runs[0].interface_mapping, "Captured device/channel mapping retained in each source take");
    b.session.priorProfile = std::make_shared<core::CalibrationProfile>(stored);
    const auto fromBase = assemble(b);
    // The new run is the last one, after the run of the base. Its mapping text now equals the
    // description held by the base instead of the fixed sentence.
    EXPECT_EQ(fromBase.runs.back().interface_mapping, core::describe(rigMapping()));
}

} // namespace
} // namespace velmora::app
