#pragma once

// When an autosave is due, the one writer job behind it, and why the last one
// failed. The window calls schedule() on every change that matters and poll
// steps from its timer; nothing here blocks except wait().

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace velmora::app {

class Autosave {
public:
    static constexpr std::uint32_t delayMs = 800;

    ~Autosave() { wait(); }

    // Makes an autosave due delayMs after nowMs (a later change moves it further out).
    void schedule(std::uint32_t nowMs) noexcept;
    bool pending() const noexcept { return pending_; }

    // True while a started job has not been collected and is not finished.
    bool busy() const;
    // The finished job's text (empty on success), once; empty while none finished.
    // A failure stands (failure()) until a later job succeeds.
    std::optional<std::string> takeResult();
    // Why the last autosave failed; empty once one succeeds again.
    const std::string& failure() const noexcept { return failure_; }
    // What the window says while autosaves fail: what to do on the first line,
    // why on the next; empty while they succeed.
    std::string notice() const;

    // True, and no longer pending, when an autosave should start now: one is
    // pending, nothing blocks it (a capture, a test tone, an EQ update), its
    // time has come, and no job exists.
    bool takeDue(std::uint32_t nowMs, bool blocked) noexcept;
    // Runs the job on a thread of its own. False when no thread could be
    // started: the autosave is pending again, due delayMs after takeDue.
    bool start(std::function<std::string()> job);

    // Shutdown: waits for a running job; then makes a pending autosave due at once.
    void wait();
    void makeDueNow() noexcept { dueMs_ = 0; }

private:
    std::future<std::string> job_;
    bool pending_ = false;
    std::uint32_t dueMs_ = 0;
    std::string failure_;
};

}  // namespace velmora::app
