/*
 * Replaces the global new and delete operators so that heap allocations on a marked thread are
 * counted. The new operators lead to counted or countedAligned, which check the calling thread's
 * mark, raise one process-wide total and then allocate. Memory comes from malloc or aligned_alloc,
 * and free accepts both, so the delete operators can share it.
 */
#include "tests/live_blackhole/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace velmora::live::test {

std::atomic<std::size_t>& AllocationCounter::realtimeAllocations()
{
    // Constant-initialized, so allocations made by static constructors before main can already use
    // it.
    static std::atomic<std::size_t> count{0};
    return count;
}

bool& AllocationCounter::onRealtimeThread()
{
    thread_local bool marked = false;
    return marked;
}

}  // namespace velmora::live::test

namespace {

void* counted(std::size_t size)
{
    // Counted before the allocation is tried, so a failed one is in the total as well.
    if (velmora::live::test::AllocationCounter::onRealtimeThread())
        velmora::live::test::AllocationCounter::realtimeAllocations().fetch_add(1);
    // new has to return a non-null pointer even for size 0, while malloc(0) may return null.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAligned(std::size_t size, std::align_val_t alignment)
{
    if (velmora::live::test::AllocationCounter::onRealtimeThread())
        velmora::live::test::AllocationCounter::realtimeAllocations().fetch_add(1);
    const auto a = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 70 bytes at
    // alignment 64 become 128.
    if (void* p = std::aligned_alloc(a, ((size == 0 ? 1 : size) + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, std::align_val_t a) { return countedAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // This form reports failure as null, so the bad_alloc must not leave the noexcept function.
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
