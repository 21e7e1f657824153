#include "core/parallel/ParallelTasks.h"

#include "core/parallel/OwnThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

using Task = std::function<void(std::size_t)>;

// What runInParallel makes on a thread of its own while the calling thread
// takes each result in order.
class InOrderRun {
public:
    InOrderRun(std::size_t count, const Task& make, const Task& take, std::size_t ahead)
        : count_(count), make_(make), take_(take), ahead_(std::max<std::size_t>(ahead, 1)), made_(count, 0),
          failedMake_(count) {}

    // On the makers' thread.
    void makeAll() noexcept {
        std::exception_ptr failure;
        try {
            runInParallel(count_, [this](std::size_t i) { makeOne(i); });
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard guard(lock_);
            makeFailure_ = failure;
            finished_ = true;
        }
        madeMore_.notify_all();
    }

    // On the calling thread, while makeAll runs.
    void takeAll() noexcept {
        for (std::size_t i = 0; i < count_; ++i) {
            {
                std::unique_lock guard(lock_);
                madeMore_.wait(guard, [&] { return made_[i] || finished_; });
                if (!made_[i]) return;
            }
            try {
                take_(i);
            } catch (...) {
                takeFailure_ = std::current_exception();
                stopMaking();
                return;
            }
            {
                const std::lock_guard guard(lock_);
                taken_ = i + 1;
            }
            tookMore_.notify_all();
        }
    }

    // Once makeAll has returned.
    void rethrowFailure() const {
        // A take fails only after every make before it ran, so in order it came first.
        if (takeFailure_) std::rethrow_exception(takeFailure_);
        if (makeFailure_) std::rethrow_exception(makeFailure_);
    }

private:
    void makeOne(std::size_t i) {
        {
            std::unique_lock guard(lock_);
            // A part not yet made lies at or past the next one to take. Past a
            // failed make nothing is taken, so a part beyond it is not made.
            tookMore_.wait(guard, [&] { return takeFailed_ || i > failedMake_ || i - taken_ < ahead_; });
            if (takeFailed_ || i > failedMake_) return;
        }
        try {
            make_(i);
        } catch (...) {
            {
                const std::lock_guard guard(lock_);
                failedMake_ = std::min(failedMake_, i);
            }
            tookMore_.notify_all();
            throw;
        }
        {
            const std::lock_guard guard(lock_);
            made_[i] = 1;
        }
        madeMore_.notify_all();
    }

    void stopMaking() {
        {
            const std::lock_guard guard(lock_);
            takeFailed_ = true;
        }
        tookMore_.notify_all();
    }

    const std::size_t count_;
    const Task& make_;
    const Task& take_;
    const std::size_t ahead_;
    std::mutex lock_;
    std::condition_variable madeMore_;
    std::condition_variable tookMore_;
    std::vector<char> made_;      // guarded by lock_
    std::size_t taken_ = 0;       // guarded by lock_
    std::size_t failedMake_;      // guarded by lock_: the lowest index whose make threw, else count_
    bool takeFailed_ = false;     // guarded by lock_
    bool finished_ = false;       // guarded by lock_
    std::exception_ptr makeFailure_;  // the makers'
    std::exception_ptr takeFailure_;  // the calling thread's
};

}  // namespace

unsigned parallelThreads() noexcept { return std::max(1u, std::thread::hardware_concurrency()); }

void runInParallel(std::size_t count, const std::function<void(std::size_t)>& task, unsigned threads) {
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
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), count);
    std::vector<std::future<void>> helpers;
    helpers.reserve(wanted);
    // A helper that cannot be started leaves its share to the others: every
    // index is taken from `next`.
    for (std::size_t t = 1; t < wanted; ++t) {
        std::future<void> helper = startOnOwnThread(work);
        if (!helper.valid()) break;
        helpers.push_back(std::move(helper));
    }
    work();
    for (std::future<void>& helper : helpers) helper.wait();
    if (failure) std::rethrow_exception(failure);
}

void runInParallelInOrder(std::size_t count, const std::function<void(std::size_t)>& make,
                          const std::function<void(std::size_t)>& take, std::size_t ahead) {
    InOrderRun run(count, make, take, ahead);
    // One part has nothing to overlap with.
    std::future<void> makers = count > 1 ? startOnOwnThread([&run] { run.makeAll(); }) : std::future<void>();
    if (!makers.valid()) {
        // No thread for the makers: each part is made and taken here, in order.
        for (std::size_t i = 0; i < count; ++i) {
            make(i);
            take(i);
        }
        return;
    }
    run.takeAll();
    makers.wait();
    run.rethrowFailure();
}

}  // namespace velmora::core
