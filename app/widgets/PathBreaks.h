#pragma once
// A path in a box of wrapped text: the editor breaks lines only at blanks, so
// a path wider than the box would break wherever its width ran out, inside a
// name ("nonexistent.vltavun" / "o"). Such a word is broken after its
// separators instead.

#include <juce_graphics/juce_graphics.h>

namespace velmora::app
{

// `text` with a line break after the last separator ('/' or '\\') that fits of
// every path (a word holding a separator) wider than `width` in `font`; a name
// between separators that is wider on its own still breaks where it must.
juce::String breakPathsAtSeparators(const juce::String& text, const juce::Font& font, float width);

} // namespace velmora::app
