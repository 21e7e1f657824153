// What one "Update EQ" adds to "profile.json" and to the project folder (the
// profile and the earlier documents a continuation keeps beside it), for a
// session of updates with and without a target change between them. The
// reference, measured in the same run, is the update as it was: every
// revision copied whole onto one ever-growing profile.
#include "app/workflow/EqRevision.h"
#include "app/workflow/ProfileContinuation.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <benchmark/benchmark.h>

namespace
{

using namespace velmora;
using namespace velmora::app;

constexpr int updates = 24;

struct Growth
{
    double profileBytes = 0;  // "profile.json" after the last update, less after the first
    double projectBytes = 0;  // the same with the earlier documents
};

// `updates` updates after a first one; the target changes before each when
// `changed`. `copied` builds every revision as before: no reuse, no continuation.
Growth session(bool changed, bool copied)
{
    testing::SessionBuilder builder;
    builder.bothEars();
    const auto& measured = builder.workflow.session();
    auto target = testing::referenceTarget();
    std::optional<core::CalibrationProfile> profile;
    core::CalibrationWorkflow workflow = builder.workflow;
    std::size_t archived = 0;
    std::size_t firstBytes = 0;
    for (int round = 0; round <= updates; ++round)
    {
        if (changed && round > 0)
        {
            target.version = "round-" + std::to_string(round);
            for (auto& db : target.db)
                db += 0.01;
        }
        const auto preview = testing::previewFor(measured, target);
        auto fit = preview.fit;
        fit.version = "tavuno-ready-v2"; // as the refinement leaves it
        const RevisionInputs inputs { target, preview.correction, fit, {}, "eq-revision-" + std::to_string(round),
                                      "2026-12-19T10:00:00Z" };
        if (copied)
        {
            auto revision = previewRevision(workflow, profile, false, inputs);
            workflow = std::move(revision.workflow);
            profile = std::move(revision.profile);
        }
        else
        {
            auto update = appliedUpdate(workflow, profile, false, inputs);
            workflow = std::move(update.revision.workflow);
            profile = std::move(update.revision.profile);
            if (update.archived)
                archived += update.archived->text->size();
        }
        if (round == 0)
            firstBytes = core::ProfilePersistence::json(*profile).size();
    }
    const auto bytes = static_cast<double>(core::ProfilePersistence::json(*profile).size() - firstBytes);
    return { bytes / updates, (bytes + static_cast<double>(archived)) / updates };
}

void BM_ProfileGrowthPerUpdate(benchmark::State& state)
{
    const bool changed = state.range(0) != 0;
    Growth now;
    Growth before;
    for (auto _ : state)
    {
        now = session(changed, false);
        before = session(changed, true);
    }
    state.counters["profile_bytes_per_update"] = now.profileBytes;
    state.counters["project_bytes_per_update"] = now.projectBytes;
    state.counters["copied_bytes_per_update"] = before.profileBytes;
    state.counters["profile_vs_copied"] = now.profileBytes / before.profileBytes;
    state.counters["project_vs_copied"] = now.projectBytes / before.profileBytes;
    state.SetLabel(changed ? "target changed before each update" : "nothing changed between updates");
}
BENCHMARK(BM_ProfileGrowthPerUpdate)->ArgName("changed")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
