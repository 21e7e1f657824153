#pragma once
// What a launch's command line asks for. The first launch and every later one
// (handed over by the running instance, also for files the desktop opens) read
// it the same way: tokens split at blanks, quoted strings kept together.

#include <juce_core/juce_core.h>

#include <optional>

namespace velmora::app::launch
{

// True when one token is exactly "--presentation-preview".
bool presentationPreviewRequested(const juce::String& commandLine);

// The first token that, without one pair of surrounding quotes, is the
// absolute path of an existing file ending in ".vltavuno" (any letter case).
// Later tokens are ignored; so is every token that does not qualify.
std::optional<juce::File> projectToOpen(const juce::String& commandLine);

} // namespace velmora::app::launch
