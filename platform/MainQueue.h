#pragma once
// Posting work to the main (message) thread.

#include <cstddef>
#include <functional>

namespace velmora::platform::mainqueue {

// Runs `block` later on the main thread: through the JUCE message loop, or,
// after useManualQueue(true), when drain() is called (tests without a loop).
void post(std::function<void()> block);

void useManualQueue(bool manual);
std::size_t drain(); // runs the queued blocks on the calling thread; returns how many
std::size_t pending();

} // namespace velmora::platform::mainqueue
