// Saving and opening a 20-take project whose take folders are full size.

#include "app/project/FilePaths.h"
#include "app/project/ProjectFolderWriter.h"
#include "app/project/ProjectOpen.h"
#include "app/project/ProjectTree.h"
#include "app/project/TavunoDocument.h"

#include "TwentyTakeWorkspace.h"

#include "PlainArchiveTools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The 20-take staging folder, written once by the project folder writer.
struct Project {
    fs::path scratch = fs::temp_directory_path() / ("velmora-project-bench-" + std::to_string(::getpid()));
    fs::path folder = scratch / "project";
    fs::path archive = scratch / "bench.vltavuno";
    fs::path workspaces = scratch / "Workspaces";
    app::ProjectWorkspace workspace;
    app::ProjectWriters writers{[](const juce::File&) {}, [](const juce::File&) {}, nullptr, [] { return std::string("now"); }};

    Project() {
        fs::remove_all(scratch);
        workspace.session = bench::twentyTakeSession();
        app::ProjectWorkspace copy = workspace;
        app::writeProjectFolder(copy, app::fileOf(folder), writers);
        app::TavunoDocument::save(app::fileOf(folder), app::fileOf(archive));
    }
    ~Project() { fs::remove_all(scratch); }
};

Project& project() {
    static Project p;
    return p;
}

std::uint64_t folderBytes(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

void BM_PackTwentyTakeProject(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) app::TavunoDocument::save(app::fileOf(p.folder), app::fileOf(p.archive));
    state.counters["folder_MB"] = double(folderBytes(p.folder)) / 1e6;
    state.counters["archive_MB"] = double(fs::file_size(p.archive)) / 1e6;
}
BENCHMARK(BM_PackTwentyTakeProject)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole save: a fresh staging folder with every take written, then packed.
void BM_SaveTwentyTakeProject(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) {
        const app::SavedProject saved =
            app::saveProject(p.workspace, app::fileOf(p.archive), app::fileOf(p.workspaces), p.writers);
        state.PauseTiming();
        app::removeFolder(app::pathOf(saved.folder));
        state.ResumeTiming();
    }
    state.counters["archive_MB"] = double(fs::file_size(p.archive)) / 1e6;
}
BENCHMARK(BM_SaveTwentyTakeProject)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UnpackTwentyTakeProject(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) {
        const juce::File opened = app::TavunoDocument::unpack(app::fileOf(p.archive), app::fileOf(p.workspaces));
        state.PauseTiming();
        app::removeFolder(app::pathOf(opened));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UnpackTwentyTakeProject)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reopening as the window does before it takes a project over: unpacked,
