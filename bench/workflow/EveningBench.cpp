// An evening of tuning through the window: eight takes, then sixty target
// changes, each with "Update EQ" until Ready. Every twelve rounds it reports
// the heap in use and the resident memory after giving free memory back to
// the system, and at the end the peak resident memory: the transients of an
// update must not leave the process growing while its heap stays flat.
//
// The largest heap in use is sampled every few milliseconds through the
// updates, not only between them: an update's transients (a profile's text, a
// snapshot's documents) live for a fraction of a second. The heap is what
// glibc reports in use, or, under an allocator that replaces malloc, what the
// program holds through operator new (counted here, by usable size).
//
// VELMORA_BENCH_ARENA_MAX=<n> caps glibc's malloc arenas at n from the start
// of the program, to compare that setting in a separate run. The application
// links mimalloc: preload it (LD_PRELOAD=libmimalloc.so.2) to measure the
// resident memory as shipped.
#include "bench/workflow/WindowDriving.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

using namespace velmora;
using namespace velmora::bench;

const bool arenaCapped = [] {
    const char* text = std::getenv("VELMORA_BENCH_ARENA_MAX");
    return text != nullptr && ::mallopt(M_ARENA_MAX, std::atoi(text)) == 1;
}();

constexpr int rounds = 60;
constexpr double mebibyte = 1024.0 * 1024.0;

// A line "<name>:  <kB> kB" of /proc/self/status, in bytes.
double statusBytes(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0)
            return std::stod(line.substr(name.size())) * 1024.0;
    return 0.0;
}

// The replaced operators below hand malloc's memory out and back: that is
// their pairing, not a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

std::atomic<std::size_t> newBytes { 0 };

void* counted(void* p)
{
    if (p != nullptr)
        newBytes.fetch_add(::malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    newBytes.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    const std::size_t n = std::max<std::size_t>(size, 1);
    // aligned_alloc asks for a size that is a multiple of the alignment.
    void* p = alignment == 0 ? std::malloc(n) : std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
    return counted(p);
}

// The heap in use: glibc's own figure, or the bytes held through operator new
// when an allocator that replaces malloc leaves glibc's figure empty.
double heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return std::max(static_cast<double>(info.uordblks + info.hblkhd),
                    static_cast<double>(newBytes.load(std::memory_order_relaxed)));
}

// The largest heap in use while it lives, sampled on a thread of its own.
class HeapPeak
{
public:
    HeapPeak() : sampler_([this] {
        while (!stopped_.load())
        {
            peak_.store(std::max(peak_.load(), heapInUse()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    })
    {
    }
    ~HeapPeak()
    {
        stopped_.store(true);
        sampler_.join();
    }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    double bytes() const { return std::max(peak_.load(), heapInUse()); }

private:
    std::atomic<double> peak_ { 0.0 };
    std::atomic<bool> stopped_ { false };
    std::thread sampler_;  // last: it starts once the figures above exist
};

// Gives free memory back to the system: glibc's malloc_trim, or mimalloc's
// own collection when it replaces malloc.
void trim()
{
    ::malloc_trim(0);
    using Collect = void (*)(bool);
    if (auto collect = reinterpret_cast<Collect>(::dlsym(RTLD_DEFAULT, "mi_collect")))
        collect(true);
}

// A target change as the user drags a point of the curve.
void shapeTarget(app::MainComponent& w, int round)
{
    const double hz = 200.0 * (1 + round % 7);
    const double dB = (round % 2 == 0 ? 1.0 : -1.0) * (0.5 + 0.05 * round);
    w.targetDragBegan();
    w.targetDragged(hz, dB / 2.0);
    w.targetDragged(hz, dB);
    w.targetDragEnded();
}

void eveningOfTuning(benchmark::State& state)
{
    const auto scratch = std::filesystem::temp_directory_path() / ("velmora-evening-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    ::setenv("VELMORA_TEST_RECOVERY_ROOT", (scratch / "Recovery").c_str(), 1);
    for (auto _ : state)
    {
        MeasuredWindow setup(4);
        auto& w = *setup.window;
        if (w.workflowState().workflow.session().captures.size() != 8)
            state.SkipWithError("the window does not hold eight takes");
        trim();
        state.counters["rss_takes_MiB"] = statusBytes("VmRSS:") / mebibyte;
        const HeapPeak largestHeap;
        double updateSeconds = 0.0;
        for (int round = 1; round <= rounds; ++round)
        {
            shapeTarget(w, round);
            const auto started = Clock::now();
            w.requestEqUpdate();
            if (!waitTicking(w, [&] { return w.workflowFlags().eqApplied && w.workflowFlags().eqReady; }))
            {
                state.SkipWithError(("update " + std::to_string(round) + " did not become Ready: "
                                     + Access::eqStatus(w)).c_str());
                break;
            }
            updateSeconds += std::chrono::duration<double>(Clock::now() - started).count();
            if (round % 12 == 0)
            {
                trim();
                const auto at = "_r" + std::to_string(round);
                state.counters["heap" + at + "_MiB"] = heapInUse() / mebibyte;
                state.counters["rss" + at + "_MiB"] = statusBytes("VmRSS:") / mebibyte;
            }
        }
        state.counters["update_s"] = updateSeconds / rounds;
        state.counters["largest_heap_MiB"] = largestHeap.bytes() / mebibyte;
    }
    const double peak = statusBytes("VmHWM:");
    state.counters["peak_rss_MiB"] = peak / mebibyte;
    const double rss24 = state.counters["rss_r24_MiB"];
    state.counters["rss_r60_vs_r24"] = rss24 > 0.0 ? state.counters["rss_r60_MiB"] / rss24 : 0.0;
    const double heap = state.counters["largest_heap_MiB"];
    state.counters["peak_vs_heap"] = heap > 0.0 ? peak / mebibyte / heap : 0.0;
    const bool mimalloc = ::dlsym(RTLD_DEFAULT, "mi_collect") != nullptr;
    state.SetLabel(mimalloc ? "mimalloc" : arenaCapped ? "glibc, arenas capped" : "glibc");
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}
BENCHMARK(eveningOfTuning)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

// Every form of operator new and delete, counted.
void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocate(size, static_cast<std::size_t>(alignment)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
