#pragma once

// Paths between the framework's files and the file layer's.

#include <juce_core/juce_core.h>

#include <filesystem>

namespace velmora::app {

std::filesystem::path pathOf(const juce::File& file);
juce::File fileOf(const std::filesystem::path& path);

}  // namespace velmora::app