// every digest proved and noted, the native project read and its session and
// workflow built, while the files of its measurement are proved beside it.
void BM_ReopenTwentyTakeProject(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) {
        std::optional<app::LastProjectFolder> unpacked;
        std::optional<app::SourceArchive> read;
        app::NativeProject opened = app::openProject(app::fileOf(p.archive), app::fileOf(p.workspaces), unpacked, read);
        const fs::path folder = opened.root;
        const app::ReopenedProject reopened = app::reopenNativeProject(std::move(opened));
        benchmark::DoNotOptimize(reopened.workflow.session().captures.size());
        state.PauseTiming();
        if (reopened.workflow.session().captures.size() != 20) state.SkipWithError("the project did not reopen whole");
        if (unpacked) unpacked->measurement.wait();
        unpacked.reset();
        app::removeFolder(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReopenTwentyTakeProject)->Unit(benchmark::kMillisecond)->Iterations(3);

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The pack beside a plain parallel deflate of the same folder (every file,
// duplicates included), alternating in each iteration so the shared
// machine's load weighs on both alike.
void BM_PackAgainstParallelDeflate(benchmark::State& state) {
    Project& p = project();
    double pack = 0.0, reference = 0.0, peak = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            const bench::PeakMemory memory;
            app::TavunoDocument::save(app::fileOf(p.folder), app::fileOf(p.archive));
            peak = std::max(peak, memory.peakMegabytes());
        }
        const double packed = secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(bench::parallelDeflate(p.folder));
        reference += secondsSince(start);
        pack += packed;
        state.SetIterationTime(packed);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parallel_deflate_ms"] = reference / n * 1e3;
    state.counters["ratio"] = pack / reference;
    state.counters["peak_heap_MB"] = peak;
}
BENCHMARK(BM_PackAgainstParallelDeflate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The whole save beside `tar | pigz -6` of the folder it writes, alternating in
// each iteration as above. Without SHA instructions the goal is 1.5 or less:
// run with OPENSSL_ia32cap=":~0x20000000" to mask them.
void BM_SaveAgainstTarPigz(benchmark::State& state) {
    Project& p = project();
    const fs::path out = p.scratch / "plain.tar.gz";
    double save = 0.0, reference = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        const app::SavedProject saved =
            app::saveProject(p.workspace, app::fileOf(p.archive), app::fileOf(p.workspaces), p.writers);
        const double saving = secondsSince(start);
        const fs::path folder = app::pathOf(saved.folder);
        start = Clock::now();
        if (!bench::runCommand("tar c -C '" + folder.string() + "' . | pigz -6 > '" + out.string() + "'"))
            state.SkipWithError("tar | pigz failed");
        reference += secondsSince(start);
        app::removeFolder(folder);
        save += saving;
        state.SetIterationTime(saving);
    }
    fs::remove(out);
    const double n = static_cast<double>(state.iterations());
    state.counters["tar_pigz_ms"] = reference / n * 1e3;
    state.counters["ratio"] = save / reference;
}
BENCHMARK(BM_SaveAgainstTarPigz)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Opening as the window does (unpacked, every digest proved and noted, the
// native project read) beside a plain parallel unzip of the same archive that
// hashes what it writes. The proof of its measurement's files, which runs on
// beside the window, is waited for before the reference runs.
void BM_OpenAgainstParallelUnzipAndHash(benchmark::State& state) {
    Project& p = project();
    double open = 0.0, reference = 0.0, peak = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        fs::path folder;
        std::optional<app::LastProjectFolder> unpacked;
        std::optional<app::SourceArchive> read;
        {
            const bench::PeakMemory memory;
            const app::NativeProject opened =
                app::openProject(app::fileOf(p.archive), app::fileOf(p.workspaces), unpacked, read);
            folder = opened.root;
            if (opened.takes.size() != 20) state.SkipWithError("the project did not open whole");
            peak = std::max(peak, memory.peakMegabytes());
        }
        const double opening = secondsSince(start);
        // What the window waits for ends here; the proof of the measurement's files goes on beside it.
        if (unpacked) unpacked->measurement.wait();
        app::removeFolder(folder);
        start = Clock::now();
        const fs::path plain = p.scratch / "plain-unzip";
        benchmark::DoNotOptimize(bench::parallelUnzipAndHash(p.archive, plain));
        reference += secondsSince(start);
        app::removeFolder(plain);
        open += opening;
        state.SetIterationTime(opening);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parallel_unzip_hash_ms"] = reference / n * 1e3;
    state.counters["ratio"] = open / reference;
    state.counters["peak_heap_MB"] = peak;
}
BENCHMARK(BM_OpenAgainstParallelUnzipAndHash)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The standard tools on the same folder: one core, and one core per thread.
void BM_ZipLevel6(benchmark::State& state) {
    Project& p = project();
    const fs::path out = p.scratch / "plain.zip";
    for (auto _ : state) {
        fs::remove(out);
        if (!bench::runCommand("cd '" + p.folder.string() + "' && zip -6 -r -q -X '" + out.string() + "' ."))
            state.SkipWithError("zip failed");
    }
    fs::remove(out);
}
BENCHMARK(BM_ZipLevel6)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TarPigzLevel6(benchmark::State& state) {
    Project& p = project();
    const fs::path out = p.scratch / "plain.tar.gz";
    for (auto _ : state)
        if (!bench::runCommand("tar c -C '" + p.folder.string() + "' . | pigz -6 > '" + out.string() + "'"))
            state.SkipWithError("tar | pigz failed");
    fs::remove(out);
}
BENCHMARK(BM_TarPigzLevel6)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
