#pragma once
// The one source of deadlines for tests that wait on real time: windows and
// their message loop, background jobs, the running application, child
// processes and real-time audio.
//
// A wait names the time its condition needs on an idle machine; the deadline
// stretches with how busy the machine is, so other builds or a parallel test
// run slow a test down without failing it. A deadline only bounds a wait for
// something that should happen: a passing test never sits one out, so a
// generous one costs nothing. Waits are for state that stays true once
// reached (a stage, a version, a flag, a file on disk); a status that a later
// step replaces is recorded instead (tests/support/History.h).
//
//     ASSERT_TRUE(velmora::test::waitUntil([&] { return job.done(); }, 30s, pumpMessages));
//     velmora::test::Deadline deadline(10s);
//     while (!ready() && !deadline.passed()) step();
//
// VELMORA_TEST_TIME_SCALE=3 stretches every deadline three times more, e.g. on
// a slow virtual machine or under a sanitizer.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <unistd.h>

namespace velmora::test
{

namespace detail
{

// VELMORA_TEST_TIME_SCALE, read without the locale; 1 when unset or not a number of at least 1.
inline double scaleFromEnvironment()
{
    const char* text = std::getenv("VELMORA_TEST_TIME_SCALE");
    if (text == nullptr)
        return 1.0;
    double value = 1.0;
    const auto end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    return error == std::errc() && at == end && value >= 1.0 ? value : 1.0;
}

// Runnable tasks per core: the larger of the last minute's load average and
// the tasks runnable at this moment (the average lags a load that just began).
inline double loadPerCore()
{
    double average = 0.0;
    long runnable = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r"))
    {
        char text[128] = {};
        const auto length = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        // "0.52 0.58 0.59 3/1234 5678": the one-minute average, then running/total tasks.
        const char* end = text + length;
        const auto [afterAverage, averageError] = std::from_chars(text, end, average);
        if (averageError != std::errc())
            average = 0.0;
        const char* runningField = static_cast<const char*>(std::memchr(afterAverage, '/', static_cast<std::size_t>(end - afterAverage)));
        if (runningField != nullptr)
        {
            const char* start = runningField;
            while (start > text && start[-1] != ' ')
                --start;
            std::from_chars(start, runningField, runnable);
        }
    }
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    return std::max(average, static_cast<double>(runnable)) / static_cast<double>(cores);
}

} // namespace detail

// How many times longer than on an idle machine a wait may take now: the
// environment's factor times the load per core when that is above one (at
// most ten times for the load).
inline double timeScale()
{
    return detail::scaleFromEnvironment() * std::clamp(detail::loadPerCore(), 1.0, 10.0);
}

// A deadline of `idle` seconds on an idle machine, stretched by the time scale.
// The scale is read again while the wait goes on: a wait that began on a quiet
// machine is not cut short when the machine becomes busy, and never shrinks.
class Deadline
{
public:
    explicit Deadline(std::chrono::duration<double> idle)
        : start_(Clock::now()), idle_(idle), scale_(timeScale()), scaleReadAt_(start_)
    {
    }

    bool passed()
    {
        const auto now = Clock::now();
        if (now - scaleReadAt_ >= std::chrono::milliseconds(250))
        {
            scale_ = std::max(scale_, timeScale());
            scaleReadAt_ = now;
        }
        return now - start_ >= idle_ * scale_;
    }

    // The time waited so far, in seconds; for messages.
    double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_;
    std::chrono::duration<double> idle_;
    double scale_;
    Clock::time_point scaleReadAt_;
};

// Calls `step` between checks of `done` until it holds or the deadline for
// `idle` passes; whether it holds. `step` runs what brings the condition about
// (a message loop, a window's tick, device time) or sleeps.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::duration<double> idle,
                      const std::function<void()>& step)
{
    Deadline deadline(idle);
    while (!done())
    {
        if (deadline.passed())
            return done();
        step();
    }
    return true;
}

// For what another thread or process brings about: checks every 20 ms.
inline bool eventually(const std::function<bool()>& done, std::chrono::duration<double> idle)
{
    return waitUntil(done, idle, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
}

} // namespace velmora::test
