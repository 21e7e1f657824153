#include "app/widgets/PathBreaks.h"

namespace velmora::app
{

namespace
{

bool isSeparator(juce::juce_wchar c)
{
    return c == '/' || c == '\\';
}

// One word in lines that fit, each ending after a separator where one fits.
juce::String brokenWord(const juce::String& word, const juce::Font& font, float width)
{
    juce::String result, line;
    int lastBreak = -1; // in `line`: just after its last separator
    for (const auto c : word)
    {
        line += juce::String::charToString(c);
        if (isSeparator(c))
            lastBreak = line.length();
        if (font.getStringWidthFloat(line) <= width || line.length() == 1)
            continue;
        const int at = lastBreak > 0 && lastBreak < line.length() ? lastBreak : line.length() - 1;
        result += line.substring(0, at) + "\n";
        line = line.substring(at);
        lastBreak = -1;
        for (int i = 0; i < line.length(); ++i)
            if (isSeparator(line[i]))
                lastBreak = i + 1;
    }
    return result + line;
}

} // namespace

juce::String breakPathsAtSeparators(const juce::String& text, const juce::Font& font, float width)
{
    juce::String result, word;
    // A word without a separator is the editor's to break, as it always was.
    const auto flush = [&] {
        const bool path = word.containsAnyOf("/\\");
        result += path && font.getStringWidthFloat(word) > width ? brokenWord(word, font, width) : word;
        word.clear();
    };
    for (const auto c : text)
    {
        if (juce::CharacterFunctions::isWhitespace(c))
        {
            flush();
            result += juce::String::charToString(c);
        }
        else
            word += juce::String::charToString(c);
    }
    flush();
    return result;
}

} // namespace velmora::app
