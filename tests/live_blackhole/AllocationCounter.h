#pragma once
// Counts heap allocations made while the calling thread is marked as running
// real-time audio (the global operator new of this test binary is replaced).

#include <atomic>
#include <cstddef>

namespace velmora::live::test {

struct AllocationCounter {
    static std::atomic<std::size_t>& realtimeAllocations();
    static bool& onRealtimeThread();  // thread-local mark

    // Marks the scope as real-time work.
    struct Scope {
        Scope() { onRealtimeThread() = true; }
        ~Scope() { onRealtimeThread() = false; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

}  // namespace velmora::live::test
