/*
 * Splits a launch's command line into tokens and answers two independent questions from them:
 * whether the preview switch is present, and which existing project file to open.
 */
#include "app/window/LaunchCommandLine.h"

namespace velmora::app::launch
{

namespace
{

juce::StringArray tokens(const juce::String& commandLine)
{
    return juce::StringArray::fromTokens(commandLine, true);
}

} // namespace

bool presentationPreviewRequested(const juce::String& commandLine)
{
    return tokens(commandLine).contains("--presentation-preview");
}

std::optional<juce::File> projectToOpen(const juce::String& commandLine)
{
    for (const auto& token : tokens(commandLine))
    {
        const juce::String path = token.unquoted();
        // juce::File expects an absolute path, so switches and relative names are skipped before
        // one is constructed.
        if (!juce::File::isAbsolutePath(path))
            continue;
        const juce::File file(path);
        if (file.existsAsFile() && file.hasFileExtension("vltavuno"))
            return file;
    }
    return std::nullopt;
}

} // namespace velmora::app::launch
