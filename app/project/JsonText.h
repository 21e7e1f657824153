#pragma once

// JSON documents of the interface side (archive manifest, recovery snapshot):
// juce::var trees written multi-line with at most 15 decimals and CR LF.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace velmora::app {

// The framework's reader descends once per nesting level on the call stack,
// so a hostile document of a few megabytes of "[" would overflow it. Documents
// nested deeper than this are refused before they are parsed.
inline constexpr std::size_t maximumJsonNesting = 256;

// juce::JSON::parse (an object or array at the top, else void) of UTF-8 text,
// or void when the text nests deeper than maximumJsonNesting.
juce::var parseJsonDocument(const std::string& utf8);

// The multi-line text of a document, UTF-8, CR LF line ends, no final line end.
std::string jsonDocumentText(const juce::var& document);

// UTF-8 text <-> juce::String, embedded NUL bytes and all invalid sequences aside.
juce::String utf8(const std::string& text);

}  // namespace velmora::app
