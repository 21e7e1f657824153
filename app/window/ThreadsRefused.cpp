/*
 * Tells start-up failures caused by refused threads from other system errors, and reports them on
 * standard error first, so the text gets out even where a box could not paint.
 */
#include "app/window/ThreadsRefused.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace velmora::app
{

bool isThreadRefusal(const std::system_error& error)
{
    return error.code() == std::errc::resource_unavailable_try_again || error.code() == std::errc::not_enough_memory;
}

void sayThreadsRefused(bool windowsPaint)
{
    std::cerr << threadsRefusedTitle << ". " << threadsRefusedText << std::endl;
    if (windowsPaint)
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, threadsRefusedTitle,
                                          threadsRefusedText, "Quit");
}

} // namespace velmora::app
