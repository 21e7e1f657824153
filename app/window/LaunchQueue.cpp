#include "app/window/LaunchQueue.h"

#include <utility>

namespace velmora::app
{

namespace
{

// How often a waiting request looks whether the dialog has closed.
constexpr int closedCheckMs = 100;

} // namespace

LaunchQueue::LaunchQueue(Open open, Showing dialogShowing)
    : open_(std::move(open)), dialogShowing_(std::move(dialogShowing))
{
}

LaunchQueue::~LaunchQueue()
{
    stopTimer();
}

void LaunchQueue::request(const juce::File& project)
{
    waiting_ = project;
    handleWaiting();
}

void LaunchQueue::timerCallback()
{
    handleWaiting();
}

void LaunchQueue::handleWaiting()
{
    // A request that comes while one is handled (from inside its dialogs)
    // is taken by the loop below once that one has returned.
    if (handling_)
        return;
    while (waiting_.has_value() && !dialogShowing_())
    {
        const juce::File project = *std::exchange(waiting_, std::nullopt);
        const juce::ScopedValueSetter<bool> busy(handling_, true);
        open_(project);
    }
    if (waiting_.has_value())
        startTimer(closedCheckMs);
    else
        stopTimer();
}

} // namespace velmora::app
