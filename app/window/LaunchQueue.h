#pragma once
// Projects that launches ask to open (a later launch's command line, files the
// desktop opens) wait while a question or dialog is showing or another launch
// is being handled, and are handled one at a time once it has closed: a launch
// never runs a modal loop inside another. Of the requests that wait, the
// newest replaces older ones: the window holds one workspace, and opening each
// in turn would only replace it again, asking the same question every time.

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>

namespace velmora::app
{

class LaunchQueue : private juce::Timer
{
public:
    using Open = std::function<void(const juce::File& project)>;
    using Showing = std::function<bool()>;

    // `open` handles one request; `dialogShowing` tells whether a question or
    // dialog is open now.
    LaunchQueue(Open open, Showing dialogShowing);
    ~LaunchQueue() override;

    LaunchQueue(const LaunchQueue&) = delete;
    LaunchQueue& operator=(const LaunchQueue&) = delete;

    // Handled at once when nothing is showing and no request is being
    // handled; otherwise it waits, in place of any older waiting one.
    void request(const juce::File& project);

    const std::optional<juce::File>& waiting() const noexcept { return waiting_; }

private:
    void timerCallback() override;
    void handleWaiting();

    Open open_;
    Showing dialogShowing_;
    std::optional<juce::File> waiting_;
    bool handling_ = false;
};

} // namespace velmora::app
