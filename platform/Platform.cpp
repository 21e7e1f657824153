// Permission, main queue and thread services of the layer.

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include "platform/MainQueue.h"
#include "platform/Permission.h"
#include "platform/ThreadPriority.h"
#include "platform/sim/MachineState.h"

namespace velmora::platform {

namespace permission {

// The status is copied under the state's lock, so the answer is a snapshot that a request on
// another thread may change straight afterwards.
int captureStatus()
{
    auto& s = sim::machine().state();
    std::lock_guard lk(s.m);
    return s.captureStatus;
}

void requestCaptureAccess(std::function<void(bool granted)> completion)
{
    auto& machine = sim::machine();
    auto& s = machine.state();
    {
        std::lock_guard lk(s.m);
        if (s.captureStatus != 0)
        {
            // Already decided: the answer still comes from the system's thread.
            const bool granted = s.captureStatus == 3;
            sim::Batch b;
            b.task = [completion, granted] { completion(granted); };
            s.batches.push_back(std::move(b));
        }
        else if (++s.promptsShown; s.promptPolicy == sim::PromptPolicy::hold)
        {
            // A held prompt leaves captureStatus at 0, so a further request under the same policy
            // counts another prompt and is parked too. No batch is queued, so there is nothing to
            // notify about.
            s.heldPrompts.push_back(std::move(completion));
            return;
        }
        else
        {
            const bool granted = s.promptPolicy == sim::PromptPolicy::grant;
            // The status changes before the answer is delivered, so captureStatus() can already
            // return 3 or 2 while the completion still waits in its batch.
            s.captureStatus = granted ? 3 : 2;
            sim::Batch b;
            b.task = [completion, granted] { completion(granted); };
            s.batches.push_back(std::move(b));
        }
        s.notifyCv.notify_all();
    }
    // Manual delivery: the answer arrives at the next delivery, never inside this call.
}

} // namespace permission

namespace mainqueue {

namespace {
struct Queue
{
    std::mutex m;
    bool manual = false;
    std::deque<std::function<void()>> blocks;
};
Queue& queue()
{
    // Allocated once and never deleted, so a post during static destruction still finds a live
    // mutex and deque.
    static Queue* q = new Queue;
    return *q;
}
} // namespace

void post(std::function<void()> block)
{
    auto& q = queue();
    {
        std::lock_guard lk(q.m);
        if (q.manual)
        {
            q.blocks.push_back(std::move(block));
            return;
        }
    }
    juce::MessageManager::callAsync(std::move(block));
}

// Switching back to the message loop leaves blocks already queued where they are; they run only
// when drain() is called.
void useManualQueue(bool manual)
{
    std::lock_guard lk(queue().m);
    queue().manual = manual;
}

std::size_t drain()
{
    std::size_t n = 0;
    for (;;)
    {
        std::function<void()> block;
        {
            std::lock_guard lk(queue().m);
            if (queue().blocks.empty())
                return n;
            block = std::move(queue().blocks.front());
            queue().blocks.pop_front();
        }
        // Runs with the lock released, so a block may itself call post(). In manual mode what it
        // posts is run and counted by this same drain, so a block that always posts another keeps
        // the loop going.
        block();
        ++n;
    }
}

std::size_t pending()
{
    std::lock_guard lk(queue().m);
    return queue().blocks.size();
}

} // namespace mainqueue

namespace thread {

int setCurrentQos(Qos qos, int relativePriority)
{
    {
        auto& s = sim::machine().state();
        std::lock_guard lk(s.m);
        ++s.qos;
    }
    int nice = 0;
    switch (qos)
    {
        case Qos::userInteractive: nice = 0; break;
        case Qos::userInitiated: nice = 0; break;
        case Qos::utility: nice = 10; break;
        case Qos::background: nice = 19; break;
    }
    // A negative relativePriority lowers the priority further: utility with -5 gives 15, while
    // background with -5 gives 24 and is capped at 19, the weakest nice value.
    nice = std::min(19, nice - relativePriority);
    // Linux nice values are per thread; lowering one's own priority needs no privilege.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    // Priority is only ever lowered. A thread at nice 10 that asks for userInteractive (0) stays
    // at 10, and the call still reports success.
    if (current >= nice)
        return 0;
    return ::setpriority(PRIO_PROCESS, tid, nice) == 0 ? 0 : -1;
}

void sleepMs(int milliseconds)
{
    auto& machine = sim::machine();
    const bool manual = machine.config().clock == sim::ClockMode::manual;
    {
        auto& s = machine.state();
        std::lock_guard lk(s.m);
        ++s.sleeps;
        s.sleptMs += milliseconds;
    }
    // With the manual clock the wait takes no real time: 250 ms moves the machine on by 0.25 s.
    // The state's lock is already released, so other threads can use the state during either kind
    // of wait.
    if (manual)
        machine.advance(milliseconds / 1000.0);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace thread

} // namespace velmora::platform
