#pragma once
// The core's texts are UTF-8 std::strings; the window shows juce::Strings.

#include <juce_core/juce_core.h>

#include <string>

namespace velmora::app
{

inline juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace velmora::app
