#pragma once

// A single job on a thread of its own. Where no thread can be started (a
// thread limit, no memory for its stack) the job does not run and the caller
// does without: it runs the job itself, tries again later, or says so.

#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmora::core {

// The job's future, as std::async's with std::launch::async (its last
// holder waits for the job); not valid() when no thread could be started.
template <typename Job>
std::future<std::invoke_result_t<std::decay_t<Job>>> startOnOwnThread(Job&& job) {
    try {
        return std::async(std::launch::async, std::forward<Job>(job));
    } catch (...) {  // std::system_error, or std::bad_alloc for its shared state
        return {};
    }
}

// The job on a thread nobody waits for; false when no thread could be
// started, the job then destroyed unrun.
template <typename Job>
bool startDetached(Job&& job) noexcept {
    try {
        std::thread(std::forward<Job>(job)).detach();
        return true;
    } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
        return false;
    }
}

}  // namespace velmora::core
