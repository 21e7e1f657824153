#pragma once
// JUCE's timer thread paints every window and drives every timer, yet it
// starts only once the message loop runs after the first timer, and a start
// the system refuses is silent: the window then stays blank for good. The
// probe has it tried before any thread of the program's own, so that under a
// limit on threads the starts refused are the program's, which are seen, and
// tells whether it runs.

#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>

namespace velmora::app
{

class TimerThreadProbe : private juce::Timer
{
public:
    // Starts a timer and runs the message loop until the timer thread's start was tried.
    TimerThreadProbe();
    ~TimerThreadProbe() override;

    // Whether the timer thread runs: the probe's first callback, waited for
    // on the message loop for at most `wait`.
    bool runs(std::chrono::milliseconds wait);

private:
    void timerCallback() override;

    bool called_ = false;

    JUCE_DECLARE_NON_COPYABLE(TimerThreadProbe)
};

} // namespace velmora::app
