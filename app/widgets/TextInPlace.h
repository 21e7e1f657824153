#pragma once
// Texts that live figures rewrite while a person reads them: a read-only
// editor's text is replaced only where it changed, and the scroll position,
// the caret and the selection (even one a drag is still making) stay on the
// characters the person left them on.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

// Does nothing when `editor` already shows `text`.
void replaceTextInPlace(juce::TextEditor& editor, const juce::String& text);

} // namespace velmora::app
