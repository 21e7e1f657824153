/*
 * Wraps the system's fsync between began and ended, which share one mutex-guarded count and total.
 */
#include "SyncClock.h"

#include <chrono>
#include <dlfcn.h>
#include <mutex>

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex lock;
int running = 0;
Clock::time_point since;
SyncTime total;

void began() {
    const std::lock_guard guard(lock);
    // Overlapping syncs share one span: 0-5 ms and 3-8 ms add 8 ms, not 10.
    if (running++ == 0) since = Clock::now();
    ++total.calls;
}

void ended() {
    const std::lock_guard guard(lock);
    if (--running == 0) total.seconds += std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

// A sync still running is in calls already, but not yet in seconds.
SyncTime syncTimeSoFar() {
    const std::lock_guard guard(lock);
    return total;
}

}  // namespace velmora::bench

extern "C" int fsync(int fd) {
    // RTLD_NEXT looks past this definition; calling fsync by name would recurse.
    static auto* real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    velmora::bench::began();
    const int result = real(fd);
    velmora::bench::ended();
    return result;
}
