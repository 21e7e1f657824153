// SHA-256 throughput of core::sha256 against `openssl speed sha256` on the same
// machine, the same block size and the same processor features, in one run:
//
//   build/test/bench/evidence/evidence_benchmarks
//   OPENSSL_ia32cap=":~0x20000000" build/test/bench/evidence/evidence_benchmarks
//
// The second line masks the SHA extensions (bit 29 of CPUID leaf 7's EBX word)
// for both sides, as on a processor without them. "ratio" is our bytes per CPU
// second over openssl's; 0.9 or more is the goal. Both are timed in CPU time,
// which `openssl speed` reports, so other work on the machine changes neither.
#include <benchmark/benchmark.h>

#include "core/evidence/Sha256.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kBlock = 16384;

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Bytes per CPU second of core::sha256 over 16 KiB blocks for about a second.
double ourThroughput(const std::string& block) {
    const double start = threadCpuSeconds();
    std::uint64_t bytes = 0;
    while (threadCpuSeconds() - start < 1.0) {
        for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(velmora::core::sha256(block));
        bytes += 64 * block.size();
    }
    return double(bytes) / (threadCpuSeconds() - start);
}

// Bytes per second that `openssl speed` reports for the same block size; 0 when
// it cannot be run. Its last line reads "sha256  <n>k" (thousands of bytes).
double opensslThroughput() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen("openssl speed -bytes 16384 -seconds 1 sha256 2>/dev/null", "r"), ::pclose);
    if (!pipe) return 0;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text = buffer;
    std::istringstream line(text);
    std::string name;
    std::string figure;
    line >> name >> figure;
    if (name != "sha256" || figure.empty() || figure.back() != 'k') return 0;
    try {
        return std::stod(figure.substr(0, figure.size() - 1)) * 1000.0;
    } catch (...) {
        return 0;
    }
}

// Alternates the two three times and keeps the best of each, so a burst of other
// work on the machine does not decide the ratio.
void Sha256AgainstOpensslSpeed(benchmark::State& state) {
    const std::string block(kBlock, '\x5a');
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            ours = std::max(ours, ourThroughput(block));
            theirs = std::max(theirs, opensslThroughput());
        }
    }
    if (theirs <= 0) {
        state.SkipWithError("`openssl speed sha256` could not be run");
        return;
    }
    state.counters["ours_MBps"] = ours / 1e6;
    state.counters["openssl_MBps"] = theirs / 1e6;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(Sha256AgainstOpensslSpeed)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
