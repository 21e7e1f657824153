// The bytes of the profile documents an evening of updates makes, pinned by
// their SHA-256 as the program wrote them before updates stopped copying the
// workflow and the continuation check stopped building the text: a fixed
// session (both ears, a Left repeat, an average of the three takes and four
// reshaped targets), its continuation and the revision after it.
#include "app/workflow/EqRevision.h"
#include "app/workflow/ProfileContinuation.h"

#include "core/evidence/Sha256.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

namespace velmora::app
{
namespace
{

using namespace testing;

TEST(ProfileBytes, AnEveningOfUpdatesWritesTheDocumentsItAlwaysWrote)
{
    SessionBuilder builder;
    builder.bothEars().capture(core::ChannelSide::Left, earMeasurement(1.5));
    const auto target = referenceTarget();
    const auto first = previewFor(builder.workflow.session(), target);
    auto last = previewRevision(builder.workflow, std::nullopt, false,
                                { target, first.correction, first.fit, {}, "eq-revision-0", "2026-12-17T11:00:00Z" });
    std::vector<core::CalibrationProfile> profiles { last.profile };
    const auto& records = last.profile.captures;
    const auto average = averageOf(builder.workflow.session(), { records[2], records[0], records[1] }, last.profile.profile_id);
    for (int round = 1; round <= 4; ++round)
    {
        const auto shaped = reshapedTarget(target, round);
        const auto preview = previewFor(builder.workflow.session(), shaped, average);
        auto update = appliedUpdate(last.workflow, last.profile, true,
                                    { shaped, preview.correction, preview.fit, average,
                                      "eq-revision-" + std::to_string(round), "2026-12-17T11:0" + std::to_string(round) + ":00Z" });
        last = std::move(update.revision);
    }
    profiles.push_back(last.profile);
    const auto archive = archiveOf(last.profile);
    const auto next = continuationOf(last.profile, archive, "eq-revision-5", "2026-12-17T11:10:00Z");
    profiles.push_back(next);
    const auto preview = previewFor(builder.workflow.session(), target, average);
    const auto joined = previewRevision(last.workflow, next, true,
                                        { target, preview.correction, preview.fit, average, "eq-revision-6",
                                          "2026-12-17T11:11:00Z" });
    profiles.push_back(joined.profile);

    const std::vector<std::string> pinned {
        "1f6827f1dff2463eb9225a1cff7451d1e2b2ced72947bce300c4b8faaa36f93f",
        "8d74611057c9cfdce1d383c1e140d262ca81126ff0f808384b939b346a0be6d4",
        "032f0efb8a6cff9a6da22ec094d793592d03fa973cb466869a2fb074330cca83",
        "3159fbfe6c344d9a5d5a3eff82a2e54f26762557ad51f6124a46d7f9203bf908",
    };
    ASSERT_EQ(profiles.size(), pinned.size());
    for (std::size_t i = 0; i < profiles.size(); ++i)
    {
        const auto document = core::ProfilePersistence::json(profiles[i]);
        EXPECT_EQ(core::sha256(document), pinned[i]) << "document " << i;
        EXPECT_EQ(core::ProfilePersistence::jsonSize(profiles[i]), document.size()) << "document " << i;
    }
}

} // namespace
} // namespace velmora::app
