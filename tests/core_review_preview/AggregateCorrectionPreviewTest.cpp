/*
 * Checks how a correction preview is built from a saved average: its default settings, its result
 * for a project on disk, the refusals that come before the correction, cancellation, and a reader
 * that lacks a needed file. derive takes an average id and loads the average itself, while
 * calculate takes an average already in memory. Tests that need a complete project build a
 * SavedAverageProject; the others put just the needed files into a MemoryReader. Refusals are
 * compared by message, so rewording an error breaks these tests.
 */
#include "core/dsp/CorrectionGenerator.h"
#include "core/dsp/Peq.h"
#include "core/model/Review.h"

#include "PreviewFixture.h"
#include "tests/core_profile/ProfileFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::core {
namespace {

using testing::MemoryReader;
using testing::refusal;
using testing::SavedAverageProject;

// Reads from disk and counts how often the fit asked whether to go on.
class CountingReader : public FilesystemEvidenceReader {
public:
    using FilesystemEvidenceReader::FilesystemEvidenceReader;
    // The count goes up before the comparison, so a cancelled run ends with fitSteps equal to
    // cancelAtFitStep: with 3, the first two calls return and the third throws. The override is
    // const, hence the mutable counter.
    void fitCheckpoint() const override {
        ++fitSteps;
        if (cancelAtFitStep == fitSteps) throw ReviewCancelled();
    }
    mutable int fitSteps = 0;
    // -1 means no cancellation, since the count is already at least 1 when it is compared.
    int cancelAtFitStep = -1;
};

// The identifiers are spelled out as literals instead of being taken from the production
// constants, so a changed version or policy name fails here. Curves, filters, digest and run id
// must be empty until a preview is calculated.
TEST(AggregateCorrectionPreview, DefaultsAreTheProductionPolicyAndTheGenericTenBandFit) {
    const AggregateCorrectionPreview p;
    EXPECT_EQ(p.aggregate.format_id, "velmora-derived-capture-aggregate");
    EXPECT_EQ(p.aggregate.algorithm, "equal-weight-calibrated-db-mean-v1");
    EXPECT_EQ(p.correction.settings.version, "qmx-correction-v1.0");
    EXPECT_EQ(p.correction.settings.edge_policy, "nearest-supported-correction");
    EXPECT_TRUE(p.correction.left.frequency_hz.empty());
    EXPECT_EQ(p.fit.version, "constrained-peq-fit-v1");
    EXPECT_EQ(p.fit.capability_profile.id, "generic-10-band-peq-v1");
    EXPECT_EQ(p.fit.capability_profile.maximum_filters, 10);
    EXPECT_TRUE(p.fit.left.filters.empty());
    EXPECT_TRUE(p.profileSha256.empty());
    EXPECT_TRUE(p.acceptedRunId.empty());
}

TEST(AggregateCorrectionPreview, SavedAverageGivesTheTestCorrectionAndABoundedFit) {
    const SavedAverageProject p;
    CountingReader reader(p.root());
    const AggregateCorrectionPreview preview = AggregateCorrectionPreview::derive(reader, "avg-1");

    // Comparing the written JSON covers what the writer puts out, without a field list here that
    // would have to grow with the aggregate.
    EXPECT_EQ(CaptureAggregatePersistence::json(preview.aggregate), CaptureAggregatePersistence::json(p.average));
    EXPECT_EQ(preview.target.id, "velmora-reference");
    EXPECT_EQ(preview.target.name, preview.target.id);
    EXPECT_EQ(preview.target.version, "0.1");
    EXPECT_EQ(preview.target.hz, p.profile.targets[0].frequency_hz);
    // The digest is that of the file's bytes on disk, not of a profile parsed and written again.
    EXPECT_EQ(preview.profileSha256, sha256(testing::readBytes(p.root() / "profile.json")));
    EXPECT_EQ(preview.acceptedRunId, "run-1");
    EXPECT_EQ(preview.target.referencePlane, p.profile.targets[0].reference_plane);
    EXPECT_EQ(preview.correction.settings.version, CorrectionSettings::notchTest().version);
    EXPECT_FALSE(preview.correction.left.desired_correction_db.empty());

    // The fit honours the generic profile and was made at the first Left take's rate.
    EXPECT_EQ(preview.fit.capability_profile.id, "generic-10-band-peq-v1");
    // Both ends of each range are allowed. Both ears are checked, because each has its own filter
    // list.
    for (const PeqFitChannel* ear : {&preview.fit.left, &preview.fit.right}) {
        EXPECT_LE(ear->filters.size(), 10u);
        for (const PeqFilter& f : ear->filters) {
            EXPECT_GE(f.frequency_hz, 20.0);
            EXPECT_LE(f.frequency_hz, 20000.0);
            EXPECT_GE(f.gain_db, -10.0);
            EXPECT_LE(f.gain_db, 10.0);
            EXPECT_GE(f.q, 0.35);
            EXPECT_LE(f.q, 6.0);
        }
    }
    // Without a filter the curve comparison below would prove little, so the test stops here.
    ASSERT_FALSE(preview.fit.left.filters.empty());
    // Guards the literal 48000.0 used below: a fixture with another rate would evaluate the same
    // filters to a different curve.
    ASSERT_EQ(p.average.left.sources[0].capture.sample_rate, 48000.0);
    const std::size_t mid = preview.fit.left.frequency_hz.size() / 2;
    // Recomputes one point in the middle of the grid from the filters alone, which ties the stored
    // curve to the filters and the rate. The tolerance leaves room for rounding only.
    EXPECT_NEAR(preview.fit.left.fitted_db[mid],
                Peq::combinedMagnitudeDb(preview.fit.left.filters, preview.fit.left.frequency_hz[mid], 48000.0), 1e-9);
    EXPECT_GT(reader.fitSteps, 1);  // asked at every filter step, not once

    // The folder form reads the same files and gives the same preview.
    const AggregateCorrectionPreview fromFolder = AggregateCorrectionPreview::derive(p.root(), "avg-1");
    EXPECT_EQ(fromFolder.fit.left.filters.size(), preview.fit.left.filters.size());
    // Vector equality is exact, element by element, so both entry points must give identical
    // numbers.
    EXPECT_EQ(fromFolder.correction.left.desired_correction_db, preview.correction.left.desired_correction_db);
}

// Failures that come before any correction is made: the average needs no curves.
TEST(AggregateCorrectionPreview, ProfileContextAndTargetChecksFailBeforeTheCorrection) {
    CalibrationProfile measured = testing::fixtureProfile();
    // Gives the target a microphone channel per ear. The last case then sets the right capture to
    // QMX-2:R, which disagrees with the QMX-1:R stated here.
    TargetRecord& t = measured.targets[0];
    t.kind = TargetKind::MeasuredReference;
    t.left_microphone_channel_id = "QMX-1:L";
    t.right_microphone_channel_id = "QMX-1:R";
    t.left_measurement_chain_id = "Mic:1";
    t.right_measurement_chain_id = "Mic:2";
    CalibrationProfile noRun = testing::fixtureProfile();
    noRun.current_accepted_run_id.clear();

    // Two left takes and one right, as in the saved project. Only the profile id and the right
    // channel vary, so a case differs from a matching average in just the point it names.
    const auto averageOf = [](const std::string& profileId, const std::string& rightChannel) {
        CaptureAggregate a;
        a.source_profile_id = profileId;
        a.left.sources.resize(2);
        a.left.sources[0].capture = testing::fixtureCapture("left-attempt-1", CaptureSide::Left);
        a.left.sources[1].capture = testing::fixtureCapture("left-attempt-2", CaptureSide::Left);
        a.right.sources.resize(1);
        a.right.sources[0].capture = testing::fixtureCapture("right-attempt-1", CaptureSide::Right);
        a.right.sources[0].capture.qmx_channel_id = rightChannel;
        return a;
    };
    // A missing profile id and a wrong one must give the same message.
    const std::string noContext = "Average has no matching saved profile context for a verified current target.";
    const struct {
        const char* name;
        CalibrationProfile profile;
        CaptureAggregate average;
        std::string error;
    } cases[] = {
        {"no profile id", measured, averageOf("", "QMX-1:R"), noContext},
        {"another profile", measured, averageOf("profile-2", "QMX-1:R"), noContext},
        {"no accepted run", noRun, averageOf("profile-1", "QMX-1:R"), "Calibration profile has no current accepted run"},
        {"right microphone channel", measured, averageOf("profile-1", "QMX-2:R"),
         "Measured target and capture use different microphone channels; microphone cancellation is not valid."},
    };
    for (const auto& c : cases) {
        MemoryReader reader;
        reader.files["profile.json"] = ProfilePersistence::json(c.profile);
        // A calculation that went through would yield an empty message and fail the comparison.
        EXPECT_EQ(refusal([&] { AggregateCorrectionPreview::calculate(reader, c.average); }), c.error) << c.name;
    }
}

TEST(AggregateCorrectionPreview, CancellationStopsAtTheFirstCheckpointOrTheNextFitStep) {
    // Cancelled before the call: nothing is read (the reader holds no file at all).
    MemoryReader empty;
    empty.cancelAfter = 0;
    // The exception type matters: a complaint about the absent profile.json would not pass, which
    // shows that cancellation is checked first.
    EXPECT_THROW(AggregateCorrectionPreview::calculate(empty, CaptureAggregate{}), ReviewCancelled);

    // Cancelled during the fit: the very next filter step ends it.
    const SavedAverageProject p;
    CountingReader reader(p.root());
    reader.cancelAtFitStep = 3;
    EXPECT_THROW(AggregateCorrectionPreview::derive(reader, "avg-1"), ReviewCancelled);
    // Exactly 3 means the fit did not swallow the exception and go on; one more step would make it
    // 4.
    EXPECT_EQ(reader.fitSteps, 3);
}

TEST(AggregateCorrectionPreview, ReaderWithoutASourceFileFailsWhileLoading) {
    const SavedAverageProject p;
    MemoryReader reader;
    const std::string averagePath = CaptureAggregatePersistence::evidencePath("avg-1");
    reader.files[averagePath] = testing::readBytes(p.root() / averagePath);
    reader.files["profile.json"] = p.profileText;
    // Supplies the left manifests but neither the right one nor the recordings and curves, so
    // loading has to run into an absent file.
    for (const AggregateSource& s : p.average.left.sources) reader.files[s.manifest_path] = testing::readBytes(p.root() / s.manifest_path);
    const std::string error = refusal([&] { AggregateCorrectionPreview::derive(reader, "avg-1"); });
    // Only the start of the message is checked, so the test does not depend on which absent file
    // is asked for first.
    EXPECT_NE(error.find("Unlisted snapshot dependency: "), std::string::npos) << error;
}

}  // namespace
}  // namespace velmora::core
