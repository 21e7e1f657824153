// How often the evidence work of one operation hashes the bytes it must prove, on
// a 20-take project, with the SHA extensions masked as on a processor without them:
//
//   build/rel/bench/review/review_benchmarks --benchmark_filter=Passes
//
// The process sets OPENSSL_ia32cap to mask them and starts itself again before
// libcrypto reads the processor's features; an OPENSSL_ia32cap already set is
// kept, and VELMORA_BENCH_ALL_FEATURES=1 measures the processor as it is.
//
// "hash_passes" is the CPU time spent hashing (every thread) divided by the CPU
// time of one SHA-256 pass over the bytes the operation must prove, measured in
// the same run on one thread. Goals: 2.5 or less for the inventory check, 1.5 or
// less for the others (among them a save from the folder of the save before).
// "vs_sha256sum" is the inventory check's wall time over `sha256sum` of the
// same files run in parallel (xargs -P), 2 or less.
#include <benchmark/benchmark.h>

#include "app/project/FilePaths.h"
#include "app/project/ProjectFolderWriter.h"
#include "app/project/ProjectOpen.h"
#include "app/project/ProjectTree.h"
#include "app/project/TavunoDocument.h"
#include "app/review/ReviewExecutor.h"
#include "app/review/SealedNativeInventory.h"
#include "core/evidence/Sha256.h"

#include "bench/project/TwentyTakeWorkspace.h"
#include "tests/app_review/ProjectFixture.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Before main and before libcrypto's first digest: mask the SHA extensions (bit
// 29 of CPUID leaf 7's EBX word) and start again, so libcrypto reads the mask.
const bool masked = [] {
    if (std::getenv("OPENSSL_ia32cap") != nullptr) return true;
    if (std::getenv("VELMORA_BENCH_ALL_FEATURES") != nullptr) return false;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        words.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::setenv("OPENSSL_ia32cap", ":~0x20000000", 1);
    ::execv("/proc/self/exe", argv.data());
    return false;  // could not start again: the processor as it is
}();

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CPU seconds of one SHA-256 pass over the files on one thread, their bytes
// already in memory; the best of three.
double onePassSeconds(const std::vector<fs::path>& files) {
    std::vector<std::string> contents;
    for (const fs::path& file : files) contents.push_back(fileBytes(file));
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double start = threadCpuSeconds();
        for (const std::string& bytes : contents) benchmark::DoNotOptimize(core::sha256(bytes));
        best = std::min(best, threadCpuSeconds() - start);
    }
    return best;
}

std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

std::uint64_t bytesOf(const std::vector<fs::path>& files) {
    std::uint64_t total = 0;
    for (const fs::path& file : files) total += fs::file_size(file);
    return total;
}

// Hashing done while it lives, in CPU seconds over all threads.
class HashWork {
public:
    HashWork() {
        core::detail::resetHashWork();
        core::detail::countHashWork(true);
    }
    ~HashWork() { core::detail::countHashWork(false); }
    double seconds() const { return double(core::detail::hashWork().cpuNanoseconds) * 1e-9; }
    std::uint64_t bytes() const { return core::detail::hashWork().bytes; }
};

void report(benchmark::State& state, double hashing, std::uint64_t hashed, const std::vector<fs::path>& proved) {
    const double n = static_cast<double>(state.iterations());
    const double pass = onePassSeconds(proved);
    state.counters["proved_MB"] = double(bytesOf(proved)) / 1e6;
    state.counters["hashed_MB"] = double(hashed) / n / 1e6;
    state.counters["one_pass_ms"] = pass * 1e3;
    state.counters["hash_passes"] = hashing / n / pass;
    state.SetLabel(std::getenv("OPENSSL_ia32cap") ? std::string("OPENSSL_ia32cap=") + std::getenv("OPENSSL_ia32cap")
                                                  : "processor as it is");
}

// ---- the take review's work on a project of 20 measured takes ----

// Takes with their provenance and a profile that accepted the first pair, as the
// take review's tests write them, 20 default-length takes of about 15 MB each.
struct TakeReviewProject {
    core::testing::EvidenceProject project{core::testing::TakeLength::defaultSweep()};
    std::vector<std::string> takes;

