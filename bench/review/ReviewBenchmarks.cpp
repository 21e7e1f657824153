// Sealing and verifying a project's evidence against a plain read and SHA-256 of
// the same bytes, on projects of default-length takes (about 15 MB each).
//
//   build/dev/bench/review/review_benchmarks --benchmark_counters_tabular=true
//
// The binary masks the SHA extensions unless told otherwise (HashPassesBench.cpp).
//
// bytes_per_second counts each file once; a snapshot capture reads every file
// twice (the capture and its immediate replay, which compares the bytes with the
// kept ones instead of hashing them), and the inventory job reads them four
// times, hashes them once and parses every take on every core; the checks of
// sealed bytes take the snapshot's digests. The 37-take project
// (about 551 MB) exceeds the 512 MiB total budget and must fail cleanly (its
// label carries the message).
#include <benchmark/benchmark.h>

#include "app/review/SealedNativeInventory.h"
#include "core/evidence/Sha256.h"
#include "core/review/ReviewSnapshots.h"

#include "tests/core_evidence/EvidenceProjectFixture.h"

#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

using namespace velmora;
using core::testing::EvidenceProject;

namespace {

// One project per take count, written once and removed at exit.
const EvidenceProject& project(int takes) {
    static std::map<int, std::unique_ptr<EvidenceProject>> projects;
    auto& slot = projects[takes];
    if (!slot) {
        slot = std::make_unique<EvidenceProject>(core::testing::TakeLength::defaultSweep());
        for (int i = 0; i < takes; ++i) {
            const std::string side = i % 2 == 0 ? "left" : "right";
            const std::string id = (side == "left" ? "L" : "R") + std::to_string(100 + i);
            slot->addTake(id, side, 0.1 * i, core::testing::goodProvenance(id, side));
        }
        slot->writeRootMeasurement("L100", "R101");
    }
    return *slot;
}

core::ReviewRequest inspect(const EvidenceProject& p) {
    core::ReviewRequest r;
    r.root = p.canonicalRoot();
    r.requestId = "bench";
    return r;
}

// The files a sealed inventory of the project depends on, as its seal lists them.
const std::vector<core::ReviewEvidenceSpec>& dependencies(int takes) {
    static std::map<int, std::vector<core::ReviewEvidenceSpec>> lists;
    auto& list = lists[takes];
    if (list.empty()) list = app::SealedNativeInventory::seal(inspect(project(takes)), {}, {})->snapshot->request.evidence;
    return list;
}

std::int64_t totalBytes(int takes) {
    std::int64_t total = 0;
    for (const auto& e : dependencies(takes)) {
        std::error_code error;
        const auto size = std::filesystem::file_size(project(takes).root() / e.path, error);
        if (!error) total += static_cast<std::int64_t>(size);
    }
    return total;
}

void plainReadAndSha256(benchmark::State& state) {
    const int takes = static_cast<int>(state.range(0));
    const auto& files = dependencies(takes);
    const std::filesystem::path root = project(takes).root();
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        for (const auto& e : files) {
            const int fd = ::open((root / e.path).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            std::string bytes;
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes.append(buffer.data(), std::size_t(n));
            ::close(fd);
            benchmark::DoNotOptimize(core::sha256(bytes));
        }
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(takes));
    state.counters["files"] = static_cast<double>(files.size());
}

void snapshotCapture(benchmark::State& state) {
    const int takes = static_cast<int>(state.range(0));
    core::ReviewRequest request = inspect(project(takes));
    request.evidence = dependencies(takes);
    int status = -1;
    for (auto _ : state) {
        const core::ReviewResult r = core::ReviewSnapshots::capture(request, {});
        status = r.status;
        if (r.status != 0) state.SkipWithError(r.message.c_str());
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(takes));
    state.counters["status"] = status;
}

void verifyInventory(benchmark::State& state) {
    const int takes = static_cast<int>(state.range(0));
    const EvidenceProject& p = project(takes);
    if (takes <= 30) dependencies(takes);  // the comparison's file list, made outside the timing
    app::NativeInventoryResult result;
    for (auto _ : state) result = app::verifyNativeInventory(inspect(p), {}, {}, nullptr);
    if (takes <= 30) state.SetBytesProcessed(state.iterations() * totalBytes(takes));
    state.counters["status"] = result.status;
    state.SetLabel(result.status == 0 ? "Ready" : result.message);
    if (takes <= 30 && result.status != 0) state.SkipWithError(result.message.c_str());
}

}  // namespace

BENCHMARK(plainReadAndSha256)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(snapshotCapture)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(verifyInventory)->Arg(10)->Arg(30)->Arg(37)->Unit(benchmark::kMillisecond)->UseRealTime();
