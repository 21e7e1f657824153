// An update built on a workflow whose recordings are lent makes what one built
// on a whole copy makes, and a failed one leaves the workflow whole.
#include "app/workflow/EqRevision.h"
#include "app/workflow/LentRecordings.h"

#include "core/profile/ProfilePersistence.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

namespace velmora::app
{
namespace
{

using namespace testing;

// Recordings of their own on every take and ear, so that a mix-up shows.
void record(core::ChannelMeasurement& m, float mark)
{
    // Each array has its own length and its own offset from the mark, so a swap between arrays
    // shows as clearly as one between takes. A mark of 1 gives values of 1, 1.5 and 1.25.
    m.raw_recording.assign(4000, mark);
    m.complete_deconvolution.assign(3000, mark + 0.5);
    m.linear_ir.assign(2000, mark + 0.25);
}

core::CalibrationWorkflow recordedSession()
{
    SessionBuilder builder;
    builder.bothEars().capture(core::ChannelSide::Left, earMeasurement(1.5));
    auto& session = builder.workflow.session();
    // The three takes get the marks 1, 2 and 3, and their excitations the negated values.
    float mark = 1.0f;
    for (auto& take : session.captures)
    {
        record(take.measurement, mark);
        take.excitation.assign(1000, -mark);
        mark += 1.0f;
    }
    // The ears' own differ from their takes', so an update from an average must replace them.
    record(session.measurement.left, 10.0f);
    record(session.measurement.right, 11.0f);
    session.measurement.excitation.assign(1000, 0.125f);
    return builder.workflow;
}

// Compares everything that could go astray in lending: each take's arrays, the ears' own arrays,
// the excitations and the ids of the selected takes. The response curves are included as well, so
// a difference outside the recordings is also noticed.
void expectSameRecordings(const core::CalibrationSession& a, const core::CalibrationSession& b, const std::string& what)
{
    // Stops the helper if the counts differ, since the loop below indexes both lists by the length
    // of the first.
    ASSERT_EQ(a.captures.size(), b.captures.size()) << what;
    const auto same = [&](const core::ChannelMeasurement& x, const core::ChannelMeasurement& y, const std::string& part) {
        EXPECT_EQ(x.raw_recording, y.raw_recording) << what << ": " << part;
        EXPECT_EQ(x.complete_deconvolution, y.complete_deconvolution) << what << ": " << part;
        EXPECT_EQ(x.linear_ir, y.linear_ir) << what << ": " << part;
        EXPECT_EQ(x.response.magnitude_db, y.response.magnitude_db) << what << ": " << part;
    };
    for (std::size_t i = 0; i < a.captures.size(); ++i)
    {
        same(a.captures[i].measurement, b.captures[i].measurement, a.captures[i].id);
        EXPECT_EQ(a.captures[i].excitation, b.captures[i].excitation) << what << ": " << a.captures[i].id;
    }
    same(a.measurement.left, b.measurement.left, "left ear");
    same(a.measurement.right, b.measurement.right, "right ear");
    EXPECT_EQ(a.measurement.excitation, b.measurement.excitation) << what;
    EXPECT_EQ(a.leftId, b.leftId) << what;
    EXPECT_EQ(a.rightId, b.rightId) << what;
}

TEST(LentRecordings, AnUpdateOnLentRecordingsMakesWhatAWholeCopyMakes)
{
    const auto measured = recordedSession();
    const auto target = referenceTarget();
    const auto plain = previewFor(measured.session(), target);
    // Gives both variants a profile to build on and supplies the capture records for the average.
    const auto base = previewRevision(measured, std::nullopt, false,
                                      { target, plain.correction, plain.fit, {}, "eq-revision-0", "2026-12-17T11:00:00Z" });
    const auto& records = base.profile.captures;
    const auto average = averageOf(base.workflow.session(), { records[2], records[0], records[1] }, base.profile.profile_id);
    const auto averaged = previewFor(base.workflow.session(), target, average);
    // The preview is held by reference, so it must outlive the loop. Both previews are locals of
    // the test and do.
    struct Case
    {
        const char* name;
        std::shared_ptr<const core::CaptureAggregate> average;
        const PreviewResult& preview;
    };
    for (const Case& c : { Case { "plain", nullptr, plain }, Case { "from an average", average, averaged } })
    {
        const RevisionInputs inputs { target, c.preview.correction, c.preview.fit, c.average, "eq-revision-1",
                                      "2026-12-17T11:01:00Z" };
        // The reference result, built from the base workflow while its recordings are all in
        // place.
        const auto whole = appliedUpdate(base.workflow, base.profile, true, inputs);

        // Lending acts on a copy, so the base workflow still has its recordings in the second
        // round.
        auto owner = base.workflow;
        // Must come before the update, which is then built on a workflow without its recordings;
        // handTo afterwards gives them to the new revision.
        LentRecordings lent(owner);
        auto update = appliedUpdate(owner, base.profile, true, inputs);
        // The flag says whether the update came from an average, in which case the ears get the
        // recordings of the selected takes instead of keeping their own.
        lent.handTo(update.revision.workflow, update.average != nullptr);

        EXPECT_EQ(core::ProfilePersistence::json(update.revision.profile), core::ProfilePersistence::json(whole.revision.profile))
            << c.name;
        expectSameRecordings(update.revision.workflow.session(), whole.revision.workflow.session(), c.name);
        const auto& ears = update.revision.workflow.session().measurement;
        // The left ear's own recording is filled with 10 and those of the takes with 1 to 3.
        // Finding 10 at the front therefore means that the ear kept its own, which is right only
        // without an average.
        EXPECT_EQ(ears.left.raw_recording.front() == 10.0f, c.average == nullptr) << c.name;
    }
}

TEST(LentRecordings, AFailedUpdateLeavesTheWorkflowWhole)
{
    const auto measured = recordedSession();
    const auto target = referenceTarget();
    const auto preview = previewFor(measured.session(), target);
    // An average whose one left source names a take that the session does not have, so the update
    // fails after the recordings have been lent.
    auto stranger = std::make_shared<core::CaptureAggregate>();
    stranger->left.sources.resize(1);
    stranger->left.sources[0].capture.capture_id = "no-such-take";
    auto owner = measured;
    {
        // The inner block ends the lending before the comparison below. By then the owner must
        // have its recordings back, although no hand-over took place.
        LentRecordings lent(owner);
        EXPECT_ANY_THROW(previewRevision(owner, std::nullopt, false,
                                         { target, preview.correction, preview.fit, stranger, "eq-revision-1",
                                           "2026-12-17T11:01:00Z" }));
    }
    expectSameRecordings(owner.session(), measured.session(), "after a failed update");

    // A revision of other takes is refused before anything moves.
    auto other = recordedSession();
    // Leaves two takes against the owner's three, so the recordings cannot be matched to them.
    other.session().captures.pop_back();
    {
        LentRecordings lent(owner);
        EXPECT_THROW(lent.handTo(other, false), std::logic_error);
    }
    // The owner is the same workflow that went through the failed update, so it must have come
    // through both lendings unchanged.
    expectSameRecordings(owner.session(), measured.session(), "after a refused hand-over");
}

} // namespace
} // namespace velmora::app