    TakeReviewProject() {
        for (int i = 0; i < 20; ++i) {
            const std::string side = i % 2 == 0 ? "left" : "right";
            takes.push_back(side + "-attempt-" + std::to_string(i / 2 + 1));
            project.addTake(takes.back(), side, 0.1 * i, core::testing::goodProvenance(takes.back(), side));
        }
        core::testing::writeCorrectableProfile(project, takes[0], takes[1]);
    }

    core::ReviewRequest request(const std::string& id, int kind, std::uint64_t epoch) const {
        core::ReviewRequest r;
        r.root = project.canonicalRoot();
        r.requestId = id;
        r.projectEpoch = epoch;
        r.kind = kind;
        return r;
    }
    core::ReviewRequest averageRequest(const std::string& id, const std::string& averageId,
                                       const std::string& fingerprint, int kind, std::uint64_t epoch) const {
        core::ReviewRequest r = request(id, kind, epoch);
        r.aggregateId = averageId;
        r.selectionFingerprint = fingerprint;
        r.captureIds = takes;
        return r;
    }
    std::vector<core::AggregateSelectionEvent> selection() const {
        std::vector<core::AggregateSelectionEvent> events;
        for (const std::string& id : takes)
            events.push_back({"event-" + id, id, "2026-12-17T10:20:00Z", "include", "Explicit take selection",
                              "Tavuno measurement takes"});
        return events;
    }
};

TakeReviewProject& takeReviewProject() {
    static TakeReviewProject p;
    return p;
}

std::vector<fs::path> sealedFiles(const app::SealedNativeInventory& inventory) {
    std::vector<fs::path> files;
    for (const auto& [path, facts] : inventory.snapshot->evidence)
        if (facts.present) files.push_back(inventory.root() / path);
    return files;
}

