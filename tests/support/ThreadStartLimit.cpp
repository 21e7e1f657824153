/*
 * Takes the place of pthread_create for the whole program and settles, call by call, whether to
 * forward to the system's or return EAGAIN. letThrough decides from the file-level state, which
 * the ThreadStartLimit constructor arms and its destructor disarms. While no limit is alive,
 * starts pass through uncounted.
 */
#include "tests/support/ThreadStartLimit.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace velmora::test
{
namespace
{

std::mutex lock;
bool limited = false;         // guarded by lock
bool counting = false;        // guarded by lock
std::function<bool()> from;   // guarded by lock
int left = 0;                 // guarded by lock
std::atomic<int> startedCount { 0 };
std::atomic<int> refusedCount { 0 };

// Whether this start may go on to the system.
bool letThrough()
{
    const std::lock_guard guard(lock);
    if (!limited)
        return true;
    // Once `from` has held, it is not asked again. It runs with the lock held, so it must not
    // start a thread itself.
    if (!counting)
    {
        if (from && !from())
            return true;
        counting = true;
    }
    // With 2 allowed, the third counted start finds 0 left and is refused.
    if (left > 0)
    {
        --left;
        ++startedCount;
        return true;
    }
    ++refusedCount;
    return false;
}

} // namespace

ThreadStartLimit::ThreadStartLimit(int allowed, std::function<bool()> startCounting)
{
    const std::lock_guard guard(lock);
    startedCount = 0;
    refusedCount = 0;
    left = allowed;
    from = std::move(startCounting);
    counting = false;
    limited = true;
}

ThreadStartLimit::~ThreadStartLimit()
{
    const std::lock_guard guard(lock);
    limited = false;
    from = nullptr;
}

int ThreadStartLimit::started() const { return startedCount; }
int ThreadStartLimit::refused() const { return refusedCount; }

} // namespace velmora::test

using Create = int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                              void* argument) noexcept
{
    // RTLD_NEXT looks up the definition after this one in search order; calling pthread_create by
    // name would recurse.
    static Create* const system = reinterpret_cast<Create*>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!velmora::test::letThrough())
        return EAGAIN;
    return system(thread, attributes, run, argument);
}
