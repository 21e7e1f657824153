#pragma once

// JSON documents of the interface side (archive manifest, recovery snapshot,
// target editor, roster): juce::var trees written multi-line with at most 15
// decimals and CR LF. They are read back by readJsonText (JsonTextReader.h).

#include <juce_core/juce_core.h>

#include <string>

namespace velmora::app {

// The multi-line text of a document, UTF-8, CR LF line ends, no final line end.
std::string jsonDocumentText(const juce::var& document);

// UTF-8 text <-> juce::String, embedded NUL bytes and all invalid sequences aside.
juce::String utf8(const std::string& text);

}  // namespace velmora::app
