#include "app/qmx/QmxCalibrationDocument.h"

#include "core/evidence/Sha256.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace velmora::app {

namespace {

constexpr std::int64_t maximumDocumentBytes = 8 * 1024 * 1024;
constexpr int maximumNesting = 256;

[[noreturn]] void invalidDocument()
{
    throw std::runtime_error("Invalid QMX calibration attachment.");
}

// Whether arrays and objects nest at most `limit` deep, counting brackets
// outside strings. Checked before the text reaches the JSON parser, which
// recurses once per level.
bool nestingWithin(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

// JUCE writes a character beyond U+FFFF as two \\u escapes (a surrogate pair)
// but reads each escape back as a character of its own, so the text would no
// longer match its digest. Joins such pairs into the one UTF-8 character.
std::string joinSurrogatePairs(std::string text)
{
    const auto surrogate = [&](std::size_t at, unsigned char low, unsigned char high) {
        return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xED
               && static_cast<unsigned char>(text[at + 1]) >= low && static_cast<unsigned char>(text[at + 1]) <= high;
    };
    const auto value = [&](std::size_t at) {
        return ((static_cast<unsigned>(text[at]) & 0x0Fu) << 12) | ((static_cast<unsigned>(text[at + 1]) & 0x3Fu) << 6)
               | (static_cast<unsigned>(text[at + 2]) & 0x3Fu);
    };
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (surrogate(at, 0xA0, 0xAF) && surrogate(at + 3, 0xB0, 0xBF)) {
            const unsigned code = 0x10000u + ((value(at) - 0xD800u) << 10) + (value(at + 3) - 0xDC00u);
            joined += static_cast<char>(0xF0u | (code >> 18));
            joined += static_cast<char>(0x80u | ((code >> 12) & 0x3Fu));
            joined += static_cast<char>(0x80u | ((code >> 6) & 0x3Fu));
            joined += static_cast<char>(0x80u | (code & 0x3Fu));
            at += 6;
        } else {
            joined += text[at++];
        }
    }
    return joined;
}

std::string textOf(const juce::var& value)
{
    return joinSurrogatePairs(value.toString().toStdString());
}

juce::var entryFor(const std::optional<core::MicrophoneCalibration>& calibration)
{
    if (!calibration)
        return {};
    auto* entry = new juce::DynamicObject();
    entry->setProperty("name", juce::String::fromUTF8(calibration->fileName.c_str()));
    entry->setProperty("text", juce::String::fromUTF8(calibration->text.data(), static_cast<int>(calibration->text.size())));
    entry->setProperty("sha256", juce::String(core::sha256(calibration->text)));
    return juce::var(entry);
}

std::optional<core::MicrophoneCalibration> calibrationFrom(const juce::var& document, const char* side)
{
    const auto* object = document.getDynamicObject();
    if (!object->hasProperty(side))
        return std::nullopt;
    const juce::var entry = object->getProperty(side);
    if (entry.isVoid())
        return std::nullopt;
    if (!entry.isObject())
        throw std::runtime_error("Invalid calibration attachment.");
    const std::string text = textOf(entry["text"]);
    if (core::sha256(text) != entry["sha256"].toString().toStdString())
        throw std::runtime_error("Calibration attachment checksum mismatch.");
    return core::MicrophoneCalibration::parse(text, textOf(entry["name"]));
}

} // namespace

juce::String QmxCalibrationDocument::toJson() const
{
    auto* root = new juce::DynamicObject();
    root->setProperty("version", 1);
    root->setProperty("setup", setup);
    root->setProperty("left_id", leftId);
    root->setProperty("right_id", rightId);
    root->setProperty("left", entryFor(left));
    root->setProperty("right", entryFor(right));
    return juce::JSON::toString(juce::var(root), false, 15);
}

void QmxCalibrationDocument::save(const juce::File& folder) const
{
    if (!folder.getChildFile(fileName).replaceWithText(toJson(), false, false, "\r\n"))
        throw std::runtime_error("Could not save QMX calibration attachments.");
}

std::optional<QmxCalibrationDocument> QmxCalibrationDocument::read(const juce::File& folder)
{
    const juce::File file = folder.getChildFile(fileName);
    if (!file.existsAsFile())
        return std::nullopt;
    if (file.getSize() > maximumDocumentBytes)
        invalidDocument();
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() > static_cast<std::size_t>(maximumDocumentBytes))
        invalidDocument();
    const std::string_view text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    if (!nestingWithin(text, maximumNesting))
        invalidDocument();

    const juce::var document = juce::JSON::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    if (!document.isObject() || static_cast<int>(document["version"]) != 1)
        invalidDocument();

    QmxCalibrationDocument result;
    result.left = calibrationFrom(document, "left");
    result.right = calibrationFrom(document, "right");
    result.setup = static_cast<int>(document["setup"]);
    if (result.setup < 1 || result.setup > 3)
        throw std::runtime_error("Invalid QMX setup.");
    result.leftId = juce::String::fromUTF8(textOf(document["left_id"]).c_str());
    result.rightId = juce::String::fromUTF8(textOf(document["right_id"]).c_str());
    return result;
}

} // namespace velmora::app
