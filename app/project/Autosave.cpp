/*
 * Drives an autosave as a polled cycle: schedule() sets a due time, takeDue() claims it, start()
 * launches the job, and takeResult() collects its text and so frees the slot for the next one.
 */
#include "app/project/Autosave.h"

#include "core/parallel/OwnThread.h"

#include <chrono>

namespace velmora::app {

void Autosave::schedule(std::uint32_t nowMs) noexcept {
    pending_ = true;
    // A change at 1000 ms is due at 1800; another at 1500 moves that to 2300.
    dueMs_ = nowMs + delayMs;
}

bool Autosave::busy() const {
    return job_.valid() && job_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::optional<std::string> Autosave::takeResult() {
    if (!job_.valid() || busy()) return std::nullopt;
    // get() leaves the future invalid, which lets takeDue() succeed again.
    std::string result = job_.get();
    failure_ = result;
    return result;
}

std::string Autosave::notice() const {
    if (failure_.empty()) return {};
    return "Autosave failed. Save the project to keep your work.\n" + failure_;
}

bool Autosave::takeDue(std::uint32_t nowMs, bool blocked) noexcept {
    if (job_.valid() || !pending_ || blocked || nowMs < dueMs_) return false;
    pending_ = false;
    dueMs_ = nowMs + delayMs;  // when a job that cannot start is tried again
    return true;
}

bool Autosave::start(std::function<std::string()> job) {
    job_ = core::startOnOwnThread(std::move(job));
    if (!job_.valid()) pending_ = true;
    return job_.valid();
}

void Autosave::wait() {
    if (job_.valid()) job_.wait();
}

}  // namespace velmora::app
