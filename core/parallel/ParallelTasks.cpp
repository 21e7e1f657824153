#include "core/parallel/ParallelTasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::core {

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
                if (i < lowestFailed) {
                    lowestFailed = i;
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t threads = std::min<std::size_t>(parallelThreads(), count);
    helpers.reserve(threads);
    // A helper that cannot be started (no memory for its stack, a thread limit)
    // leaves its share to the others: every index is taken from `next`.
    try {
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

void runInParallelInOrder(std::size_t count, const std::function<void(std::size_t)>& make,
                          const std::function<void(std::size_t)>& take) {
    std::mutex lock;
    std::condition_variable madeMore;
    std::vector<char> made(count, 0);  // guarded by lock
    bool finished = false;             // guarded by lock
    std::exception_ptr makeFailure;    // guarded by lock
    std::atomic<bool> takeFailed{false};  // once it has, no part is made in vain
    const auto makeAll = [&] {
        std::exception_ptr failure;
        try {
            runInParallel(count, [&](std::size_t i) {
                if (takeFailed) return;
                make(i);
                {
                    const std::lock_guard guard(lock);
                    made[i] = 1;
                }
                madeMore.notify_all();
            });
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard guard(lock);
            makeFailure = failure;
            finished = true;
        }
        madeMore.notify_all();
    };
    std::thread maker;
    try {
        maker = std::thread(makeAll);
    } catch (const std::system_error&) {
        // No thread for the makers: each part is made and taken here, in order.
        for (std::size_t i = 0; i < count; ++i) {
            make(i);
            take(i);
        }
        return;
    }
    std::exception_ptr takeFailure;
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock guard(lock);
            madeMore.wait(guard, [&] { return made[i] || finished; });
            if (!made[i]) break;
        }
        try {
            take(i);
        } catch (...) {
            takeFailure = std::current_exception();
            takeFailed = true;
            break;
        }
    }
    maker.join();
    // A take fails only after every make before it ran, so in order it came first.
    if (takeFailure) std::rethrow_exception(takeFailure);
    if (makeFailure) std::rethrow_exception(makeFailure);
}

}  // namespace velmora::core
