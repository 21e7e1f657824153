#include "app/project/JsonText.h"

namespace velmora::app {

juce::String utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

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
