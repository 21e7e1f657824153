/*
 * Spreads indexed tasks over threads that draw from one shared counter, then rethrows the lowest
 * failing index's exception after the joins.
 */
#include "core/review/ParallelTasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::core {

// hardware_concurrency() may return 0 when the count is unknown.
unsigned parallelThreads() noexcept { return std::max(1u, std::thread::hardware_concurrency()); }

void runInParallel(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> lowestFailed{count};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&] {
        // Each thread takes rising indices, so past a failed one it has nothing left to do.
        for (std::size_t i = next++; i < count && i < lowestFailed; i = next++) {
            try {
                task(i);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                // If 5 fails after 3, the exception of 3 stays.
                if (i < lowestFailed) {
                    lowestFailed = i;
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    // Three tasks on eight cores start two helpers; the caller works too.
    const std::size_t threads = std::min<std::size_t>(parallelThreads(), count);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    // Helpers hold references to this frame's locals, so they must end first; failure then needs
    // no lock.
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora::core
