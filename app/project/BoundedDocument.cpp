#include "app/project/BoundedDocument.h"

#include "app/project/JsonText.h"

#include <algorithm>

namespace velmora::app {
namespace {

// A history as trimmed so far: its entries, what each one's removal saves at
// least, and the first entry still kept.
struct Trim {
    DocumentHistory history;
    juce::Array<juce::var> entries;
    std::vector<std::size_t> sizes;
    int first = 0;
    std::size_t keptBytes = 0;
};

// The indentation the framework's writer gives `owner`'s lines inside `node`
// (itself written at `indent`); -1 when `owner` is not in it.
int indentOf(const juce::var& node, const juce::DynamicObject* owner, int indent) {
    if (auto* object = node.getDynamicObject()) {
        if (object == owner) return indent;
        for (const auto& property : object->getProperties())
            if (const int found = indentOf(property.value, owner, indent + 2); found >= 0) return found;
    } else if (const auto* elements = node.getArray()) {
        for (const juce::var& element : *elements)
            if (const int found = indentOf(element, owner, indent + 2); found >= 0) return found;
    }
    return -1;
}

// An element of an array written at `indent`: its text as the writer puts it
// there, its indentation and the ",\r\n" after it.
std::size_t elementBytes(const juce::var& element, int indent) {
    juce::MemoryOutputStream out;
    if (auto* object = element.getDynamicObject())
        object->writeAsJSON(out, indent, false, 15);
    else
        out << juce::JSON::toString(element, false, 15);
    return out.getDataSize() + static_cast<std::size_t>(indent) + 3;
}

Trim trimOf(const juce::var& document, const DocumentHistory& history) {
    Trim trim{history, {}, {}, 0, 0};
    if (const auto* entries = history.owner->getProperty(history.key).getArray()) trim.entries = *entries;
    // The owner's properties stand one level in, the history's entries two.
    const int indent = std::max(0, indentOf(document, history.owner, 0)) + 4;
    for (const juce::var& entry : trim.entries) {
        trim.sizes.push_back(elementBytes(entry, indent));
        trim.keptBytes += trim.sizes.back();
    }
    return trim;
}

// Drops oldest entries, each from the history with the most kept text, until
// what their removal saves adds up to `excess`; false when nothing was left.
bool dropOldest(std::vector<Trim>& trims, std::size_t excess) {
    bool dropped = false;
    while (excess > 0) {
        const auto largest = std::max_element(trims.begin(), trims.end(),
                                              [](const Trim& a, const Trim& b) { return a.keptBytes < b.keptBytes; });
        if (largest == trims.end() || largest->first == largest->entries.size()) break;
        const std::size_t size = largest->sizes[static_cast<std::size_t>(largest->first++)];
        largest->keptBytes -= size;
        excess -= std::min(excess, size);
        dropped = true;
    }
    return dropped;
}

}  // namespace

std::optional<std::string> boundedDocumentText(const juce::var& document, const std::vector<DocumentHistory>& histories,
                                               std::size_t bound) {
    std::string text = jsonDocumentText(document);
    if (text.size() <= bound) return text;

    std::vector<Trim> trims;
    for (const DocumentHistory& history : histories) trims.push_back(trimOf(document, history));
    // Dropping an entry shortens the text by at least what elementBytes counts
    // (the last entry of a list takes its brackets' line ends with it), so one
    // round fits the bound and drops at most one entry more than needed; the
    // loop only guards that.
    while (text.size() > bound) {
        if (!dropOldest(trims, text.size() - bound)) return std::nullopt;
        for (const Trim& trim : trims) {
            if (trim.first == 0) continue;
            juce::Array<juce::var> kept;
            kept.addArray(trim.entries, trim.first);
            trim.history.owner->setProperty(trim.history.key, kept);
        }
        text = jsonDocumentText(document);
    }
    return text;
}

juce::var ownProperties(const juce::var& object) {
    auto* original = object.getDynamicObject();
    if (original == nullptr) return object;
    const juce::var copy(new juce::DynamicObject());
    for (const auto& property : original->getProperties())
        copy.getDynamicObject()->setProperty(property.name, property.value);
    return copy;
}

}  // namespace velmora::app
