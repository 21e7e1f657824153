#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::app::takereview {

// Reads a JSON text written by juce::JSON into the same juce::var tree, without
// juce::JSON::parse's weak spots: the size and the nesting depth are bounded
// before anything deep is built (JUCE recurses once per bracket, so a long run
// of "[" ends the process), an escaped surrogate pair reads back as the one
// character JUCE wrote it from, and integers never wrap (those beyond 64 bits
// read as doubles). JUCE's own escapes "\a" and "\'" are accepted.
struct JsonTextLimits {
    std::size_t maxBytes = std::size_t{64} << 20;  // 64 MiB
    int maxDepth = 64;                             // nested arrays and objects
};

struct JsonTextResult {
    bool ok = false;
    juce::var value;
    std::string error;  // a lower-case clause without a final full stop
};

JsonTextResult readJsonText(std::string_view utf8, const JsonTextLimits& limits = {});

// UTF-8 of a JUCE text, with surrogate pairs (as juce::JSON::parse leaves them)
// joined into one character and lone surrogates replaced by U+FFFD.
std::string utf8WithJoinedSurrogates(const juce::String& text);

}  // namespace velmora::app::takereview
