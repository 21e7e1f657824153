#pragma once
// Thread quality of service and the sleeps made while waiting for a device.

namespace velmora::platform::thread {

enum class Qos { userInteractive, userInitiated, utility, background };

// Lowers (or keeps) the calling thread's scheduling priority for the class;
// returns 0 on success. Each call is counted by the machine.
int setCurrentQos(Qos qos, int relativePriority);

// Sleeps while waiting for a device. With the machine on its manual clock
// the sleep is virtual: it advances the clock and is counted, without waiting.
void sleepMs(int milliseconds);

} // namespace velmora::platform::thread
