#pragma once

// One target curve as the interface's documents store it ("target-editor.json"
// and the recovery snapshot): a JSON object whose numbers are texts with 17
// significant digits, so every double reads back bit for bit whatever the
// document writer does with numbers.

#include "app/project/BoundedDocument.h"
#include "core/model/Target.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

// An empty optional gives a void value (written as null).
juce::var packTarget(const std::optional<core::TargetDefinition>& target);

// Empty for a value that is not an object (an array is none). Absent texts
// read empty and absent integers 0; an integer that does not fit is
// out_of_range; every "hz" and "db" element must be wholly a number, read the
// same in every locale (else invalid_argument, or out_of_range when it does not
// fit a double). The target is then checked with
// TargetLoader::validateForContext against its own capture facts; a refusal
// throws runtime_error with the check's message.
std::optional<core::TargetDefinition> unpackTarget(const juce::var& value);

// About the text packTarget's object takes in a document: some 32 bytes per
// number (each stands on a line of its own) and the texts, with their keys.
std::size_t packedTargetBytes(const core::TargetDefinition& target);

// An undo stack: the targets of the array's object elements, in order; other
// elements (and a value that is not an array) are passed over.
juce::var packTargets(const std::vector<core::TargetDefinition>& targets);
std::vector<core::TargetDefinition> unpackTargets(const juce::var& array);

// One kept edit state of a target, under its key.
struct TargetDraft {
    core::TargetDefinition original;
    core::TargetDefinition current;
    std::vector<core::TargetDefinition> undo;  // oldest first
    bool visible = false;                      // shown as a graph overlay
};
using TargetDrafts = std::map<std::string, TargetDraft>;

// The "drafts" array: {"key", "original", "current", "visible", "undo"} per
// draft, in key order.
juce::var packDrafts(const TargetDrafts& drafts);

// The drafts of a "drafts" array: elements without both targets are skipped,
// a later element replaces an earlier one of the same key; invalid targets
// throw as unpackTarget does. Nothing else of the window's state is touched,
// so a reader can prove a document before anything changes.
TargetDrafts unpackDrafts(const juce::var& array);

// The undo histories of a document object holding an "undo" array of targets
// and a "drafts" array of packDrafts: "undo" first, then each draft's "undo".
std::vector<DocumentHistory> targetHistories(juce::DynamicObject& document);

}  // namespace velmora::app
