// Saving and opening a 20-take project whose take folders are full size.

#include "app/project/FileStreams.h"
#include "app/project/ProjectFolderWriter.h"
#include "app/project/ProjectOpen.h"
#include "app/project/ProjectTree.h"
#include "app/project/TavunoDocument.h"

#include "TwentyTakeWorkspace.h"

#include <benchmark/benchmark.h>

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
// every digest proved, the native project read and its session and workflow built.
void BM_ReopenTwentyTakeProject(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) {
        app::NativeProject opened = app::openProject(app::fileOf(p.archive), app::fileOf(p.workspaces));
        const fs::path folder = opened.root;
        const app::ReopenedProject reopened = app::reopenNativeProject(std::move(opened));
        benchmark::DoNotOptimize(reopened.workflow.session().captures.size());
        state.PauseTiming();
        if (reopened.workflow.session().captures.size() != 20) state.SkipWithError("the project did not reopen whole");
        app::removeFolder(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReopenTwentyTakeProject)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
