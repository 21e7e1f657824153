#pragma once

// "target-editor.json" in the native project folder: the target editing state
// (the selected target, its unedited form and undo history, every draft, and
// the recording details) as a project keeps it.

#include "app/workflow/TargetEncoding.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

inline constexpr const char* targetEditorFileName = "target-editor.json";

struct TargetEditorState {
    bool sourceContextOnly = false;
    std::string captureHeadphone;
    std::string captureCondition;
    std::optional<core::TargetDefinition> original;
    std::optional<core::TargetDefinition> target;
    std::vector<core::TargetDefinition> undo;  // oldest first
    TargetDrafts drafts;
    std::string active;
};

// The document's text, keys in the order "sourceContextOnly",
// "captureHeadphone", "captureCondition", "original", "target", "undo",
// "drafts", "active", within its reader's bound (boundedDocumentText): the
// oldest undo steps give way first, from whichever stack takes the most.
// Empty when the state without any undo step would still pass the bound.
std::optional<std::string> targetEditorText(const TargetEditorState& state);

// The state a read document holds; a value that is no object reads as one
// without keys. A stored target that is not wholly valid throws as unpackTarget
// does.
TargetEditorState targetEditorState(const juce::var& document);

}  // namespace velmora::app
