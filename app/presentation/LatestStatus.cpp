#include "app/presentation/GuidePresentation.h"

namespace velmora::app::guidepresentation {
namespace {

constexpr std::size_t longestShortStatus = 200;
constexpr std::size_t cutLength = 197;

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0u) == 0x80u;
}

// Characters are counted as UTF-8 code points: every byte that does not
// continue a sequence starts one.
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += isContinuationByte(c) ? 0 : 1;
    return count;
}

// The byte offset where the character with this index starts (the size when
// the text is shorter), so a cut there never splits a character.
std::size_t byteOffsetOfCharacter(std::string_view text, std::size_t index)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuationByte(text[i]))
            continue;
        if (seen == index)
            return i;
        ++seen;
    }
    return text.size();
}

std::string_view trimWhiteSpace(std::string_view text)
{
    constexpr std::string_view whiteSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

}  // namespace

LatestStatusText shortenLatestStatus(std::string_view latestStatus)
{
    const std::string_view full = trimWhiteSpace(latestStatus);
    std::string_view firstLine = full.substr(0, full.find_first_of("\r\n"));
    std::string shortText(firstLine);
    if (characterCount(firstLine) > longestShortStatus) {
        const auto stop = firstLine.find(". ");
        const std::size_t sentenceEnd =
            stop == std::string_view::npos ? 0 : characterCount(firstLine.substr(0, stop));
        if (sentenceEnd >= 1 && sentenceEnd < longestShortStatus)
            shortText = firstLine.substr(0, byteOffsetOfCharacter(firstLine, sentenceEnd + 1));
        else
            shortText = std::string(firstLine.substr(0, byteOffsetOfCharacter(firstLine, cutLength))) + "...";
    }
    return {std::string(full), std::move(shortText)};
}

}  // namespace velmora::app::guidepresentation
