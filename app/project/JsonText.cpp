#include "app/project/JsonText.h"

namespace velmora::app {
namespace {

// The deepest nesting of brackets outside strings. Strings are delimited the
// way the framework's reader delimits them (double or single quotes, a
// backslash escaping the next character), so the count agrees with the depth
// the reader would reach before any syntax error stops it.
std::size_t nestingDepth(const std::string& text) {
    std::size_t depth = 0, deepest = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

juce::var parseJsonDocument(const std::string& text) {
    if (nestingDepth(text) > maximumJsonNesting) return {};
    return juce::JSON::parse(utf8(text));
}

std::string jsonDocumentText(const juce::var& document) {
    // The framework writes its own line ends (CR LF); any lone LF inside is made CR LF too.
    const std::string raw = juce::JSON::toString(document, false, 15).toStdString();
    std::string out;
    out.reserve(raw.size() + raw.size() / 16);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) out += '\r';
        out += raw[i];
    }
    return out;
}

}  // namespace velmora::app
