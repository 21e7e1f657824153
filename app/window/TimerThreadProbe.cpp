#include "app/window/TimerThreadProbe.h"

namespace velmora::app
{

namespace
{

// One pass of the message loop; false once the application is quitting.
bool dispatchOnce()
{
    return juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

} // namespace

TimerThreadProbe::TimerThreadProbe()
{
    startTimer(1);
    // The first timer posts the message that starts the thread; one posted
    // after it runs once that start was tried.
    const auto tried = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([tried] { *tried = true; });
    while (!*tried && dispatchOnce())
    {
    }
}

TimerThreadProbe::~TimerThreadProbe()
{
    stopTimer();
}

bool TimerThreadProbe::runs(std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!called_ && std::chrono::steady_clock::now() < until && dispatchOnce())
    {
    }
    return called_;
}

void TimerThreadProbe::timerCallback()
{
    called_ = true;
    stopTimer();
}

} // namespace velmora::app
