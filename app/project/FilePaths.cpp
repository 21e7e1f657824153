/*
 * Both directions carry the path as UTF-8 text, so non-ASCII names survive the round trip.
 */
#include "app/project/FilePaths.h"

namespace velmora::app {

std::filesystem::path pathOf(const juce::File& file) { return file.getFullPathName().toStdString(); }

juce::File fileOf(const std::filesystem::path& path) { return juce::File(juce::String::fromUTF8(path.c_str())); }

}  // namespace velmora::app