// Waits for a job as the take review's timer does, without holding the
// mailbox's lock all the time as a spinning poll would (the worker takes it at
// every progress step).
app::testing::MailboxView awaitJob(app::ReviewMailbox& box) {
    for (;;) {
        app::testing::MailboxView view = app::testing::look(box);
        if (view.done) return view;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Seconds from the submission to the end of each stage of the last inventory
// check: listed, sealed, qualified (the project recovered from the seal).
std::array<double, 3> stageSeconds{};

// Waits for the job's end, then moves its inventory out: a copy of a recovered
// 20-take project costs more than the replays it follows.
app::NativeInventoryResult awaitInventory(app::ReviewMailbox& box) {
    for (;;) {
        {
            const std::lock_guard lock(box.mutex);
            if (box.done) return box.inventory ? std::move(*box.inventory) : app::NativeInventoryResult{};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

app::NativeInventoryResult inventoryCheck(app::ReviewExecutor& executor, const std::string& id) {
    const auto start = Clock::now();
    app::ReviewExecutor::Hooks hooks;
    hooks.onInventoryStage = [start](app::InventoryStage stage) {
        const auto index = static_cast<std::size_t>(stage);
        if (index < stageSeconds.size()) stageSeconds[index] = secondsSince(start);
    };
    const auto box = executor.submit(takeReviewProject().request(id, 0, executor.registry().epoch()), hooks, std::nullopt);
    return awaitInventory(*box);
}

// Seconds of `sha256sum` over the files, one process per core.
double parallelSha256sum(const std::vector<fs::path>& files, const fs::path& list) {
    {
        std::ofstream out(list, std::ios::binary);
        for (const fs::path& file : files) out << file.native() << '\0';
    }
    const std::string command = "xargs -0 -P " + std::to_string(std::max(1u, std::thread::hardware_concurrency())) +
                                " -n 4 sha256sum < '" + list.string() + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    return secondsSince(start);
}

void InventoryCheckPasses(benchmark::State& state) {
    app::ReviewExecutor executor;
    takeReviewProject();
    std::shared_ptr<const app::SealedNativeInventory> sealed;
    double hashing = 0, wall = 0, reference = 0;
    std::uint64_t hashed = 0;
    int n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        app::NativeInventoryResult result;
        {
            const HashWork work;
            result = inventoryCheck(executor, "inventory-" + std::to_string(n++));
            hashing += work.seconds();
            hashed += work.bytes();
        }
        const double took = secondsSince(start);
        wall += took;
        state.SetIterationTime(took);
        if (result.status != 0) {
            state.SkipWithError(result.message.c_str());
            return;
        }
        sealed = result.inventory;
        reference += parallelSha256sum(sealedFiles(*sealed), takeReviewProject().project.root() / ".." / "files.list");
    }
    report(state, hashing, hashed, sealedFiles(*sealed));
    state.counters["listed_ms"] = stageSeconds[0] * 1e3;
    state.counters["sealed_ms"] = stageSeconds[1] * 1e3;
    state.counters["qualified_ms"] = stageSeconds[2] * 1e3;
    state.counters["sha256sum_P_ms"] = reference / n * 1e3;
    state.counters["vs_sha256sum"] = reference > 0 ? wall / reference : 0;
}
BENCHMARK(InventoryCheckPasses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// An average derived from every take of a checked inventory, prepared and saved.
void AverageWithSavePasses(benchmark::State& state) {
    TakeReviewProject& p = takeReviewProject();
    app::ReviewExecutor executor;
    const std::uint64_t epoch = executor.registry().epoch();
    const app::NativeInventoryResult checked = inventoryCheck(executor, "inventory");
    if (checked.status != 0) {
        state.SkipWithError(checked.message.c_str());
        return;
    }
    const auto sealed = checked.inventory;
    double hashing = 0;
    std::uint64_t hashed = 0;
    std::vector<fs::path> proved;
    int n = 0;
    for (auto _ : state) {
        const std::string averageId = "average-" + std::to_string(n++);
        const HashWork work;
        app::AverageJob derive;
        derive.inventory = sealed;
        derive.selection = p.selection();
        derive.createdUtc = "2026-12-17T11:00:00Z";
        const auto derived =
            awaitJob(*executor.submit(p.averageRequest("derive", averageId, "", 1, epoch), {}, derive));
        if (!derived.average || derived.average->status != 0) {
            state.SkipWithError(derived.average ? derived.average->message.c_str() : derived.detail.c_str());
            return;
        }
        const auto average = derived.average->average;
        app::AverageJob prepare;
        prepare.inventory = sealed;
        prepare.aggregate = average;
        const core::ReviewRequest saveRequest =
            p.averageRequest("save", averageId, average->selection_fingerprint, 1, epoch);
        const auto prepared = awaitJob(*executor.submit(saveRequest, {}, prepare));
        if (!prepared.average || prepared.average->status != 0) {
            state.SkipWithError(prepared.average ? prepared.average->message.c_str() : prepared.detail.c_str());
            return;
        }
        const auto saved = app::testing::awaitFinished(executor, executor.submitDeferredSave(saveRequest, average, sealed, {}));
        if (saved.state != app::SaveCommitRegistry::Committed) {
            state.SkipWithError(saved.message.c_str());
            return;
        }
        hashing += work.seconds();
        hashed += work.bytes();
        executor.acknowledgeSave(saved.record);  // the receipt's bytes count against the registry's budget
        proved = sealedFiles(*sealed);
        proved.push_back(p.project.canonicalRoot() / core::CaptureAggregatePersistence::evidencePath(averageId));
    }
    report(state, hashing, hashed, proved);
}
BENCHMARK(AverageWithSavePasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- saving and opening the 20-take workspace as a project ----

struct SavedWorkspace {
    fs::path scratch = fs::temp_directory_path() / ("velmora-hash-passes-" + std::to_string(::getpid()));
    fs::path archive = scratch / "bench.vltavuno";
    fs::path workspaces = scratch / "Workspaces";
    app::ProjectWorkspace workspace;
    app::ProjectWriters writers{[](const juce::File&) {}, [](const juce::File&) {}, nullptr, [] { return std::string("now"); }};

    SavedWorkspace() {
        fs::remove_all(scratch);
        fs::create_directories(workspaces);
        workspace.session = bench::twentyTakeSession();
    }
    ~SavedWorkspace() { fs::remove_all(scratch); }
};

SavedWorkspace& savedWorkspace() {
    static SavedWorkspace w;
    return w;
}

// Saves `workspace` once per iteration and reports the hashing against the
// last save's folder, which stays until its files were counted and hashed once.
void reportSavePasses(benchmark::State& state, SavedWorkspace& w, const app::ProjectWorkspace& workspace) {
    double hashing = 0;
    std::uint64_t hashed = 0;
    fs::path folder;
    for (auto _ : state) {
        if (!folder.empty()) {
            state.PauseTiming();
            app::removeFolder(folder);
            state.ResumeTiming();
        }
        const HashWork work;
        const app::SavedProject saved =
            app::saveProject(workspace, app::fileOf(w.archive), app::fileOf(w.workspaces), w.writers);
        hashing += work.seconds();
        hashed += work.bytes();
        folder = app::pathOf(saved.folder);
    }
    std::vector<fs::path> proved = filesUnder(folder);
    report(state, hashing, hashed, proved);
    app::removeFolder(folder);
}

void ProjectSavePasses(benchmark::State& state) {
    SavedWorkspace& w = savedWorkspace();
    reportSavePasses(state, w, w.workspace);
}
BENCHMARK(ProjectSavePasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A save from the folder of the save before, as after an open: the takes are
// carried over from there, not written again.
void ProjectResavePasses(benchmark::State& state) {
    SavedWorkspace& w = savedWorkspace();
    const app::SavedProject first =
        app::saveProject(w.workspace, app::fileOf(w.archive), app::fileOf(w.workspaces), w.writers);
    app::ProjectWorkspace again = first.workspace;
    for (core::CaptureEvidence& take : again.session.captures) take.source = app::pathOf(first.folder).string();
    reportSavePasses(state, w, again);
    app::removeFolder(app::pathOf(first.folder));
}
BENCHMARK(ProjectResavePasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void ProjectOpenPasses(benchmark::State& state) {
    SavedWorkspace& w = savedWorkspace();
    if (!fs::exists(w.archive)) {
        const app::SavedProject saved =
            app::saveProject(w.workspace, app::fileOf(w.archive), app::fileOf(w.workspaces), w.writers);
        app::removeFolder(app::pathOf(saved.folder));
    }
    double hashing = 0;
    std::uint64_t hashed = 0;
    fs::path folder;
    for (auto _ : state) {
        if (!folder.empty()) {
            state.PauseTiming();
            app::removeFolder(folder);
            state.ResumeTiming();
        }
        const HashWork work;
        const app::NativeProject opened = app::openProject(app::fileOf(w.archive), app::fileOf(w.workspaces));
        hashing += work.seconds();
        hashed += work.bytes();
        folder = opened.root;
        if (opened.takes.size() != 20) state.SkipWithError("the project did not open whole");
    }
    std::vector<fs::path> proved = filesUnder(folder);
    report(state, hashing, hashed, proved);
    app::removeFolder(folder);
}
BENCHMARK(ProjectOpenPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

namespace {
// One replay of the 20-take inventory's snapshot (second argument 0) or the
// inventory's whole replay, snapshot and membership twice (1), with a progress
// callback that takes a lock as the worker's does (first argument 1) or none (0).
void ReplayOfTheInventory(benchmark::State& state) {
    app::ReviewExecutor executor;
    const app::NativeInventoryResult checked = inventoryCheck(executor, "inventory");
    if (checked.status != 0) {
        state.SkipWithError(checked.message.c_str());
        return;
    }
    std::mutex box;
    std::string status;
    core::ReviewProgress progress;
    if (state.range(0) == 1)
        progress = [&](core::ReviewStage, const std::string&, std::uint64_t) {
            const std::lock_guard lock(box);
            status = "Replaying evidence";
        };
    for (auto _ : state) {
        const core::ReviewResult replay = state.range(1) == 0
                                              ? core::ReviewSnapshots::revalidate(*checked.inventory->snapshot, nullptr, progress)
                                              : checked.inventory->revalidate(nullptr, progress);
        if (replay.status != 1) state.SkipWithError(replay.message.c_str());
    }
}
}  // namespace
BENCHMARK(ReplayOfTheInventory)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
