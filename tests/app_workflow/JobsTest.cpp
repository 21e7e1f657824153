// The two background jobs of "Update EQ" run without a window: their bodies
// are called here directly, on threads where the window would start them.
#include "app/workflow/CorrectionPreviewJob.h"
#include "app/workflow/RefinementJob.h"

#include "platform/sim/Machine.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velmora::app
{
namespace
{

using namespace testing;

// The revision 7 and the prepareOnly flag are markers: the job must hand both back in its result,
// on failure as well as on success, so the receiver can tell which request an answer belongs to.
PreviewRequest requestFor(const core::CalibrationSession& session, std::shared_ptr<const core::CaptureAggregate> average = {})
{
    PreviewRequest request;
    request.measurement = session.measurement;
    request.target = referenceTarget();
    request.average = std::move(average);
    request.referencePlane = session.provenance.reference_plane;
    request.sensorMode = core::toString(session.provenance.sensor_mode);
    request.revision = 7;
    request.prepareOnly = true;
    return request;
}

TEST(PreviewJob, FitsUpToThirtyTwoFiltersPerEarUnderTheRollingDiscPolicy)
{
    SessionBuilder builder;
    builder.bothEars();
    auto request = requestFor(builder.workflow.session());
    // The async launch policy forces a separate thread, and get() waits for its result. An
    // exception that escaped the job would be thrown again here.
    const auto result = std::async(std::launch::async, runCorrectionPreview, request).get();

    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.revision, 7);
    EXPECT_TRUE(result.prepareOnly);
    EXPECT_EQ(result.correction.version, "qmx-rolling-disc-envelope-radius6-test-v3");
    EXPECT_EQ(result.fit.version, "tavuno-quick-v1");
    EXPECT_EQ(result.fit.capability_profile.id, "tavuno-adaptive-32-v1");
    EXPECT_EQ(result.fit.capability_profile.maximum_filters, 32);
    // The name speaks of 10 filters, but the limit is maximum_filters. The last check confirms it
    // by requiring more than 10 filters on the left ear.
    EXPECT_EQ(result.fit.capability_profile.name, "Generic constrained 10-filter PEQ");
    EXPECT_LE(result.fit.left.filters.size(), 32u);
    EXPECT_GT(result.fit.left.filters.size(), 10u);

    // The same request with the policy switched off selects a different correction, told apart by
    // its version. No thread is needed to see that.
    request.rollingDisc = false;
    EXPECT_EQ(runCorrectionPreview(request).correction.version, "qmx-notch-excess-k1-edge-hold-test-v2");
}

TEST(PreviewJob, FailuresEndTheJobWithTheirMessage)
{
    SessionBuilder builder;
    builder.bothEars();
    const auto& session = builder.workflow.session();

    auto unaligned = requestFor(session);
    unaligned.measurement.normalization.valid = false;

    // Only the right record is given a side; the left one keeps the default.
    core::CaptureRecord left, right;
    left.capture_id = "left-attempt-1";
    right.capture_id = "right-attempt-1";
    right.side = core::CaptureSide::Right;
    // Copied into an aggregate of its own so that a value can be altered after the averaging.
    auto tampered = std::make_shared<core::CaptureAggregate>(*averageOf(session, { left, right }, ""));
    // Shifts one mean value by 1 dB, so the average no longer agrees with the sources it was made
    // from.
    tampered->left.mean_db[100] += 1.0;
    auto withTampered = requestFor(session, tampered);

    auto unfit = requestFor(session);
    // Reduces the target to two points between 1000 and 2000 Hz, too narrow for the job to use.
    unfit.target.hz = { 1000.0, 2000.0 };
    unfit.target.db = { 0.0, 0.0 };

    for (const PreviewRequest* request : { &unaligned, &withTampered, &unfit })
    {
        // Declared outside the macro so that the checks below can read it. A failure is reported
        // in the error field and must not be thrown.
        PreviewResult result;
        EXPECT_NO_THROW(result = runCorrectionPreview(*request));
        EXPECT_NE(result.error, "");
        EXPECT_EQ(result.revision, 7);
        EXPECT_TRUE(result.prepareOnly);
        // A finished fit would carry "tavuno-quick-v1"; this is the version of a result that was
        // left untouched.
        EXPECT_EQ(result.fit.version, "constrained-peq-fit-v1"); // never reached
    }
    // Searching backwards from position 0 can match nowhere but at the start, so this is a test
    // for the prefix.
    EXPECT_EQ(runCorrectionPreview(withTampered).error.rfind("aggregate: ", 0), 0u);
}

struct Refinable
{
    // The correction and its quick fit are kept as copies, since the builder that produced them is
    // gone when the constructor ends.
    core::ContinuousCorrection correction;
    core::PeqFitResult fit;
    Refinable()
    {
        SessionBuilder builder;
        builder.bothEars();
        const auto preview = previewFor(builder.workflow.session(), referenceTarget());
        correction = preview.correction;
        fit = preview.fit;
    }
};

TEST(RefinementJob, PublishesTheFinalFitAndFinishesAtUtilityPriority)
{
    const Refinable input;
    auto mailbox = std::make_shared<RefinementMailbox>();
    mailbox->revision = 3;
    // The counter belongs to the simulated machine that all tests share, so the difference is
    // checked and not the total.
    const int qosBefore = sim::machine().qosCalls();
    // get() waits for the job to end, so the counter and the mailbox can be read without racing
    // it.
    std::async(std::launch::async, runRefinement, mailbox, input.correction, input.fit, 48000.0).get();

    EXPECT_EQ(sim::machine().qosCalls(), qosBefore + 1);
    const auto take = takeFromMailbox(*mailbox);
    EXPECT_TRUE(take.finished);
    EXPECT_EQ(take.error, "");
    ASSERT_TRUE(take.fit.has_value());
    EXPECT_EQ(take.fit->version, "tavuno-ready-v2");
    EXPECT_EQ(take.fit->capability_profile.id, "tavuno-adaptive-32-v1");
    // Refinement may leave the error of the quick fit as it is, but must not make it larger.
    EXPECT_LE(take.fit->left.rms_error_db, input.fit.left.rms_error_db);
    EXPECT_EQ(mailbox->revision, 3);
    // The slot is empty once taken.
    EXPECT_FALSE(takeFromMailbox(*mailbox).fit.has_value());
}

// At the caller's priority the refinement asks for no class and ends in the same fit.
TEST(RefinementJob, AtTheCallersPriorityItRefinesAlike)
{
    const Refinable input;
    auto lowered = std::make_shared<RefinementMailbox>();
    auto own = std::make_shared<RefinementMailbox>();
    runRefinement(lowered, input.correction, input.fit, 48000.0);
    // Read after the first run, whose own priority request would otherwise be counted against the
    // second.
    const int qosBefore = sim::machine().qosCalls();
    refineThroughMailbox(own, input.correction, input.fit, 48000.0);

    EXPECT_EQ(sim::machine().qosCalls(), qosBefore);
    const auto expected = takeFromMailbox(*lowered);
    const auto take = takeFromMailbox(*own);
    EXPECT_TRUE(take.finished);
    EXPECT_EQ(take.error, "");
    ASSERT_TRUE(expected.fit && take.fit);
    EXPECT_EQ(take.fit->version, expected.fit->version);
    EXPECT_EQ(take.fit->left.filters.size(), expected.fit->left.filters.size());
    // The fitted curves are compared exactly, which relies on the refinement giving identical
    // values for identical inputs.
    EXPECT_EQ(take.fit->left.fitted_db, expected.fit->left.fitted_db);
    EXPECT_EQ(take.fit->right.fitted_db, expected.fit->right.fitted_db);
}

TEST(RefinementJob, ACancelStopsItAtTheNextCheckpointAsSuperseded)
{
    const Refinable input;
    // Cancelled before it starts: nothing is ever published.
    auto early = std::make_shared<RefinementMailbox>();
    // Set before the job starts, so its first checkpoint ends it with no fit published.
    early->cancelled = true;
    runRefinement(early, input.correction, input.fit, 48000.0);
    auto take = takeFromMailbox(*early);
    EXPECT_TRUE(take.finished);
    EXPECT_EQ(take.error, "Superseded");
    EXPECT_FALSE(take.fit.has_value());

    // Cancelled while running, once it has published an interim fit.
    auto mailbox = std::make_shared<RefinementMailbox>();
    std::thread job(runRefinement, mailbox, input.correction, input.fit, 48000.0);
    // Polls until a fit has been published. The lock is released at the end of each pass so that
    // the job can get in to publish, and the finished flag is tested too, so the loop cannot hang
    // if the job ends first.
    for (;;)
    {
        const std::lock_guard lock(mailbox->mutex);
        if (mailbox->improvedFit || mailbox->finished)
            break;
    }
    mailbox->cancelled = true;
    // Joining before the mailbox is read makes sure that the job has written its final state.
    job.join();
    take = takeFromMailbox(*mailbox);
    EXPECT_TRUE(take.finished);
    EXPECT_EQ(take.error, "Superseded");
    // A cancelled job may leave its last interim fit in the slot. Its version must then be the
    // interim one, never the final.
    if (take.fit)
    {
        EXPECT_EQ(take.fit->version, "tavuno-optimising-v1");
    }
}

TEST(RefinementJob, NothingToRefineEndsWithTheRefinementsOwnMessage)
{
    auto mailbox = std::make_shared<RefinementMailbox>();
    // An empty correction and fit are reported through the mailbox like any other failure: the job
    // still finishes and throws nothing to the caller.
    runRefinement(mailbox, core::ContinuousCorrection {}, core::PeqFitResult {}, 48000.0);
    const auto take = takeFromMailbox(*mailbox);
    EXPECT_TRUE(take.finished);
    EXPECT_EQ(take.error, "No correction to refine");
    EXPECT_FALSE(take.fit.has_value());
}

} // namespace
} // namespace velmora::app
