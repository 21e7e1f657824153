#pragma once
// A start-up the system refuses the threads it needs (a limit on a user's
// processes and threads, no memory for a new thread's stack): the window
// would open blank, so the program says so in a box and quits.

#include <system_error>

namespace velmora::app
{

inline constexpr const char* threadsRefusedTitle = "Velmora Tavuno cannot start";
inline constexpr const char* threadsRefusedText =
    "The system refused the threads Velmora Tavuno needs to run: too many processes or threads are running for "
    "this user, or memory is short. Close some programs, then start Velmora Tavuno again.";

// A thread start the system refused for want of resources, as std::thread reports it.
bool isThreadRefusal(const std::system_error& error);

// The sentence on standard error and, when windows paint (JUCE's timer thread
// runs), in a box until it is dismissed: without that thread a box stays
// blank, as the window would.
void sayThreadsRefused(bool windowsPaint);

} // namespace velmora::app
