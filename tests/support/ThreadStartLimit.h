#pragma once
// Thread starts that fail on demand, as under a thread limit or with no
// memory left for a new thread's stack: while a ThreadStartLimit lives,
// pthread_create succeeds `allowed` more times, then fails with EAGAIN. The
// test binary defines pthread_create itself (ThreadStartLimit.cpp, linked
// into the suites that use this), passing each allowed call on to the
// system's, so every thread the program starts, through any library, counts.

#include <functional>

namespace velmora::test
{

// One at a time.
class ThreadStartLimit
{
public:
    // With `from`, starts are counted only from the first one at which it
    // holds (it is asked on the starting thread): the limit meets a step of
    // the work, not what came before it.
    explicit ThreadStartLimit(int allowed, std::function<bool()> from = {});
    ~ThreadStartLimit();
    ThreadStartLimit(const ThreadStartLimit&) = delete;
    ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;

    // Of the starts counted.
    int started() const;
    int refused() const;
};

} // namespace velmora::test
