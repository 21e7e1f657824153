// Autosaves of a 20-take workspace while its target is edited: how long one
// takes and how much of it its syncs to the disk take, and how much of the
// disk the recovery root holds after 50 of them.
// The reference is an autosave that shares nothing with an earlier snapshot,
// which is what every autosave wrote before snapshots shared their files.

#include "app/project/FilePaths.h"
#include "app/project/ProjectTree.h"
#include "app/project/RecoverySnapshot.h"

#include "PlainArchiveTools.h"
#include "SyncClock.h"
#include "TwentyTakeWorkspace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The 20-take workspace with a target, written into new snapshot folders of one root.
struct Autosaves {
    fs::path root = fs::temp_directory_path() / ("velmora-autosave-bench-" + std::to_string(::getpid()));
    app::RecoverySnapshot snapshot;
    app::SnapshotBase last;
    int edits = 0;

    Autosaves() {
        app::removeFolder(root);
        snapshot.root = app::fileOf(root);
        snapshot.session = bench::twentyTakeSession();
        snapshot.target = core::TargetDefinition{};
        snapshot.target->id = "bench-target";
        snapshot.target->hz = {20.0, 1000.0, 20000.0};
        snapshot.target->db = {0.0, 0.0, 0.0};
    }
    ~Autosaves() { app::removeFolder(root); }

    // One target edit and its autosave; the time it took in seconds.
    double autosave(bool share) {
        snapshot.target->db[1] = 0.1 * ++edits;
        snapshot.folder = app::newSnapshotFolder(snapshot.root);
        const auto start = std::chrono::steady_clock::now();
        app::SnapshotBase none;
        const std::string result = app::writeRecoverySnapshot(snapshot, share ? last : none);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!result.empty()) throw std::runtime_error(result);
        return took.count();
    }
};

// One autosave after an edit, sharing the unchanged takes with the snapshot
// before it, against one that writes every take (the reference), both in this
// run; and the part of each spent syncing its files and folders to the disk
// before "latest" names it.
void BM_AutosaveAfterAnEdit(benchmark::State& state) {
    Autosaves a;
    a.autosave(true);
    double shared = 0.0, full = 0.0, sharedSync = 0.0, fullSync = 0.0;
    const auto synced = [](double& into, const auto& write) {
        const double before = bench::syncTimeSoFar().seconds;
        const double took = write();
        into += bench::syncTimeSoFar().seconds - before;
        return took;
    };
    for (auto _ : state) {
        shared += synced(sharedSync, [&] { return a.autosave(true); });
        full += synced(fullSync, [&] { return a.autosave(false); });
        a.autosave(true);  // the next one shares again with a snapshot of this run
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["shared_ms"] = 1000.0 * shared / runs;
    state.counters["full_ms"] = 1000.0 * full / runs;
    state.counters["shared_to_full"] = shared / full;
    state.counters["shared_sync_ms"] = 1000.0 * sharedSync / runs;
    state.counters["full_sync_ms"] = 1000.0 * fullSync / runs;
    state.counters["shared_sync_share"] = sharedSync / shared;
    state.counters["full_sync_share"] = fullSync / full;
}
BENCHMARK(BM_AutosaveAfterAnEdit)->Unit(benchmark::kMillisecond)->Iterations(3);

// The recovery root after 50 autosaves of edits, against 50 full copies, which
// is what it held before old snapshots were removed and unchanged files shared.
void BM_RecoveryRootAfterFiftyAutosaves(benchmark::State& state) {
    for (auto _ : state) {
        Autosaves a;
        a.autosave(true);
        const double snapshotMB = static_cast<double>(bench::diskBytes(a.root)) / 1e6;
        for (int i = 1; i < 50; ++i) a.autosave(true);
        const double rootMB = static_cast<double>(bench::diskBytes(a.root)) / 1e6;
        state.counters["root_MB"] = rootMB;
        state.counters["fifty_copies_MB"] = 50.0 * snapshotMB;
        state.counters["root_to_fifty_copies"] = rootMB / (50.0 * snapshotMB);
    }
}
BENCHMARK(BM_RecoveryRootAfterFiftyAutosaves)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
