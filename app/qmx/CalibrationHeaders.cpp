/*
 * Counts header lines in one walk over the text: a line is tested only at its start, then the
 * search jumps past the next newline. The helpers work on offsets and copy nothing.
 */
#include "app/qmx/CalibrationHeaders.h"

namespace velmora::app {

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t skipBlanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return at;
}

bool keyAt(std::string_view text, std::size_t at, std::string_view key)
{
    // Needs at <= text.size(), or the unsigned subtraction would wrap; it also keeps the loop
    // inside the text.
    if (text.size() - at < key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (lowerAscii(text[at + i]) != lowerAscii(key[i]))
            return false;
    return true;
}

} // namespace

std::size_t countHeaderKeys(std::string_view text, std::string_view key)
{
    std::size_t count = 0;
    std::size_t lineStart = 0;
    // After a final newline lineStart equals the size: that empty last line matches nothing and
    // ends the loop.
    while (lineStart <= text.size()) {
        std::size_t at = skipBlanks(text, lineStart);
        if (at < text.size() && (text[at] == '*' || text[at] == '#' || text[at] == ';')) {
            at = skipBlanks(text, at + 1);
            if (keyAt(text, at, key))
                ++count;
        }
        const std::size_t newline = text.find('\n', lineStart);
        if (newline == std::string_view::npos)
            break;
        lineStart = newline + 1;
    }
    return count;
}

} // namespace velmora::app
