#pragma once

// The interface's documents are read back only within readJsonFile's bound,
// so a writer that wrote more would lose its document. What a document keeps
// only for convenience, its undo histories, gives way first, oldest step first;
// the state itself is written whole or not at all.

#include "app/project/JsonTextReader.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

// What every document the interface writes must fit: its readers' bound.
inline constexpr std::size_t maximumDocumentBytes = JsonTextLimits{}.maxBytes;
static_assert(maximumDocumentBytes == std::size_t{8} << 20, "the refusal sentences say 8 MiB");

// One history of a document: an array property of an object inside it, oldest
// entry first.
struct DocumentHistory {
    juce::DynamicObject* owner;
    juce::Identifier key;
};

// The document's text (jsonDocumentText) within `bound` bytes. While it would
// be longer, the history whose entries take the most text loses its oldest
// entry; everything else stays whole. The histories' properties are replaced by
// what is kept, so each owner must belong to the document alone (see
// ownProperties). Empty when even no history entry at all would not fit.
std::optional<std::string> boundedDocumentText(const juce::var& document, const std::vector<DocumentHistory>& histories,
                                               std::size_t bound = maximumDocumentBytes);

// A new object holding `object`'s properties (the values shared), so one of
// them can be replaced without touching the original; any other value as it is.
juce::var ownProperties(const juce::var& object);

}  // namespace velmora::app
